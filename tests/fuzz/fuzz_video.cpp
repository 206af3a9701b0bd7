// Fuzz entry point of the video codec on its own. FFmpeg opens files by
// name, so the input becomes an in-memory file reached through its
// descriptor's path. The codec opens it for reading; the first pages are
// read in order, then the last one and the first again (a backward move:
// key-frame seek or reopening), and the metadata is exported. Every page
// that reads must have every plane of the described size.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "codecio.h"
#include "dtagmap.h"
#include "ffmpegcodec.h"
#include "fuzz_support.h"

namespace {

// Pages read in order before the backward moves; decoding is the slow part.
constexpr uint32_t kPagesInOrder = 8;

std::string inputAsFile(const uint8_t *data, size_t size)
{
    static const int fd = memfd_create("fuzz-video", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0)
        return std::string();
    size_t done = 0;
    while (done < size) {
        const ssize_t put = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (put <= 0)
            return std::string();
        done += static_cast<size_t>(put);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz::usableInput(size))
        return 0;
    fuzz::resetPlaneBudget();
    const std::string fileName = inputAsFile(data, size);
    if (fileName.empty())
        return 0;
    const CodecHeader *codec = ffmpegCodecHeader();
    volatile int32_t item = codec->probe(data, static_cast<uint32_t>(size));
    (void)item;

    CodecHandle h = codec->createHandle();
    fuzz::installHooks(&h);
    h.fileName = fileName.c_str();
    if (codec->open(&h, 0) == 0) {
        const uint32_t pages = codec->pageCount(&h);
        const ImageInfo info = codec->pageInfo(&h, 0);
        ImageBitmap bitmap;
        initBitmap(&bitmap);
        h.image = &bitmap;
        if (fuzz::pageFitsBudget(info)) {
            for (uint32_t p = 0; p < pages && p < kPagesInOrder; ++p)
                fuzz::touchPlanes(codec->readPage(&h, p), bitmap);
            if (pages > 0) {
                fuzz::touchPlanes(codec->readPage(&h, pages - 1), bitmap);
                fuzz::touchPlanes(codec->readPage(&h, 0), bitmap);
            }
            // Beyond the last page: a clean failure.
            if (codec->readPage(&h, pages) == 0)
                fuzz::fail("a page beyond the video read as if it were there");
        }
        DTagMap tags;
        codec->exportMetadata(&h, &tags);
        fuzz::touchMap(tags);
        freeBitmapPlanesWithHooks(&h, &bitmap);
    }
    codec->close(&h);
    codec->destroyHandle(&h);
    return 0;
}
