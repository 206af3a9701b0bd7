#pragma once
// Resampling of one channel plane to a new width and height: nearest
// sampling, and the separable filtered resampling (a horizontal and a
// vertical pass) behind bilinear and bicubic image resizing. Planes are
// row-major arrays of T addressed by a stride counted in samples; source
// and destination are separate memory.
//
// The operations are instantiated (dresample.cpp, dresample_filtered.cpp)
// for the library's eight sample types: uint8_t, uint16_t, uint32_t,
// int8_t, int16_t, int32_t, float and double. None of them throws: they
// return false when an allocation failed, an axis is longer than 2^31 - 1
// samples or a stride is shorter than the row it steps over, leaving dst
// partly written, and true otherwise.

#include "dinterpolation.h"

#include <cstdint>
#include <type_traits>

// The method argument of image resampling (dimage.h declares the same
// alias for DImage::resample): an integer, with these values.
using ResampleMethod = int;
constexpr ResampleMethod ResampleNearest = 0;
constexpr ResampleMethod ResampleBilinear = 1;   // triangle filter
constexpr ResampleMethod ResampleBicubic = 2;    // cubic B-spline filter

// The filter precision of a sample type: float for 8- and 16-bit samples,
// double for 32-bit integers and both floating-point types.
template <typename T>
using ResamplePrecision = typename std::conditional<(sizeof(T) <= 2), float, double>::type;

// The blur factors are single-precision constants; the double-precision
// types receive them widened (0.8500000238418579, 0.949999988079071).
constexpr float kBilinearBlur = 0.85f;
constexpr float kBicubicBlur = 0.95f;

// Fits a requested size to a srcW x srcH source. With keepAspect and both
// sides given, the side with the larger reduction (or smaller enlargement)
// is kept and the other cleared; a side that is 0 is then derived from the
// other and the source's aspect ratio, rounded half up in single precision.
// A derived side beyond 32 bits becomes 4294967295 (no plane can be that
// large, so allocating it fails); one that cannot be computed becomes 0.
// The caller handles the source's own size and (0, 0) before.
void resampleTargetSize(uint32_t srcW, uint32_t srcH, uint32_t &width, uint32_t &height,
                        bool keepAspect);

// Writes the dstW x dstH plane dst from the srcW x srcH plane src with the
// method (0 nearest, 1 bilinear, 2 bicubic). Another method writes zeros.
template <typename T>
bool resamplePlane(T *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                   const T *src, uint32_t srcW, uint32_t srcH, uint32_t srcStride,
                   ResampleMethod method);

// Sample (x, y) of dst copies sample (ceil(x * srcW / dstW), ceil(y * srcH /
// dstH)) of src, clamped to the plane; ratios are float for 1- and 2-byte
// samples and double for 4- and 8-byte ones. Samples are copied bit for bit,
// so instantiations per sample size suffice. An empty source gives zeros.
template <typename T>
bool resamplePlaneNearest(T *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                          const T *src, uint32_t srcW, uint32_t srcH, uint32_t srcStride);

// resamplePlaneFiltered with a fresh triangle filter and kBilinearBlur, or a
// fresh cubic B-spline filter and kBicubicBlur.
template <typename T>
bool resamplePlaneTriangle(T *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                           const T *src, uint32_t srcW, uint32_t srcH, uint32_t srcStride);
template <typename T>
bool resamplePlaneCubic(T *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                        const T *src, uint32_t srcW, uint32_t srcH, uint32_t srcStride);

// The two passes, the cheaper order first (horizontal first when
// dstW * (srcH + dstH) > dstH * (srcW + dstW) in wrapping 32-bit arithmetic),
// the first pass's sums stored as samples of T before the second reads
// them. Each output is the sum, from 0 and in window order, of its
// window's samples times their weights in the filter precision; integer
// samples are stored as floor(sum + 0.5) clamped to the type, float sums
// clamped to the finite range with NaN passing through. A source of width
// or height 0 gives zeros; a destination of width or height 0 writes
// nothing. Both passes use the filter's table as scratch.
template <typename T>
bool resamplePlaneFiltered(T *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                           const T *src, uint32_t srcW, uint32_t srcH, uint32_t srcStride,
                           DInterpolationFilter<ResamplePrecision<T>> &filter,
                           ResamplePrecision<T> blur);

// The horizontal pass: each of the dstH rows of src (srcW samples) becomes a
// row of dstW samples of dst. srcH is not read.
template <typename T>
bool filterPassX(const T *src, uint32_t srcW, uint32_t srcH, uint32_t srcStride,
                 T *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                 DInterpolationFilter<ResamplePrecision<T>> &filter, ResamplePrecision<T> blur);

// The vertical pass: each of the dstW columns of src (srcH samples) becomes
// a column of dstH samples of dst. srcW is not read.
template <typename T>
bool filterPassY(const T *src, uint32_t srcW, uint32_t srcH, uint32_t srcStride,
                 T *dst, uint32_t dstW, uint32_t dstH, uint32_t dstStride,
                 DInterpolationFilter<ResamplePrecision<T>> &filter, ResamplePrecision<T> blur);
