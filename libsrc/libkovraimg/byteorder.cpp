// Byte reversal in place. Values are moved through memcpy so that callers may
// pass buffers at any alignment (file data often is not aligned). The 16-bit
// loop becomes vector shifts by itself and the 64-bit one already moves
// memory as fast as it comes; the 32-bit one gets an explicit SSE2 body
// because the baseline instruction set has no byte shuffle and the scalar
// loop runs at about half the speed.

#include "byteorder.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

template <typename Word, Word (*reverse)(Word)>
void reverseEach(void *bytes, uint32_t count)
{
    if (!bytes)
        return;
    auto *p = static_cast<unsigned char *>(bytes);
    for (uint64_t i = 0; i < count; ++i, p += sizeof(Word)) {
        Word w;
        std::memcpy(&w, p, sizeof w);
        w = reverse(w);
        std::memcpy(p, &w, sizeof w);
    }
}

#if defined(__SSE2__)
// Reverses four 32-bit values at a time: swap the two bytes of each 16-bit
// word, then the two words of each value. Returns how many values it handled.
uint32_t reverseLongVectors(unsigned char *p, uint32_t count)
{
    uint32_t done = 0;
    for (; count - done >= 4; done += 4, p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    }
    return done;
}
#endif

uint16_t reverse16(uint16_t w) { return __builtin_bswap16(w); }
uint32_t reverse32(uint32_t w) { return __builtin_bswap32(w); }
uint64_t reverse64(uint64_t w) { return __builtin_bswap64(w); }

} // namespace

void swapShorts(void *bytes, uint32_t count)
{
    reverseEach<uint16_t, reverse16>(bytes, count);
}

void swapLongs(void *bytes, uint32_t count)
{
    if (!bytes)
        return;
    auto *p = static_cast<unsigned char *>(bytes);
#if defined(__SSE2__)
    const uint32_t done = reverseLongVectors(p, count);
    p += uint64_t(done) * 4;
    count -= done;
#endif
    reverseEach<uint32_t, reverse32>(p, count);
}

void swapFloats(void *bytes, uint32_t count)
{
    swapLongs(bytes, count);
}

void swapDouble(void *value)
{
    reverseEach<uint64_t, reverse64>(value, 1);
}

void swapDoubles(void *bytes, uint32_t count)
{
    reverseEach<uint64_t, reverse64>(bytes, count);
}
