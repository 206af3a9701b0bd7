// DLut: set-up, histogram mapping and applying the table to samples.
//
// apply runs over whole planes. The pair of input and output types is
// resolved once per call into one of 40 template instances. The table is
// converted to the output type once per call (the same integer results as
// converting each sample's entry), so the inner loop is a plain indexed copy;
// signed 8- and 16-bit inputs also get their value-to-entry mapping computed
// once per possible value.

#include "dlut.h"
#include "dhistogram_p.h"
#include "imagebitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace {

using kov::detail::forEachMappedBlock;
using kov::detail::mappedIndex;

// Converting the table pays off once a call has this many samples per
// reachable entry (as a divisor).
constexpr size_t kConvertTableDivisor = 4;

constexpr bool kHostLittleEndian =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    false;
#else
    true;
#endif

// Truncation toward zero to 64 bits; an entry that is not a number or lies
// beyond the 64-bit integers gives 0.
int64_t entryAsInt64(double e)
{
    if (e >= -9223372036854775808.0 && e < 9223372036854775808.0)
        return static_cast<int64_t>(e);
    return 0;
}

// Rounding to single precision the way the hardware does, without the
// undefined conversion of values beyond the float range.
float entryAsFloat(double e)
{
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    // Values below FLT_MAX + half an ulp still round to FLT_MAX.
    constexpr double kRoundsToInfinity = 340282356779733661637539395458142568448.0;   // 2^128 - 2^103
    const double a = std::fabs(e);
    if (a <= kFloatMax)
        return static_cast<float>(e);
    if (std::isnan(e))
        return std::numeric_limits<float>::quiet_NaN();
    const float big = a < kRoundsToInfinity ? std::numeric_limits<float>::max()
                                            : std::numeric_limits<float>::infinity();
    return e < 0.0 ? -big : big;
}

template <typename Out>
Out entryAs(double e)
{
    if constexpr (std::is_same<Out, float>::value)
        return entryAsFloat(e);
    else if constexpr (std::is_same<Out, double>::value)
        return e;
    else
        return static_cast<Out>(static_cast<uint64_t>(entryAsInt64(e)));
}

// Keeps the compiler from vectorising the loop around it: without gather
// instructions the vector form loads each element separately and reassembles
// the vectors, several times slower than the scalar loop.
template <typename T>
inline void keepScalar(T &v)
{
#if defined(__GNUC__)
    __asm__("" : "+r"(v));
#else
    (void)v;
#endif
}

// dst[i] = c[at(i)], i < n. The index function is taken by value so that its
// captures stay in registers: byte stores may alias anything.
template <typename Out, typename IndexAt>
void copyEntries(IndexAt at, Out *dst, size_t n, const Out *c)
{
    size_t i = 0;
    if constexpr (std::is_same<Out, uint8_t>::value) {
        // Eight bytes per 64-bit store: a store per byte is the bottleneck.
        for (; i + 8 <= n; i += 8) {
            uint64_t w = 0;
            for (unsigned k = 0; k < 8; ++k)
                w |= uint64_t(c[at(i + k)]) << (kHostLittleEndian ? 8 * k : 56 - 8 * k);
            keepScalar(w);
            std::memcpy(dst + i, &w, sizeof w);
        }
    }
    for (; i < n; ++i)
        dst[i] = c[at(i)];
}

// The table as seen by one call of apply: converted to the output type once
// when the call has enough samples to pay for it, otherwise converted entry
// by entry as the samples read them. Both give the same values.
template <typename Out>
class OutputTable {
public:
    // `reach` entries (at most the table's length) can be read.
    OutputTable(const std::vector<double> &table, size_t reach, size_t samples)
        : m_table(table.data())
    {
        if (samples < reach / kConvertTableDivisor)
            return;
        m_converted.reset(new (std::nothrow) Out[reach]);
        if (m_converted)
            for (size_t k = 0; k < reach; ++k)
                m_converted[k] = entryAs<Out>(table[k]);
    }

    // dst[i] = entry at(i), i < n.
    template <typename IndexAt>
    void write(IndexAt at, Out *dst, size_t n) const
    {
        if (!m_converted) {
            for (size_t i = 0; i < n; ++i)
                dst[i] = entryAs<Out>(m_table[at(i)]);
            return;
        }
        copyEntries(at, dst, n, m_converted.get());
    }

    // The converted table, or null when entries are converted one by one.
    const Out *converted() const { return m_converted.get(); }

private:
    const double *m_table;
    std::unique_ptr<Out[]> m_converted;
};

// Unsigned 8- and 16-bit input: the sample is the entry index.
template <typename In, typename Out>
void applyDirect(const In *src, Out *dst, size_t n, const std::vector<double> &table)
{
    const OutputTable<Out> out(table, size_t(std::numeric_limits<In>::max()) + 1, n);
    out.write([=](size_t i) { return src[i]; }, dst, n);
}

// Mapped input: the entry indexes a block at a time, copied through the table.
template <typename In, typename Out>
void applyMapped(const In *src, Out *dst, size_t n, const std::vector<double> &table,
                 double offset, double scale)
{
    const double last = static_cast<double>(table.size()) - 1.0;
    const OutputTable<Out> out(table, table.size(), n);
    forEachMappedBlock(src, n, offset, scale, last,
                       [&](size_t begin, const uint32_t *index, size_t m) {
                           out.write([index](size_t j) { return index[j]; }, dst + begin, m);
                       });
}

// Signed 8- and 16-bit input: the output value of every possible sample once,
// then a lookup by the sample's bit pattern, as fast as unsigned input.
template <typename In, typename Out>
void applySignedSmall(const In *src, Out *dst, size_t n, const std::vector<double> &table,
                      double offset, double scale)
{
    using U = typename std::make_unsigned<In>::type;
    constexpr size_t kValues = size_t(std::numeric_limits<U>::max()) + 1;
    const OutputTable<Out> out(table, table.size(), n);
    std::unique_ptr<Out[]> byValue;
    if (out.converted() && n >= kValues / kConvertTableDivisor)
        byValue.reset(new (std::nothrow) Out[kValues]);
    if (!byValue) {
        applyMapped(src, dst, n, table, offset, scale);
        return;
    }
    const double last = static_cast<double>(table.size()) - 1.0;
    const Out *c = out.converted();
    for (size_t u = 0; u < kValues; ++u)
        byValue[u] = c[mappedIndex(static_cast<double>(static_cast<In>(static_cast<U>(u))), offset,
                                   scale, last)];
    const Out *v = byValue.get();
    copyEntries([=](size_t i) { return static_cast<U>(src[i]); }, dst, n, v);
}

// Unsigned 8- and 16-bit input indexes the table directly, signed 8- and
// 16-bit input goes through a table of every possible value, the rest is
// mapped sample by sample. False, writing nothing, for an input type outside
// the eight and for a table too short for direct indexing.
template <typename Out>
bool applyTo(const DHistogram &input, const std::vector<double> &table, const void *source,
             Out *dst, size_t n)
{
    bool applied = false;
    kov::withSampleType(input.depth(), input.pixelType(), [&](auto sample) {
        using In = decltype(sample);
        const In *src = static_cast<const In *>(source);
        if constexpr (std::is_integral<In>::value && sizeof(In) <= 2) {
            if constexpr (std::is_unsigned<In>::value) {
                if (table.size() <= std::numeric_limits<In>::max())
                    return;
                applyDirect(src, dst, n, table);
            } else {
                applySignedSmall(src, dst, n, table, input.offset(), input.scale());
            }
        } else {
            applyMapped(src, dst, n, table, input.offset(), input.scale());
        }
        applied = true;
    });
    return applied;
}

} // namespace

DLut::DLut()
    : m_generator(linearFullRangeGenerator)
{
}

DLut::DLut(const DHistogram &input, const DHistogram &output)
    : DLut()
{
    init(input, output);
}

DLut::DLut(const DHistogram &input, const DHistogram &output, int generatorIndex)
    : DLut()
{
    init(input, output, generatorIndex);
}

DLut::DLut(const DHistogram &input, const DHistogram &output, LutGeneratorProc generator)
    : DLut()
{
    init(input, output, generator);
}

void DLut::init(const DHistogram &input, const DHistogram &output)
{
    try {
        m_table.assign(input.bins().size(), 0.0);
        m_input = input;
        m_output = output;
        // A generator may allocate scratch of its own.
        if (m_generator)
            m_generator(input, m_table, static_cast<uint32_t>(output.bins().size()), nullptr);
    } catch (const std::bad_alloc &) {
        // An empty table applies to nothing, which callers see as failure.
        m_table.clear();
    }
}

void DLut::init(const DHistogram &input, const DHistogram &output, int generatorIndex)
{
    if (LutGeneratorProc g = lutGenerator(generatorIndex))
        m_generator = g;
    init(input, output);
}

void DLut::init(const DHistogram &input, const DHistogram &output, LutGeneratorProc generator)
{
    m_generator = generator;
    init(input, output);
}

bool DLut::apply(const void *source, void *destination, uint64_t count) const
{
    if (m_table.empty() || !source || !destination)
        return false;
    if (static_cast<double>(m_table.size()) > kov::detail::kMaxMappedEntries)
        return false;
    const size_t n = static_cast<size_t>(count);
    const unsigned depth = m_output.depth();
    if (m_output.pixelType() != kov::PixelFloat) {
        if (depth == 8)
            return applyTo(m_input, m_table, source, static_cast<uint8_t *>(destination), n);
        if (depth == 16)
            return applyTo(m_input, m_table, source, static_cast<uint16_t *>(destination), n);
        if (depth == 32)
            return applyTo(m_input, m_table, source, static_cast<uint32_t *>(destination), n);
        return false;
    }
    if (depth == 32)
        return applyTo(m_input, m_table, source, static_cast<float *>(destination), n);
    if (depth == 64)
        return applyTo(m_input, m_table, source, static_cast<double *>(destination), n);
    return false;
}

bool DLut::mapHistogram(const DHistogram &input, DHistogram &output) const
{
    if (m_table.empty() || input.bins().size() > m_table.size())
        return false;
    std::vector<DHistogram::Count> own;
    const std::vector<DHistogram::Count> *counts = &input.bins();
    if (&input == &output) {
        try {
            own = input.bins();
        } catch (const std::bad_alloc &) {
            return false;
        }
        counts = &own;
    }
    const double outBins = static_cast<double>(output.bins().size());
    output.clear();
    for (size_t i = 0; i < counts->size(); ++i) {
        // A NaN entry fails both comparisons and is dropped like any entry
        // that is not an output bin.
        const double j = std::trunc(m_table[i]);
        if (j >= 0.0 && j < outBins)
            output.addBinCount(static_cast<int64_t>(j), (*counts)[i]);
    }
    return true;
}

void DLut::setTable(const std::vector<uint8_t> &bytes)
{
    try {
        m_table.assign(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc &) {
        m_table.clear();
    }
}

double DLut::value(int64_t i) const
{
    if (i < 0 || static_cast<uint64_t>(i) >= m_table.size())
        return 0.0;
    return m_table[static_cast<size_t>(i)];
}

void DLut::setValue(int64_t i, double value)
{
    if (i >= 0 && static_cast<uint64_t>(i) < m_table.size())
        m_table[static_cast<size_t>(i)] = value;
}

void DLut::clearTable()
{
    std::fill(m_table.begin(), m_table.end(), 0.0);
}
