// JPEG File Interchange Format: a stream of markers from SOI (FF D8) to EOI
// (FF D9) holding one baseline or progressive picture of 1 to 4 components
// (grey, YCbCr, CMYK or YCCK as libjpeg delivers them). The format carries
// no metadata this codec reads: one page, no tags, no text.
//
// The codec keeps no state between calls. open only takes the writer's
// options; readPage and writePage open (or, for a caller's stream, rewind)
// the stream themselves, so one handle can read its page again. Decoding
// lives in jpegread.cpp, encoding in jpegwrite.cpp and the libjpeg glue in
// jpegstreams.cpp.

#include "jpegcodec.h"

#include <new>

#include "codecio.h"
#include "jpeginternal.h"

namespace {

constexpr uint32_t kProbeBytes = 3;

int32_t jpegProbe(const uint8_t *bytes, uint32_t length)
{
    return bytes && length >= kProbeBytes && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF ? 0 : -1;
}

CodecHandle jpegCreateHandle()
{
    return initCodecHandle();
}

void jpegClose(CodecHandle *)
{
}

int32_t jpegOpen(CodecHandle *h, uint32_t mode)
{
    if (!h)
        return 1;
    if (mode != 1)
        return 0;
    try {
        h->quality = parseJpegQuality(h->options, h->quality);
    } catch (const std::bad_alloc &) {
        return jpegFailure(h, "out of memory");
    }
    return 0;
}

uint32_t jpegPageCount(CodecHandle *h)
{
    return h ? 1 : 0;
}

// No size: the file is not read before readPage.
ImageInfo jpegPageInfo(CodecHandle *h, uint32_t page)
{
    if (h) {
        h->pageNumber = page;
        h->subFormat = 0;
    }
    return initImageInfo();
}

int32_t jpegReadTags(CodecHandle *, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return 1;
}

int32_t jpegAddTags(CodecHandle *)
{
    return 1;
}

char *jpegTagsAsText(CodecHandle *)
{
    return nullptr;
}

const CodecFormatItem kJpegItems[] = {
    {"JPEG", "JPEG File Interchange Format", "jpg|jpeg|jpe|jif|jfif", 1, 1, 1, 0, 0,
     // maxWidth, maxHeight, maxPages, samples 1..4, bits 8..8, lutUnsupported
     {0, 0, 1, 1, 4, 8, 8, 1}},
};

CodecHeader makeJpegHeader()
{
    CodecHeader header = {};
    header.headerSize = sizeof(CodecHeader);
    header.version = "1.0.0";
    header.name = "KOVRA JPEG CODEC";
    header.description = "JPEG-JFIF Compliant CODEC";
    header.probeSize = kProbeBytes;
    header.itemListVersion = 1;
    header.itemCount = sizeof kJpegItems / sizeof kJpegItems[0];
    header.items = kJpegItems;
    header.probe = jpegProbe;                // FF D8 FF in the first three bytes; never reads more
    header.createHandle = jpegCreateHandle;  // initCodecHandle, nothing of its own
    header.destroyHandle = jpegClose;        // no state: nothing to release
    header.open = jpegOpen;                  // reads nothing; for writing takes the "quality" option
    header.close = jpegClose;                // no state: harmless at any time
    header.pageCount = jpegPageCount;        // always 1
    header.pageInfo = jpegPageInfo;          // the defaults: the size is known only after readPage
    header.readPage = jpegReadPage;          // rewinds the stream; 1 when nothing could be decoded
    header.writePage = jpegWritePage;        // 1 for what it cannot write and after any libjpeg error
    header.readTags = jpegReadTags;          // no metadata: 1
    header.addTags = jpegAddTags;            // unsupported: 1
    header.tagsAsText = jpegTagsAsText;      // no metadata: null
    return header;
}

} // namespace

const CodecHeader *jpegCodecHeader()
{
    static const CodecHeader header = makeJpegHeader();
    return &header;
}

int32_t jpegOpenFile(CodecHandle *h, const char *fileName, uint32_t mode)
{
    if (!h)
        return 1;
    h->fileName = fileName;
    return jpegOpen(h, mode);
}

int32_t jpegOpenFileWithImage(CodecHandle *h, const char *fileName, ImageBitmap *bitmap, uint32_t mode)
{
    if (!h)
        return 1;
    h->image = bitmap;
    return jpegOpenFile(h, fileName, mode);
}
