// Plane allocation for codecs and the small bitmap operations the format
// manager uses for previews: histogram of a channel, 16- to 8-bit stretch,
// nearest-neighbour resize and crop.
//
// Planes come from the record's own allocator (allocPlane, zero-filled) or,
// when the caller set them on the handle, from its allocation hooks; every
// allocation is checked against the record's limits (planeGeometryIsValid).

#include "codecio.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kBins8 = 256;
constexpr uint32_t kBins16 = 65536;

// Caps the stored channel count at the size of the bits array, so a record with a bad count can
// still be freed without indexing past its end.
uint32_t planeEntries(const ImageBitmap *bitmap)
{
    return bitmap->info.channels < kov::kMaxChannels ? bitmap->info.channels : kov::kMaxChannels;
}

bool planesPresent(const ImageBitmap *bitmap)
{
    // A count above the array size is refused here rather than capped, because the callers go on
    // to loop up to info.channels.
    if (bitmap->info.channels > kov::kMaxChannels)
        return false;
    for (uint32_t c = 0; c < bitmap->info.channels; ++c)
        if (!bitmap->bits[c])
            return false;
    return true;
}

// A heap record for the operations that build a new picture beside the old one.
std::unique_ptr<ImageBitmap> newScratchBitmap()
{
    std::unique_ptr<ImageBitmap> bitmap(new (std::nothrow) ImageBitmap);
    if (bitmap)
        initBitmap(bitmap.get());
    return bitmap;
}

// The old planes go, the new record's description and planes take their place.
void adoptBitmap(ImageBitmap *bitmap, ImageBitmap *fresh)
{
    // The old planes must go before info is overwritten, since the record that describes them is
    // the old one. Afterwards the pointers in fresh are cleared, so each plane has one owner and
    // freeing fresh later cannot touch the adopted picture.
    freeBitmapPlanes(bitmap);
    bitmap->info = fresh->info;
    std::memcpy(bitmap->bits, fresh->bits, sizeof bitmap->bits);
    for (void *&plane : fresh->bits)
        plane = nullptr;
}

// Copies `bits` bits from bit position `fromBit` of src to the start of the
// zeroed dst, most significant bit first (packed samples cut inside a byte).
void copyPackedSamples(const uint8_t *src, uint64_t fromBit, uint8_t *dst, uint64_t bits)
{
    // Bits are only ever set, never cleared, which is why dst has to start zeroed. With fromBit
    // 12, the first step reads src[1] shifted right by 3 and stores the result as the top bit of
    // dst[0].
    for (uint64_t i = 0; i < bits; ++i) {
        const uint64_t s = fromBit + i;
        const int bit = (src[s >> 3] >> (7 - (s & 7))) & 1;
        if (bit)
            dst[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
    }
}

} // namespace

// Counts the values a pixel can take: 8 bits in 3 channels give 24 bits, so 16777216. From 63 bits
// up, such as 16 bits in 4 channels, the result is 0, as it is for a null bitmap; the test also
// keeps the shift within 64 bits.
uint64_t colourCount(const ImageBitmap *bitmap)
{
    if (!bitmap)
        return 0;
    const uint64_t bits = static_cast<uint64_t>(bitmap->info.depth) * bitmap->info.channels;
    return bits < 63 ? (uint64_t(1) << bits) : 0;
}

// Without a free hook the record's own release does the work. With one, the planes go back through
// the hook one by one and the rest of the record is left alone.
void freeBitmapPlanesWithHooks(const CodecHandle *h, ImageBitmap *bitmap)
{
    if (!bitmap)
        return;
    if (!h || !h->freeHook) {
        freeBitmapPlanes(bitmap);
        return;
    }
    const uint32_t entries = planeEntries(bitmap);
    for (uint32_t c = 0; c < entries; ++c) {
        void *plane = bitmap->bits[c];
        if (!plane)
            continue;
        // Two channels may point to the same plane. Clearing every entry that holds this pointer,
        // including the current one, before the hook runs makes sure the block is released once
        // and leaves no dangling pointer behind.
        for (uint32_t other = c; other < entries; ++other)
            if (bitmap->bits[other] == plane)
                bitmap->bits[other] = nullptr;
        h->freeHook(plane);
    }
}

// Returns 0 with zeroed planes, or 1 with an empty record. The old planes are released before the
// new ones are requested, so the old picture is lost even on failure. The bitmap must already be
// initialised, because its pointers are freed first.
int reallocBitmapWithHooks(const CodecHandle *h, ImageBitmap *bitmap, uint32_t width,
                           uint32_t height, uint32_t channels, uint32_t depth)
{
    if (!bitmap)
        return 1;
    freeBitmapPlanesWithHooks(h, bitmap);
    initBitmap(bitmap);
    ImageInfo &info = bitmap->info;
    info.width = width;
    info.height = height;
    info.channels = channels;
    info.depth = depth;
    info.imageMode = 0;

    const uint64_t planeSize = planeSizeInBytes(info);
    const bool hooked = h && h->allocHook;
    // Zero channels is a valid request that yields a description without planes; with channels, a
    // plane size of 0 is an error.
    bool ok = planeGeometryIsValid(info) && (channels == 0 || planeSize > 0);
    for (uint32_t c = 0; ok && c < channels; ++c) {
        void *plane = nullptr;
        if (hooked) {
            plane = h->allocHook(static_cast<uint32_t>(planeSize));
            // A caller's allocator gives no promise about contents; a plane
            // never shows what the heap held before.
            if (plane)
                std::memset(plane, 0, static_cast<size_t>(planeSize));
        } else {
            plane = allocPlane(planeSize);
        }
        // The pointer is stored before it is tested, so the cleanup below finds every plane
        // obtained so far when a later channel fails.
        bitmap->bits[c] = plane;
        ok = plane != nullptr;
    }
    if (ok)
        return 0;
    // Freeing relies on info.channels to know how many entries to visit, so the record may be
    // reset only afterwards.
    freeBitmapPlanesWithHooks(h, bitmap);
    initBitmap(bitmap);
    return 1;
}

int allocBitmap(ImageBitmap *bitmap, uint32_t width, uint32_t height, uint32_t channels,
                uint32_t depth)
{
    // A null handle selects the record's own allocator for both the release of old planes and the
    // new ones.
    return reallocBitmapWithHooks(nullptr, bitmap, width, height, channels, depth);
}

// The wanted description is taken by value first, so info may point into the very bitmap that is
// about to be reset.
int allocBitmapFromInfo(const CodecHandle *h, const ImageInfo *info, ImageBitmap *bitmap)
{
    if (!h || !info || !bitmap)
        return 1;
    // The description is copied once the old planes are gone: freeing them
    // needs the old channel count.
    const ImageInfo wanted = *info;
    if (reallocBitmapWithHooks(h, bitmap, wanted.width, wanted.height, wanted.channels, wanted.depth))
        return 1;
    // The reallocation sets only size, channels and depth and resets the rest; this puts back the
    // other fields of the wanted description, imageMode among them.
    bitmap->info = wanted;
    return 0;
}

// The caller provides the bins: 65536 entries for 16-bit samples, 256 for any other depth. They
// are zeroed here, so one array can serve several channels in turn. Returns -1, with counts
// untouched, if the channel or its plane does not exist.
int channelHistogram(const ImageBitmap *bitmap, uint32_t *counts, uint32_t channel)
{
    if (!bitmap || !counts || channel >= bitmap->info.channels || channel >= kov::kMaxChannels
        || !bitmap->bits[channel])
        return -1;
    const ImageInfo &info = bitmap->info;
    const uint64_t samples = static_cast<uint64_t>(info.width) * info.height;
    if (info.depth == 16) {
        std::memset(counts, 0, kBins16 * sizeof *counts);
        const auto *plane = static_cast<const uint16_t *>(bitmap->bits[channel]);
        for (uint64_t i = 0; i < samples; ++i)
            ++counts[plane[i]];
        return 0;
    }
    std::memset(counts, 0, kBins8 * sizeof *counts);
    // Packed depths hold fewer bytes than samples: count only what the plane has.
    const uint64_t planeBytes = planeSizeInBytes(info);
    // Below 8 bits the bins therefore count whole packed bytes, not single samples.
    const uint64_t n = samples < planeBytes ? samples : planeBytes;
    const auto *plane = static_cast<const uint8_t *>(bitmap->bits[channel]);
    for (uint64_t i = 0; i < n; ++i)
        ++counts[plane[i]];
    return 0;
}

// Each channel is stretched on its own, from its lowest to its highest used value, so the balance
// between channels can change. The target must already be allocated with the same size and channel
// count at 8 bits; nothing is allocated in it here.
int stretch16To8(const ImageBitmap *source, ImageBitmap *target)
{
    if (!source || source->info.depth != 16)
        return -1;
    const ImageInfo &from = source->info;
    if (!target || target->info.depth != 8 || target->info.width != from.width
        || target->info.height != from.height || target->info.channels != from.channels
        || !planesPresent(source) || !planesPresent(target))
        return -1;

    std::vector<uint32_t> counts;
    std::vector<uint8_t> table;
    // The work tables live on the heap, and running out of memory becomes the ordinary -1 instead
    // of an exception leaving the function.
    try {
        counts.resize(kBins16);
        table.resize(kBins16);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    const uint64_t samples = static_cast<uint64_t>(from.width) * from.height;
    int lo = 0;
    for (uint32_t c = 0; c < from.channels; ++c) {
        channelHistogram(source, counts.data(), c);
        for (int k = 0; k < static_cast<int>(kBins16); ++k) {
            if (counts[k]) {
                lo = k;
                break;
            }
        }
        int hi = static_cast<int>(kBins16) - 1;
        while (hi > 0 && counts[hi] == 0)
            --hi;
        // A channel with a single value would divide by zero; with 256 as the divisor that value
        // maps to 0. Otherwise, with lo 1000 and hi 3000, d is 2000: sample 2000 becomes 1000 *
        // 256 / 2000 = 128, and 3000 becomes 256, which the clamp turns into 255.
        const int d = hi - lo < 1 ? 256 : hi - lo;
        for (int k = 0; k < static_cast<int>(kBins16); ++k)
            table[k] = static_cast<uint8_t>(clampInt((k - lo) * 256 / d, 0, 255));

        const auto *src = static_cast<const uint16_t *>(source->bits[c]);
        auto *dst = static_cast<uint8_t *>(target->bits[c]);
        for (uint64_t i = 0; i < samples; ++i)
            dst[i] = table[src[i]];
    }
    return 0;
}

// Returns 1 and leaves the bitmap as it was on failure, and also when the size would not change.
// The new picture is built in a separate record and swapped in at the end.
int resizeBitmapNearest(ImageBitmap *bitmap, uint32_t width, uint32_t height)
{
    if (!bitmap || width == 0 || height == 0)
        return 1;
    const ImageInfo from = bitmap->info;
    if (width == from.width && height == from.height)
        return 1;
    if (!planesPresent(bitmap) || !planeGeometryIsValid(from))
        return 1;
    std::unique_ptr<ImageBitmap> fresh = newScratchBitmap();
    if (!fresh || allocBitmap(fresh.get(), width, height, from.channels, from.depth))
        return 1;

    const float rowStep = static_cast<float>(from.height) / static_cast<float>(height);
    const float columnStep = static_cast<float>(from.width) / static_cast<float>(width);
    const uint64_t fromLine = bytesPerLine(from);
    const uint64_t toLine = bytesPerLine(fresh->info);
    std::vector<uint32_t> columns;
    try {
        // The source column is the same for every row and channel, so it is worked out once per
        // target column.
        columns.resize(width);
    } catch (const std::bad_alloc &) {
        freeBitmapPlanes(fresh.get());
        return 1;
    }
    for (uint32_t k = 0; k < width; ++k) {
        // Truncation picks the source sample: going from 3 to 5 columns the step is 0.6, which
        // gives columns 0, 0, 1, 1, 2. The clamp guards against float rounding reaching one past
        // the last column.
        const int column = static_cast<int>(static_cast<float>(k) * columnStep);
        columns[k] = static_cast<uint32_t>(clampInt(column, 0, static_cast<int>(from.width) - 1));
    }
    if (from.depth == 8 || from.depth == 16) {
        for (uint32_t c = 0; c < from.channels; ++c) {
            const auto *src = static_cast<const uint8_t *>(bitmap->bits[c]);
            auto *dst = static_cast<uint8_t *>(fresh->bits[c]);
            for (uint32_t j = 0; j < height; ++j) {
                const int row = clampInt(static_cast<int>(rowStep * static_cast<float>(j)), 0,
                                         static_cast<int>(from.height) - 1);
                const uint8_t *srcRow = src + static_cast<uint64_t>(row) * fromLine;
                uint8_t *dstRow = dst + static_cast<uint64_t>(j) * toLine;
                if (from.depth == 8) {
                    for (uint32_t k = 0; k < width; ++k)
                        dstRow[k] = srcRow[columns[k]];
                } else {
                    // The column table holds sample indexes, not byte offsets, so 16-bit rows have
                    // to be indexed as 16-bit values.
                    const auto *srcSamples = reinterpret_cast<const uint16_t *>(srcRow);
                    auto *dstSamples = reinterpret_cast<uint16_t *>(dstRow);
                    for (uint32_t k = 0; k < width; ++k)
                        dstSamples[k] = srcSamples[columns[k]];
                }
            }
        }
    }
    adoptBitmap(bitmap, fresh.get());
    return 0;
}

// The rectangle must lie wholly inside the picture; it is not trimmed to fit. As with resizing,
// the bitmap changes only once the new planes are complete.
int cropBitmap(ImageBitmap *bitmap, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    if (!bitmap || width == 0 || height == 0)
        return 1;
    const ImageInfo from = bitmap->info;
    // The sums are made in 64 bits: x 4294967295 plus width 2 would wrap to 1 in 32 bits and pass.
    if (static_cast<uint64_t>(x) + width > from.width || static_cast<uint64_t>(y) + height > from.height)
        return 1;
    if (!planesPresent(bitmap) || !planeGeometryIsValid(from))
        return 1;
    std::unique_ptr<ImageBitmap> fresh = newScratchBitmap();
    if (!fresh || allocBitmap(fresh.get(), width, height, from.channels, from.depth))
        return 1;

    const uint64_t fromLine = bytesPerLine(from);
    const uint64_t toLine = bytesPerLine(fresh->info);
    const uint64_t firstBit = static_cast<uint64_t>(x) * from.depth;
    const uint64_t rowBits = static_cast<uint64_t>(width) * from.depth;
    // Depths of 8 and 16 bits always qualify. At 1 bit, x 8 with width 16 can be copied as bytes,
    // while x 3 has to go bit by bit, as does 4-bit data at x 3, which starts at bit 12.
    const bool byteAligned = firstBit % 8 == 0 && rowBits % 8 == 0;
    for (uint32_t c = 0; c < from.channels; ++c) {
        const auto *src = static_cast<const uint8_t *>(bitmap->bits[c]);
        auto *dst = static_cast<uint8_t *>(fresh->bits[c]);
        for (uint32_t row = 0; row < height; ++row) {
            const uint8_t *srcRow = src + (static_cast<uint64_t>(y) + row) * fromLine;
            uint8_t *dstRow = dst + static_cast<uint64_t>(row) * toLine;
            if (byteAligned)
                std::memcpy(dstRow, srcRow + firstBit / 8, static_cast<size_t>(toLine));
            else  // packed samples that start inside a byte
                copyPackedSamples(srcRow, firstBit, dstRow, rowBits);
        }
    }
    adoptBitmap(bitmap, fresh.get());
    return 0;
}
