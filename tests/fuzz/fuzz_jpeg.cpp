// Fuzz entry point of the JPEG codec on its own: the input is read through a
// memory stream (twice, as a viewer reads a page again), and a page that
// was read is written back as a JPEG and read once more; the writer must
// take every page the reader delivers, and the copy must keep its size.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecio.h"
#include "fuzz_support.h"
#include "jpeg/jpegcodec.h"

namespace {

// Pages above this are not written back: a few hundred bytes may describe
// 60 MB of samples, and encoding them again would spend the fuzzer's time
// limit on libjpeg's encoder rather than on the reader.
constexpr uint64_t kMaxRoundTripBytes = 16u << 20;

int readJpeg(const CodecHeader *codec, const uint8_t *data, size_t size, ImageBitmap *bitmap, int rounds)
{
    fuzz::InputStream input(data, size);
    CodecHandle h = codec->createHandle();
    attachMemoryStream(&h, &input.memory);
    h.fileName = "fuzz-input.jpg";
    fuzz::installHooks(&h);
    int result = 1;
    if (codec->open(&h, 0) == 0) {
        volatile uint32_t pages = codec->pageCount(&h);
        (void)pages;
        const ImageInfo info = codec->pageInfo(&h, 0);
        volatile uint32_t width = info.width;
        (void)width;
        h.image = bitmap;
        for (int round = 0; round < rounds; ++round) {
            result = codec->readPage(&h, 0);
            fuzz::touchPlanes(result, *bitmap);
        }
    }
    codec->close(&h);
    codec->destroyHandle(&h);
    return result;
}

bool writeJpeg(const CodecHeader *codec, const ImageBitmap *bitmap, MemoryStream *out)
{
    CodecHandle h = codec->createHandle();
    attachMemoryStream(&h, out);
    h.fileName = "fuzz-output.jpg";
    h.options = "quality 75";
    h.image = const_cast<ImageBitmap *>(bitmap);
    h.ioMode = 1;
    const bool ok = codec->open(&h, 1) == 0 && codec->writePage(&h) == 0;
    h.stream = nullptr;
    codec->close(&h);
    codec->destroyHandle(&h);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz::usableInput(size))
        return 0;
    fuzz::resetPlaneBudget();
    const CodecHeader *codec = jpegCodecHeader();
    ImageBitmap first;
    initBitmap(&first);
    if (readJpeg(codec, data, size, &first, 2) == 0
        && planeSizeInBytes(first.info) * first.info.channels <= kMaxRoundTripBytes) {
        MemoryStream written;
        initMemoryStream(&written, 0, nullptr);
        if (!writeJpeg(codec, &first, &written))
            fuzz::fail("the JPEG writer refused a page the reader delivered");
        // The first page's planes go back to the budget before the copy is read.
        const uint32_t width = first.info.width;
        const uint32_t height = first.info.height;
        CodecHandle hooks = initCodecHandle();
        fuzz::installHooks(&hooks);
        freeBitmapPlanesWithHooks(&hooks, &first);
        ImageBitmap second;
        initBitmap(&second);
        if (readJpeg(codec, written.data, written.length, &second, 1) != 0)
            fuzz::fail("a written JPEG does not read back");
        if (second.info.width != width || second.info.height != height)
            fuzz::fail("a JPEG read back with another size");
        freeBitmapPlanes(&second);
        releaseMemoryStream(&written);
    }
    freeBitmapPlanes(&first);
    return 0;
}
