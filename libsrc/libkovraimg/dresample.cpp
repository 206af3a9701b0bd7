// Plane resampling: the fitted target size, nearest sampling and the
// dispatch by method. The filtered passes are in dresample_filtered.cpp.

#include "dresample.h"
#include "dresample_p.h"
#include "kovparallel.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

// ---- nearest sampling --------------------------------------------------------

// ceil(i * ratio) clamped to 0 ... n - 1 (n > 0), in the ratio's precision.
template <typename R>
inline uint32_t nearestIndex(uint32_t i, R ratio, uint32_t n)
{
    // Halving the step shows why the clamp is needed: for 2 samples stretched to 4 the ratio is
    // 0.5, so i = 0, 1, 2, 3 gives 0, 1, 1, 2, and the last is pulled back to 1.
    const R p = std::ceil(static_cast<R>(i) * ratio);
    if (!(p > R(0)))
        return 0;
    // Tested before the conversion to an integer, because converting a floating-point value beyond
    // the integer's range is undefined.
    if (p > static_cast<R>(n - 1))
        return n - 1;
    // The comparison above rounds n - 1 to R; the integer bound is exact.
    return static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(p), n - 1));
}

// One kernel per sample size: samples are moved as unsigned words, so every
// bit (a float's NaN payload included) is kept.
template <typename U>
bool nearestBySize(U *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride, const U *src,
                   uint32_t srcW, uint32_t srcH, uint32_t srcStride)
{
    using R = typename std::conditional<(sizeof(U) <= 2), float, double>::type;
    // This test comes first, so an empty destination succeeds untouched even when the source is
    // empty too, and the ratios below never divide by zero.
    if (dstW == 0 || dstH == 0)
        return true;
    // With no source sample to copy, n - 1 in nearestIndex would wrap around, so the empty source
    // is settled before any index is computed.
    if (srcW == 0 || srcH == 0) {
        zeroRows(dst, dstW, dstH, dstStride);
        return true;
    }
    const R rx = static_cast<R>(srcW) / static_cast<R>(dstW);
    const R ry = static_cast<R>(srcH) / static_cast<R>(dstH);
    // The column picks are the same for every row, so they are computed once and then only read by
    // the bands. Going from 5 columns to 3 the ratio is about 1.67 and the picks are 0, 2 and 4.
    std::vector<uint32_t> columns(dstW);
    for (uint32_t x = 0; x < dstW; ++x)
        columns[x] = nearestIndex(x, rx, srcW);
    // Rows in bands on the pool: each output row is one source row's picks.
    const uint32_t bands = kov::bandCount(static_cast<uint64_t>(dstW) * dstH * sizeof(U), dstH);
    return kov::runBands(bands, [&](uint32_t band) {
        const auto last = static_cast<uint32_t>(kov::bandEnd(band, bands, dstH));
        for (auto y = static_cast<uint32_t>(kov::bandBegin(band, bands, dstH)); y < last; ++y) {
            // Widened before multiplying: row 70000 at stride 70000 is sample 4900000000, which
            // would wrap in 32 bits.
            const U *srow = src + static_cast<size_t>(nearestIndex(y, ry, srcH)) * srcStride;
            U *drow = dst + static_cast<size_t>(y) * dstStride;
            for (uint32_t x = 0; x < dstW; ++x)
                drow[x] = srow[columns[x]];
        }
    });
}

// Left undefined for other sizes, so a sample type that is not 1, 2, 4 or 8 bytes wide fails to
// compile.
template <size_t Size>
struct SizedWord;
template <> struct SizedWord<1> { using type = uint8_t; };
template <> struct SizedWord<2> { using type = uint16_t; };
template <> struct SizedWord<4> { using type = uint32_t; };
template <> struct SizedWord<8> { using type = uint64_t; };

} // namespace

// ---- target size ---------------------------------------------------------------

namespace {

// floorf(v + 0.5f) as a count; NaN gives 0 and anything beyond 32 bits
// the largest count, which no allocation accepts.
uint32_t roundedSide(float v)
{
    const float r = std::floor(v + 0.5f);
    // Written as a negated comparison so that NaN, from a 0 / 0 ratio, takes this branch as well
    // as negative values.
    if (!(r >= 0.0f))
        return 0;
    if (r >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(r);
}

} // namespace

void resampleTargetSize(uint32_t srcW, uint32_t srcH, uint32_t &width, uint32_t &height,
                        bool keepAspect)
{
    const float fw = static_cast<float>(srcW);
    const float fh = static_cast<float>(srcH);
    // A 4000 x 3000 source fitted to 800 x 800 has ratios 5 and 3.75, so the width is kept and the
    // height becomes 3000 / 5 = 600. Equal ratios also keep the width.
    if (keepAspect && width != 0 && height != 0) {
        if (fw / static_cast<float>(width) >= fh / static_cast<float>(height))
            height = 0;
        else
            width = 0;
    }
    // Neither branch runs when both sides are set or both are 0, which leaves the request as it
    // was. A very thin source can still give 0: 1000 x 1 at width 100 derives a height of 0.1,
    // rounded to 0.
    if (width == 0 && height != 0)
        width = roundedSide(fw / (fh / static_cast<float>(height)));
    else if (height == 0 && width != 0)
        height = roundedSide(fh / (fw / static_cast<float>(width)));
}

// ---- nearest -----------------------------------------------------------------

template <typename T>
bool resamplePlaneNearest(T *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                          const T *src, uint32_t srcW, uint32_t srcH, uint32_t srcStride)
try {
    // Both strides are checked before any row is addressed, so a refusal here leaves dst
    // untouched.
    if (!strideFits(dstW, dstStride) || !strideFits(srcW, srcStride))
        return false;
    using U = typename SizedWord<sizeof(T)>::type;
    return nearestBySize(reinterpret_cast<U *>(dst), dstW, dstH, dstStride,
                         reinterpret_cast<const U *>(src), srcW, srcH, srcStride);
} catch (const std::bad_alloc &) {
    return false;
}

template <typename T>
bool resamplePlane(T *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                   const T *src, uint32_t srcW, uint32_t srcH, uint32_t srcStride,
                   ResampleMethod method)
{
    switch (method) {
    case ResampleNearest:
        return resamplePlaneNearest(dst, dstW, dstH, dstStride, src, srcW, srcH, srcStride);
    case ResampleBilinear:
        return resamplePlaneTriangle(dst, dstW, dstH, dstStride, src, srcW, srcH, srcStride);
    case ResampleBicubic:
        return resamplePlaneCubic(dst, dstW, dstH, dstStride, src, srcW, srcH, srcStride);
    default:
        // An unknown method counts as success once dst is zeroed. Only the destination stride
        // matters, since src is not read.
        if (!strideFits(dstW, dstStride))
            return false;
        zeroRows(dst, dstW, dstH, dstStride);
        return true;
    }
}

// The template bodies are visible only in this source file, so other files can link only to the
// types listed below; a new sample type needs its own line here.
#define KOV_INSTANTIATE_RESAMPLE(T)                                                              \
    template bool resamplePlane<T>(T *, uint32_t, uint32_t, uint32_t, const T *, uint32_t,       \
                                   uint32_t, uint32_t, ResampleMethod);                          \
    template bool resamplePlaneNearest<T>(T *, uint32_t, uint32_t, uint32_t, const T *,          \
                                          uint32_t, uint32_t, uint32_t);

KOV_INSTANTIATE_RESAMPLE(uint8_t)
KOV_INSTANTIATE_RESAMPLE(uint16_t)
KOV_INSTANTIATE_RESAMPLE(uint32_t)
KOV_INSTANTIATE_RESAMPLE(int8_t)
KOV_INSTANTIATE_RESAMPLE(int16_t)
KOV_INSTANTIATE_RESAMPLE(int32_t)
KOV_INSTANTIATE_RESAMPLE(float)
KOV_INSTANTIATE_RESAMPLE(double)

#undef KOV_INSTANTIATE_RESAMPLE
