// Fuzz entry point of the Igor binary wave codec on its own: every page,
// one past the last, the old-style tags and the metadata keys (fuzz_codec.h).

#include <cstddef>
#include <cstdint>

#include "fuzz_codec.h"
#include "ibwcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::readEveryPage(ibwCodecHeader(), data, size, "fuzz-input.ibw");
    return 0;
}
