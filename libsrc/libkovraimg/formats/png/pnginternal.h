#pragma once
// Shared internals of the PNG codec: its per-handle state and the libpng
// glue (objects, stream procedures, the header) used by the reading and
// writing files.
//
// libpng reports errors by calling the codec's error function, which
// records the message and long-jumps back to the jump point of the running
// call. Everything that lives across that jump (the libpng objects, row
// buffers) sits in the state record, made before the jump point, and the
// frames between setjmp and the libpng call hold no object with a destructor.

#include <cstdint>
#include <string>
#include <vector>

#include <png.h>

#include "kovcodec.h"

struct PngCodecState {
    ImageInfo info;          // the file's page as read by the header (reading)
    png_structp png;         // the libpng reader or writer; null after a libpng error
    png_infop pngInfo;       // what precedes the image data (and the writer's description)
    png_infop pngEndInfo;    // what follows the image data (reading only)
    bool headerRead;         // info describes the file
    bool imageRead;          // the reader is past the image data: a new read starts over
    bool pageWritten;        // the writer's one page is out
    uint8_t *buffer;         // interleaved rows of the running call, or null
    // The reader's walk over the chunks: libpng reads the file front to back,
    // and every chunk's length is checked against the file before libpng
    // allocates for it.
    uint64_t readAt;         // stream offset of the next byte libpng reads
    uint64_t nextChunkAt;    // offset of the next chunk's length and type
    uint64_t streamBytes;    // the stream's length; 0 when unknown
    char message[256];       // libpng's text of the error that jumped
};

inline PngCodecState *pngStateOf(const CodecHandle *h)
{
    return h ? static_cast<PngCodecState *>(h->codecParams) : nullptr;
}

// Reports "PNG: " and the formatted text through the error callback and
// answers 1. Allocates nothing.
int32_t pngFailure(CodecHandle *h, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- libpng objects (pnglib.cpp) ----

// Makes the reader with its two information objects, reading through the
// handle's stream. false when libpng cannot make them.
bool createPngReader(CodecHandle *h, PngCodecState *state);
void destroyPngReader(PngCodecState *state);
// Makes the writer with its information object, writing through the
// handle's stream. false when libpng cannot make them.
bool createPngWriter(CodecHandle *h, PngCodecState *state);
void destroyPngWriter(PngCodecState *state);

// Rewinds the stream, makes a fresh reader and reads the header into the
// state's info (with the 2-bit samples widened to 8). 0, or 1 after
// reporting why; the reader is then destroyed.
int32_t readPngHeader(CodecHandle *h, PngCodecState *state);

// ---- pages (pngread.cpp, pngwrite.cpp) and text (pngtext.cpp) ----

int32_t pngReadPage(CodecHandle *h, uint32_t page);
int32_t pngWritePage(CodecHandle *h);
int32_t pngReadTags(CodecHandle *h, uint32_t page, uint32_t group, uint32_t tag, uint32_t type);
char *pngTagsAsText(CodecHandle *h);

// ---- writer's text chunks (pngtext.cpp) ----

// One text chunk to write: keyword and text, both zero-terminated.
struct PngTextEntry {
    std::string keyword;
    std::string text;
};

// The text tags of the handle's list that name a keyword ("[Key: X]\n" and
// the chunk text, as the reader hands them out), in list order. Tags that
// are not text (type 2) or carry no usable keyword are left out: libpng
// would refuse the whole file for one bad keyword. May throw bad_alloc.
std::vector<PngTextEntry> pngTextEntriesOf(const CodecTagList &tags);
