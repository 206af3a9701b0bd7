/*
 * Checks the ImageBitmap record and the memory of its planes: defaults, size arithmetic,
 * allocation, release, the text summary and the registry lookup. The usual path is newBitmap for
 * an initialised record, describe for its geometry, allocBitmapPlanes to put one zeroed block per
 * channel into bits, and freeBitmapPlanes to release the blocks and null the pointers. A refused
 * allocation returns 1 and resets the description to the defaults. Initialising frees nothing, so
 * it has to come before planes are attached.
 */
#include "imagebitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "byteorder.h"

namespace {

// Records are large (about 12 KiB); keep them off the stack.
std::unique_ptr<ImageBitmap> newBitmap()
{
    auto bitmap = std::make_unique<ImageBitmap>();
    initBitmap(bitmap.get());
    // Set explicitly, so that the tests start from zero whatever initBitmap does with the count.
    bitmap->refCount = 0;
    return bitmap;
}

// Sets the four fields that decide plane count and size and allocates nothing. Depth counts bits
// per sample, not bytes; page count, pixel type and the rest keep their values.
void describe(ImageBitmap *bitmap, uint32_t width, uint32_t height, uint32_t channels, uint32_t depth)
{
    bitmap->info.width = width;
    bitmap->info.height = height;
    bitmap->info.channels = channels;
    bitmap->info.depth = depth;
}

bool isDefaultInfo(const ImageInfo &info)
{
    const ImageInfo defaults = initImageInfo();
    // Comparing bytes covers fields added to ImageInfo later without a change here. It needs
    // initImageInfo to produce the same bytes each time, padding included.
    return std::memcmp(&info, &defaults, sizeof info) == 0;
}

bool allPlanesNull(const ImageBitmap &bitmap)
{
    // Walks the whole array and not just the described channels, so a pointer left behind the
    // channel count is found too.
    for (const void *plane : bitmap.bits)
        if (plane)
            return false;
    return true;
}

const char *hostEndianLine()
{
    // This line of the summary depends on the machine, so the expected texts insert it instead of
    // spelling it out.
    return kov::hostIsBigEndian() ? "endian: big\n" : "endian: little\n";
}

TEST(ImageBitmap, Defaults)
{
    const ImageInfo info = initImageInfo();
    EXPECT_EQ(info.size, sizeof(ImageInfo));
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.channels, 0u);
    EXPECT_EQ(info.depth, 0u);
    EXPECT_EQ(info.tsize, 1u);
    EXPECT_EQ(info.zsize, 1u);
    EXPECT_EQ(info.dimensionCount, 3u);
    EXPECT_EQ(info.dimensions[0].axis, kov::AxisX);
    EXPECT_EQ(info.dimensions[1].axis, kov::AxisY);
    EXPECT_EQ(info.dimensions[2].axis, kov::AxisC);
    EXPECT_EQ(info.dimensions[3].axis, kov::AxisNone);
    EXPECT_EQ(info.pixelType, kov::PixelUnsigned);
    EXPECT_EQ(info.reserved2, 1u);
    EXPECT_EQ(info.paletteSize, 0u);

    auto bitmap = newBitmap();
    bitmap->info.width = 7;
    bitmap->bits[511] = bitmap.get();  // any non-null value: initBitmap frees nothing
    initBitmap(bitmap.get());
    EXPECT_TRUE(isDefaultInfo(bitmap->info));
    EXPECT_TRUE(allPlanesNull(*bitmap));
    // Passes by returning: a null record is accepted and ignored.
    initBitmap(nullptr);
}

TEST(ImageBitmap, LineAndPlaneSizes)
{
    struct Row {
        uint32_t width, height, depth;
        uint64_t line, plane;
    };
    // Each line is rounded up to whole bytes before it is multiplied by the height: 3 samples of
    // 12 bits are 36 bits, so 5 bytes, and 4 lines take 20. Rounding the plane as a whole would
    // give 18.
    const Row rows[] = {
        {9, 1, 1, 2, 2},
        {3, 4, 12, 5, 20},
        {5, 3, 16, 10, 30},
        {8, 2, 1, 1, 2},
        {7, 1, 4, 4, 4},
        {640, 480, 16, 1280, 614400},
        {100, 10, 64, 800, 8000},
        {0, 10, 8, 0, 0},
        // 64-bit arithmetic: no wrap where 32 bits would.
        {0xFFFFFFFFu, 1, 64, 0x7FFFFFFF8ull, 0x7FFFFFFF8ull},
        {0x80000000u, 0xFFFFFFFFu, 8, 0x80000000ull, 0x80000000ull * 0xFFFFFFFFull},
        // Beyond 64 bits the plane size saturates instead of wrapping.
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x1FFFFFFFC0000001ull, UINT64_MAX},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + "@" + std::to_string(r.depth));
        ImageInfo info = initImageInfo();
        info.width = r.width;
        info.height = r.height;
        info.depth = r.depth;
        EXPECT_EQ(bytesPerLine(info), r.line);
        EXPECT_EQ(planeSizeInBytes(info), r.plane);
    }
    // The cast picks the overload for ImageBitmap, since both functions also take an ImageInfo. A
    // null record has size 0.
    EXPECT_EQ(bytesPerLine(static_cast<const ImageBitmap *>(nullptr)), 0u);
    EXPECT_EQ(planeSizeInBytes(static_cast<const ImageBitmap *>(nullptr)), 0u);
}

TEST(ImageBitmap, AllocatesZeroFilledPlanes)
{
    auto bitmap = newBitmap();
    describe(bitmap.get(), 33, 7, 3, 12);
    bitmap->info.pixelType = kov::PixelSigned;
    ASSERT_EQ(allocBitmapPlanes(bitmap.get()), 0);
    EXPECT_EQ(bitmap->info.pixelType, kov::PixelSigned);  // description kept on success
    const uint64_t size = planeSizeInBytes(bitmap.get());
    // 33 samples of 12 bits are 396 bits, or 49.5 bytes, rounded up to 50 for each of the 7 lines.
    EXPECT_EQ(size, 50u * 7u);
    for (uint32_t c = 0; c < 3; ++c) {
        const auto *plane = static_cast<const uint8_t *>(bitmap->bits[c]);
        ASSERT_NE(plane, nullptr);
        for (uint64_t i = 0; i < size; ++i)
            ASSERT_EQ(plane[i], 0) << "channel " << c << " byte " << i;
    }
    EXPECT_EQ(bitmap->bits[3], nullptr);
    freeBitmapPlanes(bitmap.get());
    EXPECT_TRUE(allPlanesNull(*bitmap));
    EXPECT_EQ(allocBitmapPlanes(nullptr), 1);
}

TEST(ImageBitmap, RefusesGeometryBeyondTheLimits)
{
    struct Row {
        const char *name;
        uint32_t width, height, channels, depth;
    };
    // Each row breaks one of these limits: 512 channels, a line below 2^32 bits, a plane below
    // 2^31 bytes, and a plane that is not empty. The sizes need 64-bit arithmetic: 0x10000 by
    // 0x10000 at 32 bits is 2^34 bytes, which is 0 in 32 bits and would pass as small.
    const Row rows[] = {
        {"513 channels", 4, 4, 513, 8},
        {"channel count near 2^32", 4, 4, 0xFFFFFFFFu, 8},
        {"row of 2^32 bits", 0x80000000u, 1, 1, 2},
        {"row of 2^34 bits, no rows", 0x20000000u, 0, 1, 32},
        {"plane of 2^31 bytes", 0x8000u, 0x10000u, 1, 8},
        {"plane size wraps 32 bits", 0x10000u, 0x10000u, 1, 32},
        {"empty plane", 0, 5, 1, 8},
        {"depth 0", 5, 5, 2, 0},
    };
    for (const Row &r : rows) {
        auto bitmap = newBitmap();
        describe(bitmap.get(), r.width, r.height, r.channels, r.depth);
        // A value outside the geometry, so the check below shows that a refusal resets the whole
        // description and not just the sizes.
        bitmap->info.pages = 3;
        EXPECT_EQ(allocBitmapPlanes(bitmap.get()), 1) << r.name;
        EXPECT_TRUE(isDefaultInfo(bitmap->info)) << r.name;
        EXPECT_TRUE(allPlanesNull(*bitmap)) << r.name;
    }

    // The boundaries themselves: a row of 2^32 - 1 bits and a plane of
    // 2^31 - 1 bytes pass, one more is refused.
    ImageInfo info = initImageInfo();
    info.channels = 512;
    info.width = 0xFFFFFFFFu;
    info.depth = 1;
    // The height is still 0 here, so planeGeometryIsValid accepts an empty plane; it is
    // allocBitmapPlanes that refuses one.
    EXPECT_TRUE(planeGeometryIsValid(info));
    info.depth = 2;
    EXPECT_FALSE(planeGeometryIsValid(info));
    info.width = 1;
    info.depth = 8;
    info.height = 0x7FFFFFFFu;
    EXPECT_TRUE(planeGeometryIsValid(info));
    info.height = 0x80000000u;
    EXPECT_FALSE(planeGeometryIsValid(info));
    info.height = 1;
    info.channels = 513;
    EXPECT_FALSE(planeGeometryIsValid(info));

    // The allocator keeps its own bounds, whatever the geometry check said: no block for 0 bytes,
    // and none from 2^31 bytes up.
    EXPECT_EQ(allocPlane(0), nullptr);
    EXPECT_EQ(allocPlane(uint64_t(1) << 31), nullptr);
    EXPECT_EQ(allocPlane(UINT64_MAX), nullptr);
    freePlane(nullptr);
}

// Sizes on both sides of a page, of the mapped-block size and odd ones:
// every block is zero-filled, aligned as promised, writable to its last
// byte, and goes back through the one free, from another thread too.
TEST(ImageBitmap, PlanesAreZeroedAndAligned)
{
    const uint64_t sizes[] = {1, 63, 64, 4095, 4096, 4097, 65537, 262143, 262144, 262145,
                              3 * 1048576 + 17};
    std::vector<uint8_t *> blocks;
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        uint8_t *block = allocPlane(size);
        ASSERT_NE(block, nullptr);
        const uint64_t alignment = size >= kov::kPlanePageBytes ? kov::kPlanePageBytes : 64;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
        EXPECT_EQ(std::count(block, block + size, uint8_t(0)), static_cast<std::ptrdiff_t>(size));
        // The two marks dirty the block. If the 4095-byte one were handed out again uncleared, the
        // count of zeros below would be 4093.
        block[0] = 1;
        block[size - 1] = 2;
        blocks.push_back(block);
    }
    // A freed and reused block comes back cleared.
    freePlane(blocks[3]);
    // Index 3 is the 4095-byte block. Whether the same address comes back is left open; the new
    // block must be zero either way.
    blocks[3] = allocPlane(sizes[3]);
    ASSERT_NE(blocks[3], nullptr);
    EXPECT_EQ(std::count(blocks[3], blocks[3] + sizes[3], uint8_t(0)),
              static_cast<std::ptrdiff_t>(sizes[3]));
    std::thread releaser([&blocks] {
        for (uint8_t *block : blocks)
            freePlane(block);
    });
    // The thread holds a reference to blocks, so it must finish before the vector goes out of
    // scope.
    releaser.join();
}

TEST(ImageBitmap, NoChannelsIsAnEmptySuccess)
{
    auto bitmap = newBitmap();
    describe(bitmap.get(), 10, 10, 0, 8);
    // Success here means only that there was nothing to allocate, so a return of 0 does not prove
    // that bits[0] is set.
    EXPECT_EQ(allocBitmapPlanes(bitmap.get()), 0);
    EXPECT_TRUE(allPlanesNull(*bitmap));
}

TEST(ImageBitmap, FreesSharedPlanesOnce)
{
    // The sanitizers turn a second free of the shared block into a failure.
    auto bitmap = newBitmap();
    describe(bitmap.get(), 4, 4, 5, 8);
    // 4 by 4 samples of 8 bits are 16 bytes, the size that the description gives for a plane.
    uint8_t *shared = allocPlane(16);
    uint8_t *own = allocPlane(16);
    bitmap->bits[0] = shared;
    bitmap->bits[1] = own;
    bitmap->bits[2] = shared;
    // A gap between used entries: the release has to go on past it to reach entry 4.
    bitmap->bits[3] = nullptr;
    bitmap->bits[4] = shared;
    freeBitmapPlanes(bitmap.get());
    EXPECT_TRUE(allPlanesNull(*bitmap));
    freeBitmapPlanes(bitmap.get());  // nothing left: harmless
    freeBitmapPlanes(nullptr);

    // A damaged channel count never reaches past the 512 entries.
    auto damaged = newBitmap();
    damaged->info.channels = 0xFFFFFFFFu;
    // The last entry of the array. The record has no width or height, so the release must go by
    // the pointers and not by the described size.
    damaged->bits[511] = allocPlane(8);
    freeBitmapPlanes(damaged.get());
    EXPECT_EQ(damaged->bits[511], nullptr);
}

TEST(ImageBitmap, InfoText)
{
    EXPECT_EQ(imageInfoText(nullptr), "");

    const ImageInfo defaults = initImageInfo();
    EXPECT_EQ(imageInfoText(&defaults), std::string("pages: 0\nchannels: 0\nwidth: 0\nheight: 0\nzsize: 1\n"
                                                    "tsize: 1\ndepth: 0\npixelType: 1\n") +
                                            hostEndianLine() +
                                            "resUnits: 0\nxRes: 0.000000\nyRes: 0.000000\n"
                                            "dimensions: X Y C\nchannelsDescription:\n");

    ImageInfo info = initImageInfo();
    info.pages = 12;
    info.channels = 3;
    info.width = 640;
    info.height = 480;
    info.zsize = 4;
    info.tsize = 2;
    info.depth = 16;
    info.pixelType = kov::PixelFloat;
    info.resUnits = 5;
    info.xRes = 0.125;
    info.yRes = 2.5;
    info.dimensionCount = 5;
    info.dimensions[3].axis = kov::AxisZ;
    info.dimensions[4].axis = kov::AxisT;
    info.channelsDescription[0].name = "DAPI";
    info.channelsDescription[2].name = "GFP";
    // Entry 3 lies behind the three channels and must not be listed. Entry 1 has no name and is
    // skipped without leaving a double space, hence "DAPI GFP".
    info.channelsDescription[3].name = "beyond the channel count";
    EXPECT_EQ(imageInfoText(&info), std::string("pages: 12\nchannels: 3\nwidth: 640\nheight: 480\nzsize: 4\n"
                                                "tsize: 2\ndepth: 16\npixelType: 3\n") +
                                        hostEndianLine() +
                                        "resUnits: 5\nxRes: 0.125000\nyRes: 2.500000\n"
                                        "dimensions: X Y C Z T\nchannelsDescription: DAPI GFP\n");

    // Ten axes list nine; an unknown code ends the list.
    ImageInfo axes = initImageInfo();
    axes.dimensionCount = 10;
    // Gives the codes 0 to 5 and then 0 to 3. The none at index 0 does not end the list, and the
    // tenth axis, a C, is the one left out.
    for (uint32_t i = 0; i < 10; ++i)
        axes.dimensions[i].axis = i % 6;
    // Kept to show that writing the summary does not change the record it reads.
    const ImageInfo before = axes;
    const std::string text = imageInfoText(&axes);
    EXPECT_NE(text.find("\ndimensions: none X Y C Z T none X Y\n"), std::string::npos) << text;
    EXPECT_EQ(std::memcmp(&axes, &before, sizeof axes), 0);
    // 6 is the first code behind the known ones. It is listed as unknown, and the axes after it
    // are dropped.
    axes.dimensions[2].axis = 6;
    EXPECT_NE(imageInfoText(&axes).find("\ndimensions: none X unknown\n"), std::string::npos);

    // A huge dimension count from a damaged record stays within the array.
    axes.dimensionCount = 0xFFFFFFFFu;
    // Puts a known code back, so that the list is ended by its limit of nine and not by the
    // unknown axis.
    axes.dimensions[2].axis = kov::AxisY;
    EXPECT_NE(imageInfoText(&axes).find("\ndimensions: none X Y C Z T none X Y\n"), std::string::npos);
}

TEST(ImageBitmap, RegistryLookup)
{
    EXPECT_EQ(bitmapRegistryIndex(nullptr), -1);
    auto stranger = newBitmap();
    // Making and initialising a record does not register it, so the lookup answers -1, as it does
    // for null.
    EXPECT_EQ(bitmapRegistryIndex(stranger.get()), -1);
    // Both calls must give the same object, since entries put into a registry made anew on each
    // call would be lost.
    EXPECT_EQ(&bitmapRegistry(), &bitmapRegistry());
}

} // namespace
