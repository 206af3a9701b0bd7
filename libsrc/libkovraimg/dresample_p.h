#pragma once
// Internals of the filtered plane resampling shared by the pass drivers
// (dresample_filtered.cpp) and the row kernels, which are compiled once for
// the baseline instruction set (dresample_kernels.cpp) and once more for
// AVX2 (dresample_avx2.cpp), chosen when the program first resamples.

#include <cstddef>
#include <cstdint>
#include <cstring>

// Every window of one axis, computed once: window i covers the input
// samples first[i] ... first[i] + k - 1 with the weights
// weights[offset[i] ... offset[i + 1]), k = offset[i + 1] - offset[i].
template <typename F>
struct AxisWindowTable {
    const uint32_t *first;
    const size_t *offset;
    const F *weights;
};

// Row kernels of one sample type T with filter precision F. Both add the
// terms of each output's sum from 0 in window order, exactly as the column
// by column definition does, and store as the sample type requires.
template <typename T, typename F>
struct ResampleRowKernels {
    // Rows interleaved by the horizontal kernel: the most `rows` can be.
    uint32_t laneRows;

    // The horizontal pass over `rows` (1 ... laneRows) consecutive rows:
    // dstW outputs per row from the srcW samples at src. Scratch: lanes
    // holds srcW x laneRows and sums dstW x laneRows values.
    void (*rowsX)(const T *src, size_t srcStride, uint32_t srcW, uint32_t rows, T *dst,
                  size_t dstStride, uint32_t dstW, AxisWindowTable<F> windows, F *lanes, F *sums);

    // The vertical pass works on rows converted to F once (convertRow) and
    // kept in a ring of ringRows rows, ringStride apart; sumRows writes one
    // output row of n samples from the k rows of its window, which start at
    // ring row `slot` and wrap at ringRows.
    void (*convertRow)(const T *in, F *out, uint32_t n);
    void (*sumRows)(const F *ring, size_t ringStride, uint32_t ringRows, uint32_t slot, uint32_t k,
                    const F *weights, T *out, uint32_t n);
};

namespace kov_resample_baseline {
template <typename T, typename F>
ResampleRowKernels<T, F> rowKernels();
}

namespace kov_resample_avx2 {
// False when this build has no AVX2 kernels (not x86-64, or not GCC).
bool available();
template <typename T, typename F>
ResampleRowKernels<T, F> rowKernels();
}

// Rows of `width` samples that lie `stride` samples apart: a shorter stride
// would make every row overrun the next and the last one the plane. The
// plane operations refuse such a caller.
inline bool strideFits(uint32_t width, uint32_t stride)
{
    return stride >= width;
}

// Zeros for every sample of a plane: the result when there is nothing to
// resample from.
template <typename T>
void zeroRows(T *dst, uint32_t width, uint32_t height, uint32_t stride)
{
    for (uint32_t y = 0; y < height; ++y)
        std::memset(dst + static_cast<size_t>(y) * stride, 0, static_cast<size_t>(width) * sizeof(T));
}
