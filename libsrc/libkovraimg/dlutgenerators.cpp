// The four look-up-table generators, as tables of doubles for DLut and as
// byte tables for the display engine.
//
// With T the table length, L the number of levels and c_k the counts:
//   full range    r_i = i (L - 1) / (T - 1)
//   data range    r_i = (i - f) L / d, f and l the first and last used bin,
//                 d = l - f, or L when l - f < 1
//   tolerance     the same with f and l the first and last bin holding more
//                 than trunc(peak / 100); the whole bin range when none does
//   equalisation  r_i = (C_i - C_0) / (C_(T-1) - C_0) (L - 1) over the
//                 cumulative counts C; nothing is written when the
//                 denominator is not positive
// The stretch factor is L, not L - 1: bin l maps to L and the clamp turns it
// into L - 1. Tables of doubles are clamped to 0 .. L - 1 (not truncated);
// byte tables are clamped to B = (L - 1) mod 256 and truncated.

#include "dlut.h"

#include <cmath>
#include <cstddef>
#include <new>

namespace {

struct Stretch {
    double first;
    double divisor;
};

Stretch stretchBetween(int first, int last, uint32_t levels)
{
    const int span = last - first;
    return {static_cast<double>(first),
            span >= 1 ? static_cast<double>(span) : static_cast<double>(levels)};
}

Stretch dataRangeStretch(const DHistogram &h, uint32_t levels)
{
    return stretchBetween(h.firstNonZero(), h.lastNonZero(), levels);
}

Stretch toleranceStretch(const DHistogram &h, uint32_t levels)
{
    const DHistogram::Count threshold = h.binCount(h.maxBinIndex()) / 100;
    const std::vector<DHistogram::Count> &bins = h.bins();
    int first = -1;
    int last = -1;
    for (size_t k = 0; k < bins.size(); ++k) {
        if (bins[k] > threshold) {
            if (first < 0)
                first = static_cast<int>(k);
            last = static_cast<int>(k);
        }
    }
    if (first < 0) {
        first = 0;
        last = h.numBins() - 1;
    }
    return stretchBetween(first, last, levels);
}

double stretched(size_t i, const Stretch &s, uint32_t levels)
{
    return (static_cast<double>(i) - s.first) * static_cast<double>(levels) / s.divisor;
}

// max(0, min(r, top)), with a value that is not a number (possible only for
// 0 levels) giving 0.
double clampEntry(double r, double top)
{
    if (std::isnan(r))
        return 0.0;
    if (r > top)
        r = top;
    return r < 0.0 ? 0.0 : r;
}

// The byte of a clamped generator: 0 below 0, top above top, else truncated.
uint8_t clampByte(double r, unsigned top)
{
    if (!(r >= 0.0))
        return 0;
    if (r > top)
        return static_cast<uint8_t>(top);
    return static_cast<uint8_t>(static_cast<unsigned>(r));
}

// (L - 1) mod 256, in unsigned arithmetic as the display tables expect.
unsigned byteTop(unsigned levels)
{
    return (levels - 1u) & 0xFFu;
}

double fullRangeEntry(size_t i, size_t length, uint32_t levels)
{
    if (length <= 1)
        return 0.0;   // i (L - 1) / 0 would not be a number
    return static_cast<double>(i) * (static_cast<double>(levels) - 1.0) /
           static_cast<double>(length - 1);
}

// The stretch between s.first and s.first + s.divisor over 0 .. L - 1, as
// doubles clamped to L - 1 or as bytes clamped to (L - 1) mod 256.
void fillStretched(std::vector<double> &table, const Stretch &s, uint32_t levels)
{
    const double top = static_cast<double>(levels) - 1.0;
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = clampEntry(stretched(i, s, levels), top);
}

void fillStretched(std::vector<uint8_t> &table, const Stretch &s, unsigned levels)
{
    const unsigned top = byteTop(levels);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = clampByte(stretched(i, s, levels), top);
}

// Cumulative counts over the table's length, in floating point; counts past
// the histogram's last bin are 0.
std::vector<double> cumulativeCounts(const DHistogram &h, size_t length)
{
    std::vector<double> c(length);
    double sum = 0.0;
    for (size_t i = 0; i < length; ++i) {
        sum += static_cast<double>(h.binCount(static_cast<int64_t>(i)));
        c[i] = sum;
    }
    return c;
}

} // namespace

void linearFullRangeGenerator(const DHistogram &, std::vector<double> &table, uint32_t levels,
                              void *)
{
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = fullRangeEntry(i, table.size(), levels);
}

void linearDataRangeGenerator(const DHistogram &input, std::vector<double> &table,
                              uint32_t levels, void *)
{
    fillStretched(table, dataRangeStretch(input, levels), levels);
}

void linearDataToleranceGenerator(const DHistogram &input, std::vector<double> &table,
                                  uint32_t levels, void *)
{
    fillStretched(table, toleranceStretch(input, levels), levels);
}

void linearEqualizedGenerator(const DHistogram &input, std::vector<double> &table,
                              uint32_t levels, void *)
try {
    if (table.empty())
        return;
    const std::vector<double> c = cumulativeCounts(input, table.size());
    const double d = c.back() - c.front();
    if (!(d > 0.0))
        return;
    const double top = static_cast<double>(levels) - 1.0;
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = clampEntry((c[i] - c.front()) / d * top, top);
} catch (const std::bad_alloc &) {
    // Without room for the cumulative counts the table is left as it was.
}

LutGeneratorProc lutGenerator(int index)
{
    switch (index) {
    case 0:
        return linearFullRangeGenerator;
    case 1:
        return linearDataRangeGenerator;
    case 2:
        return linearDataToleranceGenerator;
    case 3:
        return linearEqualizedGenerator;
    default:
        return nullptr;
    }
}

void fillLinearFullRange(const DHistogram &, std::vector<uint8_t> &table, unsigned levels, void *)
{
    // The entries lie between 1 - L and L - 1, so truncating to 64 bits is
    // always defined; the byte is the low 8 bits.
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint8_t>(
            static_cast<uint64_t>(static_cast<int64_t>(fullRangeEntry(i, table.size(), levels))));
}

void fillLinearDataRange(const DHistogram &input, std::vector<uint8_t> &table, unsigned levels,
                         void *)
{
    fillStretched(table, dataRangeStretch(input, levels), levels);
}

void fillLinearDataTolerance(const DHistogram &input, std::vector<uint8_t> &table,
                             unsigned levels, void *)
{
    fillStretched(table, toleranceStretch(input, levels), levels);
}

void fillLinearEqualized(const DHistogram &input, std::vector<uint8_t> &table, unsigned levels,
                         void *)
try {
    if (table.empty())
        return;
    const std::vector<double> c = cumulativeCounts(input, table.size());
    const double d = c.back() - c.front();
    if (!(d > 0.0))
        return;
    const unsigned top = byteTop(levels);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = clampByte((c[i] - c.front()) / d * top, top);
} catch (const std::bad_alloc &) {
    // Without room for the cumulative counts the table is left as it was.
}
