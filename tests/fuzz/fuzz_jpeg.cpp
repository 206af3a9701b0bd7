// Fuzz entry point of the JPEG codec on its own: the input is read through a
// memory stream (twice, as a viewer reads a page again), and a page that
// was read is written back as a JPEG and read once more; the writer must
// take every page the reader delivers, and the copy must keep its size.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "codecio.h"
#include "fuzz_support.h"
#include "jpeg/jpegcodec.h"

namespace {

// Inputs whose header declares more samples than this are skipped: libjpeg
// decodes every pixel of a page even when the data ends at once, so such
// inputs would cost seconds each under the sanitizers. The claim check and
// the refused allocation of large pages are covered by the unit tests.
constexpr uint64_t kMaxFuzzedSamples = 4u << 20;

struct HeaderTrap {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void headerErrorExit(j_common_ptr object)
{
    std::longjmp(reinterpret_cast<HeaderTrap *>(object->err)->jump, 1);
}

void silent(j_common_ptr)
{
}

// False when libjpeg reads a header that declares a page above the limit.
bool smallEnough(const uint8_t *data, size_t size)
{
    jpeg_decompress_struct decoder;
    HeaderTrap trap;
    decoder.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = headerErrorExit;
    trap.manager.output_message = silent;
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&decoder);
        return true;  // the codec meets the same error
    }
    jpeg_create_decompress(&decoder);
    jpeg_mem_src(&decoder, data, static_cast<unsigned long>(size));
    jpeg_read_header(&decoder, TRUE);
    const uint64_t samples = static_cast<uint64_t>(decoder.image_width) * decoder.image_height
                             * static_cast<uint64_t>(decoder.num_components);
    jpeg_destroy_decompress(&decoder);
    return samples <= kMaxFuzzedSamples;
}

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
    if (!fuzz::usableInput(size) || !smallEnough(data, size))
        return 0;
    fuzz::resetPlaneBudget();
    const CodecHeader *codec = jpegCodecHeader();
    ImageBitmap first;
    initBitmap(&first);
    if (readJpeg(codec, data, size, &first, 2) == 0) {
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
