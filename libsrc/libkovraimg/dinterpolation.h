#pragma once
// Interpolation kernels and the contribution window that every filtered
// resampling of the library shares: for one output sample, the input samples
// under the (possibly stretched) kernel and their normalised weights.
//
// The float and double instantiations do not merely differ in width: the
// single-precision window mixes float and double at fixed steps, and the
// stored images depend on those last bits, so both mixes are spelled out
// below rather than left to a generic template.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// One tap of a contribution window.
template <typename T>
struct FilterContribution {
    T weight;       // normalised weight of the input sample
    int32_t index;  // position of the input sample on the resampled axis
};

// Base of the kernels. `contributions` is scratch: its length is a capacity
// and only the first k entries of the window being computed are meaningful.
template <typename T>
class DInterpolationFilter {
public:
    std::vector<FilterContribution<T>> contributions;
    T support = T(0);   // the kernel is zero outside [-support, support]

    DInterpolationFilter() = default;
    virtual ~DInterpolationFilter() = default;

    // The identity; kernels override it.
    virtual T evaluate(const T &x) const { return x; }

    // Sets the half-width and sizes the table to ceil(2 * max(s, 0.5) + 5)
    // entries, new entries {0, 0}.
    void setSupport(const T &s)
    {
        support = s;
        const double half = std::max(static_cast<double>(s), 0.5);
        contributions.resize(static_cast<size_t>(std::ceil(2.0 * half + 5.0)),
                             FilterContribution<T>{T(0), 0});
    }
};

// The triangle ("tent") kernel of bilinear interpolation, support 1.
template <typename T>
class DTriangleFilter : public DInterpolationFilter<T> {
public:
    DTriangleFilter() { this->setSupport(T(1)); }

    T evaluate(const T &x) const override
    {
        // Single-precision kernels compute the piece in double and round once.
        const double v = static_cast<double>(x);
        if (x < T(-1))
            return T(0);
        if (x < T(0))
            return static_cast<T>(v + 1.0);
        if (x < T(1))
            return static_cast<T>(1.0 - v);
        return T(0);
    }
};

// The uniform cubic B-spline, support 2: non-negative and smoothing (4/6 at
// 0, 1/6 at +-1), so it never overshoots the range of its inputs.
template <typename T>
class DCubicFilter : public DInterpolationFilter<T> {
public:
    DCubicFilter() { this->setSupport(T(2)); }

    T evaluate(const T &x) const override
    {
        const double v = static_cast<double>(x);
        // x^2 is formed in T: for float it is the single-precision product.
        const double x2 = static_cast<double>(static_cast<T>(x * x));
        if (x < T(-2))
            return T(0);
        if (x < T(-1)) {
            const double t = v + 2.0;
            return static_cast<T>(t * t * t / 6.0);
        }
        if (x < T(0))
            return static_cast<T>(((-6.0 - 3.0 * v) * x2 + 4.0) / 6.0);
        if (x < T(1))
            return static_cast<T>(((3.0 * v - 6.0) * x2 + 4.0) / 6.0);
        if (x < T(2)) {
            const double t = 2.0 - v;
            return static_cast<T>(t * t * t / 6.0);
        }
        return T(0);
    }
};

// The per-axis constants of the contribution window: an axis of n input
// samples resized to m output samples.
template <typename T>
struct ContributionAxis {
    uint32_t n = 0;
    uint32_t m = 0;
    T factor = T(0);    // m / n, output samples per input sample
    T scale = T(0);     // sigma: the kernel stretch, blur * max(1 / factor, 1)
    T halfWidth = T(0); // s = sigma * support
    T invScale = T(0);  // 1 / sigma
};

namespace kov_detail {

// Truncation toward zero to 64 bits, as the window bounds are defined.
// Indexes are 32-bit, so an axis is at most 2^31 - 1 samples long.
inline int64_t truncate64(double v) { return static_cast<int64_t>(v); }

template <typename T>
inline void growContributions(DInterpolationFilter<T> &filter, T halfWidth)
{
    const T needed = T(2) * halfWidth + T(2);
    if (needed > static_cast<T>(filter.contributions.size()))
        filter.contributions.resize(static_cast<size_t>(truncate64(static_cast<double>(needed))),
                                    FilterContribution<T>{T(0), 0});
}

// end - first, made safe against what the algorithm's bounds promise but
// single precision cannot keep once the centre passes 2^23 samples: a window
// is never negative and never longer than the table.
template <typename T>
inline uint32_t windowLength(DInterpolationFilter<T> &filter, int64_t first, int64_t end)
{
    if (end <= first)
        return 0;
    const int64_t k = end - first;
    if (static_cast<uint64_t>(k) > filter.contributions.size())
        filter.contributions.resize(static_cast<size_t>(k), FilterContribution<T>{T(0), 0});
    return static_cast<uint32_t>(k);
}

} // namespace kov_detail

// Prepares the axis and lengthens the filter's table once, so that no
// window of this axis needs to grow it. May throw std::bad_alloc.
inline ContributionAxis<double> prepareContributionAxis(DInterpolationFilter<double> &filter,
                                                        uint32_t n, uint32_t m, double blur)
{
    ContributionAxis<double> axis;
    axis.n = n;
    axis.m = m;
    if (m == 0)
        return axis;   // no window will be asked for
    axis.factor = static_cast<double>(m) / static_cast<double>(n);
    axis.scale = blur * std::max(1.0 / axis.factor, 1.0);
    axis.halfWidth = axis.scale * filter.support;
    if (axis.halfWidth <= 0.5) {
        axis.halfWidth = 0.5000000000000002;   // two steps of double above 0.5
        axis.scale = 1.0;
    }
    axis.invScale = 1.0 / axis.scale;
    kov_detail::growContributions(filter, axis.halfWidth);
    return axis;
}

inline ContributionAxis<float> prepareContributionAxis(DInterpolationFilter<float> &filter,
                                                       uint32_t n, uint32_t m, float blur)
{
    ContributionAxis<float> axis;
    axis.n = n;
    axis.m = m;
    if (m == 0)
        return axis;   // no window will be asked for
    axis.factor = static_cast<float>(m) / static_cast<float>(n);
    axis.scale = static_cast<float>(static_cast<double>(blur)
                                    * std::max(1.0 / static_cast<double>(axis.factor), 1.0));
    axis.halfWidth = axis.scale * filter.support;
    if (axis.halfWidth <= 0.5f) {
        axis.halfWidth = 0.5000001192092896f;  // two steps of float above 0.5
        axis.scale = 1.0f;
    }
    axis.invScale = static_cast<float>(1.0 / static_cast<double>(axis.scale));
    kov_detail::growContributions(filter, axis.halfWidth);
    return axis;
}

// Fills the first k entries of filter.contributions with the window of output
// sample i (0 <= i < m) and returns k. The window stays inside [0, n) and its
// weights sum to 1 unless they are all 0. Allocates nothing once the axis is
// prepared.
inline uint32_t contributionWindow(DInterpolationFilter<double> &filter,
                              const ContributionAxis<double> &axis, uint32_t i)
{
    if (axis.n == 0)
        return 0;
    const double c = (static_cast<double>(i) + 0.5) / axis.factor;
    const int64_t first = kov_detail::truncate64(std::max(c - axis.halfWidth, 0.0) + 0.5);
    const int64_t end = kov_detail::truncate64(
        std::min(c + axis.halfWidth, static_cast<double>(axis.n)) + 0.5);
    const uint32_t k = kov_detail::windowLength(filter, first, end);
    FilterContribution<double> *w = filter.contributions.data();
    double density = 0.0;
    for (uint32_t j = 0; j < k; ++j) {
        const int64_t index = first + j;
        w[j].index = static_cast<int32_t>(index);
        w[j].weight = filter.evaluate((static_cast<double>(index) - c + 0.5) * axis.invScale);
        density += w[j].weight;
    }
    if (density != 0.0 && density != 1.0) {
        const double norm = 1.0 / density;
        for (uint32_t j = 0; j < k; ++j)
            w[j].weight *= norm;
    }
    return k;
}

inline uint32_t contributionWindow(DInterpolationFilter<float> &filter,
                              const ContributionAxis<float> &axis, uint32_t i)
{
    if (axis.n == 0)
        return 0;
    const float c = static_cast<float>(static_cast<double>(i) + 0.5) / axis.factor;
    const int64_t first = kov_detail::truncate64(
        std::max(static_cast<double>(c - axis.halfWidth), 0.0) + 0.5);
    const int64_t end = kov_detail::truncate64(
        std::min(static_cast<double>(c + axis.halfWidth), static_cast<double>(axis.n)) + 0.5);
    const uint32_t k = kov_detail::windowLength(filter, first, end);
    FilterContribution<float> *w = filter.contributions.data();
    float density = 0.0f;
    for (uint32_t j = 0; j < k; ++j) {
        const int64_t index = first + j;
        w[j].index = static_cast<int32_t>(index);
        const float distance = static_cast<float>(index) - c;
        const float arg = static_cast<float>((static_cast<double>(distance) + 0.5)
                                             * static_cast<double>(axis.invScale));
        w[j].weight = filter.evaluate(arg);
        density += w[j].weight;
    }
    if (density != 0.0f && density != 1.0f) {
        const float norm = static_cast<float>(1.0 / static_cast<double>(density));
        for (uint32_t j = 0; j < k; ++j)
            w[j].weight *= norm;
    }
    return k;
}

// ---- vector resampling (dinterpolation.cpp) ----------------------------------
// These serve the histogram view, which draws bins at the width of its area.
// An allocation failure gives an empty vector; nothing is thrown.

// count values by nearest sampling (index ceil(i * n / count), clamped);
// count zeros for an empty input.
std::vector<unsigned> resampleNearest(const std::vector<unsigned> &in, unsigned count);

// count values, each the window-weighted sum of the inputs truncated toward
// zero and clamped to 0 ... 4294967295. Uses the filter's table as scratch.
std::vector<unsigned> resampleFiltered(const std::vector<unsigned> &in, unsigned count,
                                       DInterpolationFilter<double> &filter, double blur);

// resampleFiltered with a cubic B-spline and blur (double)0.95f.
std::vector<unsigned> resampleCubic(const std::vector<unsigned> &in, unsigned count);
