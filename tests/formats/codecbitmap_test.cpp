// Plane allocation for codecs, the preview operations (histogram, stretch,
// resize, crop), byte swapping by TIFF type and old-style tag lists.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecio.h"
#include "formattestsupport.h"

namespace {

// ---- allocation ----

TEST(CodecBitmapTest, AllocationKeepsTheRecordLimits)
{
    struct Case {
        const char *name;
        uint32_t width, height, channels, depth;
    };
    // Each row breaks one limit by the smallest step. 0x20000000 samples of 8 bits make 2^32 bits,
    // which would wrap to 0 in 32-bit arithmetic, and 0x10000 x 0x8000 bytes make 2^31, one more
    // than a signed 32-bit size can hold.
    const Case refused[] = {
        {"513 channels", 1, 1, 513, 8},
        {"row of 2^32 bits", 0x20000000u, 1, 1, 8},
        {"plane of 2^31 bytes", 0x10000, 0x8000, 1, 8},
        {"empty plane", 0, 10, 1, 8},
    };
    for (const Case &c : refused) {
        TestBitmap b;
        // A refusal must leave the bitmap empty, with no channels and no plane, so that a later
        // release finds nothing to free.
        EXPECT_EQ(allocBitmap(b.get(), c.width, c.height, c.channels, c.depth), 1) << c.name;
        EXPECT_EQ(b.info().channels, 0u) << c.name;
        EXPECT_EQ(b->bits[0], nullptr) << c.name;
    }
    EXPECT_EQ(allocBitmap(nullptr, 1, 1, 1, 8), 1);

    TestBitmap b;
    ASSERT_EQ(allocBitmap(b.get(), 9, 3, 2, 1), 0);
    // Rows are padded to whole bytes: 9 samples of 1 bit take 2 bytes, and 3 rows make 6.
    EXPECT_EQ(planeSizeInBytes(b.get()), 6u);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 6; ++i)
            EXPECT_EQ(b.plane(c)[i], 0);
    // Reallocating with fewer channels frees the old planes (the leak checker watches).
    ASSERT_EQ(allocBitmap(b.get(), 4, 4, 1, 16), 0);
    EXPECT_EQ(b->bits[1], nullptr);
}

// Shared by the tests that install the counting hooks, so each of them sets both to zero before
// its first allocation.
int g_hookAllocs = 0;
int g_hookFrees = 0;
void *countingAlloc(uint32_t size)
{
    ++g_hookAllocs;
    void *block = std::malloc(size);
    // The filler makes stale memory visible: a plane that reads as zero was cleared by the code
    // under test, not by luck.
    std::memset(block, 0xCD, size);  // a hook need not clear
    return block;
}
void *countingFree(void *block)
{
    ++g_hookFrees;
    std::free(block);
    return nullptr;
}

// The first allocation goes through the handle's hooks into a bitmap passed in, the second
// replaces the planes of the image attached to the handle. The hook counters show that one call is
// made per plane in both directions.
TEST(CodecBitmapTest, HooksServeTheHandlesPlanesAndFromInfoKeepsTheDescription)
{
    CodecHandle h = initCodecHandle();
    h.allocHook = countingAlloc;
    h.freeHook = countingFree;
    g_hookAllocs = g_hookFrees = 0;

    ImageInfo info = initImageInfo();
    info.width = 5;
    info.height = 2;
    info.channels = 3;
    info.depth = 8;
    info.pixelType = 2;
    info.paletteSize = 7;
    info.xRes = 0.5;

    ImageBitmap bitmap;
    initBitmap(&bitmap);
    ASSERT_EQ(allocBitmapFromInfo(&h, &info, &bitmap), 0);
    EXPECT_EQ(g_hookAllocs, 3);
    EXPECT_EQ(bitmap.info.pixelType, 2u);
    EXPECT_EQ(bitmap.info.paletteSize, 7u);
    EXPECT_EQ(bitmap.info.xRes, 0.5);
    // A plane of 5 x 2 samples of 8 bits has 10 bytes, so index 9 is the last one and shows that
    // clearing reaches the end.
    EXPECT_EQ(static_cast<uint8_t *>(bitmap.bits[2])[9], 0);  // cleared although the hook did not

    info.channels = 1;
    ASSERT_EQ(CodecHandle::allocImage(&h, &info), 1);  // no image on the handle
    h.image = &bitmap;
    ASSERT_EQ(CodecHandle::allocImage(&h, &info), 0);
    EXPECT_EQ(g_hookFrees, 3);  // all three old planes, although the new description has one
    EXPECT_EQ(bitmap.bits[1], nullptr);
    // The planes came from the handle's hooks and must go back through them. The single plane of
    // the second allocation takes the count from 3 to 4.
    freeBitmapPlanesWithHooks(&h, &bitmap);
    EXPECT_EQ(g_hookFrees, 4);
    EXPECT_EQ(allocBitmapFromInfo(nullptr, &info, &bitmap), 1);
}

// The count is 2 to the power of channels times depth: 1 x 4 bits give 16, 3 x 8 bits give 2^24.
// Only the description is filled in, as no plane is needed.
TEST(CodecBitmapTest, ColourCount)
{
    TestBitmap b;
    b->info.channels = 1;
    b->info.depth = 4;
    EXPECT_EQ(colourCount(b.get()), 16u);
    b->info.channels = 3;
    b->info.depth = 8;
    EXPECT_EQ(colourCount(b.get()), 16777216u);
}

// ---- histogram, stretch, resize, crop ----

TEST(CodecBitmapTest, HistogramOfPackedDepthsCountsOnlyThePlanesBytes)
{
    // Bytes are counted here, not samples: 10 x 3 samples take 2 x 3 = 6 bytes at depth 1 and 5 x
    // 3 = 15 at depth 4.
    for (uint32_t depth : {1u, 4u}) {
        TestBitmap b;
        ASSERT_EQ(allocBitmap(b.get(), 10, 3, 1, depth), 0);
        const uint64_t bytes = planeSizeInBytes(b.get());
        std::memset(b.plane(0), 0xFF, bytes);
        // Starts at 99 rather than 0, so the zero expected in counts[0] proves that the histogram
        // clears its table first.
        std::vector<uint32_t> counts(256, 99);
        EXPECT_EQ(channelHistogram(b.get(), counts.data(), 0), 0);
        EXPECT_EQ(counts[0xFF], bytes) << depth;
        EXPECT_EQ(counts[0], 0u) << depth;
        // The bitmap has one channel, so index 1 is already out of range.
        EXPECT_EQ(channelHistogram(b.get(), counts.data(), 1), -1);
    }
    EXPECT_EQ(channelHistogram(nullptr, nullptr, 0), -1);
}

TEST(CodecBitmapTest, StretchMapsLowestToZeroAndHighestTo255)
{
    TestBitmap source, target;
    ASSERT_EQ(allocBitmap(source.get(), 3, 1, 2, 16), 0);
    ASSERT_EQ(allocBitmap(target.get(), 3, 1, 2, 8), 0);
    auto *c0 = reinterpret_cast<uint16_t *>(source.plane(0));
    c0[0] = 1000;
    c0[1] = 1500;
    c0[2] = 2000;
    auto *c1 = reinterpret_cast<uint16_t *>(source.plane(1));
    c1[0] = c1[1] = c1[2] = 1000;  // flat: d is 256, so 1000 maps to 0
    ASSERT_EQ(stretch16To8(source.get(), target.get()), 0);
    EXPECT_EQ(target.plane(0)[0], 0);
    // 1500 lies halfway between 1000 and 2000; half of 255 is 127.5, and the result expected is
    // 128.
    EXPECT_EQ(target.plane(0)[1], 128);
    EXPECT_EQ(target.plane(0)[2], 255);
    EXPECT_EQ(target.plane(1)[0], 0);
    // Swapping the arguments offers an 8-bit source and a 16-bit target, which is refused, as is a
    // target of another width below.
    EXPECT_EQ(stretch16To8(target.get(), source.get()), -1);
    TestBitmap wrong;
    ASSERT_EQ(allocBitmap(wrong.get(), 2, 1, 2, 8), 0);
    EXPECT_EQ(stretch16To8(source.get(), wrong.get()), -1);
}

TEST(CodecBitmapTest, ResizeNearestPicksSourceSamplesAndResetsTheDescription)
{
    TestBitmap b;
    ASSERT_EQ(allocBitmap(b.get(), 4, 2, 1, 16), 0);
    auto *s = reinterpret_cast<uint16_t *>(b.plane(0));
    for (int i = 0; i < 8; ++i)
        s[i] = static_cast<uint16_t>(100 + i);
    // Values other than the ones expected after the resize, so that the reset can be seen.
    b->info.pixelType = 2;
    b->info.paletteSize = 3;
    ASSERT_EQ(resizeBitmapNearest(b.get(), 2, 4), 0);
    EXPECT_EQ(b.info().width, 2u);
    EXPECT_EQ(b.info().height, 4u);
    EXPECT_EQ(b.info().pixelType, 1u);
    EXPECT_EQ(b.info().paletteSize, 0u);
    // The plane pointer is fetched again because resizing may have replaced the block that s
    // points to.
    auto *d = reinterpret_cast<uint16_t *>(b.plane(0));
    // Going from 4 x 2 to 2 x 4 takes source columns 0 and 2 and source rows 0, 0, 1, 1. Row 1
    // begins at sample 4, hence 104 and 106.
    const uint16_t expected[] = {100, 102, 100, 102, 104, 106, 104, 106};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(d[i], expected[i]) << i;
    EXPECT_EQ(resizeBitmapNearest(b.get(), 2, 4), 1);  // same size
    EXPECT_EQ(resizeBitmapNearest(b.get(), 0, 4), 1);
}

TEST(CodecBitmapTest, CropAcceptsARegionEndingAtTheLastRowAndColumn)
{
    struct Case {
        uint32_t x, y, width, height;
        int result;
    };
    // The last field is the result expected. 3 + 7 and 4 + 6 end exactly at 10 and pass, while 0 +
    // 11 and 9 + 2 go over. In the last case 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a plain
    // check of x + width against 10 would let it through.
    const Case cases[] = {
        {0, 0, 10, 10, 0}, {0, 0, 10, 9, 0}, {9, 9, 1, 1, 0}, {3, 4, 7, 6, 0},
        {0, 0, 11, 1, 1},  {1, 0, 10, 1, 1}, {0, 9, 1, 2, 1}, {0, 0, 0, 5, 1},
        {0xFFFFFFFFu, 0, 2, 1, 1},
    };
    for (const Case &c : cases) {
        TestBitmap b;
        b.makePattern(10, 10, 2, 8);
        // Copied before the crop, which changes the bitmap in place. Plane 1 is used to show that
        // planes after the first are cropped too.
        const std::vector<uint8_t> before = b.planeBytes(1);
        ASSERT_EQ(cropBitmap(b.get(), c.x, c.y, c.width, c.height), c.result)
            << c.x << "," << c.y << " " << c.width << "x" << c.height;
        if (c.result != 0)
            continue;
        EXPECT_EQ(b.info().width, c.width);
        // The old rows are 10 bytes long, so for the region at 3,4 the first sample comes from
        // byte 4 x 10 + 3 = 43.
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x)
                ASSERT_EQ(b.at(1, x, y), before[(c.y + y) * 10 + c.x + x]);
    }
}

TEST(CodecBitmapTest, CropOfPackedSamplesCutsAtBitPositions)
{
    TestBitmap b;
    ASSERT_EQ(allocBitmap(b.get(), 12, 2, 1, 1), 0);
    // Row 0: 1010 1100 1111 -> bytes 0xAC 0xF0; row 1: 0000 0011 0001 -> 0x03 0x10.
    b.plane(0)[0] = 0xAC;
    b.plane(0)[1] = 0xF0;
    b.plane(0)[2] = 0x03;
    b.plane(0)[3] = 0x10;
    // Column 3 is not on a byte boundary, so bits must move across bytes. The 9 left in a row
    // still need 2 bytes, and the 7 spare bits come out as zero.
    ASSERT_EQ(cropBitmap(b.get(), 3, 0, 9, 2), 0);
    // Row 0 from bit 3: 0 1100 1111 -> 0110 0111 1 -> 0x67 0x80.
    EXPECT_EQ(b.plane(0)[0], 0x67);
    EXPECT_EQ(b.plane(0)[1], 0x80);
    // Row 1 from bit 3: 0 0011 0001 -> 0x18 0x80.
    EXPECT_EQ(b.plane(0)[2], 0x18);
    EXPECT_EQ(b.plane(0)[3], 0x80);

    TestBitmap nibbles;
    ASSERT_EQ(allocBitmap(nibbles.get(), 4, 1, 1, 4), 0);
    nibbles.plane(0)[0] = 0x12;
    nibbles.plane(0)[1] = 0x34;
    ASSERT_EQ(cropBitmap(nibbles.get(), 1, 0, 3, 1), 0);
    // The samples 1 2 3 4 lose the first, leaving 2 3 4. They pack as 0x23 0x40, with the unused
    // low half of the last byte zero.
    EXPECT_EQ(nibbles.plane(0)[0], 0x23);
    EXPECT_EQ(nibbles.plane(0)[1], 0x40);
}

// ---- byte swapping, clamps ----

TEST(CodecBitmapTest, SwapByTiffTypeCountsValuesOfTheType)
{
    uint8_t rational[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // For this type the count is in 4-byte words, not in fractions: 2 covers one numerator and one
    // denominator, each reversed on its own.
    swapByTiffType(5, 2, rational);  // two 4-byte words
    const uint8_t words[8] = {4, 3, 2, 1, 8, 7, 6, 5};
    EXPECT_EQ(std::memcmp(rational, words, 8), 0);

    uint8_t shorts[4] = {1, 2, 3, 4};
    swapByTiffType(8, 2, shorts);
    EXPECT_EQ(shorts[0], 2);
    EXPECT_EQ(shorts[3], 3);
    uint8_t dbl[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A double is reversed as one 8-byte unit, not as two words, so the first and last bytes trade
    // places.
    swapByTiffType(12, 1, dbl);
    EXPECT_EQ(dbl[0], 8);
    EXPECT_EQ(dbl[7], 1);
    uint8_t bytes[4] = {1, 2, 3, 4};
    for (uint32_t type : {1u, 2u, 6u, 7u, 10u})
        swapByTiffType(type, 1, bytes);
    EXPECT_EQ(bytes[0], 1);

    EXPECT_EQ(clampToByte(-3), 0);
    EXPECT_EQ(clampToByte(256), 255);
    // The arguments are value, lowest and highest, and both bounds are allowed results.
    EXPECT_EQ(clampInt(5, 6, 9), 6);
    EXPECT_EQ(clampInt(10, 6, 9), 9);
}

// ---- tag lists ----

CodecTag textTag(uint32_t group, uint32_t tag, const char *text)
{
    // Type 2 is TIFF's text type, whose count includes the closing zero: "first" has a count of 6.
    CodecTag entry{group, tag, 2, static_cast<uint32_t>(std::strlen(text) + 1), nullptr};
    // The block must come from codecAllocate, because a list that takes the tag later releases it
    // through the matching call.
    entry.data = codecAllocate(entry.count);
    std::memcpy(entry.data, text, entry.count);
    return entry;
}

TEST(CodecTagListTest, AddOrReplaceKeepsOneEntryPerGroupAndTag)
{
    CodecTagList list{0, nullptr};
    EXPECT_EQ(findCodecTag(&list, 0, 270), -1);
    EXPECT_EQ(findCodecTag(nullptr, 0, 270), -1);
    CodecTag first = textTag(0, 270, "first");
    CodecTag second = textTag(0, 270, "second");
    CodecTag other = textTag(4, 1, "note");
    ASSERT_EQ(addOrReplaceCodecTag(&list, &first), 0);
    ASSERT_EQ(addOrReplaceCodecTag(&list, &other), 0);
    // Same group and tag as the first entry, so it takes over index 0 and the count stays at 2.
    ASSERT_EQ(addOrReplaceCodecTag(&list, &second), 0);
    ASSERT_EQ(list.count, 2u);
    EXPECT_STREQ(static_cast<const char *>(list.items[0].data), "second");
    EXPECT_EQ(findCodecTag(&list, 4, 1), 1);
    EXPECT_TRUE(hasCodecTag(&list, 0, 270));
    EXPECT_FALSE(hasCodecTag(&list, 0, 271));
    // Re-adding the block an entry already holds must not free it.
    CodecTag same = list.items[0];
    // Here the old and new data pointers are equal. Releasing the old block before storing the new
    // one would leave the entry pointing at freed memory.
    ASSERT_EQ(addOrReplaceCodecTag(&list, &same), 0);
    EXPECT_STREQ(static_cast<const char *>(list.items[0].data), "second");

    // Releasing one tag sets its data to null, which keeps the release of the whole list below
    // from freeing the block twice.
    releaseCodecTag(&list.items[1]);
    EXPECT_EQ(list.items[1].data, nullptr);
    releaseCodecTagList(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(addOrReplaceCodecTag(nullptr, &first), 1);
}

// Blocks are made on both sides of installing the hooks and released in the opposite state, so the
// current callbacks alone cannot tell where a block belongs.
TEST(CodecTagListTest, ABlockGoesBackThroughTheAllocatorThatMadeIt)
{
    g_hookAllocs = g_hookFrees = 0;
    void *before = codecAllocate(16);  // the C allocator
    CodecHandle h = initCodecHandle();
    h.allocHook = countingAlloc;
    h.freeHook = countingFree;
    setCodecCallbacks(&h);
    EXPECT_EQ(codecCallbacks().allocHook, countingAlloc);
    void *hooked = codecAllocate(16);
    EXPECT_EQ(g_hookAllocs, 1);
    codecRelease(before);  // not to the hook
    EXPECT_EQ(g_hookFrees, 0);
    // The callbacks are shared state, so they must also be cleared before the test ends, or later
    // tests would allocate through the counting hooks.
    clearCodecCallbacks();
    codecRelease(hooked);  // to the hook, although it is gone from the callbacks
    EXPECT_EQ(g_hookFrees, 1);
    EXPECT_EQ(codecAllocate(0), nullptr);
    codecRelease(nullptr);
}

// With no callbacks set, or no handle at all, progress is ignored and errors and abort requests
// answer 0. Once an abort callback is set, its answer is passed on.
TEST(CodecHandleTest, CallbacksAreOptional)
{
    CodecHandle h = initCodecHandle();
    EXPECT_EQ(h.size, sizeof(CodecHandle));
    CodecHandle::reportProgress(&h, 1, 2, "x");
    CodecHandle::reportProgress(nullptr, 1, 2, "x");
    EXPECT_EQ(CodecHandle::reportError(&h, 1, "x"), 0);
    EXPECT_EQ(CodecHandle::abortRequested(nullptr), 0);
    h.testAbort = [] { return int32_t(1); };
    EXPECT_EQ(CodecHandle::abortRequested(&h), 1);
    // No hooks are set, so a default allocator serves the block. Release returns null, and the
    // block goes back through the same handle.
    void *block = CodecHandle::allocate(&h, 8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(CodecHandle::release(&h, block), nullptr);
    char *text = newCodecText("abc");
    EXPECT_STREQ(text, "abc");
    releaseCodecText(text);
}

} // namespace
