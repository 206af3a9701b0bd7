// The hot loops of DHistogram: counting samples into bins and finding the
// data range. They run over whole planes of very large images, so the sample
// type is decided once per call and every type has a loop of its own.
//
// Counting a run of equal samples into one table makes every increment wait
// for the previous store to the same bin. Long calls therefore count into
// several 32-bit partial tables in turn and add them to the 64-bit bins at
// the end (and at least every kFlushEvery samples, so no partial count can
// wrap). Short calls, such as one row at a time, count straight into the bins
// because clearing and adding the partial tables would cost more.

#include "dhistogram.h"
#include "dhistogram_p.h"
#include "imagebitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace {

using Count = DHistogram::Count;
using kov::detail::forEachMappedBlock;
using kov::detail::mappedIndex;

// Partial tables for small bin counts (on the stack) and for large ones (on
// the heap, where two keep the used part of 65536 bins in the first-level
// cache; more lose more to cache misses than they gain on equal samples).
constexpr size_t kSmallPartials = 8;
constexpr size_t kLargePartials = 2;
// Partial tables up to this many bins live on the stack.
constexpr size_t kStackBins = 256;
// Tables start this many counts apart beyond their length, so that the same
// bin of different tables does not fall into the same cache set.
constexpr size_t kTablePadding = 16;
// A chunk adds at most 2^30 to any partial count, well below 2^32.
constexpr size_t kFlushEvery = size_t(1) << 30;
// Partial tables pay off once a call has this many samples per partial bin.
constexpr size_t kPartialSamplesPerBin = 8;
// Signed 16-bit samples go through a value-to-bin table of 65536 entries
// once a call has this many samples.
constexpr size_t kSigned16TableMin = 65536;

// Masks come in groups of 8 bytes: bit 7 of byte k of selectedBits(w) is set
// when mask byte k is above 128 (bit 7 set and some lower bit set). Real
// masks are regions, so most groups are wholly in or wholly out and skip the
// per-sample test.
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kLowBits = 0x7F7F7F7F7F7F7F7Full;

inline uint64_t selectedBits(const uint8_t *mask)
{
    uint64_t w;
    std::memcpy(&w, mask, sizeof w);
    return w & (((w & kLowBits) + kLowBits)) & kHighBits;
}

// Counts the bins at(begin) .. at(end - 1) into the K tables p[0..K-1] in
// turn (sample i into table i mod K). The tables may all be the same one.
template <size_t K, typename C, typename IndexAt>
void countLoop(C *const *p, const IndexAt &at, const uint8_t *mask, size_t begin, size_t end)
{
    static_assert(8 % K == 0, "groups of 8 samples cycle through the tables");
    size_t i = begin;
    if (!mask) {
        for (; i + 8 <= end; i += 8)
            for (size_t k = 0; k < 8; ++k)
                ++p[k % K][at(i + k)];
    } else {
        for (; i + 8 <= end; i += 8) {
            const uint64_t selected = selectedBits(mask + i);
            if (selected == kHighBits) {
                for (size_t k = 0; k < 8; ++k)
                    ++p[k % K][at(i + k)];
            } else if (selected != 0) {
                for (size_t k = 0; k < 8; ++k)
                    p[k % K][at(i + k)] += C(mask[i + k] > 128);
            }
        }
    }
    for (; i < end; ++i)
        if (!mask || mask[i] > 128)
            ++p[0][at(i)];
}

// Counts bin indexes into the bins, through partial tables when the whole
// call is long enough to pay for clearing and adding them.
class BinCounter {
public:
    BinCounter(std::vector<Count> &bins, size_t total)
        : m_bins(bins)
    {
        const size_t nb = bins.size();
        if (nb <= kStackBins) {
            if (total / kSmallPartials / kPartialSamplesPerBin >= nb)
                usePartials(m_stackParts, kSmallPartials);
        } else if (total / kLargePartials / kPartialSamplesPerBin >= nb) {
            m_heapParts.reset(new (std::nothrow) uint32_t[kLargePartials * (nb + kTablePadding)]);
            // Without memory for the partial tables, count the slow way.
            if (m_heapParts)
                usePartials(m_heapParts.get(), kLargePartials);
        }
    }

    // Counts at(0) .. at(n - 1), under mask[0 .. n - 1] when there is a mask.
    template <typename IndexAt>
    void add(const IndexAt &at, const uint8_t *mask, size_t n)
    {
        if (m_partials == 0) {
            Count *const direct[1] = {m_bins.data()};
            countLoop<1>(direct, at, mask, 0, n);
            return;
        }
        for (size_t begin = 0; begin < n;) {
            if (m_pending == kFlushEvery)
                flush();
            const size_t end = begin + std::min(n - begin, kFlushEvery - m_pending);
            if (m_partials == kSmallPartials)
                countLoop<kSmallPartials>(m_parts, at, mask, begin, end);
            else
                countLoop<kLargePartials>(m_parts, at, mask, begin, end);
            m_pending += end - begin;
            begin = end;
        }
    }

    // Adds the partial counts to the bins.
    void flush()
    {
        const size_t nb = m_bins.size();
        for (size_t b = 0; b < nb && m_pending > 0; ++b) {
            Count sum = 0;
            for (size_t k = 0; k < m_partials; ++k) {
                sum += m_parts[k][b];
                m_parts[k][b] = 0;
            }
            m_bins[b] += sum;
        }
        m_pending = 0;
    }

private:
    void usePartials(uint32_t *parts, size_t k)
    {
        const size_t stride = m_bins.size() + kTablePadding;
        std::fill(parts, parts + k * stride, 0u);
        for (size_t i = 0; i < k; ++i)
            m_parts[i] = parts + i * stride;
        m_partials = k;
    }

    std::vector<Count> &m_bins;
    size_t m_partials = 0;   // 0: count straight into the bins
    size_t m_pending = 0;    // samples counted since the last flush
    uint32_t *m_parts[kSmallPartials] = {};
    uint32_t m_stackParts[kSmallPartials * (kStackBins + kTablePadding)];
    std::unique_ptr<uint32_t[]> m_heapParts;
};

// Counts n samples whose bin indexes at(i) are all below bins.size().
template <typename IndexAt>
void countSamples(const IndexAt &at, size_t n, const uint8_t *mask, std::vector<Count> &bins)
{
    BinCounter counter(bins, n);
    counter.add(at, mask, n);
    counter.flush();
}

// Samples read as T and mapped through offset and scale.
template <typename T>
void countMapped(const T *s, size_t n, const uint8_t *mask, double offset, double scale,
                 std::vector<Count> &bins)
{
    const double last = static_cast<double>(bins.size()) - 1.0;
    BinCounter counter(bins, n);
    forEachMappedBlock(s, n, offset, scale, last,
                       [&](size_t begin, const uint32_t *index, size_t m) {
                           counter.add([index](size_t j) { return index[j]; },
                                       mask ? mask + begin : nullptr, m);
                       });
    counter.flush();
}

// Samples of at most 16 bits, mapped once per possible value into a table
// indexed by the sample's bit pattern, then counted through that table. The
// table holds exactly what mappedIndex gives for each value; 16-bit entries
// keep it small in the cache (the signed types have at most 65536 bins).
template <typename T>
void countThroughValueTable(const T *s, size_t n, const uint8_t *mask, double offset,
                            double scale, std::vector<Count> &bins)
{
    using U = typename std::make_unsigned<T>::type;
    constexpr size_t kValues = size_t(std::numeric_limits<U>::max()) + 1;
    uint16_t stackTable[256];
    std::unique_ptr<uint16_t[]> heapTable;
    uint16_t *t = stackTable;
    if (kValues > 256) {
        heapTable.reset(new (std::nothrow) uint16_t[kValues]);
        t = heapTable.get();
    }
    if (!t || bins.size() > 65536) {
        countMapped(s, n, mask, offset, scale, bins);
        return;
    }
    const double last = static_cast<double>(bins.size()) - 1.0;
    for (size_t u = 0; u < kValues; ++u)
        t[u] = static_cast<uint16_t>(
            mappedIndex(static_cast<double>(static_cast<T>(static_cast<U>(u))), offset, scale, last));
    countSamples([=](size_t i) { return t[static_cast<U>(s[i])]; }, n, mask, bins);
}

// Lowest and highest selected sample, in the samples' own type; samples that
// are not a number compare false and change neither.
template <typename T>
void widenRange(const T *s, size_t n, const uint8_t *mask, T &lo, T &hi)
{
    T mn = lo;
    T mx = hi;
    if (mask) {
        for (size_t i = 0; i < n; ++i) {
            if (mask[i] > 128) {
                const T v = s[i];
                if (v < mn)
                    mn = v;
                if (v > mx)
                    mx = v;
            }
        }
    } else {
        // Eight independent lanes, written without branches, so the loop
        // vectorises and no lane waits for another.
        constexpr size_t kLanes = 8;
        T lanesLo[kLanes], lanesHi[kLanes];
        for (size_t k = 0; k < kLanes; ++k) {
            lanesLo[k] = mn;
            lanesHi[k] = mx;
        }
        size_t i = 0;
        for (; i + kLanes <= n; i += kLanes) {
            for (size_t k = 0; k < kLanes; ++k) {
                const T v = s[i + k];
                lanesLo[k] = v < lanesLo[k] ? v : lanesLo[k];
                lanesHi[k] = v > lanesHi[k] ? v : lanesHi[k];
            }
        }
        for (; i < n; ++i) {
            const T v = s[i];
            mn = v < mn ? v : mn;
            mx = v > mx ? v : mx;
        }
        for (size_t k = 0; k < kLanes; ++k) {
            mn = lanesLo[k] < mn ? lanesLo[k] : mn;
            mx = lanesHi[k] > mx ? lanesHi[k] : mx;
        }
    }
    lo = mn;
    hi = mx;
}

template <typename T>
void widenRangeAs(const void *samples, size_t n, const uint8_t *mask, double &lo, double &hi)
{
    // The start values of the range are the type's extremes, so converting the
    // current range to T and back is exact.
    T mn = static_cast<T>(lo);
    T mx = static_cast<T>(hi);
    widenRange(static_cast<const T *>(samples), n, mask, mn, mx);
    lo = std::min(lo, static_cast<double>(mn));
    hi = std::max(hi, static_cast<double>(mx));
}

} // namespace

bool DHistogram::addData(const void *samples, uint64_t count, const uint8_t *mask)
{
    if (!samples || count == 0)
        return true;
    const size_t n = static_cast<size_t>(count);
    if (m_bins.empty())
        return false;

    if (m_depth == 8 && m_pixelType == kov::PixelUnsigned) {
        if (m_bins.size() != 256)
            return false;
        const uint8_t *s = static_cast<const uint8_t *>(samples);
        countSamples([=](size_t i) { return s[i]; }, n, mask, m_bins);
    } else if (m_depth == 16 && m_pixelType == kov::PixelUnsigned) {
        if (m_bins.size() != 65536)
            return false;
        const uint16_t *s = static_cast<const uint16_t *>(samples);
        countSamples([=](size_t i) { return s[i]; }, n, mask, m_bins);
    } else if (m_depth == 32 && m_pixelType == kov::PixelUnsigned) {
        countMapped(static_cast<const uint32_t *>(samples), n, mask, m_offset, m_scale, m_bins);
    } else if (m_depth == 8 && m_pixelType == kov::PixelSigned) {
        countThroughValueTable(static_cast<const int8_t *>(samples), n, mask, m_offset, m_scale,
                               m_bins);
    } else if (m_depth == 16 && m_pixelType == kov::PixelSigned) {
        if (n >= kSigned16TableMin)
            countThroughValueTable(static_cast<const int16_t *>(samples), n, mask, m_offset,
                                   m_scale, m_bins);
        else
            countMapped(static_cast<const int16_t *>(samples), n, mask, m_offset, m_scale, m_bins);
    } else if (m_depth == 32 && m_pixelType == kov::PixelSigned) {
        countMapped(static_cast<const int32_t *>(samples), n, mask, m_offset, m_scale, m_bins);
    } else if (m_depth == 32 && m_pixelType == kov::PixelFloat) {
        countMapped(static_cast<const float *>(samples), n, mask, m_offset, m_scale, m_bins);
    } else if ((m_depth == 64 || m_depth == 80) && m_pixelType == kov::PixelFloat) {
        countMapped(static_cast<const double *>(samples), n, mask, m_offset, m_scale, m_bins);
    } else {
        return false;
    }
    return true;
}

void DHistogram::updateDataRange(const void *samples, uint64_t count, const uint8_t *mask)
{
    if (!hasDataRange() || !samples || count == 0)
        return;
    if (!m_rangeKnown) {
        setDataRangeStart();
        m_rangeKnown = true;
    }
    const size_t n = static_cast<size_t>(count);
    if (m_pixelType == kov::PixelUnsigned)
        widenRangeAs<uint32_t>(samples, n, mask, m_min, m_max);
    else if (m_pixelType == kov::PixelSigned)
        widenRangeAs<int32_t>(samples, n, mask, m_min, m_max);
    else if (m_depth == 32)
        widenRangeAs<float>(samples, n, mask, m_min, m_max);
    else
        widenRangeAs<double>(samples, n, mask, m_min, m_max);
    m_offset = m_min;
    m_scale = (static_cast<double>(m_bins.size()) - 1.0) / (m_max - m_min);
}

void DHistogram::computeDataRange(const void *samples, uint64_t count, const uint8_t *mask)
{
    if (!hasDataRange())
        return;
    setTypeRange();
    setDataRangeStart();
    m_rangeKnown = true;
    updateDataRange(samples, count, mask);
}

void DHistogram::setDataRangeStart()
{
    if (m_pixelType == kov::PixelUnsigned) {
        m_min = 4294967295.0;
        m_max = 0.0;
    } else if (m_pixelType == kov::PixelSigned) {
        m_min = 2147483647.0;
        m_max = -2147483648.0;
    } else {
        const double hi = m_depth == 32 ? double(std::numeric_limits<float>::max())
                                        : std::numeric_limits<double>::max();
        m_min = hi;
        m_max = -hi;
    }
}
