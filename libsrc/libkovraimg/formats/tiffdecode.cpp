// Decoding of one TIFF directory into the planes of a bitmap: stripped and
// tiled pages through libtiff's encoded-strip and encoded-tile reads, and
// colour-converted pages (subsampled YCbCr, 2-bit samples) through its RGBA
// interface.
//
// Every size libtiff reports is checked against the size the description
// implies before a byte is copied, so a directory whose fields disagree is
// refused instead of being read past a buffer. Whole strips are decoded
// straight into the plane when its rows are laid out as the strip's (one
// channel, or separate planes); interleaved samples go through one strip or
// tile buffer. Each strip or tile is decoded whole or fails the page
// (tiffchunk.cpp); the RGBA interface, which decodes through libtiff alone,
// is checked before it runs and after every band. Progress is reported and
// the abort test polled once per strip, band of tiles or band of converted
// rows.

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "codecio.h"
#include "dstring.h"
#include "kovparallel.h"
#include "tiffinternal.h"

namespace {

const char kProgressText[] = "Reading TIFF";
// Rows converted per call of the RGBA interface when the page has no
// natural band (its strips or tiles).
constexpr uint32_t kRgbaDefaultBand = 64;
// Chunks per thread between two progress reports when decoding on the pool:
// fewer make the threads wait for each other at every report, more make the
// reports and the abort test rarer.
constexpr uint64_t kStripsPerThreadAndBand = 4;
constexpr uint64_t kTilesPerThreadAndBand = 16;

std::unique_ptr<uint8_t[]> allocBuffer(uint64_t size)
{
    if (size == 0 || size > kTiffMaxSingleAlloc)
        return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

// Progress counted in rows; totals beyond 32 bits are scaled down.
void reportRows(CodecHandle *h, uint64_t done, uint64_t total)
{
    while (total > std::numeric_limits<uint32_t>::max()) {
        done >>= 1;
        total >>= 1;
    }
    CodecHandle::reportProgress(h, static_cast<uint32_t>(done), static_cast<uint32_t>(total),
                                kProgressText);
}

bool abortRequested(CodecHandle *h)
{
    return CodecHandle::abortRequested(h) == 1;
}

uint8_t *planeRow(ImageBitmap *bitmap, uint32_t channel, uint64_t rowBytes, uint64_t y)
{
    return static_cast<uint8_t *>(bitmap->bits[channel]) + y * rowBytes;
}

bool isPackedDepth(uint32_t depth)
{
    return depth == 1 || depth == 4 || depth == 12;
}

uint64_t ceilBytes(uint64_t bits)
{
    return (bits + 7) / 8;
}

// The rows of every channel at y.
void fillRowPointers(ImageBitmap *bitmap, uint32_t channels, uint64_t rowBytes, uint64_t y,
                     uint8_t **rows)
{
    for (uint32_t c = 0; c < channels; ++c)
        rows[c] = planeRow(bitmap, c, rowBytes, y);
}

std::string pageText(const CodecHandle *h)
{
    return DString::format("page %u: ", h->pageNumber);
}

// The own reader's record of libtiff's current directory, read again when it
// lies past the records kept; null for a BigTIFF or a directory outside the
// chain.
const TiffIfd *currentOwnIfd(TiffCodecState &state)
{
    if (state.currentDirectory < 0)
        return nullptr;
    return chainIfd(state.tif, state.ifdChain, static_cast<uint64_t>(state.currentDirectory));
}

// A SHORT or LONG single value of the entry, in host order; -1 when absent.
int64_t ifdSingleValue(const TiffIfdChain &chain, const TiffIfd &ifd, uint16_t tag)
{
    const int i = ifdEntryIndex(ifd, tag);
    if (i < 0)
        return -1;
    const TiffIfdEntry &e = ifd.entries[static_cast<size_t>(i)];
    if (e.type != TIFF_SHORT)
        return e.valueOrOffset;
    uint16_t value;
    std::memcpy(&value, e.value, 2);
    if (chain.swapBytes)
        value = static_cast<uint16_t>((value >> 8) | (value << 8));
    return value;
}

// The strips or tiles the directory's layout needs as the file states it
// (libtiff may cut one large strip into several of its own); 0 when the own
// reader does not hold the directory.
uint64_t strilesTheLayoutNeeds(const TiffCodecState &state, const TiffIfd *ifd)
{
    TIFF *tif = state.tif;
    if (state.fields.tiled)
        return TIFFNumberOfTiles(tif);
    if (!ifd)
        return 0;
    uint32_t height = 0;
    uint16_t samples = 1;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const int64_t stated = ifdSingleValue(state.ifdChain, *ifd, TIFFTAG_ROWSPERSTRIP);
    const uint64_t rows = stated <= 0 ? height : std::min<uint64_t>(static_cast<uint64_t>(stated), height);
    if (rows == 0)
        return 0;
    const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    return (height + rows - 1) / rows * planes;
}

// Refuses a directory whose offset or byte-count table is shorter than the
// strips or tiles of its layout. libtiff pads short tables with zeros, and
// an uncompressed strip at offset 0 would be read from the file's header;
// so an uncompressed page must also have a place and a size for every strip
// or tile libtiff will read. 0, or 1 after reporting.
int checkStrileTables(TiffCodecState &state, CodecHandle *h)
{
    const bool tiled = state.fields.tiled;
    const char *kind = tiled ? "tile" : "strip";
    if (const TiffIfd *ifd = currentOwnIfd(state)) {
        const uint64_t needed = strilesTheLayoutNeeds(state, ifd);
        const uint16_t tags[2] = {static_cast<uint16_t>(tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS),
                                  static_cast<uint16_t>(tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS)};
        for (const uint16_t tag : tags) {
            const int64_t count = ifdEntryCount(*ifd, tag);
            // A missing byte-count table is estimated by libtiff from the offsets.
            if (count >= 0 && static_cast<uint64_t>(count) < needed)
                return tiffFail(h, state, pageText(h) + DString::format("the %s %s table holds %lld entries where the layout needs %llu",
                                                                        kind, tag == tags[0] ? "offset" : "byte count",
                                                                        static_cast<long long>(count),
                                                                        static_cast<unsigned long long>(needed)));
        }
    }
    if (state.fields.compression != COMPRESSION_NONE)
        return 0;
    const uint32_t read = tiled ? TIFFNumberOfTiles(state.tif) : TIFFNumberOfStrips(state.tif);
    for (uint32_t strile = 0; strile < read; ++strile) {
        const uint64_t offset = TIFFGetStrileOffset(state.tif, strile);
        const uint64_t bytes = TIFFGetStrileByteCount(state.tif, strile);
        if (offset == 0 || bytes == 0)
            return tiffFail(h, state, pageText(h) + DString::format("%s %u has offset %llu and %llu bytes", kind, strile,
                                                                    static_cast<unsigned long long>(offset),
                                                                    static_cast<unsigned long long>(bytes)));
    }
    return 0;
}

// The RGBA interface decodes through libtiff alone, so the chunks whose
// decoders may write less in silence are checked before it runs: the size of
// WebP images, and Deflate data (a second decode of every chunk, paid only by
// colour-converted Deflate pages). 0, or 1 after reporting.
int checkChunksBeforeConversion(TiffCodecState &state, CodecHandle *h, uint32_t height)
{
    TIFF *tif = state.tif;
    const uint16_t compression = state.fields.compression;
    const bool tiled = state.fields.tiled;
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t chunk = 0; chunk < chunks; ++chunk)
        if (!tiffChunkImageFits(tif, compression, chunk))
            return tiffFail(h, state, pageText(h) + DString::format("%s %u cannot be decoded", tiled ? "tile" : "strip", chunk));
    if (!isTiffDeflate(compression))
        return 0;
    const uint32_t rowsPerStrip = std::max<uint32_t>(1, state.fields.rowsPerStrip);
    const uint64_t stripsPerPlane = (static_cast<uint64_t>(height) + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<uint8_t> decoded;
    for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
        uint64_t bytes = 0;
        uint64_t fullBytes = 0;
        if (tiled) {
            bytes = fullBytes = TIFFTileSize64(tif);
        } else {
            const uint64_t y = chunk % stripsPerPlane * rowsPerStrip;
            bytes = TIFFVStripSize64(tif, static_cast<uint32_t>(std::min<uint64_t>(rowsPerStrip, height - y)));
            fullBytes = TIFFVStripSize64(tif, rowsPerStrip);
        }
        std::unique_ptr<uint8_t[]> raw;
        uint64_t rawSize = 0;
        bool whole = fullBytes <= kTiffMaxSingleAlloc && readRawTiffChunk(tif, chunk, &raw, &rawSize);
        if (whole) {
            decoded.resize(fullBytes);
            whole = deflateDataFillChunk(tif, raw.get(), rawSize, decoded.data(), bytes)
                    || (fullBytes > bytes && deflateDataFillChunk(tif, raw.get(), rawSize, decoded.data(), fullBytes));
        }
        if (!whole)
            return tiffFail(h, state, pageText(h) + DString::format("%s %u cannot be decoded", tiled ? "tile" : "strip", chunk));
    }
    return 0;
}

// Ends the RGBA interface on every way out.
struct RgbaImageGuard {
    TIFFRGBAImage image;
    bool begun = false;
    ~RgbaImageGuard()
    {
        if (begun)
            TIFFRGBAImageEnd(&image);
    }
};

} // namespace

int readTiffStrips(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap)
{
    TIFF *tif = state.tif;
    const ImageInfo &info = bitmap->info;
    const uint32_t width = info.width;
    const uint32_t height = info.height;
    const uint32_t channels = info.channels;
    const uint32_t depth = info.depth;
    const bool separate = state.fields.planarConfig == PLANARCONFIG_SEPARATE && channels > 1;
    const bool direct = separate || channels == 1;
    const uint64_t rowBytes = bytesPerLine(info);
    const uint64_t scanline = direct ? rowBytes : ceilBytes(static_cast<uint64_t>(width) * channels * depth);
    const uint64_t reported = TIFFScanlineSize64(tif);
    if (reported != scanline)
        return tiffFail(h, state, pageText(h) + DString::format("scanline of %llu bytes where %llu were expected",
                                                                static_cast<unsigned long long>(reported),
                                                                static_cast<unsigned long long>(scanline)));
    const uint32_t rowsPerStrip = state.fields.rowsPerStrip;
    const uint64_t stripsPerPlane = (static_cast<uint64_t>(height) + rowsPerStrip - 1) / rowsPerStrip;
    const uint32_t planes = separate ? channels : 1;
    if (TIFFNumberOfStrips(tif) < stripsPerPlane * planes)
        return tiffFail(h, state, pageText(h) + DString::format("%u strips where %llu were expected",
                                                                TIFFNumberOfStrips(tif),
                                                                static_cast<unsigned long long>(stripsPerPlane * planes)));
    if (checkStrileTables(state, h) != 0)
        return 1;
    const uint64_t stripBytes = scanline * rowsPerStrip;
    std::unique_ptr<uint8_t[]> buffer;
    if (!direct) {
        buffer = allocBuffer(stripBytes);
        if (!buffer)
            return tiffFail(h, state, pageText(h) + DString::format("cannot allocate a strip of %llu bytes",
                                                                    static_cast<unsigned long long>(stripBytes)));
    }
    const uint64_t totalRows = static_cast<uint64_t>(height) * planes;
    const uint64_t strips = stripsPerPlane * planes;
    const auto firstRow = [&](uint64_t strip) { return (strip % stripsPerPlane) * rowsPerStrip; };
    // Strip `strip` (plane-major, as the file numbers them) with the handle
    // given: straight into its plane rows, or through `scratch` and
    // de-interleaved. Writes only the strip's own rows.
    const auto decodeStrip = [&](TIFF *handle, const std::string &message, uint64_t strip, uint8_t *scratch) {
        const uint32_t plane = static_cast<uint32_t>(strip / stripsPerPlane);
        const uint64_t y = firstRow(strip);
        const uint64_t stripRows = std::min<uint64_t>(rowsPerStrip, height - y);
        const uint64_t bytes = stripRows * scanline;
        uint8_t *target = direct ? planeRow(bitmap, plane, rowBytes, y) : scratch;
        if (!decodeTiffChunk(handle, state.fields.compression, static_cast<uint32_t>(strip), nullptr, target,
                             direct ? TiffChunkTarget::FreshPlane : TiffChunkTarget::Scratch, bytes, stripBytes,
                             message))
            return false;
        if (direct)
            return true;
        std::vector<uint8_t *> rows(channels);
        for (uint64_t r = 0; r < stripRows; ++r) {
            fillRowPointers(bitmap, channels, rowBytes, y + r, rows.data());
            deinterleaveSamples(scratch + r * scanline, channels, depth, width, rows.data(), 0);
        }
        return true;
    };

    if (tiffCanDecodeInParallel(state, h) && kov::bandCount(totalRows * scanline, strips) > 1) {
        TiffChunkPlan plan;
        plan.chunks = strips;
        plan.chunksPerBand = uint64_t(kov::parallelThreads()) * kStripsPerThreadAndBand;
        plan.report = [&](uint64_t strip) {
            reportRows(h, (strip / stripsPerPlane) * height + firstRow(strip), totalRows);
        };
        const TiffChunkResult result = decodeTiffChunks(state, h, plan, [&](TIFF *handle, const std::string &message,
                                                                            uint64_t strip) {
            std::unique_ptr<uint8_t[]> scratch;
            if (!direct && !(scratch = allocBuffer(stripBytes)))
                return false;
            return decodeStrip(handle, message, strip, scratch.get());
        });
        if (result.aborted)
            return tiffFail(h, state, pageText(h) + DString::format("reading aborted at row %llu",
                                                                    static_cast<unsigned long long>(firstRow(result.chunk))));
        if (result.failed)
            return tiffFail(h, state, pageText(h) + DString::format("strip %u cannot be decoded",
                                                                    static_cast<uint32_t>(result.chunk)));
        return 0;
    }

    for (uint64_t strip = 0; strip < strips; ++strip) {
        const uint64_t y = firstRow(strip);
        reportRows(h, (strip / stripsPerPlane) * height + y, totalRows);
        if (abortRequested(h))
            return tiffFail(h, state, pageText(h) + DString::format("reading aborted at row %llu",
                                                                    static_cast<unsigned long long>(y)));
        if (!decodeStrip(tif, state.libtiffError, strip, buffer.get()))
            return tiffFail(h, state, pageText(h) + DString::format("strip %u cannot be decoded",
                                                                    static_cast<uint32_t>(strip)));
    }
    return 0;
}

int readTiffTiles(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap)
{
    TIFF *tif = state.tif;
    if (!TIFFIsTiled(tif))
        return tiffFail(h, state, pageText(h) + "the directory is not tiled");
    const ImageInfo &info = bitmap->info;
    const uint32_t width = info.width;
    const uint32_t height = info.height;
    const uint32_t channels = info.channels;
    const uint32_t depth = info.depth;
    const uint32_t tileWidth = state.fields.tileWidth;
    const uint32_t tileHeight = state.fields.tileHeight;
    const bool separate = state.fields.planarConfig == PLANARCONFIG_SEPARATE && channels > 1;
    const bool direct = separate || channels == 1;
    const uint64_t rowBytes = bytesPerLine(info);
    const uint64_t tileRowBytes =
        ceilBytes(static_cast<uint64_t>(tileWidth) * (direct ? 1 : channels) * depth);
    const uint64_t tileBytes = tileRowBytes * tileHeight;
    if (TIFFTileRowSize64(tif) != tileRowBytes || TIFFTileSize64(tif) != tileBytes)
        return tiffFail(h, state, pageText(h) + DString::format("tiles of %llu bytes where %llu were expected",
                                                                static_cast<unsigned long long>(TIFFTileSize64(tif)),
                                                                static_cast<unsigned long long>(tileBytes)));
    if (isPackedDepth(depth) && (static_cast<uint64_t>(tileWidth) * depth) % 8 != 0)
        return tiffFail(h, state, pageText(h) + DString::format("tiles %u pixels wide do not start on bytes at %u bits",
                                                                tileWidth, depth));
    const uint64_t across = (static_cast<uint64_t>(width) + tileWidth - 1) / tileWidth;
    const uint64_t down = (static_cast<uint64_t>(height) + tileHeight - 1) / tileHeight;
    const uint32_t planes = separate ? channels : 1;
    if (TIFFNumberOfTiles(tif) < across * down * planes)
        return tiffFail(h, state, pageText(h) + DString::format("%u tiles where %llu were expected",
                                                                TIFFNumberOfTiles(tif),
                                                                static_cast<unsigned long long>(across * down * planes)));
    if (checkStrileTables(state, h) != 0)
        return 1;
    // A tile may be far larger than a small page, so the page's check
    // against its file does not bound the tile buffer: the same rule does.
    const uint64_t fileSize = tiffFileSize(tif);
    const bool raw = state.fields.compression == COMPRESSION_NONE;
    if (!claimedBytesPlausible(tileBytes, fileSize, !raw))
        return tiffFail(h, state, pageText(h) + DString::format("tiles of %llu bytes cannot come from a file of %llu bytes",
                                                                static_cast<unsigned long long>(tileBytes),
                                                                static_cast<unsigned long long>(fileSize)));
    std::unique_ptr<uint8_t[]> buffer = allocBuffer(tileBytes);
    if (!buffer)
        return tiffFail(h, state, pageText(h) + DString::format("cannot allocate a tile of %llu bytes",
                                                                static_cast<unsigned long long>(tileBytes)));
    // Tiles in reading order: rows of tiles, tiles across, then planes.
    const uint64_t tilesPerRow = across * planes;
    const uint64_t tiles = tilesPerRow * down;
    const auto tileRow = [&](uint64_t index) { return static_cast<uint32_t>(index / tilesPerRow * tileHeight); };
    const auto tileNumber = [&](TIFF *handle, uint64_t index) {
        const auto x = static_cast<uint32_t>(index % tilesPerRow / planes * tileWidth);
        return TIFFComputeTile(handle, x, tileRow(index), 0, static_cast<uint16_t>(index % planes));
    };
    // Uncompressed tiles of one channel or of separate planes are read
    // straight into the plane rows, without a pass through a tile buffer.
    const bool rawRows = direct && tiffTilesReadRaw(state, h, tif, depth);
    // One tile with the handle given, through `scratch` (made when first
    // needed); writes only the tile's own bytes of its rows (tiles start on
    // whole bytes).
    const auto decodeTile = [&](TIFF *handle, const std::string &message, uint64_t index,
                                std::unique_ptr<uint8_t[]> &scratch) {
        const uint32_t y = tileRow(index);
        const auto x = static_cast<uint32_t>(index % tilesPerRow / planes * tileWidth);
        const auto plane = static_cast<uint32_t>(index % planes);
        const uint32_t bandRows = std::min(tileHeight, height - y);
        const uint32_t columns = std::min(tileWidth, width - x);
        const uint64_t columnByte = static_cast<uint64_t>(x) * depth / 8;
        const uint64_t copyBytes = ceilBytes(static_cast<uint64_t>(columns) * depth);
        if (rawRows) {
            uint8_t *first = planeRow(bitmap, plane, rowBytes, y) + columnByte;
            const int read = readRawTileRows(handle, tileNumber(handle, index), tileRowBytes, bandRows,
                                             first, rowBytes, copyBytes);
            if (read > 0)
                return true;
            if (read < 0) {
                for (uint32_t k = 0; k < bandRows; ++k)
                    std::memset(first + k * rowBytes, 0, copyBytes);
                return false;
            }
        }
        if (!scratch && !(scratch = allocBuffer(tileBytes)))
            return false;
        if (!decodeTiffChunk(handle, state.fields.compression, tileNumber(handle, index), nullptr, scratch.get(),
                             TiffChunkTarget::Scratch, tileBytes, tileBytes, message))
            return false;
        std::vector<uint8_t *> rows(channels);
        for (uint32_t k = 0; k < bandRows; ++k) {
            const uint8_t *source = scratch.get() + k * tileRowBytes;
            if (direct) {
                std::memcpy(planeRow(bitmap, plane, rowBytes, y + k) + columnByte, source, copyBytes);
            } else {
                fillRowPointers(bitmap, channels, rowBytes, y + k, rows.data());
                deinterleaveSamples(source, channels, depth, columns, rows.data(), x);
            }
        }
        return true;
    };

    if (tiffCanDecodeInParallel(state, h) && kov::bandCount(tiles * tileBytes, tiles) > 1) {
        TiffChunkPlan plan;
        plan.chunks = tiles;
        // Whole rows of tiles per band, enough of them to keep every thread busy.
        const uint64_t wanted = uint64_t(kov::parallelThreads()) * kTilesPerThreadAndBand;
        plan.chunksPerBand = std::max<uint64_t>(1, wanted / tilesPerRow) * tilesPerRow;
        plan.report = [&](uint64_t index) { reportRows(h, tileRow(index), height); };
        const TiffChunkResult result = decodeTiffChunks(state, h, plan, [&](TIFF *handle, const std::string &message,
                                                                            uint64_t index) {
            std::unique_ptr<uint8_t[]> scratch;
            return decodeTile(handle, message, index, scratch);
        });
        if (result.aborted)
            return tiffFail(h, state, pageText(h) + DString::format("reading aborted at row %u",
                                                                    tileRow(result.chunk)));
        if (result.failed)
            return tiffFail(h, state, pageText(h) + DString::format("tile %u cannot be decoded",
                                                                    tileNumber(tif, result.chunk)));
        return 0;
    }

    for (uint64_t index = 0; index < tiles; ++index) {
        if (index % tilesPerRow == 0) {
            reportRows(h, tileRow(index), height);
            if (abortRequested(h))
                return tiffFail(h, state, pageText(h) + DString::format("reading aborted at row %u",
                                                                        tileRow(index)));
        }
        if (!decodeTile(tif, state.libtiffError, index, buffer))
            return tiffFail(h, state, pageText(h) + DString::format("tile %u cannot be decoded",
                                                                    tileNumber(tif, index)));
    }
    return 0;
}

int readTiffRgba(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap)
{
    TIFF *tif = state.tif;
    const ImageInfo &info = bitmap->info;
    const uint32_t width = info.width;
    const uint32_t height = info.height;
    if (info.channels != 3 || info.depth != 8)
        return tiffFail(h, state, pageText(h) + "colour-converted pages have three 8-bit channels");
    if (checkStrileTables(state, h) != 0 || checkChunksBeforeConversion(state, h, height) != 0)
        return 1;
    char message[1024] = {0};
    RgbaImageGuard guard;
    if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&guard.image, tif, 1, message))
        return tiffFail(h, state, pageText(h) + "colour conversion refused: " + message);
    guard.begun = true;
    guard.image.req_orientation = ORIENTATION_TOPLEFT;

    // Bands follow the strips or tiles so that subsampled rows are never split.
    uint32_t band = state.fields.tiled ? state.fields.tileHeight : state.fields.rowsPerStrip;
    if (band == 0)
        band = kRgbaDefaultBand;
    band = std::min(band, height);
    const uint64_t rasterBytes = static_cast<uint64_t>(band) * width * 4;
    if (rasterBytes > kTiffMaxSingleAlloc)
        return tiffFail(h, state, pageText(h) + DString::format("a band of %llu bytes is too large to convert",
                                                                static_cast<unsigned long long>(rasterBytes)));
    std::vector<uint32_t> raster;
    try {
        raster.resize(static_cast<size_t>(band) * width);
    } catch (...) {
        return tiffFail(h, state, pageText(h) + "cannot allocate the colour conversion band");
    }
    const uint64_t rowBytes = bytesPerLine(info);
    for (uint32_t y = 0; y < height; y += band) {
        reportRows(h, y, height);
        if (abortRequested(h))
            return tiffFail(h, state, pageText(h) + DString::format("reading aborted at row %u", y));
        const uint32_t bandRows = std::min(band, height - y);
        guard.image.row_offset = static_cast<int>(y);
        guard.image.col_offset = 0;
        // A decoder that warned of writing less left the band unfinished:
        // none of it reaches the planes.
        if (!TIFFRGBAImageGet(&guard.image, raster.data(), width, bandRows) || !state.libtiffError.empty())
            return tiffFail(h, state, pageText(h) + DString::format("rows from %u cannot be decoded", y));
        for (uint32_t r = 0; r < bandRows; ++r) {
            uint8_t *red = planeRow(bitmap, 0, rowBytes, y + r);
            uint8_t *green = planeRow(bitmap, 1, rowBytes, y + r);
            uint8_t *blue = planeRow(bitmap, 2, rowBytes, y + r);
            const uint32_t *pixels = raster.data() + static_cast<size_t>(r) * width;
            for (uint32_t x = 0; x < width; ++x) {
                red[x] = static_cast<uint8_t>(TIFFGetR(pixels[x]));
                green[x] = static_cast<uint8_t>(TIFFGetG(pixels[x]));
                blue[x] = static_cast<uint8_t>(TIFFGetB(pixels[x]));
            }
        }
    }
    return 0;
}
