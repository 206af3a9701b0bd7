// Resampling of a vector of counts to a new length, nearest or filtered. The
// histogram view draws a histogram's bins at the width of its drawing area
// with these; the image passes share their contribution window.

#include "dinterpolation.h"

#include <cmath>
#include <new>

namespace {

// Above this the window's 32-bit indexes could not address the input.
constexpr size_t kMaxVectorLength = 0x7FFFFFFFu;

// The single-precision constant the callers have always passed, widened.
constexpr double kCubicBlur = static_cast<double>(0.95f);

constexpr double kMaxUnsigned = 4294967295.0;

} // namespace

std::vector<unsigned> resampleNearest(const std::vector<unsigned> &in, unsigned count)
try {
    std::vector<unsigned> out(count, 0u);
    const size_t n = in.size();
    // With nothing to sample the zeros stand; clamping to n - 1 would index
    // before the start.
    if (n == 0)
        return out;
    const double ratio = static_cast<double>(n) / static_cast<double>(count);
    const double last = static_cast<double>(n - 1);
    for (unsigned i = 0; i < count; ++i) {
        const double p = std::ceil(static_cast<double>(i) * ratio);
        size_t index;
        if (p < 0.0)
            index = 0;
        else if (p > last)
            index = n - 1;
        else
            index = static_cast<size_t>(p);
        out[i] = in[index];
    }
    return out;
} catch (const std::bad_alloc &) {
    return {};
}

std::vector<unsigned> resampleFiltered(const std::vector<unsigned> &in, unsigned count,
                                       DInterpolationFilter<double> &filter, double blur)
try {
    std::vector<unsigned> out(count, 0u);
    if (count == 0 || in.empty() || in.size() > kMaxVectorLength)
        return out;
    const ContributionAxis<double> axis =
        prepareContributionAxis(filter, static_cast<uint32_t>(in.size()), count, blur);
    for (unsigned i = 0; i < count; ++i) {
        const uint32_t k = contributionWindow(filter, axis, i);
        const FilterContribution<double> *w = filter.contributions.data();
        double value = 0.0;
        for (uint32_t j = 0; j < k; ++j)
            value += static_cast<double>(in[static_cast<size_t>(w[j].index)]) * w[j].weight;
        // Truncated rather than rounded: bin heights are never raised.
        if (value < 0.0)
            out[i] = 0;
        else if (value > kMaxUnsigned)
            out[i] = 4294967295u;
        else
            out[i] = static_cast<unsigned>(value);
    }
    return out;
} catch (const std::bad_alloc &) {
    return {};
}

std::vector<unsigned> resampleCubic(const std::vector<unsigned> &in, unsigned count)
try {
    DCubicFilter<double> filter;
    return resampleFiltered(in, count, filter, kCubicBlur);
} catch (const std::bad_alloc &) {
    return {};
}
