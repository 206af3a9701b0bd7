// Fuzz entry point of the BioRad PIC codec on its own: every page, one past
// the last, the old-style tags and the metadata keys (fuzz_codec.h).

#include <cstddef>
#include <cstdint>

#include "bioradcodec.h"
#include "fuzz_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::readEveryPage(bioradCodecHeader(), data, size, "fuzz-input.pic");
    return 0;
}
