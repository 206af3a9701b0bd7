/*
 * Builds small images with known samples and checks the histograms and look-up tables derived from
 * them. DHistogramList::compute turns an image, with or without a mask, into one histogram per
 * channel. DLutList::init then pairs such an input list with a second list that supplies the
 * target depth and pixel type, and a finished table is applied to one plane at a time. The
 * histograms must therefore be computed before the tables, and both lists need the same length.
 */
#include "dhistogramlist.h"
#include "dimage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A width x height image whose channel c holds value(c, i) at pixel i.
template <typename T, typename Value>
DImage makeImage(unsigned width, unsigned height, unsigned channels, unsigned pixelType,
                 Value value)
{
    // The depth follows from T alone, so callers must pass a pixelType that fits it: uint8_t gives
    // 8 bits and goes with 1, float gives 32 bits and goes with 3.
    DImage image(width, height, unsigned(8 * sizeof(T)), channels);
    image.bitmap()->info.pixelType = pixelType;
    for (unsigned c = 0; c < channels; ++c) {
        // A single running index covers the plane because rows of whole-byte samples follow each
        // other without a gap: pixel i is column i % width of row i / width.
        T *p = reinterpret_cast<T *>(image.plane(int(c)));
        for (unsigned i = 0; i < width * height; ++i)
            p[i] = T(value(c, i));
    }
    return image;
}

TEST(DHistogramList, Construction)
{
    // A 16-bit histogram needs one bin for each of the 65536 values a sample can take.
    const DHistogramList wide(3, 16, 1);
    ASSERT_EQ(wide.size(), 3u);
    for (const DHistogram &h : wide)
        EXPECT_EQ(h.bins().size(), 65536u);

    // Depth 0 keeps the entries but leaves them without bins, while a count of zero or below gives
    // no entries at all.
    const DHistogramList none(3, 0, 1);
    ASSERT_EQ(none.size(), 3u);
    for (const DHistogram &h : none) {
        EXPECT_EQ(h.depth(), 0u);
        EXPECT_TRUE(h.bins().empty());
    }
    EXPECT_TRUE(DHistogramList(0, 8, 1).empty());
    EXPECT_TRUE(DHistogramList(-2, 8, 1).empty());
}

TEST(DHistogramList, ComputeOneHistogramPerChannel)
{
    // Channel c holds the values c, c + 10 and c + 20.
    const DImage image =
        makeImage<uint8_t>(3, 1, 3, 1, [](unsigned c, unsigned i) { return c + 10 * i; });
    // The list starts with five 16-bit entries, so the checks for three entries of depth 8 show
    // that compute replaces old contents instead of adding to them.
    DHistogramList list(5, 16, 1);
    list.compute(image);
    ASSERT_EQ(list.size(), 3u);
    for (unsigned c = 0; c < 3; ++c) {
        EXPECT_EQ(list[c].depth(), 8u);
        EXPECT_EQ(list[c].nonZeroCount(), 3);
        EXPECT_EQ(list[c].binCount(c + 20), 1u);
    }

    // An image without channels gives an empty list.
    list.compute(DImage());
    EXPECT_TRUE(list.empty());
}

TEST(DHistogramList, OneChannelMaskServesEveryChannel)
{
    // 4 x 2 pixels; mask bytes 0, 128, 129, 255, ...: a pixel counts only
    // above 128.
    const DImage image =
        makeImage<uint8_t>(4, 2, 3, 1, [](unsigned c, unsigned i) { return 100 * c + i; });
    // Pixels 2, 3, 4 and 6 (129, 255, 200, 130) pass; the two bytes of exactly 128 do not, which
    // gives the count of 4 below.
    const uint8_t maskBytes[8] = {0, 128, 129, 255, 200, 1, 130, 128};
    const DImage mask =
        makeImage<uint8_t>(4, 2, 1, 1, [&](unsigned, unsigned i) { return maskBytes[i]; });
    DHistogramList list;
    ASSERT_TRUE(list.compute(image, mask));
    ASSERT_EQ(list.size(), 3u);
    for (unsigned c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        // Bin 255 is the last one at 8 bits, so the cumulative count there is the number of pixels
        // the mask let through.
        EXPECT_EQ(list[c].cumulativeCount(255), 4u);
        for (unsigned i : {2u, 3u, 4u, 6u})
            EXPECT_EQ(list[c].binCount(100 * c + i), 1u);
    }
}

TEST(DHistogramList, MaskPlanePerChannel)
{
    // Channel c of the mask selects only pixel c; a float image also takes its
    // data range from the selected pixels only.
    const DImage image =
        makeImage<float>(3, 1, 3, 3, [](unsigned c, unsigned i) { return float(c * 10 + i); });
    const DImage mask =
        makeImage<uint8_t>(3, 1, 3, 1, [](unsigned c, unsigned i) { return c == i ? 255 : 0; });
    DHistogramList list;
    ASSERT_TRUE(list.compute(image, mask));
    for (unsigned c = 0; c < 3; ++c) {
        // Channel 2 holds 20, 21 and 22 and its mask selects pixel 2, so minimum and maximum are
        // both 22 = 2 * 11.
        EXPECT_EQ(list[c].min(), c * 11.0);
        EXPECT_EQ(list[c].max(), c * 11.0);
        EXPECT_EQ(list[c].cumulativeCount(255), 1u);
    }
}

TEST(DHistogramList, UnusableMasksLeaveTheListAlone)
{
    const DImage image = makeImage<uint8_t>(4, 2, 3, 1, [](unsigned, unsigned i) { return i; });
    auto ones = [](unsigned, unsigned) { return 255; };
    struct Case {
        const char *name;
        DImage mask;
    };
    // The non-empty masks hold 255, which would select their pixels, so a refusal can come only
    // from depth, channel count or size.
    const Case cases[] = {
        {"16-bit mask", makeImage<uint16_t>(4, 2, 1, 1, ones)},
        {"2 channels for 3", makeImage<uint8_t>(4, 2, 2, 1, ones)},
        {"narrower", makeImage<uint8_t>(3, 2, 1, 1, ones)},
        {"taller", makeImage<uint8_t>(4, 3, 1, 1, ones)},
        {"empty", DImage()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Two signed 16-bit entries differ from what the image would give (three of 8 bits), so a
        // partly rebuilt list would show.
        DHistogramList list(2, 16, 2);
        EXPECT_FALSE(list.compute(image, c.mask));
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].depth(), 16u);
        EXPECT_EQ(list[0].pixelType(), 2u);
    }
}

TEST(DLutList, InitFromTwoLists)
{
    const DImage image =
        makeImage<uint16_t>(2, 2, 3, 1, [](unsigned c, unsigned i) { return 1000 * c + 7 * i; });
    DHistogramList inputs;
    inputs.compute(image);
    const DHistogramList outputs(3, 8, 1);

    DLutList luts;
    EXPECT_EQ(luts.outputDepth(), 0u);
    EXPECT_EQ(luts.outputPixelType(), 0u);
    // Three inputs against two outputs are refused, and the list stays empty.
    EXPECT_FALSE(luts.init(inputs, DHistogramList(2, 8, 1)));
    EXPECT_TRUE(luts.empty());

    ASSERT_TRUE(luts.init(inputs, outputs, 1));
    ASSERT_EQ(luts.size(), 3u);
    for (const DLut &lut : luts) {
        EXPECT_EQ(lut.table().size(), 65536u);
        EXPECT_EQ(lut.generator(), &linearDataRangeGenerator);
    }
    EXPECT_EQ(luts.outputDepth(), 8u);
    EXPECT_EQ(luts.outputPixelType(), 1u);

    // Channel 2 spans 2000 .. 2021: its data-range table maps the ends to 0
    // and 255.
    EXPECT_EQ(luts[2].value(2000), 0.0);
    EXPECT_EQ(luts[2].value(2021), 255.0);

    // Without an index each entry keeps its generator; an unknown index too.
    ASSERT_TRUE(luts.init(inputs, outputs));
    EXPECT_EQ(luts[0].generator(), &linearDataRangeGenerator);
    ASSERT_TRUE(luts.init(inputs, outputs, 9));
    EXPECT_EQ(luts[0].generator(), &linearDataRangeGenerator);
    // Passing the function itself instead of an index replaces the generator of the entries.
    ASSERT_TRUE(luts.init(inputs, outputs, &linearEqualizedGenerator));
    EXPECT_EQ(luts[1].generator(), &linearEqualizedGenerator);

    // Applying table c to plane c converts the image channel by channel.
    ASSERT_TRUE(luts.init(inputs, outputs, 1));
    // Plane 1 holds 1000, 1007, 1014 and 1021. The range of 21 maps to 255, so each step of 7
    // becomes 85. The count passed to apply is in samples, not bytes.
    std::vector<uint8_t> out(4);
    ASSERT_TRUE(luts[1].apply(image.plane(1), out.data(), 4));
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 85, 170, 255}));
}

} // namespace
