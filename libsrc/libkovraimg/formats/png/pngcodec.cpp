// Portable Network Graphics: an 8-byte signature, then chunks. IHDR gives
// the size, bit depth (1, 2, 4, 8, 16) and colour type (grey, RGB, palette,
// grey with alpha, RGB with alpha); PLTE and tRNS the palette with its
// alpha; IDAT the zlib-compressed rows, plain or interlaced in seven passes;
// tEXt, zTXt and iTXt chunks, before or after the image data, the metadata
// as keyword and text. One page per file.
//
// open reads the header (reading) or makes the libpng writer (writing);
// the state lives until close. Pixels are read in pngread.cpp and written in
// pngwrite.cpp, text chunks handled in pngtext.cpp, and the libpng glue is
// in pnglib.cpp.

#include "pngcodec.h"

#include <cstring>
#include <new>

#include "codecio.h"
#include "pnginternal.h"

namespace {

constexpr uint32_t kProbeBytes = 8;
const uint8_t kSignature[kProbeBytes] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

int32_t pngProbe(const uint8_t *bytes, uint32_t length)
{
    return bytes && length >= kProbeBytes && std::memcmp(bytes, kSignature, kProbeBytes) == 0 ? 0 : -1;
}

CodecHandle pngCreateHandle()
{
    return initCodecHandle();
}

void pngClose(CodecHandle *h)
{
    PngCodecState *state = pngStateOf(h);
    if (!state)
        return;
    // Tags collected while reading belong to the codec; a writer's list is the caller's.
    if (h->ioMode != 1) {
        releaseCodecTagList(&h->tags);
        destroyPngReader(state);
    } else {
        destroyPngWriter(state);
    }
    delete[] state->buffer;
    delete state;
    h->codecParams = nullptr;
    if (h->stream)
        streamClose(h);
}

int32_t pngOpen(CodecHandle *h, uint32_t mode)
{
    if (!h)
        return 1;
    // A fresh handle may carry the caller's stream: only an earlier open's
    // state and stream are closed.
    if (pngStateOf(h))
        pngClose(h);
    auto *state = new (std::nothrow) PngCodecState();
    if (!state)
        return pngFailure(h, "out of memory");
    h->codecParams = state;
    h->ioMode = mode;
    state->info = initImageInfo();
    if (mode > 1)
        return 0;
    if (openHandleStream(h, mode) != 0) {
        pngFailure(h, "%s cannot be %s", h->fileName ? h->fileName : "the file", mode == 0 ? "opened" : "created");
        pngClose(h);
        return 1;
    }
    if (mode == 0 ? readPngHeader(h, state) != 0 : !createPngWriter(h, state)) {
        if (mode == 1)
            pngFailure(h, "libpng cannot make a writer");
        pngClose(h);
        return 1;
    }
    return 0;
}

uint32_t pngPageCount(CodecHandle *h)
{
    return pngStateOf(h) ? 1 : 0;
}

ImageInfo pngPageInfo(CodecHandle *h, uint32_t)
{
    const PngCodecState *state = pngStateOf(h);
    return state && h->ioMode == 0 && state->headerRead ? state->info : initImageInfo();
}

int32_t pngAddTags(CodecHandle *)
{
    return 1;
}

const CodecFormatItem kPngItems[] = {
    {"PNG", "Portable Network Graphics", "png", 1, 1, 1, 1, 0,
     // maxWidth, maxHeight, maxPages, samples 1..4, bits 1..16, lutUnsupported
     {0, 0, 1, 1, 4, 1, 16, 0}},
};

CodecHeader makePngHeader()
{
    CodecHeader header = {};
    header.headerSize = sizeof(CodecHeader);
    header.version = "1.0.0";
    header.name = "KOVRA PNG CODEC";
    header.description = "PNG CODEC";
    header.probeSize = kProbeBytes;
    header.itemListVersion = 1;
    header.itemCount = sizeof kPngItems / sizeof kPngItems[0];
    header.items = kPngItems;
    header.probe = pngProbe;                // the 8-byte signature; never reads more
    header.createHandle = pngCreateHandle;  // initCodecHandle, nothing of its own
    header.destroyHandle = pngClose;        // as close; repeatable
    header.open = pngOpen;                  // reading: refuses a file whose header libpng rejects
    header.close = pngClose;                // frees libpng's objects, the read tags and the stream
    header.pageCount = pngPageCount;        // 1 while open
    header.pageInfo = pngPageInfo;          // the header's description (2-bit samples as 8)
    header.readPage = pngReadPage;          // any number of times; starts over from the header
    header.writePage = pngWritePage;        // one page; 1 for what PNG cannot hold
    header.readTags = pngReadTags;          // text chunks as group-6 texts "[Key: k]\n" + text
    header.addTags = pngAddTags;            // unsupported: 1
    header.tagsAsText = pngTagsAsText;      // "[ Key: k ]\n" + text + "\n\n" per chunk
    return header;
}

} // namespace

const CodecHeader *pngCodecHeader()
{
    static const CodecHeader header = makePngHeader();
    return &header;
}

int32_t pngOpenFile(CodecHandle *h, const char *fileName, uint32_t mode)
{
    if (!h)
        return 1;
    h->fileName = fileName;
    return pngOpen(h, mode);
}

int32_t pngOpenFileWithImage(CodecHandle *h, const char *fileName, ImageBitmap *bitmap, uint32_t mode)
{
    if (!h)
        return 1;
    h->image = bitmap;
    return pngOpenFile(h, fileName, mode);
}
