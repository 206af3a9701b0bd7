#include "dhistogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct InitCase {
    unsigned depth;
    unsigned pixelType;
    size_t bins;
    double offset;
    double scale;
    double min;
    double max;
};

TEST(DHistogram, InitGivesBinsAndTypeRange)
{
    const InitCase cases[] = {
        {8, 1, 256, 0, 1, 0, 255},
        {16, 2, 65536, -32768, 1, -32768, 32767},
        {16, 1, 65536, 0, 1, 0, 65535},
        {8, 2, 256, -128, 1, -128, 127},
        {12, 1, 4096, 0, 1, 0, 0},   // no type range for 12 bits
        {0, 1, 0, 0, 1, 0, 0},
        {8, 4, 0, 0, 1, 0, 0},
        {32, 1, 256, 0, 255.0 / 4294967295.0, 0, 4294967295.0},
        {32, 2, 256, -2147483648.0, 255.0 / 4294967295.0, -2147483648.0, 2147483647.0},
    };
    for (const InitCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " type " << c.pixelType);
        DHistogram h(c.depth, c.pixelType);
        EXPECT_EQ(h.bins().size(), c.bins);
        EXPECT_EQ(h.defaultBins(), 256);
        EXPECT_DOUBLE_EQ(h.offset(), c.offset);
        EXPECT_DOUBLE_EQ(h.scale(), c.scale);
        EXPECT_DOUBLE_EQ(h.min(), c.min);
        EXPECT_DOUBLE_EQ(h.max(), c.max);
        EXPECT_FALSE(h.rangeKnown());
    }

    DHistogram f(32, 3);
    EXPECT_EQ(f.bins().size(), 256u);
    EXPECT_EQ(f.max(), 3.4028234663852886e38);
    EXPECT_TRUE(std::isfinite(f.scale()) && f.scale() > 0);
    DHistogram d(64, 3);
    EXPECT_EQ(d.max(), 1.7976931348623157e308);
    EXPECT_TRUE(std::isfinite(d.scale()) && d.scale() > 0);
}

TEST(DHistogram, TypesWithoutCountingCountNothing)
{
    const uint16_t samples[] = {1, 2, 3};
    DHistogram h12(12, 1);
    EXPECT_FALSE(h12.addData(samples, 3));
    EXPECT_EQ(h12.cumulativeCount(4095), 0u);

    for (DHistogram h : {DHistogram(0, 1), DHistogram(8, 4)}) {
        EXPECT_FALSE(h.addData(samples, 3));
        EXPECT_EQ(h.lastNonZero(), 0);
        EXPECT_EQ(h.firstNonZero(), 0);
        EXPECT_EQ(h.maxBinIndex(), 0);
        EXPECT_EQ(h.minBinIndex(), 0);
        EXPECT_EQ(h.nonZeroCount(), 0);
        EXPECT_EQ(h.cumulativeCount(10), 0u);
        EXPECT_EQ(h.binCount(0), 0u);
    }
}

TEST(DHistogram, Signed32DataRange)
{
    const int32_t samples[] = {-10, 0, 10};
    DHistogram h(32, samples, 3, 2);
    EXPECT_TRUE(h.rangeKnown());
    EXPECT_EQ(h.min(), -10);
    EXPECT_EQ(h.max(), 10);
    EXPECT_EQ(h.offset(), -10);
    EXPECT_EQ(h.scale(), 12.75);
    EXPECT_EQ(h.binCount(0), 1u);
    EXPECT_EQ(h.binCount(127), 1u);
    EXPECT_EQ(h.binCount(255), 1u);
    EXPECT_EQ(h.nonZeroCount(), 3);
}

TEST(DHistogram, FloatDataRange)
{
    const float negative[] = {-5.f, -3.f, -1.f};
    DHistogram h(32, negative, 3, 3);
    EXPECT_EQ(h.min(), -5);
    EXPECT_EQ(h.max(), -1);
    EXPECT_EQ(h.binCount(0), 1u);
    EXPECT_EQ(h.binCount(127), 1u);
    EXPECT_EQ(h.binCount(255), 1u);

    // max - min = 0 makes the scale infinite; 0 x infinity is not a number,
    // which lands in bin 0.
    const double sevens[] = {7, 7, 7, 7};
    DHistogram s(64, sevens, 4, 3);
    EXPECT_EQ(s.min(), 7);
    EXPECT_EQ(s.max(), 7);
    EXPECT_EQ(s.binCount(0), 4u);
}

TEST(DHistogram, Unsigned32ValuesAreReadUnsigned)
{
    const uint32_t samples[] = {4000000000u, 0u};
    DHistogram h(32, samples, 2, 1);
    EXPECT_EQ(h.min(), 0);
    EXPECT_EQ(h.max(), 4000000000.0);
    EXPECT_EQ(h.binCount(255), 1u);
}

TEST(DHistogram, NotANumberLandsInBinZeroAndLeavesTheRange)
{
    const float f[] = {1.f, std::numeric_limits<float>::quiet_NaN(), 3.f};
    DHistogram h(32, f, 3, 3);
    EXPECT_EQ(h.min(), 1);
    EXPECT_EQ(h.max(), 3);
    EXPECT_EQ(h.binCount(0), 2u);
    EXPECT_EQ(h.binCount(255), 1u);

    // Infinities make the range infinite: every position is then 0 x inf or
    // inf x 0, not a number, and is counted in bin 0 without any undefined
    // conversion.
    const double d[] = {kInf, -kInf, kNaN, 2.0};
    DHistogram g(64, d, 4, 3);
    EXPECT_EQ(g.cumulativeCount(255), 4u);

    // Over the float type range too.
    DHistogram t(32, 3);
    EXPECT_TRUE(t.addData(f, 3));
    EXPECT_EQ(t.cumulativeCount(255), 3u);
    EXPECT_EQ(t.binCount(0), 1u);
}

TEST(DHistogram, MaskByteMustExceed128)
{
    const uint8_t u8[] = {5, 6, 7, 8};
    const int16_t s16[] = {5, 6, 7, 8};
    const double f64[] = {5, 6, 7, 8};
    const uint8_t mask[] = {128, 129, 0, 255};

    DHistogram a(8, u8, 4, 1, mask);
    EXPECT_EQ(a.binCount(5), 0u);
    EXPECT_EQ(a.binCount(6), 1u);
    EXPECT_EQ(a.binCount(7), 0u);
    EXPECT_EQ(a.binCount(8), 1u);

    DHistogram b(16, s16, 4, 2, mask);
    EXPECT_EQ(b.binCount(32768 + 6), 1u);
    EXPECT_EQ(b.binCount(32768 + 8), 1u);
    EXPECT_EQ(b.cumulativeCount(65535), 2u);

    // Only selected samples set the data range.
    DHistogram c(64, f64, 4, 3, mask);
    EXPECT_EQ(c.min(), 6);
    EXPECT_EQ(c.max(), 8);
    EXPECT_EQ(c.cumulativeCount(255), 2u);

    // No sample selected: min stays above max, nothing is counted.
    const uint8_t none[] = {0, 0, 0, 0};
    DHistogram e(64, f64, 4, 3, none);
    EXPECT_GT(e.min(), e.max());
    EXPECT_EQ(e.cumulativeCount(255), 0u);
}

// Reference counting, one sample at a time, straight from the mapping rule.
template <typename T>
std::vector<uint64_t> referenceCounts(const DHistogram &h, const std::vector<T> &s,
                                      const uint8_t *mask, bool direct)
{
    std::vector<uint64_t> bins(h.bins().size(), 0);
    const double last = double(bins.size()) - 1;
    for (size_t i = 0; i < s.size(); ++i) {
        if (mask && mask[i] <= 128)
            continue;
        size_t b;
        if (direct) {
            b = size_t(s[i]);
        } else {
            const double x = (double(s[i]) - h.offset()) * h.scale();
            b = std::isnan(x) || x < 0 ? 0 : x > last ? size_t(last) : size_t(x);
        }
        ++bins[b];
    }
    return bins;
}

template <typename T>
void checkAgainstReference(unsigned depth, unsigned pixelType, bool direct, size_t n,
                           T lo, T hi)
{
    SCOPED_TRACE(testing::Message() << "depth " << depth << " type " << pixelType << " n " << n);
    std::mt19937 rng(depth * 31 + pixelType * 7 + unsigned(n));
    // Runs of equal samples, as in flat image regions, mixed with noise.
    std::vector<T> s(n);
    std::vector<uint8_t> mask(n);
    std::uniform_real_distribution<double> value{double(lo), double(hi)};
    // The mask comes in runs too (wholly selected or unselected groups of
    // samples), with stretches of mixed bytes around the 128 boundary.
    const uint8_t maskKinds[] = {0, 255, 128, 129};
    T run = lo;
    int maskKind = 0;
    for (size_t i = 0; i < n; ++i) {
        if (rng() % 16 == 0)
            run = T(value(rng));
        if (rng() % 24 == 0)
            maskKind = int(rng() % 5);
        s[i] = rng() % 3 == 0 ? T(value(rng)) : run;
        mask[i] = maskKind < 4 ? maskKinds[maskKind] : uint8_t(rng());
    }
    const uint8_t *selected = mask.data();
    for (const uint8_t *m : {static_cast<const uint8_t *>(nullptr), selected}) {
        DHistogram h(depth, pixelType);
        h.computeDataRange(s.data(), n, m);
        const std::vector<uint64_t> expected = referenceCounts(h, s, m, direct);
        ASSERT_TRUE(h.addData(s.data(), n, m));
        EXPECT_EQ(h.bins(), expected);
        // A second call adds to the counts.
        ASSERT_TRUE(h.addData(s.data(), n, m));
        std::vector<uint64_t> twice = expected;
        for (uint64_t &c : twice)
            c *= 2;
        EXPECT_EQ(h.bins(), twice);
    }
}

// Long calls count into partial tables, short ones straight into the bins, and
// signed 16-bit samples through a value table: all must agree with counting
// one sample at a time, tails included.
TEST(DHistogram, CountsMatchOneSampleAtATime)
{
    for (size_t n : {size_t(1), size_t(7), size_t(1001), size_t(40003)}) {
        checkAgainstReference<uint8_t>(8, 1, true, n, 0, 255);
        checkAgainstReference<int8_t>(8, 2, false, n, -128, 127);
        checkAgainstReference<int32_t>(32, 2, false, n, -100000, 100000);
        checkAgainstReference<uint32_t>(32, 1, false, n, 0, 4294967295u);
        checkAgainstReference<float>(32, 3, false, n, -2.5f, 1000.f);
        checkAgainstReference<double>(64, 3, false, n, -1e6, 1e-3);
    }
    for (size_t n : {size_t(1001), size_t((1 << 21) + 3)}) {
        checkAgainstReference<uint16_t>(16, 1, true, n, 0, 65535);
        checkAgainstReference<int16_t>(16, 2, false, n, -32768, 32767);
    }
}

TEST(DHistogram, DataRangeWidensOverCalls)
{
    // One range over several rows, as the display engine builds it.
    const float row1[] = {2.f, 3.f};
    const float row2[] = {-4.f, 1.f};
    DHistogram h(32, 3);
    h.updateDataRange(row1, 2);
    EXPECT_TRUE(h.rangeKnown());
    EXPECT_EQ(h.min(), 2);
    EXPECT_EQ(h.max(), 3);
    h.updateDataRange(row2, 2);
    EXPECT_EQ(h.min(), -4);
    EXPECT_EQ(h.max(), 3);
    EXPECT_EQ(h.offset(), -4);
    EXPECT_EQ(h.scale(), 255.0 / 7.0);

    // A fresh pass starts again; with no samples offset and scale stay those
    // of the type range and min and max at their start values.
    h.computeDataRange(row1, 2);
    EXPECT_EQ(h.min(), 2);
    DHistogram u(32, 1);
    u.computeDataRange(nullptr, 0);
    EXPECT_TRUE(u.rangeKnown());
    EXPECT_EQ(u.offset(), 0);
    EXPECT_EQ(u.scale(), 255.0 / 4294967295.0);
    EXPECT_EQ(u.min(), 4294967295.0);
    EXPECT_EQ(u.max(), 0);

    // init forgets the range; 8- and 16-bit types have none.
    h.init(32, 3);
    EXPECT_FALSE(h.rangeKnown());
    const int16_t s16[] = {-3, 9};
    DHistogram s(16, 2);
    s.updateDataRange(s16, 2);
    EXPECT_FALSE(s.rangeKnown());
    EXPECT_EQ(s.offset(), -32768);
}

TEST(DHistogram, Queries)
{
    DHistogram h(2, 1);   // four bins
    h.setBinCount(0, 3);
    h.setBinCount(1, 5);
    h.setBinCount(2, 5);
    EXPECT_EQ(h.maxBinIndex(), 1);
    EXPECT_EQ(h.minBinIndex(), 3);
    EXPECT_EQ(h.firstNonZero(), 0);
    EXPECT_EQ(h.lastNonZero(), 2);
    h.setBinCount(3, 2);
    h.setBinCount(0, 2);
    h.setBinCount(1, 0);
    h.setBinCount(2, 0);
    h.setBinCount(3, 0);
    EXPECT_EQ(h.minBinIndex(), 1);
    EXPECT_EQ(h.firstNonZero(), 0);

    h.setBinCount(9, 1);   // not a bin
    h.addBinCount(-1, 1);
    EXPECT_EQ(h.binCount(9), 0u);
    EXPECT_EQ(h.binCount(-1), 0u);

    // Counts and cumulative counts are 64-bit.
    DHistogram big(8, 1);
    big.setBinCount(0, 0xFFFFFFFFull);
    big.addBinCount(0, 2);
    big.setBinCount(255, 0xFFFFFFFFull);
    EXPECT_EQ(big.binCount(0), 0x100000001ull);
    EXPECT_EQ(big.cumulativeCount(1000), 0x200000000ull);
    EXPECT_EQ(big.cumulativeCount(254), 0x100000001ull);
    EXPECT_EQ(big.cumulativeCount(-1), 0u);
}

TEST(DHistogram, MeanAndStandardDeviation)
{
    DHistogram h(8, 1);
    EXPECT_TRUE(std::isnan(h.mean()));
    h.setBinCount(10, 1);
    EXPECT_TRUE(std::isnan(h.standardDeviation()));
    h.setBinCount(20, 1);
    EXPECT_DOUBLE_EQ(h.mean(), 15.0);
    EXPECT_DOUBLE_EQ(h.standardDeviation(), std::sqrt(50.0));

    // Mapped types give sample values, not bin positions.
    const int32_t samples[] = {-10, 10};
    DHistogram s(32, samples, 2, 2);
    EXPECT_DOUBLE_EQ(s.mean(), 0.0);
    EXPECT_NEAR(s.standardDeviation(), std::sqrt(200.0), 1e-12);
}

TEST(DHistogram, MaxAndMinValue)
{
    DHistogram h(8, 1);
    h.setBinCount(200, 1);
    h.setBinCount(3, 1);
    EXPECT_EQ(h.maxValue(), 200);
    EXPECT_EQ(h.minValue(), 3);

    const float f[] = {-1.5f, 2.5f};
    DHistogram g(32, f, 2, 3);
    EXPECT_EQ(g.maxValue(), 2.5);
    EXPECT_EQ(g.minValue(), -1.5);
}

TEST(DHistogram, ClearAndCopyKeepShape)
{
    const uint8_t s[] = {1, 1, 2};
    DHistogram h(8, s, 3, 1);
    DHistogram copy = h;
    h.clear();
    EXPECT_EQ(h.bins().size(), 256u);
    EXPECT_EQ(h.nonZeroCount(), 0);
    EXPECT_EQ(copy.binCount(1), 2u);
    EXPECT_EQ(copy.binCount(2), 1u);
    EXPECT_TRUE(h.addData(nullptr, 5));
    EXPECT_TRUE(h.addData(s, 0));
    EXPECT_EQ(h.nonZeroCount(), 0);
}

} // namespace
