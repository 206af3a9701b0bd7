// RAW: bare sample planes without a header of their own. Starting at a
// header offset that the caller knows, page p holds its channel planes one
// after another, each laid out as in memory (rows top-down, bytesPerLine
// bytes, packed depths MSB first), 16-, 32- and 64-bit samples in the byte
// order the caller names. Nothing in the file tells its geometry, so probing
// never chooses this codec: it is reached by the name "RAW", and the reader
// fills a bitmap whose description and planes the caller has already made.
// An optional side file "<name>.info" holds the image's information text.
//
// Each handle has its own state (offset, byte order), so two RAW files can
// be read at the same time.

#include "rawcodec.h"

#include <cstdio>
#include <new>
#include <string>

#include "codecio.h"
#include "dstring.h"

namespace {

constexpr const char *kInfoSuffix = ".info";
constexpr size_t kMinFileNameLength = 2;

struct RawCodecState {
    ImageInfo info;
    uint32_t headerOffset;  // bytes before the first sample
    uint8_t byteOrder;      // 1 big-endian, 0 little-endian samples
};

RawCodecState *stateOf(CodecHandle *h)
{
    return h ? static_cast<RawCodecState *>(h->codecParams) : nullptr;
}

void resetState(RawCodecState *s)
{
    s->info = initImageInfo();
    s->info.pages = 1;
    s->info.channels = 1;
    s->headerOffset = 0;
    s->byteOrder = 0;
}

void rawClose(CodecHandle *h)
{
    if (!h)
        return;
    if (h->stream)
        streamClose(h);
    delete stateOf(h);
    h->codecParams = nullptr;
}

int32_t rawProbe(const uint8_t *, uint32_t)
{
    return -1;
}

CodecHandle rawCreateHandle()
{
    return initCodecHandle();
}

int32_t rawOpen(CodecHandle *h, uint32_t mode)
{
    if (!h)
        return 1;
    if (stateOf(h))
        rawClose(h);
    auto *state = new (std::nothrow) RawCodecState();
    if (!state)
        return 1;
    resetState(state);
    h->codecParams = state;
    h->ioMode = mode;
    if (mode != 0 && mode != 1)
        return 0;
    if (openHandleStream(h, mode) != 0) {
        CodecHandle::reportError(h, 1, "RAW: the file cannot be opened");
        rawClose(h);
        return 1;
    }
    return 0;
}

uint32_t rawPageCount(CodecHandle *h)
{
    return stateOf(h) ? 1 : 0;
}

ImageInfo rawPageInfo(CodecHandle *h, uint32_t)
{
    const RawCodecState *s = stateOf(h);
    return s ? s->info : initImageInfo();
}

// The caller made the planes: they must all be there for the description.
bool bitmapIsReady(const ImageBitmap *image)
{
    const ImageInfo &info = image->info;
    if (info.channels == 0 || info.width == 0 || info.height == 0 || !planeGeometryIsValid(info))
        return false;
    for (uint32_t c = 0; c < info.channels; ++c)
        if (!image->bits[c])
            return false;
    return true;
}

// Reports why the call fails; always 1.
int32_t fail(CodecHandle *h, const std::string &text)
{
    CodecHandle::reportError(h, 1, ("RAW: " + text).c_str());
    return 1;
}

int32_t rawReadPage(CodecHandle *h, uint32_t page)
{
    const RawCodecState *s = stateOf(h);
    if (!s || !h->stream || !h->image)
        return fail(h, "no file is open for reading");
    if (!bitmapIsReady(h->image))
        return fail(h, "the caller's bitmap has no planes for its description");
    h->pageNumber = page;
    ImageBitmap *image = h->image;
    const uint32_t channels = image->info.channels;
    const uint64_t planeSize = planeSizeInBytes(image->info);
    uint64_t pageBytes = 0;
    uint64_t offset = 0;
    uint64_t skipped = 0;
    if (!checkedMultiply(planeSize, channels, &pageBytes) || !checkedMultiply(pageBytes, page, &skipped)
        || !checkedAdd(s->headerOffset, skipped, &offset) || offset > static_cast<uint64_t>(INT64_MAX))
        return fail(h, DString::format("page %u lies beyond any file", page));
    // The samples are stored as they are: the page must be in the file.
    const uint64_t fileSize = streamSize(h);
    if (fileSize != 0 && offset >= fileSize)
        return fail(h, DString::format("page %u starts at byte %llu of a file of %llu bytes", page,
                                       static_cast<unsigned long long>(offset),
                                       static_cast<unsigned long long>(fileSize)));
    if (checkClaimedBytes(h, "RAW: the page", pageBytes, fileSize ? fileSize - offset : 0, false) != 0)
        return 1;
    if (streamSeek(h, static_cast<int64_t>(offset), 0) != 0)
        return fail(h, DString::format("page %u cannot be reached", page));

    const bool swap = (s->byteOrder == 1) != kov::hostIsBigEndian();
    const uint32_t depth = image->info.depth;
    for (uint32_t c = 0; c < channels; ++c) {
        // An abort is a failure; the planes not read yet keep what they held.
        if (CodecHandle::abortRequested(h) == 1)
            return fail(h, "reading aborted");
        if (!streamReadExact(h, image->bits[c], static_cast<uint32_t>(planeSize)))
            return fail(h, DString::format("the file ends inside channel %u of page %u", c, page));
        if (!swap)
            continue;
        if (depth == 16)
            swapShorts(image->bits[c], static_cast<uint32_t>(planeSize / 2));
        else if (depth == 32)
            swapLongs(image->bits[c], static_cast<uint32_t>(planeSize / 4));
        else if (depth == 64)
            swapDoubles(image->bits[c], static_cast<uint32_t>(planeSize / 8));
    }
    return 0;
}

int32_t rawWritePage(CodecHandle *h)
{
    if (!stateOf(h) || !h->stream || !h->image || !bitmapIsReady(h->image))
        return 1;
    const ImageBitmap *image = h->image;
    const uint64_t planeSize = planeSizeInBytes(image->info);
    for (uint32_t c = 0; c < image->info.channels; ++c)
        if (!streamWriteExact(h, image->bits[c], static_cast<uint32_t>(planeSize)))
            return 1;
    return streamFlush(h) == 0 ? 0 : 1;
}

int32_t rawReadTags(CodecHandle *, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return 1;
}

int32_t rawAddTags(CodecHandle *)
{
    return 1;
}

char *rawTagsAsText(CodecHandle *)
{
    return nullptr;
}

const CodecFormatItem kRawItems[] = {
    {"RAW", "RAW image pixels", "raw", 1, 1, 0, 0, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
};

CodecHeader makeRawHeader()
{
    CodecHeader header = {};
    header.headerSize = sizeof(CodecHeader);
    header.version = "1.0.0";
    header.name = "KOVRA RAW CODEC";
    header.description = "RAW CODEC";
    header.probeSize = 2;
    header.itemListVersion = 1;
    header.itemCount = sizeof kRawItems / sizeof kRawItems[0];
    header.items = kRawItems;
    header.probe = rawProbe;                // always -1: reached only by name
    header.createHandle = rawCreateHandle;  // initCodecHandle
    header.destroyHandle = rawClose;        // closes the stream, frees the state; repeatable
    header.open = rawOpen;                  // a fresh state per handle
    header.close = rawClose;                // repeatable, also after a failed open
    header.pageCount = rawPageCount;        // 1 while open: the file does not tell
    header.pageInfo = rawPageInfo;          // the defaults: the file does not tell
    header.readPage = rawReadPage;          // into the caller's planes, swapped as asked
    header.writePage = rawWritePage;        // the planes in host order, no header
    header.readTags = rawReadTags;          // no metadata: 1
    header.addTags = rawAddTags;            // unsupported: 1
    header.tagsAsText = rawTagsAsText;      // no metadata: null
    return header;
}

} // namespace

const CodecHeader *rawCodecHeader()
{
    static const CodecHeader header = makeRawHeader();
    return &header;
}

bool rawSetReadLayout(CodecHandle *h, uint32_t headerOffset, uint8_t byteOrder)
{
    RawCodecState *s = stateOf(h);
    if (!s)
        return false;
    s->headerOffset = headerOffset;
    s->byteOrder = byteOrder;
    return true;
}

int32_t rawOpenFile(CodecHandle *h, const char *fileName, uint32_t mode)
{
    if (!h)
        return 1;
    h->fileName = fileName;
    return rawOpen(h, mode);
}

int32_t rawOpenFileWithImage(CodecHandle *h, const char *fileName, ImageBitmap *bitmap, uint32_t mode)
{
    if (!h)
        return 1;
    h->image = bitmap;
    return rawOpenFile(h, fileName, mode);
}

bool rawWriteInfoFile(CodecHandle *h)
{
    if (!stateOf(h) || !h->image || !h->fileName)
        return false;
    try {
        const std::string base = h->fileName;
        if (base.size() < kMinFileNameLength)
            return false;
        const std::string text = imageInfoText(&h->image->info);
        FILE *file = std::fopen((base + kInfoSuffix).c_str(), "wb");
        if (!file)
            return false;
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        const bool closed = std::fclose(file) == 0;
        return written && closed;
    } catch (const std::bad_alloc &) {
        return false;
    }
}
