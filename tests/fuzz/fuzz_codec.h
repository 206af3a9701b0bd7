#pragma once
// The common walk of a fuzz entry point for one reading codec: the input is
// opened through a memory stream with the plane budget's hooks, every page
// up to the visit limit is described and read (then one past the last), and
// the old-style tags and the metadata keys are read in full.

#include <cstddef>
#include <cstdint>

#include "codecio.h"
#include "dtagmap.h"
#include "fuzz_support.h"

namespace fuzz {

inline void readEveryPage(const CodecHeader *codec, const uint8_t *data, size_t size, const char *fileName)
{
    if (!usableInput(size))
        return;
    resetPlaneBudget();
    InputStream input(data, size);
    CodecHandle h = codec->createHandle();
    attachMemoryStream(&h, &input.memory);
    h.fileName = fileName;
    installHooks(&h);
    if (codec->open(&h, 0) == 0) {
        ImageBitmap bitmap;
        initBitmap(&bitmap);
        h.image = &bitmap;
        const uint32_t pages = codec->pageCount(&h);
        for (uint32_t visit = 0; visit <= pages && visit <= kMaxPagesVisited; ++visit) {
            // The last visit asks for the page after the last one.
            const uint32_t page = visit < pages && visit < kMaxPagesVisited ? visit : pages;
            const ImageInfo info = codec->pageInfo(&h, page);
            volatile uint64_t described = static_cast<uint64_t>(info.width) * info.height * info.channels;
            (void)described;
            touchPlanes(codec->readPage(&h, page), bitmap);
        }
        if (codec->readTags) {
            codec->readTags(&h, 0, kCodecTagAny, kCodecTagAny, kCodecTagAny);
            touchTags(&h.tags);
        }
        DTagMap map;
        if (codec->exportMetadata)
            codec->exportMetadata(&h, &map);
        touchMap(map);
        freeBitmapPlanesWithHooks(&h, &bitmap);
        h.image = nullptr;
    }
    codec->close(&h);
    codec->destroyHandle(&h);
}

} // namespace fuzz
