// Fuzz entry point of the BMP codec on its own: the input is opened through a
// memory stream, its page read, and a page that was read is written back to
// memory and read again; the second read must give the same samples, since
// the writer takes every form the reader delivers.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bmpcodec.h"
#include "codecio.h"
#include "fuzz_support.h"

namespace {

// Reads page 0 of the bytes into the bitmap; the codec's result, or 1 when
// the file does not open.
int readBmp(const CodecHeader *codec, const uint8_t *data, size_t size, ImageBitmap *bitmap)
{
    fuzz::InputStream input(data, size);
    CodecHandle h = codec->createHandle();
    attachMemoryStream(&h, &input.memory);
    h.fileName = "fuzz-input.bmp";
    fuzz::installHooks(&h);
    int result = 1;
    if (codec->open(&h, 0) == 0) {
        volatile uint32_t pages = codec->pageCount(&h);
        (void)pages;
        const ImageInfo info = codec->pageInfo(&h, 0);
        volatile uint64_t described = static_cast<uint64_t>(info.width) * info.height * info.channels;
        (void)described;
        // Pages beyond the plane budget fail here as a refused allocation.
        h.image = bitmap;
        result = codec->readPage(&h, 0);
        fuzz::touchPlanes(result, *bitmap);
    }
    codec->close(&h);
    codec->destroyHandle(&h);
    return result;
}

// The bitmap written as a BMP into an owned memory stream; false when the
// writer refused it.
bool writeBmp(const CodecHeader *codec, const ImageBitmap *bitmap, MemoryStream *out)
{
    CodecHandle h = codec->createHandle();
    attachMemoryStream(&h, out);
    h.fileName = "fuzz-output.bmp";
    h.image = const_cast<ImageBitmap *>(bitmap);
    h.ioMode = 1;
    bool ok = codec->open(&h, 1) == 0 && codec->writePage(&h) == 0;
    // close would end the stream's life with the handle; the bytes are still needed.
    h.stream = nullptr;
    codec->close(&h);
    codec->destroyHandle(&h);
    return ok;
}

bool samePlanes(const ImageBitmap &a, const ImageBitmap &b)
{
    if (a.info.width != b.info.width || a.info.height != b.info.height ||
        a.info.channels != b.info.channels || a.info.depth != b.info.depth)
        return false;
    const uint64_t bytes = planeSizeInBytes(a.info);
    for (uint32_t c = 0; c < a.info.channels; ++c) {
        if (std::memcmp(a.bits[c], b.bits[c], static_cast<size_t>(bytes)) != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz::usableInput(size))
        return 0;
    fuzz::resetPlaneBudget();
    const CodecHeader *codec = bmpCodecHeader();
    ImageBitmap first;
    initBitmap(&first);
    if (readBmp(codec, data, size, &first) == 0) {
        MemoryStream written;
        initMemoryStream(&written, 0, nullptr);
        if (!writeBmp(codec, &first, &written))
            fuzz::fail("the BMP writer refused a page the reader delivered");
        ImageBitmap second;
        initBitmap(&second);
        if (readBmp(codec, written.data, written.length, &second) != 0)
            fuzz::fail("a written BMP does not read back");
        if (!samePlanes(first, second))
            fuzz::fail("a BMP read back with other samples");
        freeBitmapPlanes(&second);
        releaseMemoryStream(&written);
    }
    freeBitmapPlanes(&first);
    return 0;
}
