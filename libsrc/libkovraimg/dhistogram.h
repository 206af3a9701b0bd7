#pragma once
// Per-channel histogram of one plane of samples.
//
// Unsigned 8- and 16-bit samples are counted one bin per value. Every other
// sample type (signed 8/16/32-bit, unsigned 32-bit, 32- and 64-bit float) is
// mapped into a fixed number of bins over a value range, either the full
// range of the type or the range found in the data:
//
//     x = (v - offset) * scale;  bin = x < 0 ? 0 : x > n - 1 ? n - 1 : trunc(x)
//
// and a sample or position that is not a number lands in bin 0.
//
// Samples are a plain array of `count` values of the histogram's own type as
// they lie in one plane of an image; a mask, when given, is an array of
// `count` bytes and a sample takes part only when its mask byte is above 128.
//
// Counts are 64-bit: whole-stack histograms of large images pass 2^32 samples.

#include <cstdint>
#include <vector>

class DHistogram {
public:
    using Count = uint64_t;

    // Bin count of the types that are not counted one bin per value.
    static constexpr int kDefaultBins = 256;

    // A histogram of the given type (init); the default is an empty histogram
    // of depth 0 without bins.
    explicit DHistogram(unsigned depth = 0, unsigned pixelType = 1);
    // init, then compute over the samples.
    DHistogram(unsigned depth, const void *samples, uint64_t count, unsigned pixelType,
               const uint8_t *mask = nullptr);

    // Sets the type and makes the bins: 2^depth for integers of at most 16
    // bits, the default bin count for floats and for anything above 16 bits,
    // none for depth 0 or an unknown pixel type; then the type range.
    void init(unsigned depth, unsigned pixelType);
    // min, max, offset and scale from the full range of the type; other
    // (depth, pixel type) pairs are left untouched. rangeKnown becomes false.
    void setTypeRange();
    // Every count becomes 0; the bin count stays.
    void clear();
    // init (all bins 0), a fresh data-range pass for the 32- and 64-bit
    // types, then addData: the bins span exactly the selected data.
    void compute(unsigned depth, const void *samples, uint64_t count, unsigned pixelType,
                 const uint8_t *mask = nullptr);

    // Widens the data range by these samples (32-bit integers and floats
    // only); the first call after init starts the range from the samples, so
    // calls per row or per page build one range. Samples that are not a
    // number are ignored.
    void updateDataRange(const void *samples, uint64_t count, const uint8_t *mask = nullptr);
    // A fresh data-range pass over these samples.
    void computeDataRange(const void *samples, uint64_t count, const uint8_t *mask = nullptr);

    // Counts the samples into the bins. Returns false, counting nothing, for
    // a type the histogram does not count and for unsigned 8- or 16-bit
    // histograms whose bins are not the 256 / 65536 that the samples index.
    // A null array or a count of 0 counts nothing and returns true.
    bool addData(const void *samples, uint64_t count, const uint8_t *mask = nullptr);

    unsigned depth() const { return m_depth; }
    unsigned pixelType() const { return m_pixelType; }
    int defaultBins() const { return m_defaultBins; }
    double offset() const { return m_offset; }
    double scale() const { return m_scale; }
    double min() const { return m_min; }
    double max() const { return m_max; }
    bool rangeKnown() const { return m_rangeKnown; }
    // The counts in bin order (read by the histogram view and the generators).
    const std::vector<Count> &bins() const { return m_bins; }
    // The number of bins n.
    int numBins() const { return static_cast<int>(m_bins.size()); }

    // Index of the last (first) bin with a non-zero count; 0 when none.
    int lastNonZero() const;
    int firstNonZero() const;
    // Index of the first bin with the largest (smallest) count; 0 without bins.
    int maxBinIndex() const;
    int minBinIndex() const;
    // The highest (lowest) used value: for unsigned histograms of at most 16
    // bits the last (first) non-empty bin, otherwise max (min).
    double maxValue() const;
    double minValue() const;
    // Number of bins whose count is not 0.
    int nonZeroCount() const;
    // Mean sample value; not a number without counts.
    double mean() const;
    // Spread of the sample values in sample units; not a number with fewer
    // than two counted samples.
    double standardDeviation() const;
    // c_0 + ... + c_k with k = min(i, n - 1); 0 for a negative index or
    // without bins.
    Count cumulativeCount(int64_t i) const;
    // c_i, or 0 when i is not a bin.
    Count binCount(int64_t i) const;
    // Nothing when i is not a bin.
    void setBinCount(int64_t i, Count value);
    void addBinCount(int64_t i, Count value);

private:
    // compute's range and counts in bands on the pool, for counts large
    // enough to be worth it: the same range and counts as one pass. False,
    // having done nothing that compute's own pass does not redo, when the
    // samples are too few, not whole bytes, or memory runs out.
    bool computeInBands(const void *samples, uint64_t count, const uint8_t *mask);
    bool hasDataRange() const;
    // min and max at the values a fresh data-range pass starts from.
    void setDataRangeStart();

    unsigned m_depth = 0;
    unsigned m_pixelType = 1;
    int m_defaultBins = kDefaultBins;
    double m_offset = 0.0;
    double m_scale = 1.0;
    double m_min = 0.0;
    double m_max = 0.0;
    bool m_rangeKnown = false;
    std::vector<Count> m_bins;
};
