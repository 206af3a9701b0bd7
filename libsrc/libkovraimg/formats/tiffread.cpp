// The TIFF codec's page entry points: describing a page, reading it into the
// handle's bitmap (with the variants' hooks), and the 8-bit preview.
//
// A page is read only after its description passed every check: its size,
// sample count and depth are within the library's limits, and it does not
// claim more samples than its file can hold. The planes are zero-filled when
// allocated, so a page that fails half-way never shows uninitialised memory;
// any decode error or abort makes the read fail with its reason reported.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "codecio.h"
#include "dstring.h"
#include "tiffinternal.h"

namespace {

constexpr uint32_t kPreviewChannels = 3;

// The page's samples as the file stores them (packed depths packed), or
// UINT64_MAX when that overflows.
uint64_t storedPageBytes(const ImageInfo &info)
{
    uint64_t bytes = 0;
    checkedMultiply(planeSizeInBytes(info), info.channels, &bytes);
    return bytes;
}

// What the page becomes once its packed samples are widened to whole bytes,
// as the display engine does first: a 1-bit page costs a byte per pixel.
uint64_t widenedPageBytes(const ImageInfo &info)
{
    uint64_t bytes = 0;
    if (!checkedMultiply(info.width, info.height, &bytes) || !checkedMultiply(bytes, info.channels, &bytes)
        || !checkedMultiply(bytes, std::max<uint32_t>(info.depth, 8) / 8, &bytes))
        return UINT64_MAX;
    return bytes;
}

// The claimed-size rule for the page against its file: uncompressed samples
// must be in the file, a compressed page may claim what its widened size
// allows. 0, or 1 after reporting.
int checkAgainstFileSize(CodecHandle *h, const TiffCodecState &state, uint32_t page)
{
    const bool raw = state.fields.compression == COMPRESSION_NONE &&
                     state.fields.decoding == TiffDecoding::Samples;
    const uint64_t claimed = raw ? storedPageBytes(state.info) : widenedPageBytes(state.info);
    const std::string what = DString::format("TIFF: page %u", page);
    return checkClaimedBytes(h, what.c_str(), claimed, tiffFileSize(state.tif), !raw);
}

// Frees planes of the bitmap that the kept ones do not share.
void dropPlanes(CodecHandle *h, ImageBitmap *bitmap, uint32_t keep)
{
    auto dropped = std::make_unique<ImageBitmap>();
    initBitmap(dropped.get());
    uint32_t count = 0;
    for (uint32_t c = keep; c < bitmap->info.channels && c < kov::kMaxChannels; ++c) {
        void *block = bitmap->bits[c];
        bitmap->bits[c] = nullptr;
        if (!block || std::find(bitmap->bits, bitmap->bits + keep, block) != bitmap->bits + keep)
            continue;
        dropped->bits[count++] = block;
    }
    dropped->info.channels = count;
    freeBitmapPlanesWithHooks(h, dropped.get());
    bitmap->info.channels = std::min(bitmap->info.channels, keep);
}

double sampleValue(const uint8_t *row, uint32_t x, uint32_t depth, uint32_t pixelType)
{
    switch (depth) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    case 12: {
        const uint8_t *p = row + (x / 2) * 3;
        return (x & 1) ? (((p[1] & 0x0F) << 8) | p[2]) : ((p[0] << 4) | (p[1] >> 4));
    }
    case 8:
        return pixelType == kov::PixelSigned ? static_cast<int8_t>(row[x]) : row[x];
    case 16: {
        uint16_t v;
        std::memcpy(&v, row + x * 2, 2);
        return pixelType == kov::PixelSigned ? static_cast<int16_t>(v) : v;
    }
    case 32: {
        uint32_t v;
        std::memcpy(&v, row + x * 4, 4);
        if (pixelType == kov::PixelFloat) {
            float f;
            std::memcpy(&f, &v, 4);
            return f;
        }
        return pixelType == kov::PixelSigned ? static_cast<int32_t>(v) : v;
    }
    case 64: {
        uint64_t v;
        std::memcpy(&v, row + x * 8, 8);
        if (pixelType == kov::PixelFloat) {
            double d;
            std::memcpy(&d, &v, 8);
            return d;
        }
        return pixelType == kov::PixelSigned ? static_cast<double>(static_cast<int64_t>(v))
                                             : static_cast<double>(v);
    }
    default:
        return 0.0;
    }
}

// Any depth other than 8 and 16: each channel's range spread over 0-255.
void stretchTo8(const ImageBitmap *source, ImageBitmap *target)
{
    const ImageInfo &info = source->info;
    const uint64_t rowBytes = bytesPerLine(info);
    for (uint32_t c = 0; c < info.channels; ++c) {
        const auto *plane = static_cast<const uint8_t *>(source->bits[c]);
        auto *out = static_cast<uint8_t *>(target->bits[c]);
        double low = INFINITY;
        double high = -INFINITY;
        for (uint32_t y = 0; y < info.height; ++y) {
            for (uint32_t x = 0; x < info.width; ++x) {
                const double v = sampleValue(plane + y * rowBytes, x, info.depth, info.pixelType);
                if (std::isfinite(v)) {
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
            }
        }
        // In halves, and divided rather than scaled: the range of doubles near
        // both ends of their domain overflows, 255 over a denormal range does
        // too, and infinity times zero is NaN, which no byte holds.
        const double lowHalf = low / 2;
        const double range = high / 2 - lowHalf;
        for (uint32_t y = 0; y < info.height; ++y) {
            for (uint32_t x = 0; x < info.width; ++x) {
                const double v = sampleValue(plane + y * rowBytes, x, info.depth, info.pixelType);
                const double scaled =
                    std::isfinite(v) && range > 0.0 ? (v / 2 - lowHalf) / range * 255.0 : 0.0;
                out[static_cast<uint64_t>(y) * info.width + x] =
                    static_cast<uint8_t>(std::clamp(scaled, 0.0, 255.0));
            }
        }
    }
}

// The planes become 8-bit ones of the same size; 1 when they cannot be made.
int convertPlanesTo8(CodecHandle *h, ImageBitmap *bitmap)
{
    const ImageInfo &info = bitmap->info;
    if (info.depth == 8)
        return 0;
    auto target = std::make_unique<ImageBitmap>();
    initBitmap(target.get());
    if (reallocBitmapWithHooks(h, target.get(), info.width, info.height, info.channels, 8) != 0)
        return 1;
    if (info.depth == 16 && info.pixelType == kov::PixelUnsigned)
        stretch16To8(bitmap, target.get());
    else
        stretchTo8(bitmap, target.get());
    freeBitmapPlanesWithHooks(h, bitmap);
    std::copy(target->bits, target->bits + info.channels, bitmap->bits);
    bitmap->info.depth = 8;
    bitmap->info.pixelType = kov::PixelUnsigned;
    return 0;
}

} // namespace

int tiffFail(CodecHandle *h, TiffCodecState &state, const std::string &message)
{
    std::string text = "TIFF: " + message;
    if (!state.libtiffError.empty()) {
        text += " (" + state.libtiffError + ")";
        state.libtiffError.clear();
    }
    CodecHandle::reportError(h, 1, text.c_str());
    return 1;
}

namespace {

// libtiff fills what a strip lacks and only warns (or reports an error it
// then recovers from): a page decoded with such a message is not the file's.
// The plain decoder and the variants' own answer through this.
int decodedPage(CodecHandle *h, TiffCodecState &state, uint32_t page, int result)
{
    if (result == 0 && !state.libtiffError.empty())
        return tiffFail(h, state, DString::format("page %u: the data ends early or is damaged", page));
    return result;
}

} // namespace

int readTiffPage(CodecHandle *h)
{
    TiffCodecState *state = tiffState(h);
    if (!state || !state->tif) {
        CodecHandle::reportError(h, 1, "TIFF: no file is open");
        return 1;
    }
    if (!h->image)
        return tiffFail(h, *state, "no target bitmap");
    const uint32_t page = h->pageNumber;
    if (page >= state->info.pages)
        return tiffFail(h, *state, DString::format("page %u does not exist (the file has %u pages)", page,
                                                   state->info.pages));
    const TiffVariantOps &ops = tiffVariantOps(state->variant);
    std::string why;
    if (!selectTiffDirectory(*state, tiffPageDirectory(*state, page), &why))
        return tiffFail(h, *state, DString::format("page %u: %s", page, why.c_str()));

    ImageBitmap *bitmap = h->image;
    // The old planes go by the old description, before it is replaced.
    freeBitmapPlanesWithHooks(h, bitmap);
    if (ops.readPage) {
        // The OME-TIFF reader describes the assembled page itself.
        if (state->variant != TiffVariantOmeTiff)
            bitmap->info = state->info;
        state->libtiffError.clear();
        const int result = ops.readPage(*state, h, bitmap);
        if (result != kTiffReadAsPlain)
            return decodedPage(h, *state, page, result);
    }
    bitmap->info = state->info;
    if (!state->unreadableReason.empty())
        return tiffFail(h, *state, DString::format("page %u: %s", page, state->unreadableReason.c_str()));
    if (ops.prepareDirectory)
        ops.prepareDirectory(*state, h);
    if (checkAgainstFileSize(h, *state, page) != 0)
        return 1;
    if (allocBitmapFromInfo(h, &state->info, bitmap) != 0) {
        bitmap->info = state->info;
        return tiffFail(h, *state, DString::format("page %u: cannot allocate %u planes of %llu bytes",
                                                   page, state->info.channels,
                                                   static_cast<unsigned long long>(planeSizeInBytes(state->info))));
    }
    state->libtiffError.clear();
    if (ops.readPlanes) {
        const int result = ops.readPlanes(*state, h, bitmap);
        if (result != kTiffReadAsPlain)
            return decodedPage(h, *state, page, result);
        state->libtiffError.clear();
    }

    int result = 0;
    if (state->fields.decoding == TiffDecoding::Rgba)
        result = readTiffRgba(*state, h, bitmap);
    else if (state->fields.tiled)
        result = readTiffTiles(*state, h, bitmap);
    else
        result = readTiffStrips(*state, h, bitmap);
    if (decodedPage(h, *state, page, result) != 0)
        return 1;
    if (state->fields.invertMinIsWhite)
        invertMinIsWhite(bitmap);
    return 0;
}

ImageInfo tiffPageInfo(CodecHandle *h, uint32_t page)
{
    TiffCodecState *state = tiffState(h);
    if (!state || !state->tif)
        return initImageInfo();
    h->pageNumber = page;
    h->subFormat = state->variant;
    try {
        if (selectTiffDirectory(*state, tiffPageDirectory(*state, page), nullptr))
            return state->info;
    } catch (...) {
    }
    ImageInfo info = initImageInfo();
    info.pages = state->info.pages;
    return info;
}

int32_t tiffReadPage(CodecHandle *h, uint32_t page)
{
    TiffCodecState *state = tiffState(h);
    if (!state || !state->tif) {
        CodecHandle::reportError(h, 1, "TIFF: no file is open");
        return 1;
    }
    h->pageNumber = page;
    try {
        return readTiffPage(h);
    } catch (...) {
        return tiffFail(h, *state, DString::format("page %u: out of memory", page));
    }
}

int32_t tiffReadPreview(CodecHandle *h, uint32_t, uint32_t)
{
    TiffCodecState *state = tiffState(h);
    if (!state || !state->tif || !h->image)
        return 1;
    try {
        h->pageNumber = 0;
        if (readTiffPage(h) != 0)
            return 1;
        ImageBitmap *bitmap = h->image;
        if (bitmap->info.channels > kPreviewChannels)
            dropPlanes(h, bitmap, kPreviewChannels);
        if (convertPlanesTo8(h, bitmap) != 0)
            return tiffFail(h, *state, "cannot allocate the preview planes");
        if (bitmap->info.channels == 1) {
            bitmap->bits[1] = bitmap->bits[0];
            bitmap->bits[2] = bitmap->bits[0];
        } else if (bitmap->info.channels == 2) {
            bitmap->bits[2] = bitmap->bits[0];
        }
        bitmap->info.channels = kPreviewChannels;
        return 0;
    } catch (...) {
        return tiffFail(h, *state, "out of memory while making the preview");
    }
}
