// The row kernels of the filtered plane resampling compiled once more for
// AVX2, which doubles the lanes of every multiply-add. Only the instruction
// set changes: the same lane-wise operations in the same order (no fused
// multiply-add, which would round differently), so both builds store the
// same bytes. The drivers use these only when the processor has AVX2.

#include "dresample_p.h"

#include <cfloat>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)

#pragma GCC push_options
#pragma GCC target("avx2")
#define KOV_RESAMPLE_NAMESPACE kov_resample_avx2
#define KOV_RESAMPLE_VECTOR_BYTES 32
#include "dresample_kernels.h"
#pragma GCC pop_options

bool kov_resample_avx2::available()
{
    return __builtin_cpu_supports("avx2");
}

#else

namespace kov_resample_avx2 {

bool available()
{
    return false;
}

template <typename T, typename F>
ResampleRowKernels<T, F> rowKernels()
{
    return kov_resample_baseline::rowKernels<T, F>();
}

template ResampleRowKernels<uint8_t, float> rowKernels<uint8_t, float>();
template ResampleRowKernels<uint16_t, float> rowKernels<uint16_t, float>();
template ResampleRowKernels<int8_t, float> rowKernels<int8_t, float>();
template ResampleRowKernels<int16_t, float> rowKernels<int16_t, float>();
template ResampleRowKernels<uint32_t, double> rowKernels<uint32_t, double>();
template ResampleRowKernels<int32_t, double> rowKernels<int32_t, double>();
template ResampleRowKernels<float, double> rowKernels<float, double>();
template ResampleRowKernels<double, double> rowKernels<double, double>();

} // namespace kov_resample_avx2

#endif
