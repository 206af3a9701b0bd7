// Writing pages with the TIFF codec: one directory per writePage call into
// a file, a caller's stream or memory opened for writing ("w", or "w8" for
// BigTIFF), with the compression the options chose.
//
// The fields follow the bitmap's description: size, samples, depth and
// sample format as they are; Photometric from the image mode (RGB for
// several channels, palette with a ColorMap for indexed pages, MinIsBlack
// otherwise, 1-bit pages included, since their samples are written as they
// are); three 8-bit channels interleaved, every other page in separate
// planes; the compression restricted to what the depth allows; libtiff's
// default strip height; LZW with horizontal differencing wherever it pays
// (interleaved RGB, 8- and 16-bit integer planes); the resolution in TIFF's
// units, 72 dpi when the page has none.
//
// Samples go to libtiff a whole strip at a time straight from the planes:
// with the file in host byte order no codec step alters the caller's buffer
// (the predictor works on a copy of its own), and uncompressed strips reach
// the file without a copy. Every libtiff failure and an abort make the page
// fail with the reason reported: a full disk is not a success.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "codecio.h"
#include "dstring.h"
#include "tiffinternal.h"

namespace {

const char kProgressText[] = "Writing TIFF";
const char kSoftware[] = "KOVRA TIFF WRAPPER <https://kovra.example.org/libkovraimg>";
constexpr float kDefaultDotsPerInch = 72.0f;
// Library pixel-size units (size per pixel) over pixels per centimetre.
constexpr double kMillimetresPerCentimetre = 10.0;
constexpr double kMicrometresPerCentimetre = 1.0e4;
constexpr double kNanometresPerCentimetre = 1.0e7;
constexpr uint32_t kResUnitMillimetres = 4;
constexpr uint32_t kResUnitMicrometres = 5;
constexpr uint32_t kResUnitNanometres = 6;
constexpr uint32_t kRgbChannels = 3;

bool isByteAlignedDepth(uint32_t depth)
{
    return depth == 8 || depth == 16 || depth == 32 || depth == 64;
}

// Why the bitmap cannot be written; empty when it can.
std::string checkWritable(const ImageBitmap *bitmap)
{
    const ImageInfo &info = bitmap->info;
    if (info.width == 0 || info.height == 0)
        return DString::format("the page has no pixels (%u x %u)", info.width, info.height);
    if (info.channels == 0 || info.channels > kov::kMaxChannels)
        return DString::format("%u channels (1 to %u can be written)", info.channels,
                               kov::kMaxChannels);
    if (!kov::isStoredDepth(info.depth))
        return DString::format("%u bits per sample (1, 4, 8, 12, 16, 32 or 64 can be written)",
                               info.depth);
    if (info.pixelType == kov::PixelFloat && info.depth != 32 && info.depth != 64)
        return DString::format("floating-point samples of %u bits (32 or 64 can be written)",
                               info.depth);
    if (!planeGeometryIsValid(info))
        return DString::format("a plane of %u x %u samples of %u bits exceeds the plane size limit",
                               info.width, info.height, info.depth);
    if (info.paletteSize > kov::kMaxPaletteSize)
        return DString::format("a palette of %u entries (at most %u)", info.paletteSize,
                               kov::kMaxPaletteSize);
    for (uint32_t c = 0; c < info.channels; ++c) {
        if (!bitmap->bits[c])
            return DString::format("channel %u has no plane", c);
    }
    return std::string();
}

// Three 8-bit channels are written interleaved, everything else in planes.
bool isContiguous(const ImageInfo &info)
{
    return info.channels == kRgbChannels && info.depth == 8;
}

uint16_t photometricOf(const ImageInfo &info)
{
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    if (info.imageMode == kov::ImageModeRgb || info.imageMode == kov::ImageModeMultiSample ||
        info.channels >= 2)
        photometric = PHOTOMETRIC_RGB;
    if (info.imageMode == kov::ImageModeIndexed && info.paletteSize > 0 && info.channels == 1 &&
        info.depth <= 8)
        photometric = PHOTOMETRIC_PALETTE;
    // The samples are written unchanged, so 0 must mean black: as WhiteIsZero
    // every reader (this codec's too) would show the page inverted.
    if (info.channels == 1 && info.depth == 1)
        photometric = PHOTOMETRIC_MINISBLACK;
    return photometric;
}

uint16_t sampleFormatOf(const ImageInfo &info)
{
    if (info.pixelType == kov::PixelSigned)
        return SAMPLEFORMAT_INT;
    if (info.pixelType == kov::PixelFloat)
        return SAMPLEFORMAT_IEEEFP;
    return SAMPLEFORMAT_UINT;
}

// Horizontal differencing turns the slowly varying integer samples of
// photographs and microscopy into small numbers that LZW packs well; planes
// of other types gain nothing from it.
uint16_t lzwPredictorOf(const ImageInfo &info)
{
    if (isContiguous(info))
        return PREDICTOR_HORIZONTAL;
    const bool integer = info.pixelType == kov::PixelUnsigned || info.pixelType == kov::PixelSigned;
    if (integer && (info.depth == 8 || info.depth == 16))
        return PREDICTOR_HORIZONTAL;
    return PREDICTOR_NONE;
}

struct Resolution {
    uint16_t unit = RESUNIT_INCH;
    float x = kDefaultDotsPerInch;
    float y = kDefaultDotsPerInch;
};

bool usable(double value)
{
    return std::isfinite(value) && value >= 0.0;
}

// TIFF's own units are written as they are. The library's pixel sizes
// (millimetres, micrometres, nanometres per pixel) become pixels per
// centimetre; the y size falls back to the x size as the reading session
// does. Anything else, or values that cannot be written, give 72 dpi.
Resolution resolutionOf(const ImageInfo &info)
{
    Resolution r;
    const double x = info.xRes;
    const double y = info.yRes;
    if (!usable(x) || !usable(y) || (x == 0.0 && y == 0.0))
        return r;
    if (info.resUnits == RESUNIT_INCH || info.resUnits == RESUNIT_CENTIMETER) {
        r.unit = static_cast<uint16_t>(info.resUnits);
        r.x = static_cast<float>(x);
        r.y = static_cast<float>(y);
        return r;
    }
    double perCentimetre = 0.0;
    if (info.resUnits == kResUnitMillimetres)
        perCentimetre = kMillimetresPerCentimetre;
    else if (info.resUnits == kResUnitMicrometres)
        perCentimetre = kMicrometresPerCentimetre;
    else if (info.resUnits == kResUnitNanometres)
        perCentimetre = kNanometresPerCentimetre;
    if (perCentimetre == 0.0 || x == 0.0)
        return r;
    const double sizeY = y > 0.0 ? y : x;
    r.unit = RESUNIT_CENTIMETER;
    r.x = static_cast<float>(perCentimetre / x);
    r.y = static_cast<float>(perCentimetre / sizeY);
    if (!std::isfinite(r.x) || !std::isfinite(r.y))
        return Resolution();
    return r;
}

// 2^depth entries per colour; each 8-bit component times 256, entries past
// the palette 0.
bool setColourMap(TIFF *tif, const ImageInfo &info)
{
    const uint32_t entries = 1u << info.depth;
    std::vector<uint16_t> map(3u * entries, 0);
    const uint32_t used = std::min(info.paletteSize, entries);
    for (uint32_t i = 0; i < used; ++i) {
        const uint32_t colour = info.palette[i];
        map[i] = static_cast<uint16_t>(((colour >> 16) & 0xFF) * 256);
        map[entries + i] = static_cast<uint16_t>(((colour >> 8) & 0xFF) * 256);
        map[2 * entries + i] = static_cast<uint16_t>((colour & 0xFF) * 256);
    }
    return TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + entries,
                        map.data() + 2 * entries) == 1;
}

// Samples beyond the three colours of an RGB page: alpha for an RGBA page,
// unspecified otherwise.
bool setExtraSamples(TIFF *tif, const ImageInfo &info)
{
    if (info.channels <= kRgbChannels)
        return true;
    std::vector<uint16_t> extra(info.channels - kRgbChannels, EXTRASAMPLE_UNSPECIFIED);
    if (info.imageMode == kov::ImageModeRgba)
        extra[0] = EXTRASAMPLE_UNASSALPHA;
    return TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()),
                        extra.data()) == 1;
}

bool setPageFields(TIFF *tif, const CodecHandle *h, const ImageInfo &info)
{
    const uint16_t photometric = photometricOf(info);
    const bool contiguous = isContiguous(info);
    const uint16_t compression = tiffWriteCompression(h, info.depth);
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, info.width) == 1;
    ok = ok && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, info.height) == 1;
    ok = ok && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(info.channels)) == 1;
    ok = ok && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(info.depth)) == 1;
    ok = ok && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) == 1;
    if (photometric == PHOTOMETRIC_RGB)
        ok = ok && setExtraSamples(tif, info);
    ok = ok && TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1;
    ok = ok && TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sampleFormatOf(info)) == 1;
    ok = ok && TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                            contiguous ? PLANARCONFIG_CONTIG : PLANARCONFIG_SEPARATE) == 1;
    if (!ok)
        return false;
    setTiffWriteCodingFields(tif, compression, info.height);
    if (compression == COMPRESSION_LZW)
        ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, lzwPredictorOf(info)) == 1;
    const Resolution resolution = resolutionOf(info);
    ok = ok && TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, resolution.unit) == 1;
    ok = ok && TIFFSetField(tif, TIFFTAG_XRESOLUTION, resolution.x) == 1;
    ok = ok && TIFFSetField(tif, TIFFTAG_YRESOLUTION, resolution.y) == 1;
    if (photometric == PHOTOMETRIC_PALETTE)
        ok = ok && setColourMap(tif, info);
    return ok;
}

uint32_t rowsPerStrip(TIFF *tif, uint32_t height)
{
    uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    return std::max<uint32_t>(1, std::min(rows, height));
}

// Progress in rows; totals beyond 32 bits are scaled down.
void reportRows(CodecHandle *h, uint64_t done, uint64_t total, const char *text)
{
    while (total > UINT32_MAX) {
        done >>= 1;
        total >>= 1;
    }
    CodecHandle::reportProgress(h, static_cast<uint32_t>(done), static_cast<uint32_t>(total), text);
}

bool abortRequested(CodecHandle *h)
{
    return CodecHandle::abortRequested(h) == 1;
}

// Three 8-bit planes interleaved into R, G, B strips.
int writeInterleavedStrips(CodecHandle *h, TiffCodecState &state, const ImageBitmap *bitmap)
{
    TIFF *tif = state.tif;
    const ImageInfo &info = bitmap->info;
    const uint32_t stripRows = rowsPerStrip(tif, info.height);
    const uint64_t pixelRow = static_cast<uint64_t>(info.width) * kRgbChannels;
    std::vector<uint8_t> strip(static_cast<size_t>(pixelRow * stripRows));
    const auto *red = static_cast<const uint8_t *>(bitmap->bits[0]);
    const auto *green = static_cast<const uint8_t *>(bitmap->bits[1]);
    const auto *blue = static_cast<const uint8_t *>(bitmap->bits[2]);
    for (uint32_t y = 0; y < info.height; y += stripRows) {
        reportRows(h, y, info.height, kProgressText);
        if (abortRequested(h))
            return tiffFail(h, state, DString::format("page %u: writing stopped at row %u",
                                                      h->pageNumber, y));
        const uint32_t rows = std::min(stripRows, info.height - y);
        const uint64_t first = static_cast<uint64_t>(y) * info.width;
        const uint64_t pixels = static_cast<uint64_t>(rows) * info.width;
        uint8_t *out = strip.data();
        for (uint64_t i = 0; i < pixels; ++i) {
            out[0] = red[first + i];
            out[1] = green[first + i];
            out[2] = blue[first + i];
            out += kRgbChannels;
        }
        const tmsize_t size = static_cast<tmsize_t>(pixels * kRgbChannels);
        if (TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), strip.data(), size) != size)
            return tiffFail(h, state, DString::format("page %u: cannot write the rows from %u",
                                                      h->pageNumber, y));
    }
    reportRows(h, info.height, info.height, kProgressText);
    return 0;
}

int writePlainPage(CodecHandle *h, TiffCodecState &state, const ImageBitmap *bitmap)
{
    TIFF *tif = state.tif;
    const ImageInfo &info = bitmap->info;
    if (!setPageFields(tif, h, info))
        return tiffFail(h, state, DString::format("page %u: libtiff refused the page's fields",
                                                  h->pageNumber));
    writeTiffCodecTags(h, state);
    const int result = isContiguous(info)
                           ? writeInterleavedStrips(h, state, bitmap)
                           : writeTiffPlaneStrips(h, state, bitmap, 0, info.channels, kProgressText);
    // The directory is finished even after a failure, so that the next page
    // (or the close) does not add its fields to this one.
    const bool written = TIFFWriteDirectory(tif) == 1;
    if (result != 0)
        return result;
    if (!written || !TIFFFlushData(tif) || !TIFFFlush(tif))
        return tiffFail(h, state, DString::format("page %u: cannot write the directory",
                                                  h->pageNumber));
    if (CodecHandle::hasWriteProcedures(h) && streamFlush(h) != 0)
        return tiffFail(h, state, DString::format("page %u: cannot flush the stream", h->pageNumber));
    return 0;
}

} // namespace

uint16_t tiffWriteCompression(const CodecHandle *h, uint32_t depth)
{
    const uint32_t chosen = h && h->compression != 0 ? h->compression : COMPRESSION_NONE;
    if (depth == 1)
        return chosen == COMPRESSION_CCITTFAX4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE;
    if (isByteAlignedDepth(depth) && (chosen == COMPRESSION_LZW || chosen == COMPRESSION_PACKBITS))
        return static_cast<uint16_t>(chosen);
    return COMPRESSION_NONE;
}

void setTiffWriteCodingFields(TIFF *tif, uint16_t compression, uint32_t height)
{
    TIFFSetField(tif, TIFFTAG_SOFTWARE, kSoftware);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // A fax page is one strip; otherwise libtiff's default strip height,
    // which depends on the compression set just before.
    const uint32_t rows = compression == COMPRESSION_CCITTFAX4
                              ? height
                              : std::max<uint32_t>(1, TIFFDefaultStripSize(tif, 0));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
}

int writeTiffPlaneStrips(CodecHandle *h, TiffCodecState &state, const ImageBitmap *bitmap,
                         uint32_t first, uint32_t planes, const char *progressText)
{
    TIFF *tif = state.tif;
    const ImageInfo &info = bitmap->info;
    const uint64_t rowBytes = bytesPerLine(info);
    const uint32_t stripRows = rowsPerStrip(tif, info.height);
    const uint64_t total = static_cast<uint64_t>(planes) * info.height;
    for (uint32_t p = 0; p < planes; ++p) {
        // libtiff only reads the strip: the file is in host byte order and
        // the predictor differences a copy of its own.
        auto *plane = static_cast<uint8_t *>(bitmap->bits[first + p]);
        for (uint32_t y = 0; y < info.height; y += stripRows) {
            reportRows(h, static_cast<uint64_t>(p) * info.height + y, total, progressText);
            if (abortRequested(h))
                return tiffFail(h, state, DString::format("page %u: writing stopped at row %u of channel %u",
                                                          h->pageNumber, y, first + p));
            const uint32_t rows = std::min(stripRows, info.height - y);
            const tmsize_t size = static_cast<tmsize_t>(rows * rowBytes);
            const uint32_t strip = TIFFComputeStrip(tif, y, static_cast<uint16_t>(p));
            if (TIFFWriteEncodedStrip(tif, strip, plane + y * rowBytes, size) != size)
                return tiffFail(h, state, DString::format("page %u: cannot write channel %u from row %u",
                                                          h->pageNumber, first + p, y));
        }
    }
    reportRows(h, total, total, progressText);
    return 0;
}

int writeTiffPage(CodecHandle *h, TiffCodecState &state)
{
    if (!h || !state.tif)
        return 1;
    const ImageBitmap *bitmap = h->image;
    if (!bitmap)
        return tiffFail(h, state, "no bitmap to write");
    const std::string why = checkWritable(bitmap);
    if (!why.empty())
        return tiffFail(h, state, DString::format("page %u: %s", h->pageNumber, why.c_str()));
    state.libtiffError.clear();
    const TiffVariantOps &ops = tiffVariantOps(state.variant);
    if (ops.writePage)
        return ops.writePage(state, h);
    return writePlainPage(h, state, bitmap);
}

int32_t tiffWritePage(CodecHandle *h)
{
    TiffCodecState *state = tiffState(h);
    if (!state || !state->tif) {
        CodecHandle::reportError(h, 1, "TIFF: no file is open");
        return 1;
    }
    if (h->ioMode != 1)
        return tiffFail(h, *state, "the file is open for reading");
    try {
        return writeTiffPage(h, *state);
    } catch (...) {
        return tiffFail(h, *state, DString::format("page %u: out of memory", h->pageNumber));
    }
}
