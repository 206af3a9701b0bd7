// Pixel and channel operations across the eight sample types: half size,
// threshold, rotation, negative, per-sample minimum and maximum; regions with
// clamping; packed depths handled bit by bit; channel remapping with shared
// and zero planes; tags carried, scaled and exchanged.

#include "dimage.h"
#include "dimage_sample_access.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<double>>;

// Fills channel 0 row by row. The width is taken from the first row, so there must be at least one
// row and all must have the same length.
DImage imageFromRows(const Rows &rows, const SampleType &type)
{
    DImage image = makeImage(static_cast<unsigned int>(rows[0].size()),
                             static_cast<unsigned int>(rows.size()), type);
    std::vector<double> flat;
    for (const auto &row : rows)
        flat.insert(flat.end(), row.begin(), row.end());
    setSamples(image, 0, flat);
    return image;
}

Rows rowsOf(const DImage &image, int c = 0)
{
    // The inverse of imageFromRows for one channel. The row number is widened to 64 bits before
    // the multiplication so that the pixel index cannot overflow on large images.
    Rows rows(image.height(), std::vector<double>(image.width()));
    for (unsigned int y = 0; y < image.height(); ++y)
        for (unsigned int x = 0; x < image.width(); ++x)
            rows[y][x] = sampleAt(image, c, uint64_t(y) * image.width() + x);
    return rows;
}

// Random samples that every type holds exactly.
DImage randomImage(unsigned int w, unsigned int h, const SampleType &type, unsigned int seed)
{
    DImage image = makeImage(w, h, type);
    // The generator's sequence is fixed by the standard, so a given seed yields the same image on
    // each run and a failure can be repeated.
    std::mt19937 random(seed);
    const bool isSigned = type.pixelType != 1;
    // 8- and 16-bit integers over their whole range, the rest over a byte's.
    const bool integer = type.pixelType != 3;
    // The shift is limited to depths up to 16 because 1 << 32 is not defined for an int.
    const int span = integer && type.depth <= 16 ? 1 << type.depth : 256;
    for (uint64_t i = 0; i < image.numPixels(); ++i) {
        const int v = static_cast<int>(random() % static_cast<unsigned int>(span));
        // Signed types are moved down by half the span: at 8 bits, 0..255 becomes -128..127.
        setSample(image, 0, i, isSigned ? v - span / 2 : v);
    }
    return image;
}

// ---- the eight sample types -----------------------------------------------------------------

TEST(DImageOpsTypes, HalfSizeAveragesFourSamplesTruncatingTowardZero)
{
    struct Case {
        const char *type;
        std::vector<double> four;  // (0,0) (1,0) (0,1) (1,1)
        double expected;
    };
    // The sums 11 and -11 give 2.75 and -2.75; integers truncate to 2 and -2, where an arithmetic
    // shift would give -3 for the negative one. The large values check that the sum is formed in a
    // wider type: four times 4e9 does not fit 32 bits, nor does four times -2e9.
    const Case cases[] = {
        {"u8", {1, 2, 3, 5}, 2},
        {"u8", {255, 255, 255, 255}, 255},
        {"u16", {1, 2, 3, 5}, 2},
        {"u16", {65535, 65535, 65535, 65534}, 65534},
        {"u32", {4e9, 4e9, 4e9, 4e9}, 4e9},
        {"i8", {-1, -2, -3, -5}, -2},
        {"i8", {-128, -128, -128, -128}, -128},
        {"i16", {-1, -2, -3, -5}, -2},
        {"i16", {32767, 32767, 32767, 32767}, 32767},
        {"i32", {-2e9, -2e9, -2e9, -2e9}, -2e9},
        {"f32", {1, 2, 3, 5}, 2.75},
        {"f64", {1, 2, 3, 5}, 2.75},
    };
    for (const Case &c : cases) {
        // Looks up the type by its name; the other types are skipped.
        for (const SampleType &type : sampleTypes()) {
            if (std::string(type.name) != c.type)
                continue;
            SCOPED_TRACE(type.name);
            // 5 x 3: the odd last column and row are dropped.
            DImage image = makeImage(5, 3, type);
            // With a row length of 5, indices 0, 1, 5 and 6 are the top left 2 x 2 block, the one
            // behind output sample 0.
            setSample(image, 0, 0, c.four[0]);
            setSample(image, 0, 1, c.four[1]);
            setSample(image, 0, 5, c.four[2]);
            setSample(image, 0, 6, c.four[3]);
            const DImage half = image.halfSize();
            ASSERT_EQ(half.width(), 2u);
            ASSERT_EQ(half.height(), 1u);
            EXPECT_EQ(half.depth(), type.depth);
            EXPECT_EQ(half.pixelType(), type.pixelType);
            EXPECT_EQ(sampleAt(half, 0, 0), c.expected);
        }
    }
}

// The vector paths of the common types against the plain definition, on a
// width whose 63 outputs take every path of a row: the 32- or 16-wide AVX2
// steps, one SSE2 step and a plain remainder.
TEST(DImageOpsTypes, HalfSizeMatchesTheDefinitionOnEveryType)
{
    // The odd sizes leave column 126 and row 8 without a partner, so 127 x 9 gives 63 x 4.
    constexpr unsigned int kWidth = 127;
    constexpr unsigned int kHalfWidth = 63;
    for (const SampleType &type : sampleTypes()) {
        SCOPED_TRACE(type.name);
        const DImage image = randomImage(kWidth, 9, type, 7);
        const DImage half = image.halfSize();
        ASSERT_EQ(half.width(), kHalfWidth);
        ASSERT_EQ(half.height(), 4u);
        for (unsigned int y = 0; y < 4; ++y) {
            for (unsigned int x = 0; x < kHalfWidth; ++x) {
                const auto at = [&](unsigned int xx, unsigned int yy) {
                    return sampleAt(image, 0, uint64_t(yy) * kWidth + xx);
                };
                const double sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                   at(2 * x + 1, 2 * y + 1);
                // Truncation toward zero matches integer division in C++. Float sums of four
                // byte-sized values are exact, and so is a quarter of them, which allows an exact
                // comparison.
                const double expected = type.pixelType == 3 ? sum * 0.25 : std::trunc(sum / 4);
                ASSERT_EQ(sampleAt(half, 0, y * kHalfWidth + x), expected) << x << "," << y;
            }
        }
    }
}

TEST(DImageOpsTypes, ThresholdGivesZeroBelowAndTheTypeMaximumFromTheThresholdUp)
{
    for (const SampleType &type : sampleTypes()) {
        SCOPED_TRACE(type.name);
        DImage image = imageFromRows({{99, 100, 101}}, type);
        // The second image shares the bitmap, so reading the result through it shows that
        // threshold works in place. A sample equal to the threshold counts as reaching it: 99
        // becomes 0, 100 the maximum.
        DImage shared(image);
        ASSERT_TRUE(image.threshold(100));
        EXPECT_EQ(samplesOf(shared), (std::vector<double>{0, type.maximum, type.maximum}));
    }
}

TEST(DImageOpsTypes, RotateMovesSamplesOfEveryElementSize)
{
    const Rows source = {{1, 2, 3}, {4, 5, 6}};
    // A positive angle turns clockwise: at 90 the left column, read upwards as 4, 1, becomes the
    // first row. A half turn keeps the shape and reverses the order of the samples.
    const struct {
        double angle;
        Rows expected;
    } cases[] = {
        {90, {{4, 1}, {5, 2}, {6, 3}}},
        {-90, {{3, 6}, {2, 5}, {1, 4}}},
        {180, {{6, 5, 4}, {3, 2, 1}}},
    };
    for (const SampleType &type : sampleTypes()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(type.name) + " " + std::to_string(c.angle));
            DImage image = imageFromRows(source, type);
            image.tags().setTagDouble("pixel_resolution_x", 0.25);
            image.tags().setTagDouble("pixel_resolution_y", 0.5);
            const DImage turned = image.rotate(c.angle);
            EXPECT_EQ(turned.pixelType(), type.pixelType);
            EXPECT_EQ(rowsOf(turned), c.expected);
            // A quarter turn exchanges the axes, so the x resolution 0.25 has to become the y
            // resolution; a half turn leaves both in place.
            const bool quarter = c.angle != 180;
            EXPECT_EQ(turned.tags().getTag("pixel_resolution_x"), quarter ? "0.5" : "0.25");
            EXPECT_EQ(turned.tags().getTag("pixel_resolution_y"), quarter ? "0.25" : "0.5");
            // Unlike threshold, rotate returns a new image and must leave its source unchanged.
            EXPECT_EQ(rowsOf(image), source);
        }
    }
}

// Sizes that give full tiles, partial tiles and a plane large enough for
// streaming stores, against the definition of each turn.
TEST(DImageOpsTypes, RotateMatchesTheDefinitionOnLargePlanes)
{
    struct Case {
        unsigned int depth;
        unsigned int w, h;
    };
    // The last case is the large plane, about 8.4 million bytes; the others cover the four element
    // sizes of 1, 2, 4 and 8 bytes.
    const Case cases[] = {{8, 301, 170}, {16, 170, 301}, {32, 97, 65}, {64, 45, 33}, {8, 4100, 2049}};
    for (const Case &c : cases) {
        const SampleType type = {c.depth, c.depth == 64 ? 3u : 1u, "", 0};
        DImage image = makeImage(c.w, c.h, type);
        // The product is formed in 64 bits and does not overflow for these sizes. Neighbouring
        // pixels differ by 70 modulo 251, so they start 0, 70, 140, 210, 29. The pattern repeats
        // after 251 pixels, which divides none of the widths, so adjacent rows differ as well.
        for (uint64_t i = 0; i < image.numPixels(); ++i)
            setSample(image, 0, i, static_cast<double>((i * 2654435761u) % 251));
        for (double angle : {90.0, -90.0, 180.0}) {
            SCOPED_TRACE(std::to_string(c.depth) + " bits " + std::to_string(c.w) + "x" +
                         std::to_string(c.h) + " " + std::to_string(angle));
            const DImage turned = image.rotate(angle);
            const bool quarter = angle != 180;
            // Width and height trade places for a quarter turn, and the row length of the result
            // used below follows from that.
            ASSERT_EQ(turned.width(), quarter ? c.h : c.w);
            ASSERT_EQ(turned.height(), quarter ? c.w : c.h);
            const unsigned int tw = turned.width();
            for (unsigned int i = 0; i < c.h; ++i) {
                for (unsigned int j = 0; j < c.w; ++j) {
                    uint64_t row, col;
                    // Gives the place where source column j of row i must land. For 301 x 170 at
                    // 90 degrees, the top left sample goes to row 0, column 169; at -90 to row
                    // 300, column 0; at 180 to the last pixel.
                    if (angle == 90) {
                        row = j;
                        col = c.h - 1 - i;
                    } else if (angle == -90) {
                        row = c.w - 1 - j;
                        col = i;
                    } else {
                        row = c.h - 1 - i;
                        col = c.w - 1 - j;
                    }
                    // FAIL leaves the test at the first wrong sample, so a broken turn of a large
                    // plane does not report millions of mismatches.
                    if (sampleAt(turned, 0, row * tw + col) != sampleAt(image, 0, uint64_t(i) * c.w + j))
                        FAIL() << "source " << j << "," << i;
                }
            }
        }
    }
}

TEST(DImageOpsTypes, NegativeComplementsIntegersAndNegatesFloats)
{
    struct Case {
        const char *type;
        double v, expected;
    };
    // Unsigned values become maximum minus value, 255 - 200 = 55. Signed ones become -1 - value,
    // so 5 gives -6 and -128 gives 127; plain negation of -128 would not fit the type. Floats just
    // change sign.
    const Case cases[] = {
        {"u8", 0, 255},       {"u8", 200, 55},
        {"u16", 1000, 64535}, {"u32", 1, 4294967294.0},
        {"i8", -128, 127},    {"i8", 5, -6},
        {"i16", -32768, 32767}, {"i16", -5, 4},
        {"i32", INT_MIN, INT_MAX}, {"f32", 1.5, -1.5},
        {"f64", -2.25, 2.25},
    };
    for (const Case &c : cases) {
        for (const SampleType &type : sampleTypes()) {
            if (std::string(type.name) != c.type)
                continue;
            SCOPED_TRACE(std::string(type.name) + " " + std::to_string(c.v));
            DImage image = imageFromRows({{c.v, c.v}}, type);
            // The tag is set so that its absence from the result can be checked: negative does not
            // carry tags over, while halfSize and rotate do.
            image.tags().setTag("a", "b");
            const DImage negative = image.negative();
            EXPECT_EQ(negative.pixelType(), type.pixelType);
            EXPECT_EQ(samplesOf(negative), (std::vector<double>{c.expected, c.expected}));
            EXPECT_TRUE(negative.tags().empty());
            EXPECT_EQ(sampleAt(image, 0, 0), c.v);
        }
    }
}

TEST(DImageOpsTypes, PixelMinAndMaxKeepTheOtherSampleOnlyWhenItWins)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const SampleType &type : sampleTypes()) {
        SCOPED_TRACE(type.name);
        const bool isFloat = type.pixelType == 3;
        // Column 3 has a NaN on the own side and column 4 one on the other side. Integer types
        // have no NaN, so they get 5 against 2 and two equal 7s there.
        const std::vector<double> own = {1, 9, 5, isFloat ? nan : 5, 7};
        const std::vector<double> other = {4, 3, 5, 2, isFloat ? nan : 7};
        DImage a = imageFromRows({own}, type);
        const DImage b = imageFromRows({other}, type);
        // pixelMax changes its image in place, and a plain copy would share the planes. The
        // minimum therefore needs a deep copy, taken before the maximum overwrites the samples.
        DImage low = a.deepCopy();
        ASSERT_TRUE(a.pixelMax(b));
        ASSERT_TRUE(low.pixelMin(b));
        const std::vector<double> max = samplesOf(a);
        const std::vector<double> min = samplesOf(low);
        EXPECT_EQ(max[0], 4);
        EXPECT_EQ(max[1], 9);
        EXPECT_EQ(min[0], 1);
        EXPECT_EQ(min[1], 3);
        EXPECT_EQ(max[2], 5);
        if (isFloat) {
            // A NaN is never taken and never replaced.
            EXPECT_TRUE(std::isnan(max[3]));
            EXPECT_TRUE(std::isnan(min[3]));
        } else {
            EXPECT_EQ(max[3], 5);
            EXPECT_EQ(min[3], 2);
        }
        // A comparison with NaN is false, so the other side's NaN does not win and the own 7
        // stays.
        EXPECT_EQ(max[4], 7);
        EXPECT_EQ(min[4], 7);
    }
}

// ---- refusals ----------------------------------------------------------------------------------

TEST(DImageOps, PixelMaxRefusesOtherGeometryAndComparesRawSamplesOfAnotherPixelType)
{
    DImage a = makeImage(2, 1, 8);
    setSamples(a, 0, {10, 200});
    // These differ from the image in depth, width and channel count, and the last one is empty.
    // The check that follows makes sure that a refusal left the samples as they were.
    EXPECT_FALSE(a.pixelMax(makeImage(2, 1, 16)));
    EXPECT_FALSE(a.pixelMax(makeImage(3, 1, 8)));
    EXPECT_FALSE(a.pixelMax(makeImage(2, 1, 8, 2)));
    EXPECT_FALSE(a.pixelMax(DImage()));
    EXPECT_EQ(samplesOf(a), (std::vector<double>{10, 200}));

    // Signed -1 is byte 255, and the own unsigned type decides.
    DImage other = makeImage(2, 1, 8, 1, 2);
    setSamples(other, 0, {-1, 5});
    ASSERT_TRUE(a.pixelMax(other));
    EXPECT_EQ(samplesOf(a), (std::vector<double>{255, 200}));
}

TEST(DImageOps, SampleOperationsRefusePairsOutsideTheTable)
{
    // The pairs are depth and pixel type: packed 12-bit, 64-bit unsigned and 8-bit float. Both
    // images have the same geometry, so only the pair can cause the refusal. Packed depths are
    // refused by these three operations although halfSize and negative accept them.
    for (const auto &pair : {std::make_pair(12u, 1u), std::make_pair(64u, 1u), std::make_pair(8u, 3u)}) {
        DImage image = makeImage(4, 2, pair.first, 1, pair.second);
        DImage other = makeImage(4, 2, pair.first, 1, pair.second);
        EXPECT_FALSE(image.threshold(1));
        EXPECT_FALSE(image.pixelMin(other));
        EXPECT_FALSE(image.pixelMax(other));
    }
    // halfSize has no success flag to return, so an empty image reports the refusal.
    EXPECT_TRUE(makeImage(4, 2, 64, 1, 1).halfSize().isEmpty());
}

// ---- region ------------------------------------------------------------------------------------

TEST(DImageOps, RoiClampsToTheImageWithoutWrapping)
{
    // Channel 1 stores the column number of each pixel, so the first sample of a region tells
    // which column it started at, and that planes after the first are copied too.
    DImage image = makeImage(300, 20, 16, 2);
    for (uint64_t i = 0; i < image.numPixels(); ++i)
        setSample(image, 1, i, double(i % 300));
    image.tags().setTag("k", "v");

    // A region that covers the whole image is the image itself: same bitmap, tags included. The
    // smaller regions below are new images without tags.
    const DImage whole = image.roi(0, 0, 300, 20);
    EXPECT_EQ(whole.bitmap(), image.bitmap());
    EXPECT_EQ(whole.tags().getTag("k"), "v");

    // A start beyond the image counts as 0, as with x = 500 on a width of 300. A size that reaches
    // past the edge is cut: 100 columns from 250 leave 50. Start plus size must not be added in 32
    // bits, since 10 + UINT_MAX wraps to 9; the size left from 10 is 290.
    const struct {
        unsigned int x, y, w, h;
        unsigned int width, height, firstColumn;
    } cases[] = {
        {500, 0, 100, 10, 100, 10, 0},
        {250, 0, 100, 10, 50, 10, 250},
        {10, 5, UINT_MAX, UINT_MAX, 290, 15, 10},
        {UINT_MAX, UINT_MAX, 5, 5, 5, 5, 0},
        {299, 19, 2, 2, 1, 1, 299},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const DImage region = image.roi(c.x, c.y, c.w, c.h);
        ASSERT_EQ(region.width(), c.width);
        ASSERT_EQ(region.height(), c.height);
        EXPECT_EQ(region.channels(), 2u);
        EXPECT_EQ(sampleAt(region, 1, 0), c.firstColumn);
        // The last sample of the first row confirms that the columns run on without a gap: the
        // case starting at 250 must end at 299.
        EXPECT_EQ(sampleAt(region, 1, c.width - 1), c.firstColumn + c.width - 1);
        EXPECT_TRUE(region.tags().empty());
    }
}

// ---- packed depths -------------------------------------------------------------------------

TEST(DImageOpsPacked, RoiRotateHalfSizeAndNegativeMoveSamplesBitByBit)
{
    for (unsigned int depth : {1u, 4u, 12u}) {
        SCOPED_TRACE(std::to_string(depth) + " bits");
        // The largest value of the depth: 1, 15 or 4095. It serves as the mask for the test
        // samples and as the minuend for their negatives.
        const unsigned int top = (1u << depth) - 1;
        // Thirteen samples take 13, 52 or 156 bits, so at all three depths a row ends inside a
        // byte and has padding behind it.
        std::vector<std::vector<unsigned int>> rows(5, std::vector<unsigned int>(13));
        for (unsigned int y = 0; y < 5; ++y)
            for (unsigned int x = 0; x < 13; ++x)
                rows[y][x] = (x * 7 + y * 3 + (x * y) % 5) & top;
        const DImage image = makePackedImage(depth, rows);

        // An odd start column puts samples across byte boundaries.
        const DImage region = image.roi(3, 1, 7, 3);
        ASSERT_EQ(region.depth(), depth);
        // The region holds columns 3 to 9 of rows 1 to 3. Its start lies 3, 12 or 36 bits into the
        // row, inside a byte each time, so copying whole bytes would shift the samples.
        std::vector<std::vector<unsigned int>> expected;
        for (unsigned int y = 1; y < 4; ++y)
            expected.emplace_back(rows[y].begin() + 3, rows[y].begin() + 10);
        EXPECT_EQ(packedRowsOf(region), expected);

        const DImage turned = image.rotate(90);
        ASSERT_EQ(turned.width(), 5u);
        ASSERT_EQ(turned.height(), 13u);
        const auto turnedRows = packedRowsOf(turned);
        // Under the clockwise turn, column x of row y lands in row x, column 4 - y: the bottom row
        // becomes the first column.
        for (unsigned int y = 0; y < 5; ++y)
            for (unsigned int x = 0; x < 13; ++x)
                ASSERT_EQ(turnedRows[x][4 - y], rows[y][x]);
        // One corner is enough to tell the half turn: the last sample of the last row comes first.
        EXPECT_EQ(packedRowsOf(image.rotate(180))[0][0], rows[4][12]);

        const DImage half = image.halfSize();
        ASSERT_EQ(half.width(), 6u);
        ASSERT_EQ(half.height(), 2u);
        // The same rule as for whole depths, with the odd column and row dropped. At 1 bit the
        // average is 1 only where all four samples are 1, since 3 / 4 truncates to 0.
        const auto halfRows = packedRowsOf(half);
        for (unsigned int y = 0; y < 2; ++y)
            for (unsigned int x = 0; x < 6; ++x)
                ASSERT_EQ(halfRows[y][x], (rows[2 * y][2 * x] + rows[2 * y][2 * x + 1] +
                                           rows[2 * y + 1][2 * x] + rows[2 * y + 1][2 * x + 1]) / 4);

        const DImage negative = image.negative();
        const auto negativeRows = packedRowsOf(negative);
        // The complement stays within the depth of the sample: at 4 bits, 3 becomes 12.
        for (unsigned int y = 0; y < 5; ++y)
            for (unsigned int x = 0; x < 13; ++x)
                ASSERT_EQ(negativeRows[y][x], top - rows[y][x]);
        // The padding bits of each row stay clear.
        const unsigned int usedBits = (13 * depth) % 8;
        for (unsigned int y = 0; usedBits && y < 5; ++y) {
            // The last byte of row y sits just before the start of row y + 1. With 5 used bits the
            // mask is 0xFF >> 5 = 7, the three lowest bits; inverting whole bytes without clearing
            // them would leave ones there.
            const uint8_t last = negative.plane(0)[(y + 1) * negative.bytesPerLine() - 1];
            EXPECT_EQ(last & (0xFFu >> usedBits), 0u);
        }
    }
}

// ---- tags ------------------------------------------------------------------------------------

TEST(DImageOps, HalfSizeScalesAndQuarterTurnsExchangeResolutionTags)
{
    DImage image = makeImage(1000, 10, 8);
    image.tags().setTagDouble("pixel_resolution_x", 0.5);
    // Half as many pixels cover the same distance, so the value per pixel doubles from 0.5 to 1.
    // The missing y key must not be created.
    const DImage half = image.halfSize();
    EXPECT_EQ(half.tags().getTag("pixel_resolution_x"), "1");
    EXPECT_FALSE(half.tags().hasTag("pixel_resolution_y"));

    // One key alone is not exchanged.
    const DImage turned = image.rotate(-90);
    EXPECT_EQ(turned.tags().getTag("pixel_resolution_x"), "0.5");
    EXPECT_FALSE(turned.tags().hasTag("pixel_resolution_y"));

    // Apart from 90, -90 and 180, these angles give the source back, sharing its bitmap and
    // keeping its tags. Equivalent angles are not reduced: 270 is not taken as -90, nor -180 as
    // 180.
    for (double angle : {45.0, 0.0, 270.0, -180.0}) {
        const DImage same = image.rotate(angle);
        EXPECT_EQ(same.bitmap(), image.bitmap()) << angle;
        EXPECT_EQ(same.tags().getTag("pixel_resolution_x"), "0.5");
    }
}

// ---- channels ---------------------------------------------------------------------------------

TEST(DImageOpsChannels, RemapSharesPlanesNamesChannelsAndGivesMissingOnesOneZeroPlane)
{
    // The planes hold 10, 20 and 30 in their 4 * 3 = 12 bytes, so a zero plane cannot be mistaken
    // for a source plane.
    DImage image = makeImage(4, 3, 8, 3);
    for (int c = 0; c < 3; ++c)
        std::memset(image.plane(c), 10 * (c + 1), 12);
    image.tags().setTag("channel_0_name", "red");
    image.tags().setTag("channel_1_name", "green");
    image.tags().setTag("channel_2_name", "blue");
    // The image has no channel 5, so the remap must leave this name alone.
    image.tags().setTag("channel_5_name", "kept");
    const DImage sharing(image);
    // The addresses are taken before the remap; comparing them afterwards shows that planes are
    // moved, not copied.
    uint8_t *old0 = image.plane(0);
    uint8_t *old2 = image.plane(2);

    // Entry i names the old channel that becomes channel i. Old channel 2 goes first together with
    // its name, and -1 asks for a zero plane, which is named "empty".
    image.remapChannels({2, 0, -1});
    ASSERT_EQ(image.channels(), 3u);
    EXPECT_EQ(image.plane(0), old2);
    EXPECT_EQ(image.plane(1), old0);
    EXPECT_EQ(samplesOf(image, 2), std::vector<double>(12, 0));
    EXPECT_EQ(image.tags().getTag("channel_0_name"), "blue");
    EXPECT_EQ(image.tags().getTag("channel_1_name"), "red");
    EXPECT_EQ(image.tags().getTag("channel_2_name"), "empty");
    EXPECT_EQ(image.tags().getTag("channel_5_name"), "kept");
    // The bitmap changed for every copy.
    EXPECT_EQ(sharing.plane(0), old2);

    // Every channel without a source gets the same plane; a repeated index shares.
    image.remapChannels({-1, 7, 1, 1});
    ASSERT_EQ(image.channels(), 4u);
    EXPECT_EQ(image.plane(0), image.plane(1));
    EXPECT_EQ(image.plane(2), old0);
    EXPECT_EQ(image.plane(3), old0);
    EXPECT_EQ(samplesOf(image, 1), std::vector<double>(12, 0));
    // The bitmap has 512 plane slots, and those past the channel count must be null so that no
    // slot keeps a pointer to a dropped plane.
    for (unsigned int c = 4; c < 512; ++c)
        EXPECT_EQ(image.bitmap()->bits[c], nullptr);
}

TEST(DImageOpsChannels, KeepChannelAndTheLimitOfFiveHundredTwelveEntries)
{
    DImage image = makeImage(2, 2, 16, 3);
    uint8_t *old1 = image.plane(1);
    // One entry more than there are slots: the request is ignored as a whole, and the channels
    // stay as they were.
    image.remapChannels(std::vector<int>(513, 0));
    EXPECT_EQ(image.channels(), 3u);

    // Reduces the image to one channel on its existing plane. The slot that held this plane before
    // must be cleared, since the plane now belongs to slot 0.
    image.keepChannel(1);
    ASSERT_EQ(image.channels(), 1u);
    EXPECT_EQ(image.plane(0), old1);
    EXPECT_EQ(image.bitmap()->bits[1], nullptr);

    // Exactly 512 entries fit. The channels all share one plane, so the last valid slot, 511,
    // points to it as well.
    image.remapChannels(std::vector<int>(512, 0));
    EXPECT_EQ(image.channels(), 512u);
    EXPECT_EQ(image.plane(511), old1);
}

// A plane shared by two channels is thresholded once: a second pass would
// turn the zeros of a negative threshold into maxima.
TEST(DImageOpsChannels, ThresholdOfSharedPlanesAppliesOnce)
{
    DImage image = makeImage(2, 1, 16, 1, 2);
    // -10 lies below the threshold of -5 and becomes 0, while 5 becomes 32767. The 0 is itself
    // above -5, so a second pass over the shared plane would turn it into 32767.
    setSamples(image, 0, {-10, 5});
    image.remapChannels({0, 0});
    ASSERT_TRUE(image.threshold(-5));
    EXPECT_EQ(samplesOf(image, 0), (std::vector<double>{0, 32767}));
    EXPECT_EQ(samplesOf(image, 1), (std::vector<double>{0, 32767}));
}

} // namespace
