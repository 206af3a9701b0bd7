// Histogram set-up, type ranges and queries. The counting and data-range
// loops live in dhistogramcount.cpp.

#include "dhistogram.h"
#include "imagebitmap.h"
#include "kovparallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>

namespace {

// Sets up bins and a linear mapping from sample value to bin, computes a histogram over a plane of
// samples, and answers queries from the counts. A computation first fixes the bin count and type
// range, then for wide types replaces that range by the data's, and only then counts. It tries
// parallel bands on copies of the histogram first and falls back to one serial pass. The queries
// recompute from the bins on each call, and the mean and deviation use offset and scale to return
// to sample units.
constexpr unsigned kMaxDirectDepth = 16;   // integer types up to here get 2^depth bins

constexpr double kFloatMax = std::numeric_limits<float>::max();
constexpr double kDoubleMax = std::numeric_limits<double>::max();

} // namespace

DHistogram::DHistogram(unsigned depth, unsigned pixelType)
{
    init(depth, pixelType);
}

DHistogram::DHistogram(unsigned depth, const void *samples, uint64_t count, unsigned pixelType,
                       const uint8_t *mask)
{
    compute(depth, samples, count, pixelType, mask);
}

void DHistogram::init(unsigned depth, unsigned pixelType)
{
    m_depth = depth;
    m_pixelType = pixelType;
    // Offset 0 and scale 1 make a value its own bin. They stay in force for depths that
    // setTypeRange does not know, such as 12.
    m_offset = 0.0;
    m_scale = 1.0;
    m_min = 0.0;
    m_max = 0.0;
    m_rangeKnown = false;
    m_bins.clear();
    if (depth == 0)
        return;

    size_t n = 0;
    if (depth <= kMaxDirectDepth) {
        if (pixelType == kov::PixelUnsigned || pixelType == kov::PixelSigned)
            n = size_t(1) << depth;
        else if (pixelType == kov::PixelFloat)
            n = static_cast<size_t>(m_defaultBins);
    } else {
        n = static_cast<size_t>(m_defaultBins);
    }
    try {
        m_bins.assign(n, 0);
    } catch (const std::bad_alloc &) {
        // At most 65536 counts; without memory for them the histogram stays
        // without bins and counts nothing.
        return;
    }
    setTypeRange();
}

void DHistogram::setTypeRange()
{
    // n bins have n - 1 steps between first and last, so the top of the range lands exactly on bin
    // n - 1. Unsigned 8-bit gets 255 / 255 = 1.
    const double last = static_cast<double>(m_bins.size()) - 1.0;
    double lo = 0.0;
    double hi = 0.0;
    bool known = true;
    if (m_pixelType == kov::PixelUnsigned) {
        if (m_depth == 8)
            hi = 255.0;
        else if (m_depth == 16)
            hi = 65535.0;
        else if (m_depth == 32)
            hi = 4294967295.0;
        else
            known = false;
    } else if (m_pixelType == kov::PixelSigned) {
        if (m_depth == 8) {
            // With 256 bins the scale is 255 / 255 = 1, so -128 goes to bin 0, 0 to bin 128 and
            // 127 to bin 255.
            lo = -128.0;
            hi = 127.0;
        } else if (m_depth == 16) {
            lo = -32768.0;
            hi = 32767.0;
        } else if (m_depth == 32) {
            lo = -2147483648.0;
            hi = 2147483647.0;
        } else {
            known = false;
        }
    } else if (m_pixelType == kov::PixelFloat && (m_depth == 32 || m_depth == 64 || m_depth == 80)) {
        // Floats are never counted over their type range (a data-range pass
        // always comes first), so any symmetric range will do. The scale is
        // formed as (n - 1) / 2 / max because max - min overflows a double.
        hi = m_depth == 32 ? kFloatMax : kDoubleMax;
        m_min = -hi;
        m_max = hi;
        m_offset = -hi;
        // With 256 bins this is 127.5 / hi, which puts the sample 0 at about 127.5, the middle of
        // the bins.
        m_scale = (last / 2.0) / hi;
        m_rangeKnown = false;
        return;
    } else {
        known = false;
    }
    if (!known)
        return;
    m_min = lo;
    m_max = hi;
    m_offset = lo;
    m_scale = last / (hi - lo);
    m_rangeKnown = false;
}

void DHistogram::clear()
{
    std::fill(m_bins.begin(), m_bins.end(), Count(0));
}

bool DHistogram::hasDataRange() const
{
    if (m_depth == 32)
        return m_pixelType == kov::PixelUnsigned || m_pixelType == kov::PixelSigned ||
               m_pixelType == kov::PixelFloat;
    return (m_depth == 64 || m_depth == 80) && m_pixelType == kov::PixelFloat;
}

void DHistogram::compute(unsigned depth, const void *samples, uint64_t count, unsigned pixelType,
                         const uint8_t *mask)
{
    init(depth, pixelType);   // fresh bins, all 0
    if (computeInBands(samples, count, mask))
        return;
    // Counts are placed with the offset and scale of the moment and never moved afterwards, so the
    // range has to be final before addData runs.
    if (hasDataRange())
        computeDataRange(samples, count, mask);
    addData(samples, count, mask);
}

bool DHistogram::computeInBands(const void *samples, uint64_t count, const uint8_t *mask)
try {
    // Depth 80 stays out because its samples are read as 8-byte doubles, while the stride below
    // would come to 80 / 8 = 10 bytes.
    const bool wholeBytes = m_depth == 8 || m_depth == 16 || m_depth == 32 || m_depth == 64;
    if (!samples || !wholeBytes || m_bins.empty())
        return false;
    const uint64_t sampleBytes = m_depth / 8;
    const uint32_t bands = kov::bandCount(count * sampleBytes, count);
    if (bands <= 1)
        return false;
    const auto *bytes = static_cast<const uint8_t *>(samples);
    const auto bandOf = [&](uint32_t b, auto call) {
        // Samples advance by their size but the mask by one byte each: a 32-bit band starting at
        // sample 1000 begins at byte 4000 and mask byte 1000.
        const uint64_t first = kov::bandBegin(b, bands, count);
        const uint64_t n = kov::bandEnd(b, bands, count) - first;
        call(bytes + first * sampleBytes, n, mask ? mask + first : nullptr);
    };

    // The range of each band from the same start, then their union: the
    // minimum and maximum of the whole, as one pass would find them.
    std::vector<DHistogram> parts;
    if (hasDataRange()) {
        setTypeRange();
        setDataRangeStart();
        // Were this left false, a later updateDataRange on this histogram would discard the merged
        // range and start again.
        m_rangeKnown = true;
        parts.assign(bands, *this);
        if (!kov::runBands(bands, [&](uint32_t b) {
                bandOf(b, [&](const void *s, uint64_t n, const uint8_t *m) {
                    parts[b].updateDataRange(s, n, m);
                });
            }))
            return false;
        for (const DHistogram &part : parts) {
            // A band with no selected sample still holds the start values, the type's highest
            // value as minimum and its lowest as maximum, so it cannot affect the union.
            m_min = std::min(m_min, part.m_min);
            m_max = std::max(m_max, part.m_max);
        }
        m_offset = m_min;
        // Data from 0 to 510 in 256 bins gives 255 / 510 = 0.5. If all values are equal the scale
        // is infinite, every position becomes 0 * infinity, not a number, and the samples land in
        // bin 0.
        m_scale = (static_cast<double>(m_bins.size()) - 1.0) / (m_max - m_min);
    }

    // Counts of each band in bins of their own, added up: integer sums do
    // not depend on the order.
    parts.assign(bands, *this);
    // Several bands may write this at once, hence the atomic. A refused type, such as 64-bit
    // unsigned, leaves all bins at 0 and still returns true, since the serial pass would refuse it
    // too.
    std::atomic<bool> counted{true};
    if (!kov::runBands(bands, [&](uint32_t b) {
            bandOf(b, [&](const void *s, uint64_t n, const uint8_t *m) {
                if (!parts[b].addData(s, n, m))
                    counted = false;
            });
        }))
        return false;
    if (counted)
        for (const DHistogram &part : parts)
            for (size_t i = 0; i < m_bins.size(); ++i)
                m_bins[i] += part.m_bins[i];
    return true;
} catch (const std::bad_alloc &) {
    // Returns to the state compute had before the attempt, so that its serial pass starts from
    // empty bins and the type range.
    init(m_depth, m_pixelType);
    return false;
}

// ---- queries ----------------------------------------------------------------

int DHistogram::lastNonZero() const
{
    // i runs one above the bin it tests, because an unsigned index counting down to 0 would wrap
    // instead of ending the loop.
    for (size_t i = m_bins.size(); i > 0; --i)
        if (m_bins[i - 1] != 0)
            return static_cast<int>(i - 1);
    return 0;
}

int DHistogram::firstNonZero() const
{
    for (size_t i = 0; i < m_bins.size(); ++i)
        if (m_bins[i] != 0)
            return static_cast<int>(i);
    return 0;
}

int DHistogram::maxBinIndex() const
{
    size_t best = 0;
    // Starting at 1 means that an empty vector is never indexed. The strict comparison keeps the
    // earlier of equal bins: counts 3, 7, 7 give 1.
    for (size_t i = 1; i < m_bins.size(); ++i)
        if (m_bins[i] > m_bins[best])
            best = i;
    return static_cast<int>(best);
}

int DHistogram::minBinIndex() const
{
    size_t best = 0;
    for (size_t i = 1; i < m_bins.size(); ++i)
        if (m_bins[i] < m_bins[best])
            best = i;
    return static_cast<int>(best);
}

double DHistogram::maxValue() const
{
    // Only here is the bin index the value itself. Signed 8- and 16-bit types return the end of
    // their type range instead, whatever the data holds.
    if (m_pixelType == kov::PixelUnsigned && m_depth <= kMaxDirectDepth)
        return static_cast<double>(lastNonZero());
    return m_max;
}

double DHistogram::minValue() const
{
    if (m_pixelType == kov::PixelUnsigned && m_depth <= kMaxDirectDepth)
        return static_cast<double>(firstNonZero());
    return m_min;
}

int DHistogram::nonZeroCount() const
{
    int n = 0;
    for (Count c : m_bins)
        n += c != 0;
    return n;
}

namespace {

// Sum of bin index x count and sum of counts, in bin order.
struct BinSums {
    double weighted = 0.0;
    double total = 0.0;
};

BinSums binSums(const std::vector<DHistogram::Count> &bins)
{
    BinSums sums;
    for (size_t i = 0; i < bins.size(); ++i) {
        const double c = static_cast<double>(bins[i]);
        sums.weighted += static_cast<double>(i) * c;
        sums.total += c;
    }
    return sums;
}

} // namespace

double DHistogram::mean() const
{
    const BinSums sums = binSums(m_bins);
    // Undoes the mapping: signed 8-bit samples -128 and -126 fill bins 0 and 2, so the mean bin 1
    // becomes 1 / 1 - 128 = -127. Where a bin spans several values, each sample counts as the
    // lower edge of its bin, so the result can be low by up to one bin width.
    return (sums.weighted / sums.total) / m_scale + m_offset;
}

double DHistogram::standardDeviation() const
{
    const BinSums sums = binSums(m_bins);
    const double meanBin = sums.weighted / sums.total;
    double squares = 0.0;
    for (size_t i = 0; i < m_bins.size(); ++i) {
        const double d = static_cast<double>(i) - meanBin;
        squares += static_cast<double>(m_bins[i]) * d * d;
    }
    // Dividing by the count less one gives the sample deviation: one count each in bins 0 and 2
    // yields sqrt(2 / 1), about 1.41 bins. The offset cancels in the differences, so only the
    // scale is undone.
    return std::sqrt(squares / (sums.total - 1.0)) / m_scale;
}

DHistogram::Count DHistogram::cumulativeCount(int64_t i) const
{
    // The sign is tested before the cast, as -1 would turn into a huge index, be clamped to the
    // last bin and return the total.
    if (i < 0 || m_bins.empty())
        return 0;
    const uint64_t last = std::min<uint64_t>(static_cast<uint64_t>(i), m_bins.size() - 1);
    Count sum = 0;
    for (uint64_t k = 0; k <= last; ++k)
        sum += m_bins[k];
    return sum;
}

DHistogram::Count DHistogram::binCount(int64_t i) const
{
    if (i < 0 || static_cast<uint64_t>(i) >= m_bins.size())
        return 0;
    return m_bins[static_cast<size_t>(i)];
}

// Only the count changes, not the range, so maxValue and minValue follow such an edit for unsigned
// types of at most 16 bits but not for the others.
void DHistogram::setBinCount(int64_t i, Count value)
{
    if (i >= 0 && static_cast<uint64_t>(i) < m_bins.size())
        m_bins[static_cast<size_t>(i)] = value;
}

void DHistogram::addBinCount(int64_t i, Count value)
{
    if (i >= 0 && static_cast<uint64_t>(i) < m_bins.size())
        m_bins[static_cast<size_t>(i)] += value;
}
