// Splitting rows of interleaved BGR bytes into three planes. A page of a
// high-definition video is two million pixels; done byte by byte this took
// longer than converting the decoded picture, so x86 processors with SSSE3
// take sixteen pixels per step with byte shuffles.

#include "bgrsplit.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KOV_BGRSPLIT_X86 1
#endif

namespace {

void splitScalar(const uint8_t *bgr, uint8_t *red, uint8_t *green, uint8_t *blue, size_t count)
{
    for (size_t x = 0; x < count; ++x, bgr += 3) {
        blue[x] = bgr[0];
        green[x] = bgr[1];
        red[x] = bgr[2];
    }
}

#ifdef KOV_BGRSPLIT_X86

// Byte i of the result is byte mask[i] of the source; -1 gives 0.
#define BGR_MASK(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p) \
    _mm_setr_epi8(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p)

__attribute__((target("ssse3"))) void splitSsse3(const uint8_t *bgr, uint8_t *red, uint8_t *green,
                                                 uint8_t *blue, size_t count)
{
    // Sixteen pixels are 48 bytes in three vectors; each colour gathers its
    // bytes (every third, from offset 0, 1 or 2) from all three.
    const __m128i b0 = BGR_MASK(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = BGR_MASK(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i b2 = BGR_MASK(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m128i g0 = BGR_MASK(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g1 = BGR_MASK(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i g2 = BGR_MASK(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m128i r0 = BGR_MASK(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r1 = BGR_MASK(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i r2 = BGR_MASK(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    size_t x = 0;
    for (; x + 16 <= count; x += 16, bgr += 48) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bgr));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bgr + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bgr + 32));
        const __m128i b = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, b0), _mm_shuffle_epi8(v1, b1)),
                                       _mm_shuffle_epi8(v2, b2));
        const __m128i g = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, g0), _mm_shuffle_epi8(v1, g1)),
                                       _mm_shuffle_epi8(v2, g2));
        const __m128i r = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, r0), _mm_shuffle_epi8(v1, r1)),
                                       _mm_shuffle_epi8(v2, r2));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(blue + x), b);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(green + x), g);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(red + x), r);
    }
    splitScalar(bgr, red + x, green + x, blue + x, count - x);
}

#undef BGR_MASK

#endif

} // namespace

void splitBgrRow(const uint8_t *bgr, uint8_t *red, uint8_t *green, uint8_t *blue, size_t count)
{
#ifdef KOV_BGRSPLIT_X86
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        splitSsse3(bgr, red, green, blue, count);
        return;
    }
#endif
    splitScalar(bgr, red, green, blue, count);
}
