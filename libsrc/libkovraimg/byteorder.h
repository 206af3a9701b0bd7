#pragma once
// In-place byte reversal of 16-, 32- and 64-bit values, for data stored in the
// other byte order than the host's. Counts are numbers of values; 0 does
// nothing. The buffers need no particular alignment.

#include <cstdint>

namespace kov {
// True on a big-endian host.
constexpr bool hostIsBigEndian()
{
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__)
    return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
#else
    return false;
#endif
}
} // namespace kov

void swapShorts(void *bytes, uint32_t count);
void swapLongs(void *bytes, uint32_t count);
void swapFloats(void *bytes, uint32_t count);
// One 64-bit value (a double or any other 8-byte quantity).
void swapDouble(void *value);
void swapDoubles(void *bytes, uint32_t count);
