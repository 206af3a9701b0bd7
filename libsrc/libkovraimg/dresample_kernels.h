// Row kernels of the filtered plane resampling, written with the compiler's
// vector types (KOV_RESAMPLE_VECTOR_BYTES wide) and short fixed-count loops
// that it turns into vector code. This file is included by two translation
// units, each defining KOV_RESAMPLE_NAMESPACE and the vector width first:
// one for the baseline instruction set (16 bytes) and one compiled for AVX2
// (32 bytes). It deliberately calls no standard-library function, so no
// inline function compiled for AVX2 can leak into baseline code through
// the linker.
//
// Vector arithmetic here is lane-wise IEEE arithmetic without contraction:
// every lane computes exactly what the scalar definition computes, the
// terms of each sum added from 0 in window order.

#if !defined(KOV_RESAMPLE_NAMESPACE) || !defined(KOV_RESAMPLE_VECTOR_BYTES)
#error "define KOV_RESAMPLE_NAMESPACE and KOV_RESAMPLE_VECTOR_BYTES first"
#endif

#include "dresample_p.h"

#include <cfloat>
#include <cstddef>
#include <cstdint>

namespace KOV_RESAMPLE_NAMESPACE {
namespace {

// Lane counts: rows the horizontal kernel interleaves (one vector register
// of F) and columns the vertical kernel sums at once (128 bytes of sums,
// which stay in registers).
constexpr uint32_t kVectorBytes = KOV_RESAMPLE_VECTOR_BYTES;

template <typename F>
struct Lanes {
    static constexpr uint32_t rows = kVectorBytes / sizeof(F);
    static constexpr uint32_t columns = 128 / sizeof(F);
};

template <typename T>
struct IntegerLimits;
template <> struct IntegerLimits<uint8_t> { static constexpr double lo = 0, hi = 255; };
template <> struct IntegerLimits<int8_t> { static constexpr double lo = -128, hi = 127; };
template <> struct IntegerLimits<uint16_t> { static constexpr double lo = 0, hi = 65535; };
template <> struct IntegerLimits<int16_t> { static constexpr double lo = -32768, hi = 32767; };
template <> struct IntegerLimits<uint32_t> { static constexpr double lo = 0, hi = 4294967295.0; };
template <> struct IntegerLimits<int32_t> { static constexpr double lo = -2147483648.0, hi = 2147483647.0; };

// Register-wide vectors of F and of same-width integers; their arithmetic
// is lane-wise.
template <typename F>
struct Vec;
template <>
struct Vec<float> {
    typedef float Type __attribute__((vector_size(kVectorBytes)));
    typedef int32_t Int __attribute__((vector_size(kVectorBytes)));
};
template <>
struct Vec<double> {
    typedef double Type __attribute__((vector_size(kVectorBytes)));
    typedef int64_t Int __attribute__((vector_size(kVectorBytes)));
};

// Sums become integer samples as floor(sum + 0.5) clamped to the type.
// Clamping before the floor gives the same value (the limits are integers
// and floor is monotonic) and keeps the conversion in range; the floor is
// truncation, corrected for negative fractions. The narrowing to T is a
// loop of its own, which vectorises where a fused loop would not.
constexpr uint32_t kStoreChunk = 256;

template <typename T, typename F, typename I>
inline void storeIntegerRun(const F *sums, T *out, uint32_t count)
{
    typedef typename Vec<F>::Type V;
    typedef typename Vec<F>::Int VI;
    constexpr uint32_t L = sizeof(V) / sizeof(F);
    static_assert(sizeof(I) == sizeof(F), "floors are as wide as the sums");
    const F lo = static_cast<F>(IntegerLimits<T>::lo);
    const F hi = static_cast<F>(IntegerLimits<T>::hi);
    const V vlo = V{} + lo;
    const V vhi = V{} + hi;
    const V half = V{} + F(0.5);
    I floors[kStoreChunk];
    for (uint32_t base = 0; base < count; base += kStoreChunk) {
        const uint32_t n = count - base < kStoreChunk ? count - base : kStoreChunk;
        const F *in = sums + base;
        uint32_t i = 0;
        for (; i + L <= n; i += L) {
            V v;
            __builtin_memcpy(&v, in + i, sizeof v);
            v = v + half;
            v = v >= vlo ? v : vlo;   // a NaN, which integer sums never are, gives lo
            v = v <= vhi ? v : vhi;
            VI t = __builtin_convertvector(v, VI);
            t = t + (VI)(__builtin_convertvector(t, V) > v);   // true lanes are -1
            __builtin_memcpy(floors + i, &t, sizeof t);
        }
        for (; i < n; ++i) {
            F v = in[i] + F(0.5);
            v = v >= lo ? v : lo;
            v = v <= hi ? v : hi;
            const I t = static_cast<I>(v);
            floors[i] = t - (static_cast<F>(t) > v ? 1 : 0);
        }
        T *o = out + base;
        for (i = 0; i < n; ++i)
            o[i] = static_cast<T>(floors[i]);
    }
}

inline void storeRun(const float *sums, uint8_t *out, uint32_t count) { storeIntegerRun<uint8_t, float, int32_t>(sums, out, count); }
inline void storeRun(const float *sums, int8_t *out, uint32_t count) { storeIntegerRun<int8_t, float, int32_t>(sums, out, count); }
inline void storeRun(const float *sums, uint16_t *out, uint32_t count) { storeIntegerRun<uint16_t, float, int32_t>(sums, out, count); }
inline void storeRun(const float *sums, int16_t *out, uint32_t count) { storeIntegerRun<int16_t, float, int32_t>(sums, out, count); }
inline void storeRun(const double *sums, uint32_t *out, uint32_t count) { storeIntegerRun<uint32_t, double, int64_t>(sums, out, count); }
inline void storeRun(const double *sums, int32_t *out, uint32_t count) { storeIntegerRun<int32_t, double, int64_t>(sums, out, count); }

// Floating-point sums are clamped to the finite range; NaN passes through.
inline void storeRun(const double *sums, float *out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        const double v = sums[i];
        out[i] = v > double(FLT_MAX) ? FLT_MAX : v < -double(FLT_MAX) ? -FLT_MAX : static_cast<float>(v);
    }
}

inline void storeRun(const double *sums, double *out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        const double v = sums[i];
        out[i] = v > DBL_MAX ? DBL_MAX : v < -DBL_MAX ? -DBL_MAX : v;
    }
}

// Transposes the R x R block whose row r starts at in + r * inStride: row c
// of the result goes to out + c * outStride. Pure data movement.
template <typename F>
inline void transposeBlock(const F *in, size_t inStride, F *out, size_t outStride)
{
    typedef typename Vec<F>::Type V;
    constexpr uint32_t R = Lanes<F>::rows;
    V v[R];
    for (uint32_t r = 0; r < R; ++r)
        __builtin_memcpy(&v[r], in + r * inStride, sizeof(V));
    V t[R];
    if constexpr (R == 8) {
        V a[8];
        V b[8];
        for (uint32_t p = 0; p < 8; p += 2) {
            a[p] = __builtin_shufflevector(v[p], v[p + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            a[p + 1] = __builtin_shufflevector(v[p], v[p + 1], 2, 10, 3, 11, 6, 14, 7, 15);
        }
        for (uint32_t p = 0; p < 8; p += 4) {
            b[p] = __builtin_shufflevector(a[p], a[p + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            b[p + 1] = __builtin_shufflevector(a[p], a[p + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            b[p + 2] = __builtin_shufflevector(a[p + 1], a[p + 3], 0, 1, 8, 9, 4, 5, 12, 13);
            b[p + 3] = __builtin_shufflevector(a[p + 1], a[p + 3], 2, 3, 10, 11, 6, 7, 14, 15);
        }
        for (uint32_t c = 0; c < 4; ++c) {
            t[c] = __builtin_shufflevector(b[c], b[c + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            t[c + 4] = __builtin_shufflevector(b[c], b[c + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    } else if constexpr (R == 4) {
        const V a0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
        const V a1 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
        const V a2 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
        const V a3 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
        t[0] = __builtin_shufflevector(a0, a2, 0, 1, 4, 5);
        t[1] = __builtin_shufflevector(a0, a2, 2, 3, 6, 7);
        t[2] = __builtin_shufflevector(a1, a3, 0, 1, 4, 5);
        t[3] = __builtin_shufflevector(a1, a3, 2, 3, 6, 7);
    } else {
        static_assert(R == 2, "two, four or eight lanes");
        t[0] = __builtin_shufflevector(v[0], v[1], 0, 2);
        t[1] = __builtin_shufflevector(v[0], v[1], 1, 3);
    }
    for (uint32_t c = 0; c < R; ++c)
        __builtin_memcpy(out + c * outStride, &t[c], sizeof(V));
}

// The R interleaved sums of one window of k taps, added from 0 in window
// order.
template <typename F>
inline void interleavedTaps(const F *p, const F *w, uint32_t k, F *out)
{
    typedef typename Vec<F>::Type V;
    constexpr uint32_t R = Lanes<F>::rows;
    static_assert(sizeof(V) == R * sizeof(F), "one vector holds the interleaved rows");
    V acc = {};
    for (uint32_t j = 0; j < k; ++j) {
        V samples;
        __builtin_memcpy(&samples, p + j * R, sizeof samples);
        acc = acc + samples * w[j];
    }
    __builtin_memcpy(out, &acc, sizeof acc);
}

// The horizontal pass over up to R rows at once: the rows are converted to
// F and interleaved (sample x of row r at lanes[x * R + r]), so that each
// tap of a window is one R-wide multiply-add for all rows together; the
// interleaved sums are turned back into rows before they are stored. Both
// turns go through kChunk columns at a time, transposed in R x R blocks.
template <typename T, typename F>
void rowsX(const T *src, size_t srcStride, uint32_t srcW, uint32_t rows, T *dst, size_t dstStride,
           uint32_t dstW, AxisWindowTable<F> windows, F *lanes, F *sums)
{
    constexpr uint32_t R = Lanes<F>::rows;
    constexpr uint32_t kChunk = 64;
    static_assert(kChunk % R == 0, "whole blocks per chunk");
    F block[R * kChunk];

    for (uint32_t x0 = 0; x0 < srcW; x0 += kChunk) {
        const uint32_t n = srcW - x0 < kChunk ? srcW - x0 : kChunk;
        for (uint32_t r = 0; r < R; ++r) {
            F *b = block + r * kChunk;
            if (r < rows) {
                const T *in = src + r * srcStride + x0;
                for (uint32_t x = 0; x < n; ++x)
                    b[x] = static_cast<F>(in[x]);
            } else {
                // Lanes past the last row are summed but never stored.
                for (uint32_t x = 0; x < n; ++x)
                    b[x] = F(0);
            }
        }
        uint32_t x = 0;
        for (; x + R <= n; x += R)
            transposeBlock(block + x, kChunk, lanes + size_t(x0 + x) * R, R);
        for (; x < n; ++x)
            for (uint32_t r = 0; r < R; ++r)
                lanes[size_t(x0 + x) * R + r] = block[r * kChunk + x];
    }

    for (uint32_t i = 0; i < dstW; ++i) {
        const F *p = lanes + size_t(windows.first[i]) * R;
        const F *w = windows.weights + windows.offset[i];
        F *out = sums + size_t(i) * R;
        interleavedTaps(p, w, static_cast<uint32_t>(windows.offset[i + 1] - windows.offset[i]), out);
    }

    for (uint32_t i0 = 0; i0 < dstW; i0 += kChunk) {
        const uint32_t n = dstW - i0 < kChunk ? dstW - i0 : kChunk;
        uint32_t i = 0;
        for (; i + R <= n; i += R)
            transposeBlock(sums + size_t(i0 + i) * R, R, block + i, kChunk);
        for (; i < n; ++i)
            for (uint32_t r = 0; r < R; ++r)
                block[r * kChunk + i] = sums[size_t(i0 + i) * R + r];
        for (uint32_t r = 0; r < rows; ++r)
            storeRun(block + r * kChunk, dst + r * dstStride + i0, n);
    }
}

// C columns of one output row of the vertical pass, summed in registers
// over all k taps before they are stored. The taps' rows lie in the ring,
// starting at ring row `slot` and wrapping at ringRows.
template <typename T, typename F, uint32_t C>
inline void columnBlockY(const F *ring, size_t ringStride, uint32_t ringRows, uint32_t slot,
                         uint32_t k, const F *w, T *out)
{
    typedef typename Vec<F>::Type V;
    constexpr uint32_t L = sizeof(V) / sizeof(F);
    constexpr uint32_t N = C / L;
    static_assert(N * L == C, "whole vectors");
    V acc[N] = {};
    const F *row = ring + slot * ringStride;
    for (uint32_t j = 0; j < k; ++j) {
        const F weight = w[j];
        for (uint32_t v = 0; v < N; ++v) {
            V samples;
            __builtin_memcpy(&samples, row + v * L, sizeof samples);
            acc[v] = acc[v] + samples * weight;
        }
        if (++slot == ringRows) {
            slot = 0;
            row = ring;
        } else {
            row += ringStride;
        }
    }
    F sums[C];
    __builtin_memcpy(sums, acc, sizeof sums);
    storeRun(sums, out, C);
}

// The same for one column at a time, at the right edge.
template <typename T, typename F>
inline void columnY(const F *ring, size_t ringStride, uint32_t ringRows, uint32_t slot, uint32_t k,
                    const F *w, T *out)
{
    F acc = F(0);
    const F *row = ring + slot * ringStride;
    for (uint32_t j = 0; j < k; ++j) {
        acc = acc + *row * w[j];
        if (++slot == ringRows) {
            slot = 0;
            row = ring;
        } else {
            row += ringStride;
        }
    }
    storeRun(&acc, out, 1);
}

// One output row of the vertical pass, n samples wide, from the k rows of
// its window held in the ring from row `slot` on.
template <typename T, typename F>
void sumRows(const F *ring, size_t ringStride, uint32_t ringRows, uint32_t slot, uint32_t k,
             const F *w, T *out, uint32_t n)
{
    constexpr uint32_t C = Lanes<F>::columns;
    constexpr uint32_t L = Lanes<F>::rows;
    uint32_t x = 0;
    for (; x + C <= n; x += C)
        columnBlockY<T, F, C>(ring + x, ringStride, ringRows, slot, k, w, out + x);
    for (; x + L <= n; x += L)
        columnBlockY<T, F, L>(ring + x, ringStride, ringRows, slot, k, w, out + x);
    for (; x < n; ++x)
        columnY<T, F>(ring + x, ringStride, ringRows, slot, k, w, out + x);
}

// A row converted to the filter precision, once, for all windows that
// read it.
template <typename T, typename F>
void convertRow(const T *in, F *out, uint32_t n)
{
    for (uint32_t x = 0; x < n; ++x)
        out[x] = static_cast<F>(in[x]);
}

} // namespace

template <typename T, typename F>
ResampleRowKernels<T, F> rowKernels()
{
    return ResampleRowKernels<T, F>{Lanes<F>::rows, &rowsX<T, F>, &convertRow<T, F>, &sumRows<T, F>};
}

template ResampleRowKernels<uint8_t, float> rowKernels<uint8_t, float>();
template ResampleRowKernels<uint16_t, float> rowKernels<uint16_t, float>();
template ResampleRowKernels<int8_t, float> rowKernels<int8_t, float>();
template ResampleRowKernels<int16_t, float> rowKernels<int16_t, float>();
template ResampleRowKernels<uint32_t, double> rowKernels<uint32_t, double>();
template ResampleRowKernels<int32_t, double> rowKernels<int32_t, double>();
template ResampleRowKernels<float, double> rowKernels<float, double>();
template ResampleRowKernels<double, double> rowKernels<double, double>();

} // namespace KOV_RESAMPLE_NAMESPACE
