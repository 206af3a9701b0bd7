#pragma once
// The half-size row kernels compiled for AVX2 (dimage_halfrow_avx2.cpp),
// used by DImage::halfSize when the processor has AVX2; the SSE2 and plain
// loops of dimage_ops.cpp finish each row. Every kernel stores exactly what
// the plain definition does: the four samples' sum divided by 4, truncated.

#include <cstdint>

namespace kov_halfrow_avx2 {

// False when this build has no AVX2 kernels (not x86-64, or not GCC) or
// the processor lacks AVX2.
bool available();

// Output samples 0 ... n - 1 of the row pair r0, r1 for the largest n that
// is a whole number of vector steps and at most outWidth; returns n.
unsigned int halfRow(const uint8_t *r0, const uint8_t *r1, uint8_t *out, unsigned int outWidth);
unsigned int halfRow(const uint16_t *r0, const uint16_t *r1, uint16_t *out, unsigned int outWidth);

} // namespace kov_halfrow_avx2
