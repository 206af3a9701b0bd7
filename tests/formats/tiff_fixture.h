#pragma once
// TIFF files written with libtiff into memory for the TIFF codec's tests, and
// a reader that opens such bytes through the codec with a memory stream.

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecio.h"
#include "imagebitmap.h"
#include "tiffcodec.h"

// One page to write. Samples are given as libtiff expects them row after
// row: interleaved for contiguous pages, plane after plane for separate ones.
struct TiffPagePlan {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samplesPerPixel = 1;
    uint16_t bitsPerSample = 8;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planarConfig = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 0;  // 0: the whole page in one strip
    uint32_t tileWidth = 0;     // non-zero: tiled
    uint32_t tileHeight = 0;
    std::vector<uint8_t> samples;
    std::vector<uint16_t> colourMap;  // red, then green, then blue entries
    // Further fields (private tags, texts) set before the samples are written.
    std::function<void(TIFF *)> extraFields;
    // When given, the strips or tiles as stored (already compressed), written
    // in place of the samples.
    std::vector<std::vector<uint8_t>> rawChunks;
    // Strips handed to the encoder whole instead of row by row (JBIG takes
    // nothing else).
    bool wholeStrips = false;
};

// Bytes of one row of a plane (separate) or of interleaved samples.
inline uint64_t fixtureRowBytes(const TiffPagePlan &plan, bool wholePixel)
{
    const uint64_t samples = wholePixel ? plan.samplesPerPixel : 1;
    return (static_cast<uint64_t>(plan.width) * samples * plan.bitsPerSample + 7) / 8;
}

// Registers the codec's private tags so that the fixtures can write them.
inline void registerFixtureTags()
{
    static char uic2[] = "StkUIC2";
    static char psia[] = "PsiaHeader";
    static char fluoview[] = "FluoviewHeader";
    static char lsm[] = "CarlZeissLSMInfo";
    static char big[] = "FixtureBigBlock";
    static char psiaData[] = "PsiaData";
    static const TIFFFieldInfo fields[] = {
        {33629, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_RATIONAL, FIELD_CUSTOM, 1, 1, uic2},
        {50435, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, psia},
        {34361, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, fluoview},
        {34412, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, lsm},
        {65000, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, big},
        {50434, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, psiaData},
    };
    static TIFFExtendProc previous = nullptr;
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    previous = TIFFSetTagExtender([](TIFF *tif) {
        TIFFMergeFieldInfo(tif, fields, sizeof fields / sizeof fields[0]);
        if (previous)
            previous(tif);
    });
}

// The file's bytes; empty when libtiff refused a page. mode: "w" (host
// order), "wl", "wb" (big-endian), "w8" (BigTIFF).
inline std::vector<uint8_t> writeTiffFixture(const std::vector<TiffPagePlan> &pages,
                                             const char *mode = "wl")
{
    registerFixtureTags();
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    MemoryStream stream;
    initMemoryStream(&stream, 0, nullptr);
    TIFF *tif = TIFFClientOpen("fixture.tif", mode, &stream, memoryStreamClientRead,
                               memoryStreamClientWrite, memoryStreamClientSeek,
                               memoryStreamClientClose, memoryStreamClientSize,
                               memoryStreamClientMap, memoryStreamClientUnmap);
    bool ok = tif != nullptr;
    for (const TiffPagePlan &plan : pages) {
        if (!ok)
            break;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, plan.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, plan.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, plan.samplesPerPixel);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, plan.bitsPerSample);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, plan.sampleFormat);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, plan.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, plan.planarConfig);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, plan.compression);
        if (!plan.colourMap.empty()) {
            const size_t n = plan.colourMap.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, plan.colourMap.data(), plan.colourMap.data() + n,
                         plan.colourMap.data() + 2 * n);
        }
        if (plan.tileWidth) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, plan.tileWidth);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, plan.tileHeight);
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, plan.rowsPerStrip ? plan.rowsPerStrip : plan.height);
        }
        if (plan.extraFields)
            plan.extraFields(tif);

        for (uint32_t i = 0; i < plan.rawChunks.size() && ok; ++i) {
            std::vector<uint8_t> chunk = plan.rawChunks[i];
            const auto size = static_cast<tmsize_t>(chunk.size());
            ok = (plan.tileWidth ? TIFFWriteRawTile(tif, i, chunk.data(), size)
                                 : TIFFWriteRawStrip(tif, i, chunk.data(), size)) == size;
        }
        const bool separate = plan.planarConfig == PLANARCONFIG_SEPARATE;
        const uint32_t planes = plan.rawChunks.empty() ? (separate ? plan.samplesPerPixel : 1) : 0;
        const uint64_t rowBytes = fixtureRowBytes(plan, !separate);
        std::vector<uint8_t> row(rowBytes);
        if (plan.tileWidth) {
            // Tiles cut from the rows; edge tiles padded with zeros.
            const uint64_t tileRow = (static_cast<uint64_t>(plan.tileWidth) *
                                          (separate ? 1 : plan.samplesPerPixel) * plan.bitsPerSample + 7) / 8;
            std::vector<uint8_t> tile(tileRow * plan.tileHeight);
            for (uint32_t p = 0; p < planes && ok; ++p) {
                for (uint32_t y = 0; y < plan.height && ok; y += plan.tileHeight) {
                    for (uint32_t x = 0; x < plan.width && ok; x += plan.tileWidth) {
                        std::fill(tile.begin(), tile.end(), 0);
                        const uint64_t start = static_cast<uint64_t>(x) *
                                                   (separate ? 1 : plan.samplesPerPixel) * plan.bitsPerSample / 8;
                        for (uint32_t k = 0; k < plan.tileHeight && y + k < plan.height; ++k) {
                            const uint8_t *src = plan.samples.data() +
                                                 (static_cast<uint64_t>(p) * plan.height + y + k) * rowBytes;
                            const uint64_t n = std::min<uint64_t>(tileRow, rowBytes - start);
                            std::memcpy(tile.data() + k * tileRow, src + start, n);
                        }
                        ok = TIFFWriteTile(tif, tile.data(), x, y, 0, static_cast<uint16_t>(p)) >= 0;
                    }
                }
            }
        } else if (plan.wholeStrips) {
            const uint32_t rows = plan.rowsPerStrip ? plan.rowsPerStrip : plan.height;
            const uint32_t perPlane = (plan.height + rows - 1) / rows;
            for (uint32_t p = 0; p < planes && ok; ++p) {
                for (uint32_t s = 0; s < perPlane && ok; ++s) {
                    const uint64_t first = static_cast<uint64_t>(p) * plan.height + uint64_t(s) * rows;
                    const uint64_t bytes = std::min<uint64_t>(rows, plan.height - uint64_t(s) * rows) * rowBytes;
                    std::vector<uint8_t> strip(plan.samples.begin() + first * rowBytes,
                                               plan.samples.begin() + first * rowBytes + bytes);
                    ok = TIFFWriteEncodedStrip(tif, p * perPlane + s, strip.data(), static_cast<tmsize_t>(bytes)) >= 0;
                }
            }
        } else {
            for (uint32_t p = 0; p < planes && ok; ++p) {
                for (uint32_t y = 0; y < plan.height && ok; ++y) {
                    std::memcpy(row.data(), plan.samples.data() + (static_cast<uint64_t>(p) * plan.height + y) * rowBytes,
                                rowBytes);
                    ok = TIFFWriteScanline(tif, row.data(), y, static_cast<uint16_t>(p)) >= 0;
                }
            }
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    if (tif)
        TIFFClose(tif);
    std::vector<uint8_t> bytes;
    if (ok)
        bytes.assign(stream.data, stream.data + stream.length);
    releaseMemoryStream(&stream);
    return bytes;
}

// A little-endian classic TIFF with `copies` more directories chained behind
// its last one, each a copy of it (the pages of a long series, all alike).
inline std::vector<uint8_t> withChainedCopies(std::vector<uint8_t> b, uint32_t copies)
{
    const auto get = [&b](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | b[at + i];
        return v;
    };
    const auto put32 = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    size_t last = get(4, 4);
    while (get(last + 2 + get(last, 2) * 12, 4) != 0)
        last = get(last + 2 + get(last, 2) * 12, 4);
    const size_t entries = 2 + get(last, 2) * 12;
    const std::vector<uint8_t> ifd(b.begin() + last, b.begin() + last + entries);
    size_t next = last + entries;
    if (b.size() % 2)
        b.push_back(0);
    for (uint32_t k = 0; k < copies; ++k) {
        put32(next, static_cast<uint32_t>(b.size()));
        next = b.size() + entries;
        b.insert(b.end(), ifd.begin(), ifd.end());
        b.insert(b.end(), 4, 0);
    }
    return b;
}

// Samples 0, 1, 2, ... truncated to bytes, for `count` bytes.
inline std::vector<uint8_t> rampBytes(size_t count, uint32_t step = 1)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(i * step);
    return bytes;
}

// Opens bytes through the codec with a memory stream and reads pages; keeps
// the error texts the codec reported.
class TiffBytesReader {
public:
    explicit TiffBytesReader(std::vector<uint8_t> bytes, TestAbortProc abort = nullptr)
        : m_bytes(std::move(bytes)), m_bitmap(new ImageBitmap)
    {
        initBitmap(m_bitmap.get());
        errors().clear();
        initMemoryStream(&m_stream, static_cast<uint32_t>(m_bytes.size()), m_bytes.data());
        m_codec = tiffCodecHeader();
        m_handle = m_codec->createHandle();
        attachMemoryStream(&m_handle, &m_stream);
        m_handle.fileName = "fixture.tif";
        m_handle.error = collectError;
        m_handle.testAbort = abort;
        m_handle.image = m_bitmap.get();
        m_openResult = m_codec->open(&m_handle, 0);
    }
    ~TiffBytesReader()
    {
        freeBitmapPlanes(m_bitmap.get());
        m_codec->close(&m_handle);
        m_codec->destroyHandle(&m_handle);
        releaseMemoryStream(&m_stream);
    }

    bool opened() const { return m_openResult == 0; }
    int read(uint32_t page = 0) { return m_codec->readPage(&m_handle, page); }
    uint32_t pages() { return m_codec->pageCount(&m_handle); }
    ImageInfo pageInfo(uint32_t page) { return m_codec->pageInfo(&m_handle, page); }
    CodecHandle &handle() { return m_handle; }
    // The bytes the stream reads; tests may change them after opening.
    std::vector<uint8_t> &bytes() { return m_bytes; }
    ImageBitmap *bitmap() { return m_bitmap.get(); }
    const ImageInfo &info() const { return m_bitmap->info; }
    uint8_t *plane(uint32_t c) { return static_cast<uint8_t *>(m_bitmap->bits[c]); }
    template <typename T>
    T sample(uint32_t c, uint32_t x, uint32_t y)
    {
        T v;
        std::memcpy(&v, plane(c) + y * bytesPerLine(m_bitmap.get()) + x * sizeof(T), sizeof(T));
        return v;
    }
    static std::string &errors()
    {
        static std::string text;
        return text;
    }

private:
    static int32_t collectError(uint32_t, const char *text)
    {
        errors() += text ? text : "";
        errors() += "\n";
        return 0;
    }

    std::vector<uint8_t> m_bytes;
    std::unique_ptr<ImageBitmap> m_bitmap;
    MemoryStream m_stream;
    const CodecHeader *m_codec = nullptr;
    CodecHandle m_handle;
    int m_openResult = 1;
};

// True when every byte of every plane the reader's bitmap describes is 0.
inline bool planesAreZero(TiffBytesReader &reader)
{
    const ImageInfo &info = reader.info();
    const uint64_t bytes = bytesPerLine(info) * info.height;
    for (uint32_t c = 0; c < info.channels; ++c) {
        if (!reader.plane(c))
            return false;
        for (uint64_t i = 0; i < bytes; ++i)
            if (reader.plane(c)[i] != 0)
                return false;
    }
    return true;
}
