// Plane resampling: the separable filter passes, their storing rules and
// pass order, and nearest sampling.

#include "dresample.h"
#include "dresample_p.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Resamples between tightly packed planes, with each stride equal to its width. The target is
// prefilled with 77 so that a sample left unwritten is likely to break the comparison. The check
// is an EXPECT because an ASSERT cannot be used in a function that returns a value.
template <typename T>
std::vector<T> filtered(const std::vector<T> &src, uint32_t srcW, uint32_t srcH, uint32_t dstW,
                        uint32_t dstH, ResampleMethod method)
{
    std::vector<T> dst(size_t(dstW) * dstH, T(77));
    EXPECT_TRUE(resamplePlane(dst.data(), dstW, dstH, dstW, src.data(), srcW, srcH, srcW, method));
    return dst;
}

// Repeatable pseudo-random samples from lo up to but not including hi, before conversion to T.
// That is why callers pass 256 for bytes: the largest value stays below 256 and is cut to 255.
template <typename T>
std::vector<T> noise(size_t count, uint32_t seed, double lo, double hi)
{
    std::vector<T> v(count);
    for (T &x : v) {
        // Unsigned arithmetic wraps at 32 bits, which serves as the generator's modulus.
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are shifted out and
        // the upper 24 are scaled to 0 .. 1.
        x = static_cast<T>(lo + (hi - lo) * (seed >> 8) / double(1u << 24));
    }
    return v;
}

// The goldens hold for a row (horizontal pass) and for a column (vertical
// pass) alike, and for both single-precision sample widths.
template <typename T>
void checkRowAndColumn(const std::vector<T> &in, uint32_t outLength, ResampleMethod method,
                       const std::vector<T> &expected)
{
    const uint32_t n = uint32_t(in.size());
    // The other axis has length 1 on both sides, so the result depends on a single direction.
    EXPECT_EQ(filtered(in, n, 1, outLength, 1, method), expected);
    EXPECT_EQ(filtered(in, 1, n, 1, outLength, method), expected);
}

// The triangle is narrowed by a blur of 0.85. Going from 4 to 8 samples, output 1 sits at source
// position 0.25, at distances 0.25 and 0.75 from its neighbours. The weights 1 - 0.25 / 0.85 =
// 0.706 and 1 - 0.75 / 0.85 = 0.118 are scaled to sum to 1, giving 0.857 and 0.143, so 0 and 100
// mix to 14.3, stored as 14.
TEST(PlaneResample, TriangleGoldens)
{
    checkRowAndColumn<uint8_t>({0, 100, 200, 100}, 8, ResampleBilinear,
                               {0, 14, 86, 114, 186, 186, 114, 100});
    checkRowAndColumn<uint16_t>({0, 100, 200, 100}, 8, ResampleBilinear,
                                {0, 14, 86, 114, 186, 186, 114, 100});
    // When shrinking to half, the triangle widens to 2 * 0.85 = 1.7 source samples. Output 0 sits
    // at 0.5 and weighs samples 0, 1 and 2 with 0.706, 0.706 and 0.118, so (70.6 + 23.5) / 1.529 =
    // 61.5, stored as 62.
    checkRowAndColumn<uint8_t>({0, 100, 200, 100, 50, 250, 10, 20}, 4, ResampleBilinear,
                               {62, 139, 136, 33});
    checkRowAndColumn<int16_t>({0, 100, 200, 100, 50, 250, 10, 20}, 4, ResampleBilinear,
                               {62, 139, 136, 33});
}

TEST(PlaneResample, SameSizeCubicGolden)
{
    // The weights 0.1753, 0.7017, 0.1492 of the vector golden; image passes
    // round where the vector form truncates, so 701.7 is stored as 702.
    checkRowAndColumn<uint16_t>({0, 1000, 0, 0, 0}, 5, ResampleBicubic, {175, 702, 149, 0, 0});
    checkRowAndColumn<int32_t>({0, 1000, 0, 0, 0}, 5, ResampleBicubic, {175, 702, 149, 0, 0});
    // Floats are stored unrounded and show the weights themselves. With the blur of 0.95 the
    // kernel gives 0.6667 at the centre and 0.1417 one sample away. Output 2 has both neighbours
    // and divides by their sum: 0.1417 / 0.9501 = 0.1492. Output 0 lacks its left neighbour, so it
    // divides by less: 0.1417 / 0.8084 = 0.1753.
    const std::vector<float> exact = filtered<float>({0, 1000, 0, 0, 0}, 5, 1, 5, 1, ResampleBicubic);
    const float expected[] = {175.3036f, 701.6880f, 149.1560f, 0.0f, 0.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(exact[i], expected[i], 1e-3f);
}

// At equal size each output sits exactly on a source sample, and the neighbours are 1 / 0.85 =
// 1.18 away in kernel units, outside the triangle. One weight of 1 remains, so the copy has to be
// exact, for floats as well.
template <typename T>
void checkTriangleSameSizeCopies()
{
    const std::vector<T> src = noise<T>(37 * 23, 7, -100.0, 100.0);
    EXPECT_EQ(filtered(src, 37, 23, 37, 23, ResampleBilinear), src);
}

TEST(PlaneResample, TriangleSameSizeCopies)
{
    checkTriangleSameSizeCopies<uint8_t>();
    checkTriangleSameSizeCopies<int16_t>();
    checkTriangleSameSizeCopies<uint32_t>();
    checkTriangleSameSizeCopies<float>();
    checkTriangleSameSizeCopies<double>();
}

// Holds only if the weights of each window sum to 1, at the borders too. The callers pass integer
// types, where rounding absorbs the last-bit error of that sum.
template <typename T>
void checkConstantStaysConstant(T value)
{
    const std::vector<T> src(40 * 30, value);
    // Same size, smaller, larger, narrower but taller, and a single sample.
    const uint32_t sizes[][2] = {{40, 30}, {10, 7}, {97, 61}, {3, 90}, {1, 1}};
    for (ResampleMethod method : {ResampleNearest, ResampleBilinear, ResampleBicubic}) {
        for (const auto &s : sizes) {
            SCOPED_TRACE(testing::Message() << "method " << method << " to " << s[0] << "x" << s[1]);
            EXPECT_EQ(filtered(src, 40, 30, s[0], s[1], method),
                      std::vector<T>(size_t(s[0]) * s[1], value));
        }
    }
}

TEST(PlaneResample, ConstantPlaneStaysConstant)
{
    checkConstantStaysConstant<uint8_t>(201);
    checkConstantStaysConstant<uint16_t>(54321);
    // Neighbouring single-precision values are 256 apart at this size, so the 32-bit types would
    // expose sums kept in too little precision.
    checkConstantStaysConstant<uint32_t>(4000000000u);
    checkConstantStaysConstant<int8_t>(-77);
    checkConstantStaysConstant<int16_t>(-30000);
    checkConstantStaysConstant<int32_t>(-2000000000);
}

// A kernel that yields the weights a and b for a two-sample window, so that a
// pass stores exactly the sum a * s0 + b * s1 (a + b = 1: no normalisation).
template <typename F>
struct TwoTapFilter : DInterpolationFilter<F> {
    F a;
    F b;
    // The support of 1 makes the window reach the sample next to the centre. this-> is needed
    // because the base class depends on F.
    TwoTapFilter(F wa, F wb) : a(wa), b(wb) { this->setSupport(F(1)); }
    // Output 0 sees s0 at distance 0, which takes a, and s1 at distance 1, which takes b.
    F evaluate(const F &x) const override { return x < F(0.5) ? a : b; }
};

// Output 0 of a same-size pass over the row [s0, s1] with blur 1.
template <typename T>
T storedSum(T s0, T s1, ResamplePrecision<T> a, ResamplePrecision<T> b)
{
    TwoTapFilter<ResamplePrecision<T>> filter(a, b);
    const T src[2] = {s0, s1};
    T dst[2] = {};
    // The pass is called directly because resamplePlane picks its own filter and blur.
    EXPECT_TRUE(filterPassX(src, 2, 1, 2, dst, 2, 1, 2, filter, ResamplePrecision<T>(1)));
    return dst[0];
}

TEST(PlaneResample, IntegerRoundingHalfUpAndClampAfterRounding)
{
    EXPECT_EQ(storedSum<int8_t>(-5, 0, 0.5f, 0.5f), -2);      // -2.5
    EXPECT_EQ(storedSum<int8_t>(-13, 0, 0.2f, 0.8f), -3);     // -2.6
    // -140.8 + 12.1 = -128.7 rounds to -129, which the clamp then brings back into range.
    EXPECT_EQ(storedSum<int8_t>(-128, -121, 1.1f, -0.1f), -128);  // -128.7
    EXPECT_EQ(storedSum<int8_t>(127, 123, 1.1f, -0.1f), 127);    // 127.4
    EXPECT_EQ(storedSum<int8_t>(127, 100, 1.1f, -0.1f), 127);    // 129.7, clamped
    EXPECT_EQ(storedSum<uint8_t>(0, 100, 1.1f, -0.1f), 0);       // -10
    EXPECT_EQ(storedSum<uint8_t>(255, 0, 1.1f, -0.1f), 255);     // 280.5
    EXPECT_EQ(storedSum<int16_t>(-32768, 0, 1.1f, -0.1f), -32768);
    EXPECT_EQ(storedSum<uint16_t>(65535, 0, 1.1f, -0.1f), 65535);
    EXPECT_EQ(storedSum<int32_t>(-5, 0, 0.5, 0.5), -2);
    // The lowest value is spelled as a difference because 2147483648 does not fit an int, so its
    // negation would have a wider type.
    EXPECT_EQ(storedSum<int32_t>(-2147483647 - 1, 0, 1.1, -0.1), -2147483647 - 1);
    EXPECT_EQ(storedSum<uint32_t>(4294967295u, 0, 1.1, -0.1), 4294967295u);
    EXPECT_EQ(storedSum<uint32_t>(0, 7, 1.1, -0.1), 0u);
}

// Finite samples must not turn into infinity through overshoot, so sums beyond the type's largest
// finite value are held there, on both signs. A NaN compares false with both limits and passes
// through.
TEST(PlaneResample, FloatClampingAndNaN)
{
    EXPECT_EQ(storedSum<float>(FLT_MAX, 0, 1.1, -0.1), FLT_MAX);
    EXPECT_EQ(storedSum<float>(-FLT_MAX, 0, 1.1, -0.1), -FLT_MAX);
    EXPECT_EQ(storedSum<float>(-2.5f, 0, 0.5, 0.5), -1.25f);   // no rounding for floats
    EXPECT_EQ(storedSum<double>(DBL_MAX, 0, 1.1, -0.1), DBL_MAX);
    EXPECT_EQ(storedSum<double>(-DBL_MAX, 0, 1.1, -0.1), -DBL_MAX);
    EXPECT_TRUE(std::isnan(storedSum<float>(std::nanf(""), 1, 0.5, 0.5)));

    // Negative samples stay negative; a NaN spreads exactly over the outputs
    // whose window holds it.
    std::vector<float> row(20, -3.0f);
    EXPECT_EQ(filtered(row, 20, 1, 7, 1, ResampleBicubic), std::vector<float>(7, -3.0f));
    row[10] = std::nanf("");
    // At equal size the cubic kernel reaches 2 * 0.95 = 1.9 samples, which takes in one neighbour
    // on each side; hence the NaN at 10 shows in outputs 9 to 11.
    const std::vector<float> out = filtered(row, 20, 1, 20, 1, ResampleBicubic);
    for (uint32_t x = 0; x < 20; ++x)
        EXPECT_EQ(std::isnan(out[x]), x >= 9 && x <= 11) << x;
}

// The pass order decides the last bits: the driver must match the passes
// run in the order the cost rule names, and the other order must differ.
TEST(PlaneResample, PassOrderRule)
{
    // Random samples make it likely that the rounding between the passes leaves a difference
    // between the two orders.
    const std::vector<uint8_t> src = noise<uint8_t>(100 * 100, 99, 0.0, 256.0);
    struct Row {
        uint32_t dstW, dstH;
        bool horizontalFirst;
    };
    // By the rule in checkAgainstReference, 50x200 compares 50 * 300 with 200 * 150, and 15000 >
    // 30000 is false, so the vertical pass goes first. For 200x50 the sides swap and the
    // horizontal pass goes first.
    for (const Row &r : {Row{50, 200, false}, Row{200, 50, true}}) {
        SCOPED_TRACE(testing::Message() << r.dstW << "x" << r.dstH);
        DCubicFilter<float> filter;
        // The plane between the passes has the new size along one axis and still the old 100 along
        // the other.
        std::vector<uint8_t> viaX(size_t(r.dstW) * 100), viaY(size_t(100) * r.dstH);
        std::vector<uint8_t> xFirst(size_t(r.dstW) * r.dstH), yFirst(xFirst.size());
        ASSERT_TRUE(filterPassX(src.data(), 100, 100, 100, viaX.data(), r.dstW, 100, r.dstW, filter, 0.95f));
        ASSERT_TRUE(filterPassY(viaX.data(), r.dstW, 100, r.dstW, xFirst.data(), r.dstW, r.dstH, r.dstW, filter, 0.95f));
        ASSERT_TRUE(filterPassY(src.data(), 100, 100, 100, viaY.data(), 100, r.dstH, 100, filter, 0.95f));
        ASSERT_TRUE(filterPassX(viaY.data(), 100, r.dstH, 100, yFirst.data(), r.dstW, r.dstH, r.dstW, filter, 0.95f));
        // Were both orders to give equal bytes, the next check would pass whichever order the
        // driver took.
        ASSERT_NE(xFirst, yFirst);
        EXPECT_EQ(filtered(src, 100, 100, r.dstW, r.dstH, ResampleBicubic),
                  r.horizontalFirst ? xFirst : yFirst);
    }
}

// A reference pass written as the definition reads: column by column, one
// window at a time, every row summed through the window. The library walks
// rows outermost over precomputed windows; the bytes must not change.
template <typename T>
T referenceStore(ResamplePrecision<T> sum)
{
    using F = ResamplePrecision<T>;
    // Floats are clamped but not rounded. A NaN fails both comparisons and is returned as it is.
    if (std::is_floating_point<T>::value) {
        const F hi = F(std::numeric_limits<T>::max());
        return T(sum > hi ? hi : sum < -hi ? -hi : sum);
    }
    // Rounding and clamping are done in F, before the conversion, because converting a value
    // outside T's range is undefined.
    F r = std::floor(sum + F(0.5));
    r = std::max(r, F(std::numeric_limits<T>::min()));
    r = std::min(r, F(std::numeric_limits<T>::max()));
    return T(r);
}

template <typename T>
void referencePass(const T *src, uint32_t srcStep, uint32_t srcLine, uint32_t n, T *dst,
                   uint32_t dstStep, uint32_t dstLine, uint32_t m, uint32_t lines,
                   DInterpolationFilter<ResamplePrecision<T>> &filter, ResamplePrecision<T> blur)
{
    using F = ResamplePrecision<T>;
    const ContributionAxis<F> axis = prepareContributionAxis(filter, n, m, blur);
    for (uint32_t i = 0; i < m; ++i) {
        // Fills filter.contributions with the k samples and weights of output i. The next call
        // reuses that storage, so this window must be summed for all lines first.
        const uint32_t k = contributionWindow(filter, axis, i);
        for (uint32_t line = 0; line < lines; ++line) {
            // Floating-point sums depend on their order, so the terms are added one by one from
            // the window's first sample on; the library has to match this to the last bit.
            F sum = 0;
            for (uint32_t j = 0; j < k; ++j)
                sum = sum + F(src[line * srcLine + filter.contributions[j].index * srcStep])
                                * filter.contributions[j].weight;
            dst[line * dstLine + i * dstStep] = referenceStore<T>(sum);
        }
    }
}

using PlaneSizes = std::vector<std::array<uint32_t, 4>>;   // srcW, srcH, dstW, dstH

// Small planes: one pass after the other or interleaved, by sample type.
const PlaneSizes kSmallPlanes = {{61, 47, 16, 11}, {61, 47, 150, 100}, {61, 47, 61, 47},
                                 {9, 200, 30, 13}, {1, 5, 4, 1}, {300, 200, 3, 2}};
// Planes wide enough for the interleaved passes to go in several strips:
// vertical pass first, then horizontal pass first.
const PlaneSizes kStripPlanes = {{9000, 400, 2250, 100}, {3000, 50, 12000, 60}};

// Runs two reference passes in both orders and compares the driver's bytes with the order that the
// cost rule selects.
template <typename T>
void checkAgainstReference(double lo, double hi, const PlaneSizes &sizes = kSmallPlanes)
{
    using F = ResamplePrecision<T>;
    uint32_t seed = 5;
    for (const auto &s : sizes) {
        const uint32_t srcW = s[0], srcH = s[1], dstW = s[2], dstH = s[3];
        // The seed moves on with each plane, so the planes hold different noise while both filters
        // see the same samples.
        const std::vector<T> src = noise<T>(size_t(srcW) * srcH, ++seed, lo, hi);
        for (int cubic = 0; cubic < 2; ++cubic) {
            SCOPED_TRACE(testing::Message() << srcW << "x" << srcH << " -> " << dstW << "x" << dstH
                                            << (cubic ? " cubic" : " triangle"));
            DCubicFilter<F> c;
            DTriangleFilter<F> t;
            // The two filters are unrelated siblings, so the conditional needs one side cast to
            // the common base.
            DInterpolationFilter<F> &filter = cubic ? static_cast<DInterpolationFilter<F> &>(c) : t;
            // These must equal the blur values that resamplePlane uses for each method, or the
            // bytes differ throughout.
            const F blur = F(cubic ? 0.95f : 0.85f);
            std::vector<T> viaX(size_t(dstW) * srcH), expectX(size_t(dstW) * dstH);
            referencePass(src.data(), 1, srcW, srcW, viaX.data(), 1, dstW, dstW, srcH, filter, blur);
            referencePass(viaX.data(), dstW, 1, srcH, expectX.data(), dstW, 1, dstH, dstW, filter, blur);
            std::vector<T> viaY(size_t(srcW) * dstH), expectY(size_t(dstW) * dstH);
            referencePass(src.data(), srcW, 1, srcH, viaY.data(), srcW, 1, dstH, srcW, filter, blur);
            referencePass(viaY.data(), 1, srcW, srcW, expectY.data(), 1, dstW, dstW, dstH, filter, blur);

            // The common term dstW * dstH cancels, which leaves dstW * srcH > dstH * srcW:
            // horizontal goes first when the width grows by the larger factor. A tie goes vertical
            // first, as for 9000x400 to 2250x100, where both sides are 1125000.
            const bool horizontalFirst = dstW * (srcH + dstH) > dstH * (srcW + dstW);
            const std::vector<T> got = filtered(src, srcW, srcH, dstW, dstH,
                                                cubic ? ResampleBicubic : ResampleBilinear);
            // Compares bytes, since == would accept 0.0 for -0.0.
            EXPECT_EQ(0, std::memcmp(got.data(), (horizontalFirst ? expectX : expectY).data(),
                                     got.size() * sizeof(T)));
        }
    }
}

TEST(PlaneResample, SameBytesAsColumnByColumnDefinition)
{
    checkAgainstReference<uint8_t>(0, 256);
    checkAgainstReference<uint16_t>(0, 65536);
    checkAgainstReference<uint32_t>(0, 4294967295.0);
    checkAgainstReference<int8_t>(-128, 128);
    checkAgainstReference<int16_t>(-32768, 32768);
    checkAgainstReference<int32_t>(-2147483648.0, 2147483647.0);
    checkAgainstReference<float>(-1e30, 1e30);
    checkAgainstReference<double>(-1e300, 1e300);
    // The large planes are run for three sample types only.
    checkAgainstReference<uint8_t>(0, 256, kStripPlanes);
    checkAgainstReference<int16_t>(-32768, 32768, kStripPlanes);
    checkAgainstReference<double>(-1e300, 1e300, kStripPlanes);
}

// Both builds of the row kernels (baseline, and AVX2 where the processor
// has it) against the definition, one pass at a time, with plane sizes that
// leave partial vectors and partial row groups.
template <typename F>
struct WindowTable {
    // The source index at which each output's window begins. The rest of a window follows without
    // gaps, so one index is enough.
    std::vector<uint32_t> first;
    // One entry more than there are outputs: the weights of output i lie from offset[i] up to
    // offset[i + 1]. Windows of 2 and 3 weights give 0, 2, 5.
    std::vector<size_t> offset{0};
    std::vector<F> weights;

    WindowTable(DInterpolationFilter<F> &filter, uint32_t n, uint32_t m, F blur)
    {
        const ContributionAxis<F> axis = prepareContributionAxis(filter, n, m, blur);
        for (uint32_t i = 0; i < m; ++i) {
            const uint32_t k = contributionWindow(filter, axis, i);
            // Reads the first contribution without a test, so each window must hold at least one
            // sample.
            first.push_back(uint32_t(filter.contributions[0].index));
            for (uint32_t j = 0; j < k; ++j)
                weights.push_back(filter.contributions[j].weight);
            offset.push_back(weights.size());
        }
    }
    // Hands out pointers into this object's vectors, so the result is valid only while the object
    // lives.
    AxisWindowTable<F> table() const { return {first.data(), offset.data(), weights.data()}; }
};

// Drives one set of row kernels the way a pass would, horizontally and then vertically, and
// compares each result with referencePass. The kernels own no memory: the lanes, the sums and the
// ring are all provided here.
template <typename T>
void checkKernelSet(const ResampleRowKernels<T, ResamplePrecision<T>> &kernels, double lo, double hi)
{
    using F = ResamplePrecision<T>;
    const uint32_t sizes[][4] = {{77, 13, 45, 29}, {45, 29, 77, 13}, {5, 3, 70, 9}, {300, 2, 33, 1}};
    uint32_t seed = 11;
    for (const auto &s : sizes) {
        const uint32_t srcW = s[0], srcH = s[1], dstW = s[2], dstH = s[3];
        SCOPED_TRACE(testing::Message() << srcW << "x" << srcH << " -> " << dstW << "x" << dstH);
        const std::vector<T> src = noise<T>(size_t(srcW) * srcH, ++seed, lo, hi);
        DCubicFilter<F> filter;
        const F blur = F(0.95f);

        // Horizontal: srcW -> dstW on every one of srcH rows.
        const WindowTable<F> wx(filter, srcW, dstW, blur);
        std::vector<T> expected(size_t(dstW) * srcH), got(expected.size());
        referencePass(src.data(), 1, srcW, srcW, expected.data(), 1, dstW, dstW, srcH, filter, blur);
        // rowsX takes up to laneRows rows in one call, so both scratch buffers are sized for that
        // many and the last group may be smaller.
        const uint32_t R = kernels.laneRows;
        std::vector<F> lanes(size_t(srcW) * R), sums(size_t(dstW) * R);
        for (uint32_t y = 0; y < srcH; y += R)
            kernels.rowsX(src.data() + size_t(y) * srcW, srcW, srcW, std::min(R, srcH - y),
                          got.data() + size_t(y) * dstW, dstW, dstW, wx.table(), lanes.data(),
                          sums.data());
        EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * sizeof(T)));

        // Vertical: srcH -> dstH on every one of srcW columns.
        const WindowTable<F> wy(filter, srcH, dstH, blur);
        expected.assign(size_t(srcW) * dstH, T(0));
        got.assign(expected.size(), T(0));
        referencePass(src.data(), srcW, 1, srcH, expected.data(), srcW, 1, dstH, srcW, filter, blur);
        // A ring as short as the longest window, so that windows wrap.
        uint32_t ringRows = 1;
        // Any shorter ring would overwrite a row that the longest window still needs.
        for (uint32_t i = 0; i < dstH; ++i)
            ringRows = std::max(ringRows, uint32_t(wy.offset[i + 1] - wy.offset[i]));
        std::vector<F> ring(size_t(ringRows) * srcW);
        // The next source row to convert. Row r is kept in slot r % ringRows until a later row
        // takes the slot.
        uint32_t converted = 0;
        for (uint32_t i = 0; i < dstH; ++i) {
            const uint32_t k = uint32_t(wy.offset[i + 1] - wy.offset[i]);
            // Converts just the rows this window adds. Starting from the larger of the two
            // positions avoids converting a row twice and skips rows that no window reads.
            for (converted = std::max(converted, wy.first[i]); converted < wy.first[i] + k; ++converted)
                kernels.convertRow(src.data() + size_t(converted) * srcW,
                                   ring.data() + size_t(converted % ringRows) * srcW, srcW);
            // The window may start late in the ring and wrap: with 4 slots, a window of 4 rows
            // from row 6 on lies in slots 2, 3, 0, 1. The kernel gets the start slot and the ring
            // length so that it pairs the weights in that order.
            kernels.sumRows(ring.data(), srcW, ringRows, wy.first[i] % ringRows, k,
                            wy.weights.data() + wy.offset[i], got.data() + size_t(i) * srcW, srcW);
        }
        EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * sizeof(T)));
    }
}

template <typename T>
void checkKernelSets(double lo, double hi)
{
    using F = ResamplePrecision<T>;
    {
        SCOPED_TRACE("baseline");
        checkKernelSet<T>(kov_resample_baseline::rowKernels<T, F>(), lo, hi);
    }
    // Running AVX2 instructions on a processor without them would end the whole test program, so
    // this set is used only after the query.
    if (kov_resample_avx2::available()) {
        SCOPED_TRACE("avx2");
        checkKernelSet<T>(kov_resample_avx2::rowKernels<T, F>(), lo, hi);
    }
}

TEST(PlaneResample, EveryKernelBuildMatchesDefinition)
{
    checkKernelSets<uint8_t>(0, 256);
    checkKernelSets<uint16_t>(0, 65536);
    checkKernelSets<uint32_t>(0, 4294967295.0);
    checkKernelSets<int8_t>(-128, 128);
    checkKernelSets<int16_t>(-32768, 32768);
    checkKernelSets<int32_t>(-2147483648.0, 2147483647.0);
    checkKernelSets<float>(-1e30, 1e30);
    checkKernelSets<double>(-1e300, 1e300);
    // Placed last, so the baseline checks have already run when the test is reported as skipped.
    if (!kov_resample_avx2::available())
        GTEST_SKIP() << "no AVX2 on this processor: only the baseline kernels were checked";
}

// Nothing can be read from an empty source, but the target still has to be defined, so it becomes
// zero. With an empty target the buffer must stay as it was.
TEST(PlaneResample, EmptySourceGivesZerosEmptyTargetWritesNothing)
{
    const std::vector<uint16_t> none;
    for (ResampleMethod method : {ResampleNearest, ResampleBilinear, ResampleBicubic}) {
        SCOPED_TRACE(method);
        std::vector<uint16_t> dst(12, 0xABCD);
        // An empty vector may return a null pointer here, so the source must not be touched.
        EXPECT_TRUE(resamplePlane(dst.data(), 4, 3, 4, none.data(), 0, 5, 0, method));
        EXPECT_EQ(dst, std::vector<uint16_t>(12, 0));
        dst.assign(12, 0xABCD);
        EXPECT_TRUE(resamplePlane(dst.data(), 4, 3, 4, none.data(), 5, 0, 5, method));
        EXPECT_EQ(dst, std::vector<uint16_t>(12, 0));

        const std::vector<uint16_t> src(20, 9);
        dst.assign(12, 0xABCD);
        // The stride stays 4 while one side is 0; a loop over the stride instead of the width
        // would spoil the marker values.
        EXPECT_TRUE(resamplePlane(dst.data(), 0, 3, 4, src.data(), 5, 4, 5, method));
        EXPECT_TRUE(resamplePlane(dst.data(), 4, 0, 4, src.data(), 5, 4, 5, method));
        EXPECT_EQ(dst, std::vector<uint16_t>(12, 0xABCD));
    }
    // A method outside 0 ... 2 leaves nothing unset.
    std::vector<uint8_t> dst(6, 0xEE);
    const std::vector<uint8_t> src(6, 3);
    // Method 7 selects no filter; the target is zeroed and the call still reports success.
    EXPECT_TRUE(resamplePlane(dst.data(), 3, 2, 3, src.data(), 3, 2, 3, 7));
    EXPECT_EQ(dst, std::vector<uint8_t>(6, 0));
}

TEST(PlaneResample, StrideShorterThanItsRowIsRefused)
{
    // Rows 3 apart but 4 wide would overrun each other and the last one the
    // 12-sample plane: every entry point refuses before writing.
    const std::vector<uint8_t> src(16, 9);
    for (ResampleMethod method : {ResampleNearest, ResampleBilinear, ResampleBicubic, 7}) {
        SCOPED_TRACE(method);
        std::vector<uint8_t> dst(12, 0xEE);
        // Only the target stride is too short here; the source is valid.
        EXPECT_FALSE(resamplePlane(dst.data(), 4, 3, 3, src.data(), 4, 4, 4, method));
        EXPECT_EQ(dst, std::vector<uint8_t>(12, 0xEE));
        // For the unknown method just the target stride is checked.
        if (method == 7)
            continue;
        // Now the target is valid and the source stride is one short of its width of 4.
        EXPECT_FALSE(resamplePlane(dst.data(), 3, 3, 3, src.data(), 4, 4, 3, method));
        EXPECT_EQ(dst, std::vector<uint8_t>(12, 0xEE));
    }
    DTriangleFilter<float> filter;
    std::vector<uint8_t> dst(12, 0xEE);
    // The single passes are public entry points as well and check for themselves: a short source
    // stride for X, then a short target and a short source stride for Y.
    EXPECT_FALSE(filterPassX(src.data(), 4, 4, 2, dst.data(), 3, 4, 3, filter, 1.0f));
    EXPECT_FALSE(filterPassY(src.data(), 4, 4, 4, dst.data(), 4, 3, 3, filter, 1.0f));
    EXPECT_FALSE(filterPassY(src.data(), 4, 4, 3, dst.data(), 4, 3, 4, filter, 1.0f));
    EXPECT_EQ(dst, std::vector<uint8_t>(12, 0xEE));
}

// The results fit the source index i * src / dst, rounded half up and held at the last sample.
// From 2 to 4 samples the positions 0, 0.5, 1, 1.5 give indices 0, 1, 1 and 2, the last held at 1,
// hence 1, 2, 2, 2.
TEST(PlaneResample, Nearest)
{
    EXPECT_EQ(filtered<uint8_t>({1, 2, 3, 4}, 4, 1, 2, 1, ResampleNearest),
              (std::vector<uint8_t>{1, 3}));
    EXPECT_EQ(filtered<uint8_t>({1, 2}, 2, 1, 4, 1, ResampleNearest),
              (std::vector<uint8_t>{1, 2, 2, 2}));
    EXPECT_EQ(filtered<int32_t>({1, 2, 3}, 1, 3, 1, 6, ResampleNearest),
              (std::vector<int32_t>{1, 2, 2, 3, 3, 3}));

    // Halving takes the even rows and columns.
    std::vector<uint16_t> plane(6 * 4);
    // Each sample holds its own index, so a result names its source: 12 is the start of row 2.
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = uint16_t(i);
    EXPECT_EQ(filtered(plane, 6, 4, 3, 2, ResampleNearest),
              (std::vector<uint16_t>{0, 2, 4, 12, 14, 16}));

    // Samples move bit for bit: a NaN keeps its payload.
    const uint32_t payload = 0x7FA01234u;
    float nan;
    // The bits are copied in and out and compared as integers, because a NaN is unequal even to
    // itself.
    std::memcpy(&nan, &payload, 4);
    const std::vector<float> out = filtered<float>({nan, 1.0f}, 2, 1, 4, 1, ResampleNearest);
    uint32_t bits;
    std::memcpy(&bits, &out[0], 4);
    EXPECT_EQ(bits, payload);

    // Strides are honoured on both sides.
    const uint8_t src[] = {1, 2, 99, 3, 4, 99};
    // The 55s lie between the 3 wide rows of the target and must survive; the 99s in the source
    // gaps must not appear in the output.
    uint8_t dst[] = {0, 0, 0, 55, 0, 0, 0, 55, 0, 0, 0, 55, 0, 0, 0, 55};
    EXPECT_TRUE(resamplePlaneNearest(dst, 3, 4, 4, src, 2, 2, 3));
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 16),
              (std::vector<uint8_t>{1, 2, 2, 55, 3, 4, 4, 55, 3, 4, 4, 55, 3, 4, 4, 55}));
}

// A width or height of 0 is derived from the other side by the source's proportions, even without
// keepAspect. With both given, keepAspect takes the smaller scale: 1000x500 into 400x100 scales by
// 0.2 to 200x100, while without it both are used as given.
TEST(ResampleTargetSize, Table)
{
    struct Row {
        uint32_t srcW, srcH, width, height;
        bool keepAspect;
        uint32_t expectW, expectH;
    };
    // Derived sides are computed as value + 0.5 and cut, so a very flat source can reach 0: 1 /
    // 100 + 0.5 = 0.51. Results beyond 32 bits are held at the largest value.
    const Row rows[] = {
        {1000, 500, 400, 400, true, 400, 200},
        {1000, 500, 400, 100, true, 200, 100},
        {1000, 500, 0, 250, true, 500, 250},
        {1000, 500, 300, 0, true, 300, 150},
        {1000, 500, 300, 0, false, 300, 150},
        {1000, 500, 300, 500, false, 300, 500},
        {1001, 500, 100, 0, false, 100, 50},   // 500 / 10.01 + 0.5 = 50.45
        {10000, 1, 100, 0, true, 100, 0},
        {800, 600, 800, 900, true, 800, 600},
        {1, 1000000, 0, 4294967295u, false, 4295, 4294967295u},
        {1000000, 1, 0xFFFFFFFFu, 0, false, 0xFFFFFFFFu, 4295},
        {100000, 1, 0, 100000, false, 0xFFFFFFFFu, 100000},   // beyond 32 bits
        {5, 0, 0, 3, false, 0xFFFFFFFFu, 3},                  // no rows: no finite width
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.srcW << "x" << r.srcH << " to " << r.width << "x"
                                        << r.height << (r.keepAspect ? " keep" : ""));
        // Both sizes are passed by reference, as request and as result, so each row is copied
        // first.
        uint32_t w = r.width, h = r.height;
        resampleTargetSize(r.srcW, r.srcH, w, h, r.keepAspect);
        EXPECT_EQ(w, r.expectW);
        EXPECT_EQ(h, r.expectH);
    }
}

} // namespace
