#pragma once
// Internals shared by the histogram and look-up-table kernels.

#include <cstdint>

namespace kov {
namespace detail {

// Largest bin or entry count that mappedIndex serves.
constexpr double kMaxMappedEntries = 2147483648.0;

// Position of a sample on n bins or table entries: x = (v - offset) * scale,
// 0 when x < 0 or x is not a number, `last` (n - 1) when x > last, else x
// truncated toward zero. `last` must lie in 0 .. kMaxMappedEntries - 1.
// Written without branches so that loops over it vectorise; the NaN test
// (x > 0 is false for NaN) comes before the conversion to an integer, which
// would be undefined for it.
inline uint32_t mappedIndex(double v, double offset, double scale, double last)
{
    double x = (v - offset) * scale;
    x = x > 0.0 ? x : 0.0;
    x = x < last ? x : last;
    return static_cast<uint32_t>(static_cast<int32_t>(x));
}

} // namespace detail
} // namespace kov
