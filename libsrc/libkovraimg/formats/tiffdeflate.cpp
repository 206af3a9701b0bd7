// Deflate strips and tiles checked against their size before libtiff decodes
// them.
//
// libtiff decodes a whole Deflate strip or tile with libdeflate and takes a
// stream that runs past the end of the chunk as a success: it answers the
// full size and reports nothing, although it wrote the chunk only up to the
// last run that fitted, and the rest of the caller's buffer keeps whatever it
// held before. Such a stream is damaged (a flipped bit turns data into a long
// run), so the codec decodes the data itself, with the same library, and
// takes them only when they give exactly the chunk's bytes, their checksum
// included. What libtiff would do to them next (byte order, predictor) is
// done here in the common cases, else by a decode through libtiff.

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <new>

#include "codecio.h"
#include "tiffinternal.h"

namespace {

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// One per thread: the strips and tiles of a page are decoded on the pool.
libdeflate_decompressor *threadDecompressor()
{
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

// libtiff reverses the bits of data stored least significant bit first
// before it decodes them.
bool bitsReversed(TIFF *tif)
{
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    return fillOrder == FILLORDER_LSB2MSB;
}

// What libtiff does to decoded Deflate bytes, when it is a step simple
// enough to take here: nothing, swapping 16-, 32- or 64-bit samples of a
// file in the other byte order, and undoing horizontal differencing of
// whole 8-, 16-, 32- or 64-bit samples (libtiff adds them as integers
// whatever their format, after the swap). The decoded bytes are then the
// chunk's, and the second decode is spared.
struct DeflateFinish {
    bool own = false;
    uint32_t swapBytes = 0;  // sample size to swap, 0 for none
    bool differenced = false;
    uint32_t sampleBytes = 1;
    uint32_t stride = 1;    // samples between two of the same channel
    uint64_t rowBytes = 0;  // of a tile row or a scanline
};

DeflateFinish deflateFinish(TIFF *tif)
{
    DeflateFinish f;
    uint16_t predictor = PREDICTOR_NONE;
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const bool wholeBytes = bits == 8 || bits == 16 || bits == 32 || bits == 64;
    const bool swapped = bits > 8 && TIFFIsByteSwapped(tif);
    if (bitsReversed(tif) || (swapped && !wholeBytes))
        return f;
    f.swapBytes = swapped ? bits / 8u : 0u;
    if (predictor == PREDICTOR_NONE) {
        f.own = true;
        return f;
    }
    if (predictor != PREDICTOR_HORIZONTAL || !wholeBytes)
        return f;
    f.own = true;
    f.differenced = true;
    f.sampleBytes = bits / 8u;
    f.stride = planar == PLANARCONFIG_SEPARATE ? 1u : samples;
    f.rowBytes = static_cast<uint64_t>(TIFFIsTiled(tif) ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif));
    return f;
}

// False when the samples do not divide the bytes (libtiff then decides).
bool swapSamples(uint32_t sampleBytes, uint8_t *bytes, uint64_t size)
{
    if (size % sampleBytes != 0)
        return false;
    const auto count = static_cast<tmsize_t>(size / sampleBytes);
    switch (sampleBytes) {
    case 2: TIFFSwabArrayOfShort(reinterpret_cast<uint16_t *>(bytes), count); break;
    case 4: TIFFSwabArrayOfLong(reinterpret_cast<uint32_t *>(bytes), count); break;
    default: TIFFSwabArrayOfLong8(reinterpret_cast<uint64_t *>(bytes), count); break;
    }
    return true;
}

template <typename T>
void addAlongRow(uint8_t *row, uint64_t count, uint32_t stride)
{
    for (uint64_t i = stride; i < count; ++i) {
        T previous;
        T value;
        std::memcpy(&previous, row + (i - stride) * sizeof(T), sizeof(T));
        std::memcpy(&value, row + i * sizeof(T), sizeof(T));
        value = static_cast<T>(value + previous);
        std::memcpy(row + i * sizeof(T), &value, sizeof(T));
    }
}

// False when the rows do not divide the bytes (libtiff then decides).
bool undoDifferencing(const DeflateFinish &f, uint8_t *bytes, uint64_t size)
{
    if (f.rowBytes == 0 || size % f.rowBytes != 0 || f.rowBytes % f.sampleBytes != 0)
        return false;
    const uint64_t count = f.rowBytes / f.sampleBytes;
    for (uint64_t at = 0; at < size; at += f.rowBytes) {
        uint8_t *row = bytes + at;
        switch (f.sampleBytes) {
        case 1: addAlongRow<uint8_t>(row, count, f.stride); break;
        case 2: addAlongRow<uint16_t>(row, count, f.stride); break;
        case 4: addAlongRow<uint32_t>(row, count, f.stride); break;
        default: addAlongRow<uint64_t>(row, count, f.stride); break;
        }
    }
    return true;
}

} // namespace

bool isTiffDeflate(uint16_t compression)
{
    return compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
}

bool deflateDataFillChunk(TIFF *tif, uint8_t *raw, uint64_t rawSize, uint8_t *out, uint64_t bytes)
{
    libdeflate_decompressor *decompressor = threadDecompressor();
    if (!decompressor || !raw || !out || bytes == 0)
        return false;
    const bool reversed = bitsReversed(tif);
    if (reversed)
        TIFFReverseBits(raw, static_cast<tmsize_t>(rawSize));
    size_t written = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress(decompressor, raw, static_cast<size_t>(rawSize), out, static_cast<size_t>(bytes), &written);
    if (reversed)
        TIFFReverseBits(raw, static_cast<tmsize_t>(rawSize));
    return result == LIBDEFLATE_SUCCESS && written == bytes;
}

bool readRawTiffChunk(TIFF *tif, uint32_t chunk, std::unique_ptr<uint8_t[]> *raw, uint64_t *rawSize)
{
    const uint64_t offset = TIFFGetStrileOffset(tif, chunk);
    const uint64_t size = TIFFGetStrileByteCount(tif, chunk);
    const uint64_t fileSize = tiffFileSize(tif);
    uint64_t end = 0;
    if (offset == 0 || size == 0 || size > kTiffMaxSingleAlloc || !checkedAdd(offset, size, &end) || end > fileSize)
        return false;
    raw->reset(new (std::nothrow) uint8_t[size]);
    if (!*raw)
        return false;
    const tmsize_t got = TIFFIsTiled(tif) ? TIFFReadRawTile(tif, chunk, raw->get(), static_cast<tmsize_t>(size))
                                          : TIFFReadRawStrip(tif, chunk, raw->get(), static_cast<tmsize_t>(size));
    *rawSize = size;
    return got == static_cast<tmsize_t>(size);
}

namespace {

// Decoded bytes made what libtiff would make of them: here where the finish
// is simple, else by libtiff's own decode of the raw data.
bool finishDeflateData(TIFF *tif, uint32_t chunk, uint8_t *raw, uint64_t rawSize, uint8_t *decoded, uint64_t size)
{
    const DeflateFinish finish = deflateFinish(tif);
    if (finish.own && (finish.swapBytes == 0 || swapSamples(finish.swapBytes, decoded, size))
        && (!finish.differenced || undoDifferencing(finish, decoded, size)))
        return true;
    return TIFFReadFromUserBuffer(tif, chunk, raw, static_cast<tmsize_t>(rawSize), decoded,
                                  static_cast<tmsize_t>(size)) == 1;
}

} // namespace

bool decodeDeflateData(TIFF *tif, uint32_t chunk, uint8_t *raw, uint64_t rawSize, uint8_t *target, uint64_t bytes,
                       uint64_t fullBytes)
{
    if (deflateDataFillChunk(tif, raw, rawSize, target, bytes))
        return finishDeflateData(tif, chunk, raw, rawSize, target, bytes);
    // A last strip may hold whole strip's rows, of which the page takes the
    // first: libtiff decodes them all into a buffer of that size, so that no
    // run is cut at the page's end.
    if (fullBytes <= bytes || fullBytes > kTiffMaxSingleAlloc)
        return false;
    std::unique_ptr<uint8_t[]> whole(new (std::nothrow) uint8_t[fullBytes]);
    if (!whole || !deflateDataFillChunk(tif, raw, rawSize, whole.get(), fullBytes)
        || !finishDeflateData(tif, chunk, raw, rawSize, whole.get(), fullBytes))
        return false;
    std::memcpy(target, whole.get(), bytes);
    return true;
}

bool decodeDeflateChunk(TIFF *tif, uint32_t chunk, uint8_t *target, uint64_t bytes, uint64_t fullBytes)
{
    std::unique_ptr<uint8_t[]> raw;
    uint64_t rawSize = 0;
    return readRawTiffChunk(tif, chunk, &raw, &rawSize)
           && decodeDeflateData(tif, chunk, raw.get(), rawSize, target, bytes, fullBytes);
}
