// The page record's helpers: defaults, sizes, the one plane allocator, plane
// release with shared blocks, the information text and the process-wide
// registry of records that image values own.

#include "imagebitmap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "byteorder.h"
#include "dstring.h"
#include "hugepageadvice.h"
#include "kovparallel.h"

namespace {

const char *const kAxisNames[] = {"none", "X", "Y", "C", "Z", "T"};
constexpr uint32_t kAxisCodeCount = sizeof kAxisNames / sizeof kAxisNames[0];
// The information text lists at most this many axes, whatever dimensionCount says.
constexpr uint32_t kMaxListedAxes = 9;
// Planes of at least a page start on a page boundary, so that reads from
// files and the vector kernels meet whole pages and whole cache lines; a
// block 16 bytes past a page boundary makes the kernel's copies into it
// several times slower. Smaller planes (the pages of long series of tiny
// images) start on a cache line and do not each take a page.
constexpr uint64_t kPageBytes = kov::kPlanePageBytes;
constexpr uint64_t kCacheLineBytes = 64;
// Blocks at least this large are mapped straight from the system: its pages
// come zeroed, so the block needs no clearing pass, and the first touch of
// each small page happens where the samples are written, on whichever thread
// decodes them, instead of all at once on the allocating one (huge pages are
// touched on the worker pool when the block is made: faultInParallel).
constexpr uint64_t kMappedPlaneBytes = 256u * 1024u;

// The mapped blocks and their mapped lengths: freePlane must know which
// blocks go back to the system and how long they are.
std::mutex &mappedBlocksLock()
{
    static auto *lock = new std::mutex();
    return *lock;
}

std::unordered_map<void *, size_t> &mappedBlocks()
{
    static auto *blocks = new std::unordered_map<void *, size_t>();
    return *blocks;
}

uint64_t roundUp(uint64_t size, uint64_t unit)
{
    return (size + unit - 1) / unit * unit;
}

#if defined(__linux__)
// Maps `length` bytes starting on a multiple of `alignment` (a power of two
// of at least a page) by mapping more and returning the ends to the system.
void *mapAligned(size_t length, size_t alignment)
{
    if (length > SIZE_MAX - alignment)
        return MAP_FAILED;
    const size_t mapped = length + alignment;
    void *raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return MAP_FAILED;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + alignment - 1) & ~(uintptr_t(alignment) - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    const size_t tail = start + mapped - (aligned + length);
    if (tail > 0)
        munmap(reinterpret_cast<void *>(aligned + length), tail);
    return reinterpret_cast<void *>(aligned);
}
#endif

// The huge pages of a new block, faulted in on the worker pool, each thread
// a run of whole pages. Filled by the decoders, a page would be faulted by
// whichever thread writes it first while the others writing into it wait
// for its 2 MiB to be cleared; tiles and short strips put several threads
// into every page at once.
void faultInParallel(uint8_t *block, size_t length, size_t hugePage)
{
    const uint64_t pages = length / hugePage;
    const uint32_t bands = kov::bandCount(length, pages);
    kov::runBands(bands, [&](uint32_t band) {
        for (uint64_t page = kov::bandBegin(band, bands, pages); page < kov::bandEnd(band, bands, pages); ++page)
            *reinterpret_cast<volatile uint8_t *>(block + page * hugePage) = 0;
    });
}

// Null when the system refuses. A block is advised as huge pages, and
// placed on their boundary, only where the system can give them without
// stalling the faults that fill it (hugepageadvice.h); otherwise it is
// mapped plainly and takes whatever pages the system's settings give.
uint8_t *mapZeroedBlock(uint64_t size)
{
#if defined(__linux__)
    const size_t length = static_cast<size_t>(roundUp(size, kPageBytes));
    const uint64_t hugePage = kov::detail::hugePageAdviceFor(length);
    void *block = hugePage ? mapAligned(length, static_cast<size_t>(hugePage))
                           : mmap(nullptr, length, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    if (hugePage) {
        madvise(block, length, MADV_HUGEPAGE);
        faultInParallel(static_cast<uint8_t *>(block), length, static_cast<size_t>(hugePage));
    }
    try {
        std::lock_guard<std::mutex> guard(mappedBlocksLock());
        mappedBlocks().emplace(block, length);
    } catch (...) {
        munmap(block, length);
        return nullptr;
    }
    return static_cast<uint8_t *>(block);
#else
    (void)size;
    return nullptr;
#endif
}

// True when the block was mapped by mapZeroedBlock and is now unmapped.
bool unmapBlock(void *block)
{
#if defined(__linux__)
    size_t length = 0;
    {
        std::lock_guard<std::mutex> guard(mappedBlocksLock());
        auto &blocks = mappedBlocks();
        const auto it = blocks.find(block);
        if (it == blocks.end())
            return false;
        length = it->second;
        blocks.erase(it);
    }
    munmap(block, length);
    return true;
#else
    (void)block;
    return false;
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
    if (size >= kMappedPlaneBytes) {
        if (uint8_t *block = mapZeroedBlock(size))
            return block;
    }
    // Cleared here: a plane never shows what the heap held before.
    const uint64_t alignment = size >= kPageBytes ? kPageBytes : kCacheLineBytes;
    void *block = nullptr;
    if (posix_memalign(&block, static_cast<size_t>(alignment), static_cast<size_t>(size)) != 0)
        return nullptr;
    std::memset(block, 0, static_cast<size_t>(size));
    return static_cast<uint8_t *>(block);
}

void freePlane(void *plane)
{
    if (plane && unmapBlock(plane))
        return;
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
