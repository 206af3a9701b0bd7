// Row kernels of the display render: sample conversion through the display
// tables, the colour mix, and the nearest and smooth magnifiers.
//
// Every kernel is instantiated per sample type and per mix (three colours or
// six), so the inner loops have no per-sample dispatch. The kernels write
// only the target rows of their band and read only the context.
#include "drenderthread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

// KOV_RENDER_NO_SIMD builds the portable loops alone (for testing them).
#if defined(__SSE2__) && !defined(KOV_RENDER_NO_SIMD)
#define KOV_RENDER_SSE2 1
#include <emmintrin.h>
#else
#define KOV_RENDER_SSE2 0
#endif

// Loops whose every step is a table look-up run faster as plain scalar code:
// GCC's vectoriser turns the look-ups into long extract and insert chains
// (measured 1.5 times slower on 8-bit samples).
#if defined(__GNUC__) && !defined(__clang__)
#define KOV_TABLE_LOOP __attribute__((optimize("no-tree-vectorize")))
#else
#define KOV_TABLE_LOOP
#endif

namespace {

inline uint32_t tableIndex(double v, double offset, double scale, uint32_t last)
{
    const float idx = static_cast<float>((v - offset) * scale);
    if (!(idx >= 0.0f))  // negative or not a number
        return 0;
    if (idx > static_cast<float>(last))
        return last;
    return static_cast<uint32_t>(idx);
}

// Unsigned 8- and 16-bit samples index their table directly; the table was
// padded to 256 / 65536 entries when the context was prepared.
template <typename T>
struct DirectConverter {
    using Sample = T;
    const uint8_t *table = nullptr;

    void setSlot(const DRenderContext &context, int slot) { table = context.tables[slot]; }
    uint8_t operator()(T v) const { return table[v]; }
};

// Every other type goes through the histogram's offset and scale. 32-bit
// integers and 64-bit floats pass through single precision first, as the
// histograms that built the tables did.
template <typename T, bool ViaFloat>
struct BinConverter {
    using Sample = T;
    const uint8_t *table = nullptr;
    double offset = 0.0;
    double scale = 1.0;
    uint32_t last = 0;

    void setSlot(const DRenderContext &context, int slot)
    {
        table = context.tables[slot];
        offset = context.offset[slot];
        scale = context.scale[slot];
        last = context.tableSizes[slot] ? context.tableSizes[slot] - 1 : 0;
    }
    uint8_t operator()(T v) const
    {
        const double d = ViaFloat ? double(float(v)) : double(v);
        return table[tableIndex(d, offset, scale, last)];
    }
};

template <typename C>
struct ConverterTag {
    using type = C;
};

// Calls f(ConverterTag<Converter>) for the level's (depth, pixel type), in
// the order the types are tested; false, calling nothing, when none fits.
template <typename F>
bool visitConverter(uint32_t depth, uint32_t pixelType, F &&f)
{
    if (depth == 8 && pixelType == 1)
        f(ConverterTag<DirectConverter<uint8_t>>());
    else if (depth == 16 && pixelType == 1)
        f(ConverterTag<DirectConverter<uint16_t>>());
    else if (depth == 32 && pixelType == 1)
        f(ConverterTag<BinConverter<uint32_t, true>>());
    else if (depth == 8 && pixelType == 2)
        f(ConverterTag<BinConverter<int8_t, false>>());
    else if (depth == 16 && pixelType == 2)
        f(ConverterTag<BinConverter<int16_t, false>>());
    else if (depth == 32 && pixelType == 2)
        f(ConverterTag<BinConverter<int32_t, true>>());
    else if (depth == 32 && pixelType == 3)
        f(ConverterTag<BinConverter<float, false>>());
    else if (depth == 64 && pixelType == 3)
        f(ConverterTag<BinConverter<double, true>>());
    else
        return false;
    return true;
}

constexpr int kExtendedSlots[] = {0, 1, 2, 4, 5, 6};

inline uint32_t packPixel(uint32_t r, uint32_t g, uint32_t b)
{
    return 0xFF000000u | r << 16 | g << 8 | b;
}

template <typename T>
inline const T *typedRow(const uint8_t *row)
{
    return reinterpret_cast<const T *>(row);
}

// One output row from one row of each slot: red, green and blue, or the
// maximum rule with yellow, magenta and cyan.
template <typename Conv, bool Extended>
KOV_TABLE_LOOP void mixRow(uint32_t *__restrict out, const uint8_t *const *rows, uint32_t width,
                           const Conv *conv)
{
    using T = typename Conv::Sample;
    const T *__restrict r = typedRow<T>(rows[0]);
    const T *__restrict g = typedRow<T>(rows[1]);
    const T *__restrict b = typedRow<T>(rows[2]);
    const Conv cr = conv[0], cg = conv[1], cb = conv[2];
    if (!Extended) {
        uint32_t x = 0;
        if constexpr (sizeof(T) == 1) {
            for (; x + 8 <= width; x += 8) {
                uint64_t rv, gv, bv;
                std::memcpy(&rv, r + x, 8);
                std::memcpy(&gv, g + x, 8);
                std::memcpy(&bv, b + x, 8);
                for (int i = 0; i < 8; ++i) {
                    const int shift = 8 * i;
                    out[x + i] =
                        packPixel(cr(T(rv >> shift)), cg(T(gv >> shift)), cb(T(bv >> shift)));
                }
            }
        }
        for (; x < width; ++x)
            out[x] = packPixel(cr(r[x]), cg(g[x]), cb(b[x]));
        return;
    }
    const T *__restrict yl = typedRow<T>(rows[4]);
    const T *__restrict mg = typedRow<T>(rows[5]);
    const T *__restrict cy = typedRow<T>(rows[6]);
    const Conv cyl = conv[4], cmg = conv[5], ccy = conv[6];
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t vy = cyl(yl[x]);
        const uint32_t vm = cmg(mg[x]);
        const uint32_t vc = ccy(cy[x]);
        const uint32_t red = std::max<uint32_t>(cr(r[x]), std::max(vy, vm));
        const uint32_t green = std::max<uint32_t>(cg(g[x]), std::max(vy, vc));
        const uint32_t blue = std::max<uint32_t>(cb(b[x]), std::max(vm, vc));
        out[x] = packPixel(red, green, blue);
    }
}

template <typename Conv>
void makeConverters(const DRenderContext &context, Conv *conv)
{
    for (int k = 0; k < kDisplaySlots; ++k)
        conv[k].setSlot(context, k == kUnusedSlot ? 0 : k);
}

inline uint32_t *targetRow(const DRenderContext &context, uint32_t row)
{
    return reinterpret_cast<uint32_t *>(context.target + uint64_t(row) * context.targetStride);
}

template <typename Conv, bool Extended>
void renderRowsTyped(const DRenderContext &context, uint32_t first, uint32_t end)
{
    Conv conv[kDisplaySlots];
    makeConverters(context, conv);
    const uint8_t *rows[kDisplaySlots];
    for (int k = 0; k < kDisplaySlots; ++k)
        rows[k] = context.rows[k] + uint64_t(first) * context.strides[k];
    for (uint32_t r = first; r < end; ++r) {
        mixRow<Conv, Extended>(targetRow(context, r), rows, context.width, conv);
        for (int k = 0; k < kDisplaySlots; ++k)
            rows[k] += context.strides[k];
    }
}

// The source row (or column) shown at position p of the zoomed image:
// min(size - 1, floor(p / s + 0.5)) in single precision.
inline uint32_t nearestSource(uint64_t p, float s, uint32_t size)
{
    const float c = std::floor(static_cast<float>(p) / s + 0.5f);
    if (!(c < static_cast<float>(size - 1)))
        return size - 1;
    return static_cast<uint32_t>(c);
}

// Rows of each slot at source row `row`, `column` samples in.
inline void sourceRows(const DRenderContext &context, uint32_t row, uint64_t columnBytes,
                       const uint8_t **rows)
{
    for (int k = 0; k < kDisplaySlots; ++k) {
        rows[k] = context.rows[k] + uint64_t(row) * context.strides[k];
        if (context.slotOn[k])
            rows[k] += columnBytes;
    }
}

template <typename Conv, bool Extended>
void magnifyRowsNearest(const DRenderContext &context, uint32_t first, uint32_t end)
{
    using T = typename Conv::Sample;
    const uint32_t *columns = context.nearestColumns;
    const uint32_t columnMin = columns[0];
    const uint32_t span = columns[context.width - 1] - columnMin + 1;
    std::vector<uint32_t> mixed;
    try {
        mixed.resize(span);
    } catch (const std::bad_alloc &) {
        return;
    }
    Conv conv[kDisplaySlots];
    makeConverters(context, conv);
    const uint8_t *rows[kDisplaySlots];
    uint32_t previousSource = std::numeric_limits<uint32_t>::max();
    const uint32_t *previousOut = nullptr;
    for (uint32_t r = first; r < end; ++r) {
        uint32_t *out = targetRow(context, r);
        const uint32_t source =
            nearestSource(context.top + r, context.zoomScale, context.levelHeight);
        // Rows of one band that show the same source row are equal.
        if (source == previousSource) {
            std::memcpy(out, previousOut, size_t(context.width) * sizeof(uint32_t));
            continue;
        }
        // Mix every source column once, then spread the pixels.
        sourceRows(context, source, uint64_t(columnMin) * sizeof(T), rows);
        mixRow<Conv, Extended>(mixed.data(), rows, span, conv);
        for (uint32_t x = 0; x < context.width; ++x)
            out[x] = mixed[columns[x] - columnMin];
        previousSource = source;
        previousOut = out;
    }
}

// The magnifiers' weights are never negative and sum to 1 only up to
// single-precision rounding, so a flat area of 255 comes out as 254.99998.
// Truncation keeps the filter's rounding down, but the slack absorbs that
// noise (two passes would otherwise darken white to 253), and the result
// saturates rather than wraps.
constexpr float kTruncationSlack = 1.0f / 1024.0f;

inline uint8_t clampToByte(float v)
{
    v += kTruncationSlack;
    if (!(v > 0.0f))
        return 0;
    return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

// The display bytes of one slot's source row, as floats, for the smooth
// magnifier. A source row feeds up to three rows of taps for each of s
// output rows, so each band converts it once and keeps the three rows the
// current output row needs.
template <typename Conv>
class ConvertedRows {
public:
    static constexpr int kRows = 3;

    void setSlot(const DRenderContext &context, int slot, uint64_t columnBytes, uint32_t span,
                 float *storage)
    {
        m_base = context.rows[slot] + (context.slotOn[slot] ? columnBytes : 0);
        m_stride = context.strides[slot];
        m_span = span;
        for (int i = 0; i < kRows; ++i) {
            m_data[i] = storage + size_t(i) * span;
            m_row[i] = -1;
        }
    }

    // Row `row`, converting it into an entry that holds none of `keep`.
    KOV_TABLE_LOOP const float *row(uint32_t row, const Conv &conv, const uint32_t *keep)
    {
        int slot = -1;
        for (int i = 0; i < kRows; ++i) {
            if (m_row[i] == int64_t(row))
                return m_data[i];
            if (m_row[i] != int64_t(keep[0]) && m_row[i] != int64_t(keep[1])
                && m_row[i] != int64_t(keep[2]))
                slot = i;
        }
        using T = typename Conv::Sample;
        const T *source = typedRow<T>(m_base + uint64_t(row) * m_stride);
        float *out = m_data[slot];
        for (uint32_t i = 0; i < m_span; ++i)
            out[i] = float(conv(source[i]));
        m_row[slot] = row;
        return out;
    }

private:
    const uint8_t *m_base = nullptr;
    uint64_t m_stride = 0;
    uint32_t m_span = 0;
    float *m_data[kRows] = {};
    int64_t m_row[kRows] = {};
};

// The smooth magnifier works on groups of three slots: red, green and blue,
// then yellow, magenta and cyan. A group's values for one source column are
// four floats, blue, green and red (cyan, magenta and yellow) and a zero,
// the order of the bytes of a display pixel.
constexpr int kGroupLanes = 4;
constexpr int kGroupSlots[2][3] = {{2, 1, 0}, {6, 5, 4}};

// Vertical pass: per column and lane, the three source rows weighted,
// truncated and clamped to a display byte (a whole number kept as float).
void smoothVertical(float *__restrict out, const float *const *previous,
                    const float *const *centre, const float *const *next, uint32_t count,
                    float wp, float wc, float wn)
{
    uint32_t i = 0;
#if KOV_RENDER_SSE2
    // The same single-precision operations in the same order, four columns
    // at a time, then transposed into one group vector per column.
    const __m128 vwp = _mm_set1_ps(wp), vwc = _mm_set1_ps(wc), vwn = _mm_set1_ps(wn);
    const __m128 slack = _mm_set1_ps(kTruncationSlack);
    const __m128 zero = _mm_setzero_ps(), white = _mm_set1_ps(255.0f);
    for (; i + 4 <= count; i += 4) {
        __m128 lanes[kGroupLanes];
        for (int j = 0; j < 3; ++j) {
            __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(next[j] + i), vwn),
                                  _mm_mul_ps(_mm_loadu_ps(centre[j] + i), vwc));
            v = _mm_add_ps(_mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(previous[j] + i), vwp)), slack);
            v = _mm_min_ps(_mm_max_ps(v, zero), white);
            lanes[j] = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
        }
        lanes[3] = zero;
        _MM_TRANSPOSE4_PS(lanes[0], lanes[1], lanes[2], lanes[3]);
        for (int k = 0; k < kGroupLanes; ++k)
            _mm_storeu_ps(out + size_t(i + uint32_t(k)) * kGroupLanes, lanes[k]);
    }
#endif
    for (; i < count; ++i) {
        for (int j = 0; j < 3; ++j) {
            const float v = next[j][i] * wn + centre[j][i] * wc + previous[j][i] * wp;
            out[size_t(i) * kGroupLanes + j] = float(clampToByte(v));
        }
        out[size_t(i) * kGroupLanes + 3] = 0.0f;
    }
}

// Horizontal pass of one group at one output column: the lanes of the pixel
// bytes, blue in the lowest.
#if KOV_RENDER_SSE2
inline __m128i smoothHorizontal(const float *values, const DSmoothColumn &column, uint32_t base)
{
    const __m128 centre = _mm_loadu_ps(values + size_t(column.centre - base) * kGroupLanes);
    const __m128 previous = _mm_loadu_ps(values + size_t(column.previous - base) * kGroupLanes);
    const __m128 next = _mm_loadu_ps(values + size_t(column.next - base) * kGroupLanes);
    __m128 v = _mm_add_ps(_mm_mul_ps(centre, _mm_set1_ps(column.weightCentre)),
                          _mm_mul_ps(previous, _mm_set1_ps(column.weightPrevious)));
    v = _mm_add_ps(_mm_add_ps(v, _mm_mul_ps(next, _mm_set1_ps(column.weightNext))),
                   _mm_set1_ps(kTruncationSlack));
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    return _mm_cvttps_epi32(v);
}

inline uint32_t packLanes(__m128i lanes)
{
    const __m128i words = _mm_packs_epi32(lanes, lanes);
    return 0xFF000000u | uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}
#else
struct GroupLanes {
    uint32_t lane[kGroupLanes];
};

inline GroupLanes smoothHorizontal(const float *values, const DSmoothColumn &column, uint32_t base)
{
    GroupLanes out;
    const float *centre = values + size_t(column.centre - base) * kGroupLanes;
    const float *previous = values + size_t(column.previous - base) * kGroupLanes;
    const float *next = values + size_t(column.next - base) * kGroupLanes;
    for (int j = 0; j < kGroupLanes; ++j)
        out.lane[j] = clampToByte(centre[j] * column.weightCentre
                                  + previous[j] * column.weightPrevious
                                  + next[j] * column.weightNext);
    return out;
}

inline uint32_t packLanes(const GroupLanes &lanes)
{
    return packPixel(lanes.lane[2], lanes.lane[1], lanes.lane[0]);
}
#endif

// Yellow, magenta and cyan (lanes cyan, magenta, yellow) added to red,
// green and blue (lanes blue, green, red) by the maximum rule.
#if KOV_RENDER_SSE2
inline __m128i mixExtended(__m128i rgb, __m128i cmy)
{
    // blue takes magenta and cyan, green yellow and cyan, red yellow and
    // magenta; the integers are bytes, so the signed 16-bit maximum serves.
    const __m128i first = _mm_shuffle_epi32(cmy, _MM_SHUFFLE(3, 2, 2, 1));
    const __m128i second = _mm_shuffle_epi32(cmy, _MM_SHUFFLE(3, 1, 0, 0));
    return _mm_max_epi16(rgb, _mm_max_epi16(first, second));
}
#else
inline GroupLanes mixExtended(const GroupLanes &rgb, const GroupLanes &cmy)
{
    const uint32_t c = cmy.lane[0], m = cmy.lane[1], y = cmy.lane[2];
    GroupLanes out;
    out.lane[0] = std::max(rgb.lane[0], std::max(m, c));
    out.lane[1] = std::max(rgb.lane[1], std::max(y, c));
    out.lane[2] = std::max(rgb.lane[2], std::max(y, m));
    out.lane[3] = 0;
    return out;
}
#endif

template <typename Conv, bool Extended>
void magnifyRowsSmooth(const DRenderContext &context, uint32_t first, uint32_t end)
{
    using T = typename Conv::Sample;
    constexpr int kGroups = Extended ? 2 : 1;
    constexpr int kRows = ConvertedRows<Conv>::kRows;
    const DSmoothColumn *columns = context.smoothColumns;
    const uint32_t columnMin = columns[0].previous;
    const uint32_t span = columns[context.width - 1].next - columnMin + 1;
    // The group values, three converted source rows per slot, and a row of
    // zeros for the slots that are off.
    std::vector<float> storage;
    try {
        storage.assign(size_t(span) * (kGroups * kGroupLanes + kDisplaySlots * kRows + 1), 0.0f);
    } catch (const std::bad_alloc &) {
        return;
    }
    float *groupValues[2] = {storage.data(), storage.data() + size_t(span) * kGroupLanes};
    float *rowStorage = storage.data() + size_t(span) * kGroups * kGroupLanes;
    const float *zeros = rowStorage + size_t(span) * kDisplaySlots * kRows;

    ConvertedRows<Conv> sources[kDisplaySlots];
    Conv conv[kDisplaySlots];
    makeConverters(context, conv);
    const uint64_t columnBytes = uint64_t(columnMin) * sizeof(T);
    for (int k = 0; k < kDisplaySlots; ++k)
        sources[k].setSlot(context, k, columnBytes, span, rowStorage + size_t(k) * span * kRows);

    const float s = context.zoomScale;
    const float reach = static_cast<float>(1.5 * double(s));
    const uint32_t lastRow = context.levelHeight - 1;

    for (uint32_t r = first; r < end; ++r) {
        const uint64_t y = context.top + r;
        const float yf = static_cast<float>(y);
        const uint32_t c = nearestSource(y, s, context.levelHeight);
        const uint32_t next = std::min(lastRow, c + 1);
        const uint32_t previous = c > 0 ? c - 1 : 0;
        float wc = reach - std::fabs(float(c) * s - yf);
        float wn = reach - std::fabs(float(next) * s - yf);
        float wp = reach - std::fabs(float(previous) * s - yf);
        const float sum = wc + wn + wp;
        wc /= sum;
        wn /= sum;
        wp /= sum;

        const uint32_t taps[3] = {previous, c, next};
        for (int g = 0; g < kGroups; ++g) {
            const float *previousRows[3], *centreRows[3], *nextRows[3];
            for (int j = 0; j < 3; ++j) {
                const int k = kGroupSlots[g][j];
                const bool on = context.slotOn[k];
                previousRows[j] = on ? sources[k].row(previous, conv[k], taps) : zeros;
                centreRows[j] = on ? sources[k].row(c, conv[k], taps) : zeros;
                nextRows[j] = on ? sources[k].row(next, conv[k], taps) : zeros;
            }
            smoothVertical(groupValues[g], previousRows, centreRows, nextRows, span, wp, wc, wn);
        }

        uint32_t *out = targetRow(context, r);
        for (uint32_t x = 0; x < context.width; ++x) {
            const DSmoothColumn &column = columns[x];
            if (!Extended) {
                out[x] = packLanes(smoothHorizontal(groupValues[0], column, columnMin));
                continue;
            }
            out[x] = packLanes(mixExtended(smoothHorizontal(groupValues[0], column, columnMin),
                                           smoothHorizontal(groupValues[1], column, columnMin)));
        }
    }
}

bool renderable(const DRenderContext &context, uint32_t first, uint32_t end)
{
    return context.target && first < end && end <= context.height && context.width > 0;
}

} // namespace

uint32_t displayTableIndex(double v, double offset, double scale, uint32_t last)
{
    return tableIndex(v, offset, scale, last);
}

bool hasConverter(uint32_t depth, uint32_t pixelType)
{
    return visitConverter(depth, pixelType, [](auto) {});
}

void renderRows(const DRenderContext &context, uint32_t first, uint32_t end)
{
    if (!renderable(context, first, end))
        return;
    visitConverter(context.depth, context.pixelType, [&](auto tag) {
        using Conv = typename decltype(tag)::type;
        if (context.extendedColours)
            renderRowsTyped<Conv, true>(context, first, end);
        else
            renderRowsTyped<Conv, false>(context, first, end);
    });
}

void renderRowsMagnified(const DRenderContext &context, uint32_t first, uint32_t end)
{
    if (!renderable(context, first, end) || context.levelWidth == 0 || context.levelHeight == 0)
        return;
    if (context.mode == 0 && !context.nearestColumns)
        return;
    if (context.mode == 1 && !context.smoothColumns)
        return;
    if (context.mode != 0 && context.mode != 1)
        return;
    visitConverter(context.depth, context.pixelType, [&](auto tag) {
        using Conv = typename decltype(tag)::type;
        const bool extended = context.extendedColours;
        if (context.mode == 0)
            extended ? magnifyRowsNearest<Conv, true>(context, first, end)
                     : magnifyRowsNearest<Conv, false>(context, first, end);
        else
            extended ? magnifyRowsSmooth<Conv, true>(context, first, end)
                     : magnifyRowsSmooth<Conv, false>(context, first, end);
    });
}

void prepareMagnification(DRenderContext &context, DRenderScratch &scratch)
{
    context.nearestColumns = nullptr;
    context.smoothColumns = nullptr;
    const uint32_t w = context.width;
    const uint32_t levelWidth = context.levelWidth;
    if (w == 0 || levelWidth == 0)
        return;
    const float s = context.zoomScale;
    try {
        if (context.mode == 0) {
            scratch.nearestColumns.resize(w);
            for (uint32_t x = 0; x < w; ++x)
                scratch.nearestColumns[x] = nearestSource(context.left + x, s, levelWidth);
            context.nearestColumns = scratch.nearestColumns.data();
        } else if (context.mode == 1) {
            scratch.smoothColumns.resize(w);
            const float reach = static_cast<float>(1.5 * double(s));
            const uint32_t last = levelWidth - 1;
            for (uint32_t x = 0; x < w; ++x) {
                const uint64_t d = context.left + x;
                const float df = static_cast<float>(d);
                const float c = std::floor(df / s + 0.5f);
                DSmoothColumn &column = scratch.smoothColumns[x];
                column.centre = c < float(last) ? static_cast<uint32_t>(c) : last;
                column.next = c + 1.0f < float(last) ? static_cast<uint32_t>(c + 1.0f) : last;
                column.previous = c - 1.0f <= 0.0f ? 0
                                  : c - 1.0f < float(last) ? static_cast<uint32_t>(c - 1.0f)
                                                            : last;
                float up = reach - std::fabs(float(column.previous) * s - df);
                float uc = reach - std::fabs(float(column.centre) * s - df);
                float un = reach - std::fabs(float(column.next) * s - df);
                const float sum = up + uc + un;
                column.weightPrevious = up / sum;
                column.weightCentre = uc / sum;
                column.weightNext = un / sum;
            }
            context.smoothColumns = scratch.smoothColumns.data();
        }
    } catch (const std::bad_alloc &) {
        context.nearestColumns = nullptr;
        context.smoothColumns = nullptr;
    }
}
