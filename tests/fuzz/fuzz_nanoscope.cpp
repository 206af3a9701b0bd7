// Fuzz entry point of the NanoScope codec on its own: every page, one past
// the last, the old-style tags and the metadata keys (fuzz_codec.h).

#include <cstddef>
#include <cstdint>

#include "fuzz_codec.h"
#include "nanoscopecodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::readEveryPage(nanoscopeCodecHeader(), data, size, "fuzz-input.nan");
    return 0;
}
