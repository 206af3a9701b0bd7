// The page record's helpers: defaults, sizes, the one plane allocator, plane
// release with shared blocks, the information text and the process-wide
// registry of records that image values own.

#include "imagebitmap.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "byteorder.h"
#include "dstring.h"

namespace {

const char *const kAxisNames[] = {"none", "X", "Y", "C", "Z", "T"};
constexpr uint32_t kAxisCodeCount = sizeof kAxisNames / sizeof kAxisNames[0];
// The information text lists at most this many axes, whatever dimensionCount says.
constexpr uint32_t kMaxListedAxes = 9;
// Planes at least this large are backed by transparent huge pages where the
// system allows it: a 512 MiB plane otherwise costs 131072 page faults on
// its first write, more than decoding or converting the samples.
constexpr uint64_t kHugePagePlaneBytes = 32u * 1024u * 1024u;
constexpr uintptr_t kHugePageBytes = 2u * 1024u * 1024u;

// Advice only: contents and lifetime of the block do not change. Only the
// 2 MiB-aligned interior is advised; the block's ends may share pages with
// other allocations.
void adviseHugePages(void *block, uint64_t size)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (!block || size < kHugePagePlaneBytes)
        return;
    const auto start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const uintptr_t end = (start + static_cast<uintptr_t>(size)) & ~(kHugePageBytes - 1);
    if (end > first)
        madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

// The entries of `bits` that may hold planes: `channels` of them, never more
// than the array has, whatever a damaged record claims.
uint32_t planeEntryCount(const ImageBitmap *bitmap)
{
    return bitmap->info.channels < kov::kMaxChannels ? bitmap->info.channels : kov::kMaxChannels;
}

} // namespace

ImageInfo initImageInfo()
{
    ImageInfo info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof(ImageInfo);
    info.tsize = 1;
    info.zsize = 1;
    info.dimensionCount = 3;
    info.dimensions[0].axis = kov::AxisX;
    info.dimensions[1].axis = kov::AxisY;
    info.dimensions[2].axis = kov::AxisC;
    info.pixelType = kov::PixelUnsigned;
    info.reserved2 = 1;
    return info;
}

void initBitmap(ImageBitmap *bitmap)
{
    if (!bitmap)
        return;
    bitmap->info = initImageInfo();
    for (void *&plane : bitmap->bits)
        plane = nullptr;
}

uint64_t bytesPerLine(const ImageInfo &info)
{
    // Both factors are 32-bit, so the product and the rounding fit 64 bits.
    return (static_cast<uint64_t>(info.width) * info.depth + 7) / 8;
}

uint64_t bytesPerLine(const ImageBitmap *bitmap)
{
    return bitmap ? bytesPerLine(bitmap->info) : 0;
}

uint64_t planeSizeInBytes(const ImageInfo &info)
{
    const uint64_t row = bytesPerLine(info);
    // A row near 2^61 bytes times a 32-bit height can exceed 64 bits; such a
    // plane is far beyond every limit, so saturate instead of wrapping.
    if (row != 0 && info.height > UINT64_MAX / row)
        return UINT64_MAX;
    return row * info.height;
}

uint64_t planeSizeInBytes(const ImageBitmap *bitmap)
{
    return bitmap ? planeSizeInBytes(bitmap->info) : 0;
}

bool planeGeometryIsValid(const ImageInfo &info)
{
    if (info.channels > kov::kMaxChannels)
        return false;
    if (static_cast<uint64_t>(info.width) * info.depth > kov::kMaxRowBits)
        return false;
    return planeSizeInBytes(info) <= kov::kMaxPlaneBytes;
}

uint8_t *allocPlane(uint64_t size)
{
    if (size == 0 || size > kov::kMaxPlaneBytes)
        return nullptr;
    // calloc: a plane never shows what the heap held before, and large blocks
    // come straight from zeroed pages without a clearing pass (huge pages
    // are zeroed by the system as well).
    auto *plane = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(size), 1));
    adviseHugePages(plane, size);
    return plane;
}

void freePlane(void *plane)
{
    std::free(plane);
}

void freeBitmapPlanes(ImageBitmap *bitmap)
{
    if (!bitmap)
        return;
    const uint32_t entries = planeEntryCount(bitmap);
    for (uint32_t c = 0; c < entries; ++c) {
        void *plane = bitmap->bits[c];
        if (!plane)
            continue;
        // Channels may share a block: forget every reference before the one free.
        for (uint32_t other = c; other < entries; ++other)
            if (bitmap->bits[other] == plane)
                bitmap->bits[other] = nullptr;
        freePlane(plane);
    }
}

int allocBitmapPlanes(ImageBitmap *bitmap)
{
    if (!bitmap)
        return 1;
    const ImageInfo &info = bitmap->info;
    if (planeGeometryIsValid(info)) {
        const uint64_t planeSize = planeSizeInBytes(info);
        uint32_t made = 0;
        while (made < info.channels) {
            uint8_t *plane = allocPlane(planeSize);
            if (!plane)
                break;
            bitmap->bits[made++] = plane;
        }
        if (made == info.channels)
            return 0;
        for (uint32_t c = 0; c < made; ++c) {
            freePlane(bitmap->bits[c]);
            bitmap->bits[c] = nullptr;
        }
    }
    bitmap->info = initImageInfo();
    return 1;
}

std::string imageInfoText(const ImageInfo *info)
try {
    if (!info)
        return std::string();
    DString text;
    text.appendFormat("pages: %d\n", static_cast<int>(info->pages));
    text.appendFormat("channels: %d\n", static_cast<int>(info->channels));
    text.appendFormat("width: %d\n", static_cast<int>(info->width));
    text.appendFormat("height: %d\n", static_cast<int>(info->height));
    text.appendFormat("zsize: %d\n", static_cast<int>(info->zsize));
    text.appendFormat("tsize: %d\n", static_cast<int>(info->tsize));
    text.appendFormat("depth: %d\n", static_cast<int>(info->depth));
    text.appendFormat("pixelType: %d\n", static_cast<int>(info->pixelType));
    text += kov::hostIsBigEndian() ? "endian: big\n" : "endian: little\n";
    text.appendFormat("resUnits: %d\n", static_cast<int>(info->resUnits));
    text.appendFormat("xRes: %f\n", info->xRes);
    text.appendFormat("yRes: %f\n", info->yRes);

    text += "dimensions:";
    const uint32_t listed = info->dimensionCount < kMaxListedAxes ? info->dimensionCount : kMaxListedAxes;
    for (uint32_t i = 0; i < listed; ++i) {
        const uint32_t axis = info->dimensions[i].axis;
        if (axis >= kAxisCodeCount) {
            text += " unknown";
            break;
        }
        text += ' ';
        text += kAxisNames[axis];
    }
    text += '\n';

    text += "channelsDescription:";
    const uint32_t channels = info->channels < kov::kMaxChannels ? info->channels : kov::kMaxChannels;
    for (uint32_t c = 0; c < channels; ++c) {
        if (const char *name = info->channelsDescription[c].name) {
            text += ' ';
            text += name;
        }
    }
    text += '\n';
    return std::move(text);
} catch (const std::bad_alloc &) {
    return std::string();
}

std::vector<ImageBitmap *> &bitmapRegistry()
{
    // Never destroyed: image values that outlive static destruction (globals
    // of other units) must still find the list when they release.
    static auto *registry = new std::vector<ImageBitmap *>();
    return *registry;
}

int bitmapRegistryIndex(const ImageBitmap *bitmap)
{
    if (!bitmap)
        return -1;
    const std::vector<ImageBitmap *> &registry = bitmapRegistry();
    for (size_t i = 0; i < registry.size(); ++i)
        if (registry[i] == bitmap)
            return static_cast<int>(i);
    return -1;
}
