// Fuzz entry point of the format layer as the viewer reaches it: the input is
// written to an in-memory file and read by name through a metadata session
// (probed by every registered codec; every page up to the visit limit, its
// metadata, tags and pixel sizes, then the preview paths), then once more
// through the format manager's one-call read from memory (the stream path).
// A small page 0 then goes the viewer's way after loading: samples widened
// to a typed depth, the pyramid of half-size levels and the histograms.
// Finally the input is read as a RAW file by name with a small geometry taken
// from its first bytes.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "codecio.h"
#include "dhistogramlist.h"
#include "dimage.h"
#include "dimagepyramid.h"
#include "formatmanager.h"
#include "fuzz_support.h"
#include "metadatasession.h"
#include "rawcodec.h"

namespace {

constexpr uint32_t kRawDepths[] = {1, 4, 8, 12, 16, 32, 64};
constexpr size_t kRawLayoutBytes = 8;
// Page 0 goes through the viewer's steps only up to this size: they copy it
// several times over.
constexpr uint64_t kViewerPageBytes = 4u << 20;

// The input as a file with a name, as the viewer opens files: an in-memory
// file reached through its descriptor's path. Empty when it cannot be made.
std::string inputAsFile(const uint8_t *data, size_t size)
{
    static const int fd = memfd_create("fuzz-input", 0);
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

// Reads the named file; page 0's description (the defaults when the file
// does not open), which tells whether the reads without hooks may allocate it.
ImageInfo readThroughSession(const std::string &fileName, const uint8_t *data, size_t size)
{
    MetadataSession session;
    session.progress = fuzz::progressSink;
    session.error = fuzz::errorSink;
    if (session.startReading(fileName) != 0)
        return initImageInfo();
    CodecHandle *h = session.sessionHandle();
    fuzz::installHooks(h);

    ImageBitmap bitmap;
    initBitmap(&bitmap);
    const uint32_t pages = session.sessionPageCount();
    for (uint32_t visit = 0; visit < pages && visit <= fuzz::kMaxPagesVisited; ++visit) {
        // The last page comes after the first ones, so the reader switches back and forth.
        const uint32_t page = visit < fuzz::kMaxPagesVisited ? visit : pages - 1;
        fuzz::touchPlanes(session.readPage(&bitmap, page), bitmap);
        session.parsePageMetadata(page);
        fuzz::touchMap(session.metadata());
        fuzz::touchTags(session.pageTags());
        fuzz::touchText(session.metadataText());
        fuzz::touchText(session.dateTime());
        volatile double sizes = session.pixelSizeX() + session.pixelSizeY() + session.pixelSizeZ() +
                                session.pixelSizeT();
        (void)sizes;
        for (const std::string &name : session.channelNames())
            fuzz::touchText(name);
    }

    // A page past the end fails cleanly and leaves the metadata usable.
    fuzz::touchPlanes(session.readPage(&bitmap, pages), bitmap);
    session.parsePageMetadata(pages);
    fuzz::touchMap(session.metadata());

    ImageInfo pageZero = initImageInfo();
    if (const CodecHeader *codec = session.sessionCodec()) {
        if (codec->pageInfo)
            pageZero = codec->pageInfo(h, 0);
    }
    // The region and preview size come from the last bytes (0 means the
    // whole page, or the size as read), so crops at every edge are tried.
    const uint8_t a = data[size - 1];
    const uint8_t b = size > 1 ? data[size - 2] : 0;
    fuzz::touchPlanes(session.sessionReadPreviewRegion(&bitmap, a % 5, b % 5, a / 32 % 6, b / 32 % 6,
                                                       a / 8 % 9, b / 8 % 9),
                      bitmap);
    fuzz::touchPlanes(session.sessionReadPreview(&bitmap, 0, 0), bitmap);
    freeBitmapPlanesWithHooks(h, &bitmap);
    session.endSession();
    return pageZero;
}

void readInOneCall(const uint8_t *data, size_t size)
{
    FormatManager manager;
    manager.error = fuzz::errorSink;
    ImageBitmap bitmap;
    initBitmap(&bitmap);
    fuzz::touchPlanes(manager.readImageFromMemory(data, static_cast<uint32_t>(size), &bitmap), bitmap);
    freeBitmapPlanes(&bitmap);
}

// What the viewer makes of a page it loaded.
void showAsViewer(const std::string &fileName)
{
    MetadataSession session;
    session.error = fuzz::errorSink;
    if (session.startReading(fileName) != 0)
        return;
    DImage page;
    page.createBitmap();
    if (!page.bitmap() || session.readPage(page.bitmap(), 0) != 0 || page.isEmpty())
        return;
    session.endSession();
    const DImage typed = page.ensureTypedDepth();
    if (typed.isEmpty())
        return;
    DImagePyramid pyramid;
    pyramid.createFrom(typed);
    for (unsigned int level = 0; level < pyramid.size(); ++level) {
        const DImage &image = pyramid.imageAt(level);
        if (!image.isEmpty())
            fuzz::touchPlanes(0, *image.bitmap());
    }
    DHistogramList histograms;
    histograms.compute(typed);
}

// RAW files carry no geometry: the first bytes choose the header offset, the
// byte order, the page geometry and the page.
void readAsRaw(const uint8_t *data, size_t size)
{
    if (size < kRawLayoutBytes)
        return;
    fuzz::InputStream input(data, size);
    FormatManager manager;
    if (manager.startReadSessionOnStream(&input.memory, memoryStreamRead, memoryStreamSeek, memoryStreamSize,
                                         memoryStreamTell, memoryStreamEof, memoryStreamClose, "fuzz-input.raw",
                                         "RAW") != 0)
        return;
    CodecHandle *h = manager.sessionHandle();
    fuzz::installHooks(h);
    rawSetReadLayout(h, static_cast<uint32_t>(data[0] | (data[1] << 8)), data[2] & 1);
    ImageBitmap bitmap;
    initBitmap(&bitmap);
    const uint32_t depth = kRawDepths[data[6] % (sizeof kRawDepths / sizeof kRawDepths[0])];
    if (allocBitmap(&bitmap, 1 + data[3] % 32, 1 + data[4] % 32, 1 + data[5] % 4, depth) == 0) {
        const int result = manager.readSessionPage(&bitmap, data[7] % 3);
        fuzz::touchPlanes(result, bitmap);
    }
    freeBitmapPlanes(&bitmap);
    manager.endSession();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz::usableInput(size))
        return 0;
    fuzz::resetPlaneBudget();
    const std::string fileName = inputAsFile(data, size);
    if (!fileName.empty()) {
        const ImageInfo pageZero = readThroughSession(fileName, data, size);
        if (fuzz::pageFitsBudget(pageZero)) {
            readInOneCall(data, size);
            if (planeSizeInBytes(pageZero) * pageZero.channels <= kViewerPageBytes)
                showAsViewer(fileName);
        }
    }
    readAsRaw(data, size);
    return 0;
}
