// The separable filtered plane resampling: a horizontal and a vertical pass
// with the contribution windows of an interpolation filter.
//
// Every output sample is the sum, from 0 and in window order, of the input
// samples of its window times their weights, in the type's filter
// precision, stored as the sample type requires; the first pass's results
// are stored as samples before the second pass reads them. The drivers
// here compute the windows of each axis once and hand them to the row
// kernels (dresample_kernels.h), which walk the planes rows outermost with
// several rows or columns per vector. For planes of some size the two passes
// are also interleaved strip by strip, so the intermediate samples live in a
// few cache-sized rows instead of a whole plane. None of this changes the
// order of the terms of any sum or the rounding of any intermediate sample,
// so the stored bytes are those of the plain column by column definition.

#include "dresample.h"
#include "dresample_p.h"
#include "kovparallel.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace {

// Window indexes are signed 32-bit: a longer axis is refused.
constexpr uint32_t kMaxAxisLength = 0x7FFFFFFFu;

// The most weights reserved up front for the windows of one axis.
constexpr double kMaxReservedTaps = 64.0 * 1024 * 1024;

// Rows converted for the vertical pass are kept in a ring of about this
// size, so the rows of a window stay in the second-level cache while it is
// summed.
constexpr size_t kRingBytes = 256 * 1024;

template <typename T>
using Kernels = ResampleRowKernels<T, ResamplePrecision<T>>;

// The row kernels for this processor, chosen once.
template <typename T>
const Kernels<T> &rowKernels()
{
    using F = ResamplePrecision<T>;
    static const Kernels<T> kernels = kov_resample_avx2::available()
                                          ? kov_resample_avx2::rowKernels<T, F>()
                                          : kov_resample_baseline::rowKernels<T, F>();
    return kernels;
}

// ---- the windows of one axis --------------------------------------------------

// Every window of an axis, computed once through the filter's own table
// (one kernel evaluation per tap) and kept contiguously.
template <typename F>
struct AxisWindows {
    std::vector<uint32_t> first;
    std::vector<size_t> offset;
    std::vector<F> weights;
    uint32_t longest = 0;

    uint32_t length(uint32_t i) const { return static_cast<uint32_t>(offset[i + 1] - offset[i]); }
    uint32_t end(uint32_t i) const { return first[i] + length(i); }
    const F *weightsOf(uint32_t i) const { return weights.data() + offset[i]; }
    AxisWindowTable<F> table() const { return {first.data(), offset.data(), weights.data()}; }
};

// May throw std::bad_alloc.
template <typename F>
void computeAxisWindows(AxisWindows<F> &windows, DInterpolationFilter<F> &filter, uint32_t n,
                        uint32_t m, F blur)
{
    const ContributionAxis<F> axis = prepareContributionAxis(filter, n, m, blur);
    windows.first.assign(m, 0);
    windows.offset.assign(static_cast<size_t>(m) + 1, 0);
    windows.weights.clear();
    windows.longest = 0;
    // Room for every tap up front; only a hint, so it is capped.
    const double taps = static_cast<double>(m) * (2.0 * static_cast<double>(axis.halfWidth) + 2.0);
    windows.weights.reserve(static_cast<size_t>(std::min(taps, kMaxReservedTaps)));
    for (uint32_t i = 0; i < m; ++i) {
        const uint32_t k = contributionWindow(filter, axis, i);
        const FilterContribution<F> *taps = filter.contributions.data();
        // An empty window (no input, or a single-precision centre beyond
        // 2^23 samples) sits where the previous one ended, which keeps both
        // ends of the windows non-decreasing, as the passes rely on.
        windows.first[i] = k > 0 ? static_cast<uint32_t>(taps[0].index) : (i > 0 ? windows.end(i - 1) : 0);
        for (uint32_t j = 0; j < k; ++j)
            windows.weights.push_back(taps[j].weight);
        windows.offset[i + 1] = windows.weights.size();
        windows.longest = std::max(windows.longest, k);
    }
}

// The windows of outputs a ... b - 1 as seen from input sample `base`.
template <typename F>
AxisWindowTable<F> windowsFrom(const AxisWindows<F> &windows, uint32_t a, uint32_t b, uint32_t base,
                               std::vector<uint32_t> &shifted)
{
    shifted.resize(b - a);
    for (uint32_t i = a; i < b; ++i)
        shifted[i - a] = windows.first[i] - base;
    return {shifted.data(), windows.offset.data() + a, windows.weights.data()};
}

// ---- scratch -----------------------------------------------------------------

// Converted rows of the vertical pass: row y lives in ring row y mod rows.
// Windows only move down the plane and the ring is at least as long as
// the longest window, so the rows of a window are present and distinct
// when it is summed. Rows are one cache line longer than they need be:
// with a stride of a multiple of 4 KiB every row of a window would fall
// into the same few first-level cache sets and evict the others.
template <typename F>
struct RowRing {
    static constexpr size_t kLine = 64 / sizeof(F);

    std::vector<F> values;
    uint32_t rows = 1;
    size_t stride = 0;

    static size_t strideFor(size_t width) { return (width + kLine - 1) / kLine * kLine + kLine; }
    static size_t bytes(uint32_t ringRows, size_t width)
    {
        return static_cast<size_t>(std::max(ringRows, 1u)) * strideFor(width) * sizeof(F);
    }

    void allocate(uint32_t ringRows, size_t widest)
    {
        rows = std::max(ringRows, 1u);
        stride = strideFor(widest);
        values.assign(static_cast<size_t>(rows) * stride, F(0));
    }
    // Narrower rows for the next strip; the allocation already fits them.
    void setWidth(size_t width) { stride = strideFor(width); }
    F *row(uint32_t y) { return values.data() + static_cast<size_t>(y % rows) * stride; }
};

// What the horizontal kernel needs for up to laneRows rows at a time.
template <typename F>
struct LaneScratch {
    std::vector<F> lanes;
    std::vector<F> sums;

    void allocate(uint32_t laneRows, size_t srcW, size_t dstW)
    {
        lanes.assign(srcW * laneRows, F(0));
        sums.assign(dstW * laneRows, F(0));
    }
    static size_t bytes(uint32_t laneRows, size_t srcW, size_t dstW)
    {
        return (srcW + dstW) * laneRows * sizeof(F);
    }
};

// Columns per strip of the vertical pass: as many as keep `ringRows`
// converted rows within kRingBytes, a multiple of 32 when there is room.
template <typename F>
uint32_t stripColumns(uint32_t ringRows, uint32_t width)
{
    size_t columns = kRingBytes / (std::max(ringRows, 1u) * sizeof(F));
    if (columns >= 32)
        columns -= columns % 32;
    return static_cast<uint32_t>(std::min<size_t>(std::max<size_t>(columns, 1), width));
}

// ---- the passes one after the other ------------------------------------------------

// The horizontal pass over `height` rows.
template <typename T, typename F>
void horizontalPass(const T *src, size_t srcStride, uint32_t srcW, T *dst, size_t dstStride,
                    uint32_t dstW, uint32_t height, const AxisWindows<F> &wx)
{
    const Kernels<T> &kernels = rowKernels<T>();
    const uint32_t laneRows = kernels.laneRows;
    LaneScratch<F> scratch;
    scratch.allocate(laneRows, srcW, dstW);
    for (uint32_t y = 0; y < height; y += laneRows)
        kernels.rowsX(src + static_cast<size_t>(y) * srcStride, srcStride, srcW,
                      std::min(laneRows, height - y), dst + static_cast<size_t>(y) * dstStride,
                      dstStride, dstW, wx.table(), scratch.lanes.data(), scratch.sums.data());
}

// The vertical pass over `width` columns, strip by strip, for output rows
// first ... last - 1.
template <typename T, typename F>
void verticalPass(const T *src, size_t srcStride, T *dst, size_t dstStride, uint32_t width,
                  uint32_t first, uint32_t last, const AxisWindows<F> &wy)
{
    const Kernels<T> &kernels = rowKernels<T>();
    const uint32_t strip = stripColumns<F>(wy.longest, width);
    RowRing<F> ring;
    ring.allocate(wy.longest, strip);
    for (uint32_t x0 = 0; x0 < width; x0 += strip) {
        const uint32_t n = std::min(strip, width - x0);
        uint32_t converted = 0;   // rows below are converted or no longer needed
        for (uint32_t i = first; i < last; ++i) {
            converted = std::max(converted, wy.first[i]);
            for (; converted < wy.end(i); ++converted)
                kernels.convertRow(src + static_cast<size_t>(converted) * srcStride + x0,
                                   ring.row(converted), n);
            kernels.sumRows(ring.values.data(), ring.stride, ring.rows, wy.first[i] % ring.rows,
                            wy.length(i), wy.weightsOf(i), dst + static_cast<size_t>(i) * dstStride + x0,
                            n);
        }
    }
}

// ---- the passes interleaved, strip by strip ----------------------------------------

// Output column strips [begin, end) and the input columns each reads.
struct Strip {
    uint32_t begin;
    uint32_t end;
    uint32_t inputBegin;
    uint32_t inputEnd;
};

struct StripPlan {
    std::vector<Strip> strips;
    uint32_t widestInput = 0;
    uint32_t widestOutput = 0;
};

// Splits the dstW output columns into strips of at most `columns` outputs
// (vertical pass last) or of at most `inputColumns` inputs (vertical pass
// first), at least one output each.
template <typename F>
StripPlan planStrips(const AxisWindows<F> &wx, uint32_t dstW, size_t columns, size_t inputColumns)
{
    StripPlan plan;
    for (uint32_t a = 0; a < dstW;) {
        uint32_t b = a + 1;
        while (b < dstW && b - a < columns && wx.end(b) - wx.first[a] <= inputColumns)
            ++b;
        const Strip s{a, b, wx.first[a], wx.end(b - 1)};
        plan.widestInput = std::max(plan.widestInput, s.inputEnd - s.inputBegin);
        plan.widestOutput = std::max(plan.widestOutput, b - a);
        plan.strips.push_back(s);
        a = b;
    }
    return plan;
}

// Vertical pass first: for each strip, the intermediate rows (input
// columns of the strip) are made laneRows at a time and go straight
// through the horizontal kernel.
template <typename T, typename F>
void interleavedVerticalFirst(const T *src, size_t srcStride, T *dst, size_t dstStride,
                              uint32_t first, uint32_t last, const AxisWindows<F> &wx,
                              const AxisWindows<F> &wy, const StripPlan &plan)
{
    const Kernels<T> &kernels = rowKernels<T>();
    const uint32_t laneRows = kernels.laneRows;
    RowRing<F> ring;
    ring.allocate(wy.longest, plan.widestInput);
    std::vector<T> band(static_cast<size_t>(laneRows) * plan.widestInput);
    LaneScratch<F> scratch;
    scratch.allocate(laneRows, plan.widestInput, plan.widestOutput);
    std::vector<uint32_t> shifted;
    for (const Strip &s : plan.strips) {
        const uint32_t width = s.inputEnd - s.inputBegin;
        ring.setWidth(width);
        const AxisWindowTable<F> table = windowsFrom(wx, s.begin, s.end, s.inputBegin, shifted);
        uint32_t converted = 0;
        for (uint32_t y0 = first; y0 < last; y0 += laneRows) {
            const uint32_t rows = std::min(laneRows, last - y0);
            for (uint32_t r = 0; r < rows; ++r) {
                const uint32_t i = y0 + r;
                converted = std::max(converted, wy.first[i]);
                for (; converted < wy.end(i); ++converted)
                    kernels.convertRow(src + static_cast<size_t>(converted) * srcStride + s.inputBegin,
                                       ring.row(converted), width);
                kernels.sumRows(ring.values.data(), ring.stride, ring.rows, wy.first[i] % ring.rows,
                                wy.length(i), wy.weightsOf(i), band.data() + static_cast<size_t>(r) * width,
                                width);
            }
            kernels.rowsX(band.data(), width, width, rows,
                          dst + static_cast<size_t>(y0) * dstStride + s.begin, dstStride,
                          s.end - s.begin, table, scratch.lanes.data(), scratch.sums.data());
        }
    }
}

// Horizontal pass first: for each strip, source rows go through the
// horizontal kernel laneRows at a time as the vertical windows reach them,
// and their intermediate rows wait in the ring until the last window that
// needs them has been summed.
template <typename T, typename F>
void interleavedHorizontalFirst(const T *src, size_t srcStride, uint32_t srcH, T *dst,
                                size_t dstStride, uint32_t first, uint32_t last,
                                const AxisWindows<F> &wx, const AxisWindows<F> &wy,
                                const StripPlan &plan)
{
    const Kernels<T> &kernels = rowKernels<T>();
    const uint32_t laneRows = kernels.laneRows;
    RowRing<F> ring;
    // A batch of laneRows may run ahead of the window being summed.
    ring.allocate(wy.longest + laneRows, plan.widestOutput);
    std::vector<T> band(static_cast<size_t>(laneRows) * plan.widestOutput);
    LaneScratch<F> scratch;
    scratch.allocate(laneRows, plan.widestInput, plan.widestOutput);
    std::vector<uint32_t> shifted;
    for (const Strip &s : plan.strips) {
        const uint32_t width = s.end - s.begin;
        ring.setWidth(width);
        const AxisWindowTable<F> table = windowsFrom(wx, s.begin, s.end, s.inputBegin, shifted);
        uint32_t produced = 0;
        for (uint32_t i = first; i < last; ++i) {
            produced = std::max(produced, wy.first[i]);
            while (produced < wy.end(i)) {
                const uint32_t rows = std::min(laneRows, srcH - produced);
                kernels.rowsX(src + static_cast<size_t>(produced) * srcStride + s.inputBegin, srcStride,
                              s.inputEnd - s.inputBegin, rows, band.data(), width, width, table,
                              scratch.lanes.data(), scratch.sums.data());
                for (uint32_t r = 0; r < rows; ++r)
                    kernels.convertRow(band.data() + static_cast<size_t>(r) * width,
                                       ring.row(produced + r), width);
                produced += rows;
            }
            kernels.sumRows(ring.values.data(), ring.stride, ring.rows, wy.first[i] % ring.rows,
                            wy.length(i), wy.weightsOf(i), dst + static_cast<size_t>(i) * dstStride + s.begin,
                            width);
        }
    }
}

template <typename T, typename F>
size_t interleavedScratchBytes(const StripPlan &plan, uint32_t ringRows, uint32_t laneRows,
                               uint32_t ringWidth)
{
    return RowRing<F>::bytes(ringRows, ringWidth)
           + static_cast<size_t>(laneRows) * ringWidth * sizeof(T)
           + LaneScratch<F>::bytes(laneRows, plan.widestInput, plan.widestOutput);
}

// Calls pass(first, last) for bands of the `rows` output rows on the pool,
// or once for all of them when the work (samples read and written) is
// small. Each band makes its rows exactly as the whole loop would: every
// output row's windows and sums are its own, and a band that starts inside
// the source recomputes the intermediate rows it shares with the band
// above instead of reading them. False when a band could not get its
// scratch.
template <typename Pass>
bool inBands(uint64_t work, uint32_t rows, Pass pass)
{
    const uint32_t bands = kov::bandCount(work, rows);
    if (bands <= 1) {
        pass(0u, rows);
        return true;
    }
    return kov::runBands(bands, [&](uint32_t band) {
        pass(static_cast<uint32_t>(kov::bandBegin(band, bands, rows)),
             static_cast<uint32_t>(kov::bandEnd(band, bands, rows)));
    });
}

uint64_t area(uint32_t width, uint32_t height)
{
    return static_cast<uint64_t>(width) * height;
}

} // namespace

// ---- the public passes -----------------------------------------------------------

template <typename T>
bool filterPassX(const T *src, uint32_t srcW, uint32_t /*srcH*/, uint32_t srcStride,
                 T *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                 DInterpolationFilter<ResamplePrecision<T>> &filter, ResamplePrecision<T> blur)
try {
    using F = ResamplePrecision<T>;
    if (dstW == 0 || dstH == 0)
        return true;
    if (srcW > kMaxAxisLength || !strideFits(srcW, srcStride) || !strideFits(dstW, dstStride))
        return false;
    AxisWindows<F> wx;
    computeAxisWindows(wx, filter, srcW, dstW, blur);
    return inBands(area(srcW + dstW, dstH), dstH, [&](uint32_t first, uint32_t last) {
        horizontalPass(src + static_cast<size_t>(first) * srcStride, srcStride, srcW,
                       dst + static_cast<size_t>(first) * dstStride, dstStride, dstW, last - first, wx);
    });
} catch (const std::bad_alloc &) {
    return false;
}

template <typename T>
bool filterPassY(const T *src, uint32_t /*srcW*/, uint32_t srcH, uint32_t srcStride,
                 T *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                 DInterpolationFilter<ResamplePrecision<T>> &filter, ResamplePrecision<T> blur)
try {
    using F = ResamplePrecision<T>;
    if (dstW == 0 || dstH == 0)
        return true;
    // The pass reads dstW columns of the source.
    if (srcH > kMaxAxisLength || !strideFits(dstW, srcStride) || !strideFits(dstW, dstStride))
        return false;
    AxisWindows<F> wy;
    computeAxisWindows(wy, filter, srcH, dstH, blur);
    return inBands(area(dstW, srcH + dstH), dstH, [&](uint32_t first, uint32_t last) {
        verticalPass(src, srcStride, dst, dstStride, dstW, first, last, wy);
    });
} catch (const std::bad_alloc &) {
    return false;
}

template <typename T>
bool resamplePlaneFiltered(T *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                           const T *src, uint32_t srcW, uint32_t srcH, uint32_t srcStride,
                           DInterpolationFilter<ResamplePrecision<T>> &filter,
                           ResamplePrecision<T> blur)
try {
    using F = ResamplePrecision<T>;
    if (dstW == 0 || dstH == 0)
        return true;
    if (srcW > kMaxAxisLength || srcH > kMaxAxisLength || !strideFits(srcW, srcStride)
        || !strideFits(dstW, dstStride))
        return false;
    // The order decides the last bits of the result, so it follows the
    // products exactly as formed in 32 bits, wrap-around included.
    const uint32_t costXFirst = dstW * (srcH + dstH);
    const uint32_t costYFirst = dstH * (srcW + dstW);
    const bool horizontalFirst = costXFirst > costYFirst;
    AxisWindows<F> wx;
    AxisWindows<F> wy;
    if (horizontalFirst) {
        computeAxisWindows(wx, filter, srcW, dstW, blur);
        computeAxisWindows(wy, filter, srcH, dstH, blur);
    } else {
        computeAxisWindows(wy, filter, srcH, dstH, blur);
        computeAxisWindows(wx, filter, srcW, dstW, blur);
    }
    if (srcW == 0 || srcH == 0) {
        // Every window is empty and every sum 0.
        zeroRows(dst, dstW, dstH, dstStride);
        return true;
    }

    // The passes interleaved when their scratch is smaller than the
    // intermediate plane they replace; one after the other otherwise (a
    // strong reduction, whose windows are long but whose intermediate
    // plane is small).
    const uint32_t laneRows = rowKernels<T>().laneRows;
    const size_t tmpW = horizontalFirst ? dstW : srcW;
    const size_t tmpH = horizontalFirst ? srcH : dstH;
    // Both sides are below 2^31, so the count fits; the bytes may not, and
    // then saturate, which sends the plane down the interleaved path.
    const size_t tmpCount = tmpW * tmpH;
    const size_t intermediateBytes =
        tmpCount > SIZE_MAX / sizeof(T) ? SIZE_MAX : tmpCount * sizeof(T);
    const uint64_t work = area(srcW, srcH) + area(dstW, dstH);
    if (horizontalFirst) {
        const uint32_t ringRows = wy.longest + laneRows;
        const StripPlan plan = planStrips(wx, dstW, stripColumns<F>(ringRows, dstW), srcW);
        if (interleavedScratchBytes<T, F>(plan, ringRows, laneRows, plan.widestOutput) < intermediateBytes)
            return inBands(work, dstH, [&](uint32_t first, uint32_t last) {
                interleavedHorizontalFirst(src, srcStride, srcH, dst, dstStride, first, last, wx,
                                           wy, plan);
            });
    } else {
        const uint32_t ringRows = std::max(wy.longest, 1u);
        const StripPlan plan = planStrips(wx, dstW, dstW, stripColumns<F>(ringRows, srcW));
        if (interleavedScratchBytes<T, F>(plan, ringRows, laneRows, plan.widestInput) < intermediateBytes)
            return inBands(work, dstH, [&](uint32_t first, uint32_t last) {
                interleavedVerticalFirst(src, srcStride, dst, dstStride, first, last, wx, wy, plan);
            });
    }

    // Every intermediate sample is written by the first pass.
    std::unique_ptr<T[]> tmp(new (std::nothrow) T[tmpCount]);
    if (!tmp)
        return false;
    // The first pass is complete before the second reads it.
    T *mid = tmp.get();
    if (horizontalFirst)
        return inBands(area(srcW + dstW, srcH), srcH, [&](uint32_t first, uint32_t last) {
                   horizontalPass(src + static_cast<size_t>(first) * srcStride, srcStride, srcW,
                                  mid + static_cast<size_t>(first) * dstW, dstW, dstW, last - first, wx);
               })
               && inBands(area(dstW, srcH + dstH), dstH, [&](uint32_t first, uint32_t last) {
                      verticalPass(mid, dstW, dst, dstStride, dstW, first, last, wy);
                  });
    return inBands(area(srcW, srcH + dstH), dstH, [&](uint32_t first, uint32_t last) {
               verticalPass(src, srcStride, mid, srcW, srcW, first, last, wy);
           })
           && inBands(area(srcW + dstW, dstH), dstH, [&](uint32_t first, uint32_t last) {
                  horizontalPass(mid + static_cast<size_t>(first) * srcW, srcW, srcW,
                                 dst + static_cast<size_t>(first) * dstStride, dstStride, dstW,
                                 last - first, wx);
              });
} catch (const std::bad_alloc &) {
    return false;
}

namespace {

// resamplePlaneFiltered with a fresh filter of T's precision.
template <template <typename> class Filter, typename T>
bool resampleWithFilter(T *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride, const T *src,
                        uint32_t srcW, uint32_t srcH, uint32_t srcStride, float blur)
try {
    using F = ResamplePrecision<T>;
    Filter<F> filter;
    return resamplePlaneFiltered(dst, dstW, dstH, dstStride, src, srcW, srcH, srcStride, filter,
                                 static_cast<F>(blur));
} catch (const std::bad_alloc &) {
    return false;
}

} // namespace

template <typename T>
bool resamplePlaneTriangle(T *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                           const T *src, uint32_t srcW, uint32_t srcH, uint32_t srcStride)
{
    return resampleWithFilter<DTriangleFilter>(dst, dstW, dstH, dstStride, src, srcW, srcH,
                                               srcStride, kBilinearBlur);
}

template <typename T>
bool resamplePlaneCubic(T *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                        const T *src, uint32_t srcW, uint32_t srcH, uint32_t srcStride)
{
    return resampleWithFilter<DCubicFilter>(dst, dstW, dstH, dstStride, src, srcW, srcH,
                                            srcStride, kBicubicBlur);
}

#define KOV_INSTANTIATE_FILTERED(T)                                                              \
    template bool resamplePlaneTriangle<T>(T *, uint32_t, uint32_t, uint32_t, const T *,         \
                                           uint32_t, uint32_t, uint32_t);                        \
    template bool resamplePlaneCubic<T>(T *, uint32_t, uint32_t, uint32_t, const T *, uint32_t,  \
                                        uint32_t, uint32_t);                                     \
    template bool resamplePlaneFiltered<T>(T *, uint32_t, uint32_t, uint32_t, const T *,         \
                                           uint32_t, uint32_t, uint32_t,                         \
                                           DInterpolationFilter<ResamplePrecision<T>> &,         \
                                           ResamplePrecision<T>);                                \
    template bool filterPassX<T>(const T *, uint32_t, uint32_t, uint32_t, T *, uint32_t,         \
                                 uint32_t, uint32_t, DInterpolationFilter<ResamplePrecision<T>> &, \
                                 ResamplePrecision<T>);                                          \
    template bool filterPassY<T>(const T *, uint32_t, uint32_t, uint32_t, T *, uint32_t,         \
                                 uint32_t, uint32_t, DInterpolationFilter<ResamplePrecision<T>> &, \
                                 ResamplePrecision<T>);

KOV_INSTANTIATE_FILTERED(uint8_t)
KOV_INSTANTIATE_FILTERED(uint16_t)
KOV_INSTANTIATE_FILTERED(uint32_t)
KOV_INSTANTIATE_FILTERED(int8_t)
KOV_INSTANTIATE_FILTERED(int16_t)
KOV_INSTANTIATE_FILTERED(int32_t)
KOV_INSTANTIATE_FILTERED(float)
KOV_INSTANTIATE_FILTERED(double)

#undef KOV_INSTANTIATE_FILTERED
