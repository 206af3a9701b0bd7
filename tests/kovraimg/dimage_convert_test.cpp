// Sample conversions: packed rows widened, deep copies, depth conversion
// through look-up tables for the eight source types, the pairs a conversion
// refuses rather than leave unwritten, and applying table lists.

#include "dimage.h"
#include "dhistogramlist.h"
#include "dimage_sample_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- row kernels --------------------------------------------------------------------------

TEST(DImageConvertRows, PackedRowsWidenInOrder)
{
    // The 0xEE filling makes an entry that was not written visible. Bits are taken from the top of
    // each byte down: 0xA5 gives 1,0,1,0,0,1,0,1 and the top two bits of 0xC0 give the last two
    // ones.
    std::vector<uint8_t> out(10, 0xEE);
    const uint8_t bits[] = {0xA5, 0xC0};
    unpack1BitRow(out.data(), bits, 10);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1, 1, 1}));

    // The high half of a byte comes first, so 0x3C gives 3 and 12. With an odd count the low half
    // of the last byte is padding.
    std::vector<uint8_t> nibbles(3, 0xEE);
    const uint8_t packed4[] = {0x3C, 0x70};
    unpack4BitRow(nibbles.data(), packed4, 3);
    EXPECT_EQ(nibbles, (std::vector<uint8_t>{3, 12, 7}));

    // 0x123, 0x456 and an odd third sample 0x789: the value in the top
    // twelve bits, its top four bits below.
    std::vector<uint16_t> wide(3, 0xEEEE);
    // Two samples share three bytes, with the middle byte split between them: 0x12 0x34 0x56 holds
    // 0x123 and 0x456. The odd third sample takes one byte and the upper half of the next.
    const uint8_t packed12[] = {0x12, 0x34, 0x56, 0x78, 0x90};
    unpack12BitRow(wide.data(), packed12, 3);
    EXPECT_EQ(wide, (std::vector<uint16_t>{0x1231, 0x4564, 0x7897}));
    unpack12BitRow(wide.data(), packed12, 2);
    EXPECT_EQ(wide[0] >> 8, 0x12);
    EXPECT_EQ(wide[1] >> 8, 0x45);
}

TEST(DImageConvertRows, TwelveBitWideningKeepsOrderAndSpansTheFullRange)
{
    // Repeating the top four bits below the value is what reaches the full range: 0xFFF becomes
    // 0xFFFF, while a plain shift by four would stop at 0xFFF0 = 65520.
    uint16_t previous = 0;
    for (unsigned int v = 0; v < 4096; ++v) {
        // The upper eight bits go into the first byte and the lower four into the top of the
        // second, the layout of a lone sample: 0x789 becomes 0x78 0x90.
        const uint8_t packed[2] = {static_cast<uint8_t>(v >> 4), static_cast<uint8_t>((v & 15) << 4)};
        uint16_t wide = 0;
        unpack12BitRow(&wide, packed, 1);
        // Zero has no predecessor to compare with. From 1 on the result must grow strictly, which
        // also proves that no two inputs share an output.
        if (v == 0)
            EXPECT_EQ(wide, 0);
        else
            ASSERT_GT(wide, previous) << v;
        previous = wide;
    }
    EXPECT_EQ(previous, 65535);
}

// ---- widening and copies ------------------------------------------------------------------

TEST(DImageConvert, EnsureTypedDepthSharesWholeDepthsAndWidensPackedOnes)
{
    DImage wide = makeImage(4, 2, 16);
    wide.tags().setTag("k", "v");
    // The count has to be read before the call, because the returned image holds one more
    // reference for as long as it lives.
    const uint32_t references = wide.bitmap()->refCount;
    const DImage same = wide.ensureTypedDepth();
    EXPECT_EQ(same.bitmap(), wide.bitmap());
    EXPECT_EQ(wide.bitmap()->refCount, references + 1);
    EXPECT_EQ(same.tags().getTag("k"), "v");

    struct Case {
        unsigned int depth, widened;
        std::vector<unsigned int> row;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {1, 8, {1, 0, 1, 1, 0, 0, 0, 1, 1, 0}, {1, 0, 1, 1, 0, 0, 0, 1, 1, 0}},
        {4, 8, {3, 12, 7}, {3, 12, 7}},
        {12, 16, {0x123, 0x456, 0xFFF}, {0x1231, 0x4564, 0xFFFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.depth);
        // The row is stored twice, and in each case its bits end inside a byte (10, 12 and 36
        // bits). The second row comes out right only if widening skips that padding and starts at
        // the next row's first byte.
        DImage packed = makePackedImage(c.depth, {c.row, c.row});
        // Palette and resolution are part of the image info and must survive the new allocation.
        // Tags do not: they are kept when the bitmap is shared and left behind when samples are
        // widened.
        packed.bitmap()->info.paletteSize = 2;
        packed.bitmap()->info.palette[1] = 0xFF102030u;
        packed.bitmap()->info.xRes = 2.5;
        packed.tags().setTag("k", "v");
        const DImage widened = packed.ensureTypedDepth();
        ASSERT_EQ(widened.depth(), c.widened);
        EXPECT_EQ(widened.width(), packed.width());
        EXPECT_EQ(widened.height(), 2u);
        EXPECT_EQ(widened.imageInfo()->paletteSize, 2u);
        EXPECT_EQ(widened.imageInfo()->palette[1], 0xFF102030u);
        EXPECT_EQ(widened.imageInfo()->xRes, 2.5);
        EXPECT_TRUE(widened.tags().empty());
        std::vector<double> both = c.expected;
        both.insert(both.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(samplesOf(widened), both);
    }
}

TEST(DImageConvert, DeepCopyOwnsItsPlanesAndKeepsTheDescription)
{
    DImage source = makeImage(3, 2, 16, 2, 2);
    // The fill comes before the remap, so plane 0 already holds -7 when both channels are pointed
    // at it.
    source.fill(-7);
    source.bitmap()->info.imageMode = 3;
    source.bitmap()->info.yRes = 4.0;
    source.tags().setTag("k", "v");
    // Two channels on one plane become two planes of their own.
    source.remapChannels({0, 0});

    DImage copy = source.deepCopy();
    ASSERT_EQ(copy.channels(), 2u);
    EXPECT_EQ(copy.pixelType(), 2u);
    EXPECT_EQ(copy.imageInfo()->imageMode, 3u);
    EXPECT_EQ(copy.imageInfo()->yRes, 4.0);
    EXPECT_TRUE(copy.tags().empty());
    EXPECT_NE(copy.plane(0), source.plane(0));
    EXPECT_NE(copy.plane(0), copy.plane(1));
    EXPECT_EQ(samplesOf(copy, 1), std::vector<double>(6, -7));
    // Writing to the copy and then reading the source proves the separation: the -7 samples
    // survive only if no plane is shared.
    copy.fill(3);
    EXPECT_EQ(samplesOf(source, 0), std::vector<double>(6, -7));
}

// ---- depth conversion -------------------------------------------------------------------

TEST(DImageConvert, ConvertDepthStretchesTheDataRangeOfEveryTypeToBytes)
{
    for (const SampleType &type : sampleTypes()) {
        SCOPED_TRACE(type.name);
        // Signed and float types start at -50 so that the low end of the range is negative;
        // unsigned types cannot hold that and start at 10.
        const bool isSigned = type.pixelType != 1;
        DImage image = makeImage(3, 1, type, 2);
        setSamples(image, 0, {isSigned ? -50.0 : 10.0, 60, 110});
        // This range is a single step wide, 5 to 6, and must still span 0 to 255. That works only
        // if each channel is stretched by its own range rather than by one taken over both.
        setSamples(image, 1, {5, 5, 6});
        image.tags().setTag("k", "v");
        // The arguments are the target depth, the index of the table generator and the target
        // pixel type.
        const DImage bytes = image.convertDepth(8, 1, 1);
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_EQ(bytes.depth(), 8u);
        EXPECT_EQ(bytes.pixelType(), 1u);
        EXPECT_EQ(bytes.channels(), 2u);
        EXPECT_TRUE(bytes.tags().empty());
        const std::vector<double> c0 = samplesOf(bytes, 0);
        EXPECT_EQ(c0[0], 0);
        // The middle value depends on the type: for unsigned samples 60 lies halfway between 10
        // and 110, for the others at 110/160 of the range. Bounds cover both.
        EXPECT_GT(c0[1], 0);
        EXPECT_LT(c0[1], 255);
        EXPECT_EQ(c0[2], 255);
        EXPECT_EQ(samplesOf(bytes, 1), (std::vector<double>{0, 0, 255}));
    }
}

TEST(DImageConvert, ConvertDepthWritesFloatsAndKeepsThePixelTypeWhenAskedWithZero)
{
    DImage image = makeImage(2, 1, 16);
    setSamples(image, 0, {100, 200});
    // Generator 0 maps the full range of the type instead of the range of the data, so 200 becomes
    // about 0.778, a fraction that float output keeps.
    const DImage floats = image.convertDepth(32, 0, 3);
    ASSERT_FALSE(floats.isEmpty());
    EXPECT_EQ(floats.pixelType(), 3u);
    // Full-range table to 256 levels: 65535 maps to 255.
    EXPECT_FLOAT_EQ(static_cast<float>(sampleAt(floats, 0, 1)), static_cast<float>(200.0 * 255 / 65535));

    DImage signedImage = makeImage(2, 1, 16, 1, 2);
    setSamples(signedImage, 0, {-100, 100});
    // A pixel type of 0 means that of the source, so the result is signed 8-bit rather than
    // unsigned.
    const DImage kept = signedImage.convertDepth(8, 1, 0);
    EXPECT_EQ(kept.pixelType(), 2u);
    EXPECT_EQ(kept.depth(), 8u);
}

// Pairs the tables cannot write give an empty image, never unwritten samples.
TEST(DImageConvert, ConvertDepthRefusesPairsItCannotWrite)
{
    // With pixel type 0 these requests stay float, and there are no 8- or 16-bit floats to write,
    // although the same source converts to 8 bits as type 1. At 64 bits it is the reverse: type 1
    // is refused and float is accepted.
    DImage floats = makeImage(2, 1, 32, 1, 3);
    setSamples(floats, 0, {0.25, 0.75});
    EXPECT_TRUE(floats.convertDepth(8, 1, 0).isEmpty());
    EXPECT_TRUE(floats.convertDepth(16, 1, 0).isEmpty());
    EXPECT_TRUE(floats.convertDepth(16, 1, 3).isEmpty());
    EXPECT_TRUE(floats.convertDepth(12, 1, 1).isEmpty());
    EXPECT_TRUE(floats.convertDepth(64, 1, 1).isEmpty());
    EXPECT_TRUE(floats.convertDepth(8, 1, 5).isEmpty());
    EXPECT_FALSE(floats.convertDepth(8, 1, 1).isEmpty());
    EXPECT_FALSE(floats.convertDepth(64, 1, 0).isEmpty());
    // A source type the tables cannot read.
    EXPECT_TRUE(makeImage(2, 1, 64, 1, 1).convertDepth(8, 1, 1).isEmpty());
}

// Packed sources are widened first instead of going through tables that
// cannot read them.
TEST(DImageConvert, ConvertDepthWidensPackedSourcesFirst)
{
    // Widening gives 0x1001, 0x4804 and 0x8008; the tables then map the first to 0 and the last to
    // 255.
    const DImage twelve = makePackedImage(12, {{0x100, 0x480, 0x800}});
    const DImage bytes = twelve.convertDepth(8, 1, 1);
    ASSERT_FALSE(bytes.isEmpty());
    const std::vector<double> s = samplesOf(bytes);
    EXPECT_EQ(s[0], 0);
    EXPECT_GT(s[1], 0);
    EXPECT_LT(s[1], 255);
    EXPECT_EQ(s[2], 255);

    // The samples are 1 and 15 after widening yet reach 0 and 65535, so toDepth stretches the
    // range of the data, not that of the type.
    const DImage four = makePackedImage(4, {{1, 15}});
    EXPECT_EQ(samplesOf(four.toDepth(16)), (std::vector<double>{0, 65535}));
}

TEST(DImageConvert, ToDepthSharesTheSameDepthAndConvertsOthersToUnsigned)
{
    DImage bytes = makeImage(3, 2, 8, 2);
    bytes.tags().setTag("k", "v");
    const DImage same = bytes.toDepth(8);
    EXPECT_EQ(same.bitmap(), bytes.bitmap());
    EXPECT_EQ(same.tags().getTag("k"), "v");

    // A signed source tells toDepth apart from convertDepth with pixel type 0: here the result
    // must become unsigned.
    DImage wide = makeImage(3, 2, 16, 2, 2);
    wide.tags().setTag("k", "v");
    const DImage narrow = wide.toDepth(8);
    EXPECT_EQ(narrow.depth(), 8u);
    EXPECT_EQ(narrow.pixelType(), 1u);
    EXPECT_EQ(narrow.width(), 3u);
    EXPECT_EQ(narrow.height(), 2u);
    EXPECT_EQ(narrow.channels(), 2u);
    EXPECT_TRUE(narrow.tags().empty());
}

// ---- table lists -------------------------------------------------------------------------

DLutList tablesFor(const DImage &image, unsigned int depth, unsigned int pixelType, int generator)
{
    // Derives one table per channel from the image's own samples. The output histograms count
    // nothing and merely carry the target depth and pixel type; their number is taken from the
    // inputs because init refuses lists of different length.
    DHistogramList inputs;
    inputs.compute(image);
    const DHistogramList outputs(static_cast<int>(inputs.size()), depth, pixelType);
    DLutList luts;
    // A fatal assertion needs a function returning void, so a failure is recorded here and the
    // list is returned anyway.
    EXPECT_TRUE(luts.init(inputs, outputs, generator));
    return luts;
}

TEST(DImageConvert, ApplyLutsMapsEachChannelThroughItsTable)
{
    DImage image = makeImage(3, 1, 8, 2);
    setSamples(image, 0, {0, 100, 255});
    setSamples(image, 1, {7, 8, 9});
    // From 8 bits to 8 bits the full-range tables leave the values as they are, yet the result
    // must have a bitmap of its own.
    const DImage same = image.applyLuts(tablesFor(image, 8, 1, 0));
    ASSERT_FALSE(same.isEmpty());
    EXPECT_NE(same.bitmap(), image.bitmap());
    EXPECT_EQ(samplesOf(same, 0), (std::vector<double>{0, 100, 255}));
    EXPECT_EQ(samplesOf(same, 1), (std::vector<double>{7, 8, 9}));

    // The range 7 to 9 is stretched to 16 bits, and the middle sample, 32767.5, rounds up to
    // 32768.
    const DImage stretched = image.applyLuts(tablesFor(image, 16, 1, 1));
    EXPECT_EQ(stretched.depth(), 16u);
    EXPECT_EQ(samplesOf(stretched, 1), (std::vector<double>{0, 32768, 65535}));

    // Fewer tables than channels: the source, shared.
    DLutList one = tablesFor(image, 8, 1, 0);
    one.resize(1);
    EXPECT_EQ(image.applyLuts(one).bitmap(), image.bitmap());
}

// A table reads and writes whole planes in its own types: one made for
// other samples is refused instead of running past a plane.
TEST(DImageConvert, ApplyLutsRefusesTablesForOtherSampleSizes)
{
    DImage bytes = makeImage(4, 2, 8);
    const DImage words = makeImage(4, 2, 16);
    // A table for 16-bit samples would read 16 bytes from a plane that holds 4 * 2 = 8.
    EXPECT_TRUE(bytes.applyLuts(tablesFor(words, 8, 1, 0)).isEmpty());

    DImage twoChannels = makeImage(4, 2, 8, 2);
    DLutList mixed = tablesFor(twoChannels, 8, 1, 0);
    // Both tables read 8-bit samples, but the second writes 16-bit ones. One image has one depth
    // for its channels, so the mixed list is refused as a whole.
    mixed[1] = tablesFor(bytes, 16, 1, 0)[0];
    EXPECT_TRUE(twoChannels.applyLuts(mixed).isEmpty());

    // The tables fit the source here; it is the output, float at 16 bits, that cannot be written.
    EXPECT_TRUE(bytes.applyLuts(tablesFor(bytes, 16, 3, 0)).isEmpty());
}

// 12-bit samples are widened before the tables see them: tables made for
// the widened image apply, tables made for 12-bit samples are refused.
TEST(DImageConvert, ApplyLutsWidensPackedSources)
{
    // The samples become 0x1001 and 0x8008. The tables are built from the widened copy so that
    // their input type matches what applyLuts reads after widening the source itself.
    const DImage twelve = makePackedImage(12, {{0x100, 0x800}});
    const DImage widened = twelve.ensureTypedDepth();
    const DImage bytes = twelve.applyLuts(tablesFor(widened, 8, 1, 1));
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(samplesOf(bytes), (std::vector<double>{0, 255}));

    EXPECT_TRUE(twelve.applyLuts(tablesFor(twelve, 8, 1, 1)).isEmpty());
}

} // namespace
