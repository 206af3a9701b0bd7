#pragma once
// Internals shared by the histogram and look-up-table kernels.

#include <algorithm>
#include <cstddef>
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

// Mapped samples get their positions computed this many at a time.
constexpr size_t kMappedBlock = 1024;

// Calls use(begin, index, m) for the samples in blocks of m <= kMappedBlock
// from `begin` on, index[j] being the mappedIndex of sample begin + j. The
// positions of a block are computed in a loop of their own, which
// vectorises; the loops that use them (counting, table look-ups) do not.
template <typename T, typename Use>
inline void forEachMappedBlock(const T *samples, size_t n, double offset, double scale,
                               double last, Use &&use)
{
    uint32_t index[kMappedBlock];
    for (size_t begin = 0; begin < n; begin += kMappedBlock) {
        const size_t m = std::min(kMappedBlock, n - begin);
        const T *block = samples + begin;
        for (size_t j = 0; j < m; ++j)
            index[j] = mappedIndex(static_cast<double>(block[j]), offset, scale, last);
        use(begin, static_cast<const uint32_t *>(index), m);
    }
}

} // namespace detail
} // namespace kov
