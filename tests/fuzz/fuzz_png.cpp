// Fuzz entry point of the PNG codec on its own: the input is opened through
// a memory stream, its text chunks read as tags and as text, its page read
// twice (the second read starts over from the header and must give the same
// samples), and a page that was read is written back with its text tags and
// read once more. The writer must take every page the reader delivers; the
// copy must give the same samples, except for grey with alpha, which is
// written as RGB.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "codecio.h"
#include "fuzz_support.h"
#include "png/pngcodec.h"

namespace {

bool samePlanes(const ImageBitmap &a, const ImageBitmap &b)
{
    if (a.info.width != b.info.width || a.info.height != b.info.height || a.info.channels != b.info.channels
        || a.info.depth != b.info.depth)
        return false;
    const uint64_t bytes = planeSizeInBytes(a.info);
    for (uint32_t c = 0; c < a.info.channels; ++c)
        if (std::memcmp(a.bits[c], b.bits[c], static_cast<size_t>(bytes)) != 0)
            return false;
    return true;
}

// Reads the page into bitmap; with `check`, reads it a second time into
// `again` and requires the same samples. With `written`, writes the page with
// the file's text tags into it. The first read's result.
int readPng(const CodecHeader *codec, const uint8_t *data, size_t size, ImageBitmap *bitmap,
            ImageBitmap *again, MemoryStream *written)
{
    fuzz::InputStream input(data, size);
    CodecHandle h = codec->createHandle();
    attachMemoryStream(&h, &input.memory);
    h.fileName = "fuzz-input.png";
    fuzz::installHooks(&h);
    int result = 1;
    if (codec->open(&h, 0) == 0) {
        volatile uint32_t pages = codec->pageCount(&h);
        (void)pages;
        const ImageInfo info = codec->pageInfo(&h, 0);
        volatile uint64_t described = static_cast<uint64_t>(info.width) * info.height * info.channels;
        (void)described;
        codec->readTags(&h, 0, kCodecTagAny, kCodecTagAny, kCodecTagAny);
        fuzz::touchTags(&h.tags);
        h.image = bitmap;
        result = codec->readPage(&h, 0);
        fuzz::touchPlanes(result, *bitmap);
        if (char *text = codec->tagsAsText(&h)) {
            fuzz::touchText(text);
            releaseCodecText(text);
        }
        if (result == 0 && again) {
            h.image = again;
            if (codec->readPage(&h, 0) != 0 || !samePlanes(*bitmap, *again))
                fuzz::fail("a PNG page read twice gave other samples");
        }
        if (result == 0 && written) {
            codec->readTags(&h, 0, kCodecTagAny, kCodecTagAny, kCodecTagAny);
            CodecHandle out = codec->createHandle();
            attachMemoryStream(&out, written);
            out.fileName = "fuzz-output.png";
            out.image = bitmap;
            out.tags = h.tags;  // borrowed: a writer never releases its list
            out.ioMode = 1;
            const bool ok = codec->open(&out, 1) == 0 && codec->writePage(&out) == 0;
            out.tags = CodecTagList{0, nullptr};
            out.stream = nullptr;
            codec->close(&out);
            codec->destroyHandle(&out);
            if (!ok)
                fuzz::fail("the PNG writer refused a page the reader delivered");
        }
    }
    codec->close(&h);
    codec->destroyHandle(&h);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz::usableInput(size))
        return 0;
    fuzz::resetPlaneBudget();
    const CodecHeader *codec = pngCodecHeader();
    ImageBitmap first;
    ImageBitmap again;
    initBitmap(&first);
    initBitmap(&again);
    MemoryStream written;
    initMemoryStream(&written, 0, nullptr);
    if (readPng(codec, data, size, &first, &again, &written) == 0) {
        ImageBitmap copy;
        initBitmap(&copy);
        if (readPng(codec, written.data, written.length, &copy, nullptr, nullptr) != 0)
            fuzz::fail("a written PNG does not read back");
        if (first.info.channels != 2 && !samePlanes(first, copy))
            fuzz::fail("a PNG read back with other samples");
        freeBitmapPlanes(&copy);
    }
    releaseMemoryStream(&written);
    freeBitmapPlanes(&first);
    freeBitmapPlanes(&again);
    return 0;
}
