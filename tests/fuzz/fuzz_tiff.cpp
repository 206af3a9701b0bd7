// Fuzz entry point of the TIFF codec on its own: the input is opened through
// a memory stream whatever its first bytes, then every page up to the visit
// limit is described and read, its old-style tags collected (all of them, one
// tag, one type), the metadata keys and text exported, and the 8-bit preview
// made. Pages are visited forwards, then the last and the first again, so the
// reader switches directories in both directions.
//
// An input whose last byte is 0xA0 to 0xAF also makes the abort test answer 1
// at its n-th call (n = the low four bits), so the stop paths run too.

#include <cstddef>
#include <cstdint>

#include "codecio.h"
#include "dtagmap.h"
#include "fuzz_support.h"
#include "tiffcodec.h"

namespace {

constexpr uint32_t kTagImageDescription = 270;
constexpr uint32_t kTypeShort = 3;
constexpr uint8_t kAbortMarkMask = 0xF0;
constexpr uint8_t kAbortMark = 0xA0;

// Abort tests left before the one that answers 1; negative: never.
int g_abortCountdown = -1;

int32_t countdownAbort()
{
    if (g_abortCountdown < 0)
        return 0;
    return g_abortCountdown-- == 0 ? 1 : 0;
}

void readPage(const CodecHeader *codec, CodecHandle *h, ImageBitmap *bitmap, uint32_t page)
{
    const ImageInfo info = codec->pageInfo(h, page);
    volatile uint64_t described = static_cast<uint64_t>(info.width) * info.height * info.channels;
    (void)described;
    h->image = bitmap;
    fuzz::touchPlanes(codec->readPage(h, page), *bitmap);
    h->image = nullptr;

    codec->readTags(h, page, kCodecTagAny, kCodecTagAny, kCodecTagAny);
    fuzz::touchTags(&h->tags);
    codec->readTags(h, page, CodecTagGroupTiff, kTagImageDescription, kCodecTagAny);
    codec->readTags(h, page, CodecTagGroupTiff, kCodecTagAny, kTypeShort);
    fuzz::touchTags(&h->tags);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz::usableInput(size))
        return 0;
    fuzz::resetPlaneBudget();
    const uint8_t last = data[size - 1];
    g_abortCountdown = (last & kAbortMarkMask) == kAbortMark ? (last & 0x0F) : -1;

    fuzz::InputStream input(data, size);
    const CodecHeader *codec = tiffCodecHeader();
    CodecHandle h = codec->createHandle();
    attachMemoryStream(&h, &input.memory);
    h.fileName = "fuzz-input.tif";
    fuzz::installHooks(&h);
    h.testAbort = countdownAbort;

    if (codec->open(&h, 0) == 0) {
        ImageBitmap bitmap;
        initBitmap(&bitmap);
        const uint32_t pages = codec->pageCount(&h);
        for (uint32_t page = 0; page < pages && page < fuzz::kMaxPagesVisited; ++page)
            readPage(codec, &h, &bitmap, page);
        if (pages > 1) {
            readPage(codec, &h, &bitmap, pages - 1);
            readPage(codec, &h, &bitmap, 0);
        }
        // A page past the end must fail cleanly.
        readPage(codec, &h, &bitmap, pages);

        DTagMap map;
        codec->exportMetadata(&h, &map);
        fuzz::touchMap(map);
        if (char *text = codec->tagsAsText(&h)) {
            fuzz::touchText(text);
            releaseCodecText(text);
        }

        h.image = &bitmap;
        fuzz::touchPlanes(codec->readPreview(&h, 64, 64), bitmap);
        h.image = nullptr;
        freeBitmapPlanesWithHooks(&h, &bitmap);
    }
    codec->close(&h);
    codec->destroyHandle(&h);
    return 0;
}
