// The half-size row kernels for 8- and 16-bit samples on AVX2: twice the
// lanes of the SSE2 loops, the same integer operations, so the stored bytes
// are those of the plain definition. A pyramid level reads each source
// sample once; with the samples in cache the wider steps halve the work per
// output.

#include "dimage_halfrow_p.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)

#pragma GCC push_options
#pragma GCC target("avx2")
#include <immintrin.h>

namespace kov_halfrow_avx2 {

bool available()
{
    return __builtin_cpu_supports("avx2");
}

// Thirty-two outputs per step. Adjacent samples are summed into 16-bit
// lanes by a multiply-add with ones (at most 510 per pair, 1020 per four),
// shifted and packed with unsigned saturation, which never triggers. The
// packs work per 128-bit half, so the quadwords are put back in order.
unsigned int halfRow(const uint8_t *r0, const uint8_t *r1, uint8_t *out, unsigned int outWidth)
{
    const __m256i ones = _mm256_set1_epi8(1);
    unsigned int x = 0;
    for (; x + 32 <= outWidth; x += 32) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r0 + 2 * x));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r0 + 2 * x + 32));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r1 + 2 * x));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r1 + 2 * x + 32));
        const __m256i s0 =
            _mm256_add_epi16(_mm256_maddubs_epi16(a0, ones), _mm256_maddubs_epi16(b0, ones));
        const __m256i s1 =
            _mm256_add_epi16(_mm256_maddubs_epi16(a1, ones), _mm256_maddubs_epi16(b1, ones));
        const __m256i packed =
            _mm256_packus_epi16(_mm256_srli_epi16(s0, 2), _mm256_srli_epi16(s1, 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x),
                            _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return x;
}

// Sixteen outputs per step: pairs summed in 32-bit lanes (at most 262,140
// per four); the quotients fit 16 bits, so the unsigned pack is exact.
unsigned int halfRow(const uint16_t *r0, const uint16_t *r1, uint16_t *out, unsigned int outWidth)
{
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    unsigned int x = 0;
    for (; x + 16 <= outWidth; x += 16) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r0 + 2 * x));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r0 + 2 * x + 16));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r1 + 2 * x));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r1 + 2 * x + 16));
        __m256i s0 = _mm256_add_epi32(_mm256_and_si256(a0, low), _mm256_srli_epi32(a0, 16));
        s0 = _mm256_add_epi32(s0, _mm256_add_epi32(_mm256_and_si256(b0, low), _mm256_srli_epi32(b0, 16)));
        __m256i s1 = _mm256_add_epi32(_mm256_and_si256(a1, low), _mm256_srli_epi32(a1, 16));
        s1 = _mm256_add_epi32(s1, _mm256_add_epi32(_mm256_and_si256(b1, low), _mm256_srli_epi32(b1, 16)));
        const __m256i packed =
            _mm256_packus_epi32(_mm256_srli_epi32(s0, 2), _mm256_srli_epi32(s1, 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x),
                            _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return x;
}

} // namespace kov_halfrow_avx2

#pragma GCC pop_options

#else

namespace kov_halfrow_avx2 {

bool available()
{
    return false;
}

unsigned int halfRow(const uint8_t *, const uint8_t *, uint8_t *, unsigned int)
{
    return 0;
}

unsigned int halfRow(const uint16_t *, const uint16_t *, uint16_t *, unsigned int)
{
    return 0;
}

} // namespace kov_halfrow_avx2

#endif
