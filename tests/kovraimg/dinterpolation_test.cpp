// Interpolation kernels, the contribution window and the vector resamplings
// the histogram view draws with.

#include "dinterpolation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

const double kSixth = 1.0 / 6.0;
const double kBicubicBlur = static_cast<double>(0.95f);

TEST(InterpolationFilter, KernelValues)
{
    struct Row {
        double x;
        double cubic;
        double triangle;
    };
    const Row rows[] = {
        {-2.5, 0.0, 0.0},
        {-2.0, 0.0, 0.0},
        {-1.5, 0.125 * kSixth, 0.0},
        {-1.0, kSixth, 0.0},   // the second cubic piece, not the third
        {-0.5, 23.0 / 48.0, 0.5},
        {0.0, 4.0 * kSixth, 1.0},
        {0.5, 23.0 / 48.0, 0.5},
        {1.0, kSixth, 0.0},
        {1.5, 0.125 * kSixth, 0.0},
        {2.0, 0.0, 0.0},
    };
    DCubicFilter<double> cubic;
    DCubicFilter<float> cubicF;
    DTriangleFilter<double> triangle;
    DTriangleFilter<float> triangleF;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.x);
        EXPECT_DOUBLE_EQ(cubic.evaluate(r.x), r.cubic);
        EXPECT_FLOAT_EQ(cubicF.evaluate(static_cast<float>(r.x)), static_cast<float>(r.cubic));
        EXPECT_DOUBLE_EQ(triangle.evaluate(r.x), r.triangle);
        EXPECT_FLOAT_EQ(triangleF.evaluate(static_cast<float>(r.x)),
                        static_cast<float>(r.triangle));
    }
    EXPECT_EQ(cubic.support, 2.0);
    EXPECT_EQ(triangle.support, 1.0);

    // The base class is the identity.
    DInterpolationFilter<double> base;
    EXPECT_EQ(base.evaluate(-3.25), -3.25);
    EXPECT_EQ(base.evaluate(7.0), 7.0);
}

TEST(InterpolationFilter, FloatKernelRoundsOnceFromDouble)
{
    // The float cubic forms x^2 in float, the rest in double, and rounds once.
    DCubicFilter<float> cubic;
    const float x = 0.3f;
    const double x2 = static_cast<double>(x * x);
    const float expected =
        static_cast<float>(((3.0 * static_cast<double>(x) - 6.0) * x2 + 4.0) / 6.0);
    EXPECT_EQ(cubic.evaluate(x), expected);
}

TEST(InterpolationFilter, TableSizes)
{
    DTriangleFilter<float> triangle;
    DCubicFilter<double> cubic;
    EXPECT_EQ(triangle.contributions.size(), 7u);
    EXPECT_EQ(cubic.contributions.size(), 9u);

    cubic.setSupport(0.2);
    EXPECT_EQ(cubic.support, 0.2);
    EXPECT_EQ(cubic.contributions.size(), 6u);   // ceil(2 * 0.5 + 5)
    cubic.setSupport(3.4);
    EXPECT_EQ(cubic.contributions.size(), 12u);  // ceil(11.8)
    for (const FilterContribution<double> &c : cubic.contributions) {
        EXPECT_EQ(c.weight, 0.0);
        EXPECT_EQ(c.index, 0);
    }

    // A reduction to a quarter stretches the cubic to s = 7.6: the table is
    // lengthened once, to truncate(2s + 2) entries.
    DCubicFilter<double> reducing;
    prepareContributionAxis(reducing, 400, 100, kBicubicBlur);
    EXPECT_EQ(reducing.contributions.size(), 17u);
}

TEST(ContributionWindow, SameSizeCubicWeights)
{
    DCubicFilter<double> filter;
    const ContributionAxis<double> axis = prepareContributionAxis(filter, 5, 5, kBicubicBlur);

    ASSERT_EQ(contributionWindow(filter, axis, 0), 2u);
    EXPECT_EQ(filter.contributions[0].index, 0);
    EXPECT_EQ(filter.contributions[1].index, 1);
    EXPECT_NEAR(filter.contributions[0].weight, 0.8247, 5e-5);
    EXPECT_NEAR(filter.contributions[1].weight, 0.1753, 5e-5);

    ASSERT_EQ(contributionWindow(filter, axis, 2), 3u);
    EXPECT_EQ(filter.contributions[0].index, 1);
    EXPECT_NEAR(filter.contributions[0].weight, 0.1492, 5e-5);
    EXPECT_NEAR(filter.contributions[1].weight, 0.7017, 5e-5);
    EXPECT_NEAR(filter.contributions[2].weight, 0.1492, 5e-5);

    ASSERT_EQ(contributionWindow(filter, axis, 4), 2u);
    EXPECT_EQ(filter.contributions[0].index, 3);
    EXPECT_NEAR(filter.contributions[1].weight, 0.8247, 5e-5);
}

// Whatever the factor, every window lies inside [0, n), fits the table with
// room to spare, and its weights sum to 1.
template <typename T>
void checkWindows(DInterpolationFilter<T> &filter, uint32_t n, uint32_t m, T blur)
{
    const ContributionAxis<T> axis = prepareContributionAxis(filter, n, m, blur);
    const size_t table = filter.contributions.size();
    for (uint32_t i = 0; i < m; ++i) {
        const uint32_t k = contributionWindow(filter, axis, i);
        ASSERT_GT(k, 0u);
        ASSERT_LT(k, table);
        EXPECT_EQ(filter.contributions.size(), table);
        T sum = 0;
        for (uint32_t j = 0; j < k; ++j) {
            EXPECT_EQ(filter.contributions[j].index, filter.contributions[0].index + int32_t(j));
            sum += filter.contributions[j].weight;
        }
        EXPECT_GE(filter.contributions[0].index, 0);
        EXPECT_LT(filter.contributions[k - 1].index, int32_t(n));
        EXPECT_NEAR(double(sum), 1.0, 1e-5);
    }
}

TEST(ContributionWindow, StaysInsideAndNormalised)
{
    const uint32_t sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {8, 4}, {4, 8}, {100, 33}, {33, 100},
                                 {16384, 4096}, {3, 1000}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << " -> " << s[1]);
        DCubicFilter<double> cubic;
        checkWindows(cubic, s[0], s[1], kBicubicBlur);
        DTriangleFilter<float> triangle;
        checkWindows(triangle, s[0], s[1], 0.85f);
        DCubicFilter<float> cubicF;
        checkWindows(cubicF, s[0], s[1], 0.95f);
    }
}

TEST(ContributionWindow, EmptyAxisHasNoTaps)
{
    DCubicFilter<double> filter;
    const ContributionAxis<double> axis = prepareContributionAxis(filter, 0, 3, kBicubicBlur);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(contributionWindow(filter, axis, i), 0u);
}

TEST(VectorResample, Nearest)
{
    struct Row {
        std::vector<unsigned> in;
        unsigned count;
        std::vector<unsigned> expected;
    };
    const Row rows[] = {
        {{10, 20, 30, 40}, 2, {10, 30}},
        {{1, 2, 3, 4}, 2, {1, 3}},
        {{10, 20}, 4, {10, 20, 20, 20}},   // ceil(1.5) = 2 is clamped to the last
        {{5, 6, 7}, 3, {5, 6, 7}},
        {{5, 6, 7}, 0, {}},
        {{}, 3, {0, 0, 0}},                // nothing to sample: zeros, no index n - 1
        {{}, 0, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.in.size() << " -> " << r.count);
        EXPECT_EQ(resampleNearest(r.in, r.count), r.expected);
    }
}

TEST(VectorResample, CubicGoldens)
{
    // Same length smooths: 0.8247 / 0.1753 at the ends, 0.1492 / 0.7017 /
    // 0.1492 inside, truncated.
    EXPECT_EQ(resampleCubic({0, 1000, 0, 0, 0}, 5), (std::vector<unsigned>{175, 701, 149, 0, 0}));
    EXPECT_EQ(resampleCubic({0, 1000, 0}, 0), std::vector<unsigned>{});
    EXPECT_EQ(resampleCubic({}, 4), (std::vector<unsigned>{0, 0, 0, 0}));

    // A constant stays within a unit of itself (weights sum to 1 in double,
    // then truncation), whatever the factor.
    const std::vector<unsigned> flat(400, 1000);
    for (unsigned count : {100u, 400u, 1000u}) {
        for (unsigned v : resampleCubic(flat, count)) {
            EXPECT_GE(v, 999u);
            EXPECT_LE(v, 1000u);
        }
    }
}

TEST(VectorResample, CubicReductionStaysInRange)
{
    std::vector<unsigned> in(400);
    uint32_t seed = 12345;
    for (unsigned &v : in) {
        seed = seed * 1103515245u + 12345u;
        v = 100 + (seed >> 16) % 900;
    }
    const std::vector<unsigned> out = resampleCubic(in, 100);
    ASSERT_EQ(out.size(), 100u);
    for (unsigned v : out) {
        EXPECT_GE(v, 99u);   // the minimum, less one for truncation
        EXPECT_LE(v, 999u);
    }
}

TEST(VectorResample, FilteredTriangleSameLengthCopies)
{
    const std::vector<unsigned> in = {3, 4000000000u, 0, 17, 99};
    DTriangleFilter<double> triangle;
    EXPECT_EQ(resampleFiltered(in, 5, triangle, static_cast<double>(0.85f)), in);
}

TEST(VectorResample, FilteredClampsToUnsignedRange)
{
    // A kernel that is negative left of its centre gives a window whose
    // weights sum to 0: no normalisation, and a negative sum is clamped.
    struct Skewed : DInterpolationFilter<double> {
        Skewed() { setSupport(1.0); }
        double evaluate(const double &x) const override { return x < 0.5 ? -1.0 : 1.0; }
    };
    Skewed skewed;
    // Output 0: -in[0] + in[1]; output 1: -in[1] alone (density -1, so the
    // weight becomes 1 after normalisation).
    EXPECT_EQ(resampleFiltered({10, 4}, 2, skewed, 1.0), (std::vector<unsigned>{0, 4}));
    EXPECT_EQ(resampleFiltered({4, 10}, 2, skewed, 1.0), (std::vector<unsigned>{6, 10}));
}

} // namespace
