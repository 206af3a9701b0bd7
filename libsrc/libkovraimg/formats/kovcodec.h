#pragma once
// The seam between the format manager and every codec: one constant record
// of entry points per codec (CodecHeader), the sub-formats it handles
// (CodecFormatItem) and the per-file state that travels through every call
// (CodecHandle). There are no classes and no virtual functions here, so a
// codec is added by handing the manager a pointer to its record.
//
// Conventions every entry point keeps:
//  - 0 means success, non-zero failure; probe answers an item index or -1;
//  - a null handle makes an entry point fail or do nothing;
//  - nothing is thrown out of an entry point (not even std::bad_alloc);
//  - close and destroyHandle are harmless on a closed or never-opened handle,
//    and are called after a failed open exactly as after a successful one.
//  - an abort (testAbort answering 1) is a failure: the entry point answers 1
//    and reports why through the error callback; rows not read stay 0;
//  - a failure is reported through the error callback with what was found and
//    what is allowed, before the entry point answers; sizes read from a file
//    are checked with the claimed-size rule of codecio.h before allocating.

#include <cstdint>

#include "imagebitmap.h"

class DTagMap;

// ---- callbacks ----------------------------------------------------------------

// Progress of a running operation; text names the operation and the format
// ("Reading BMP").
typedef void (*ProgressProc)(uint32_t done, uint32_t total, const char *text);
// An error report; the answer is passed back to the codec.
typedef int32_t (*ErrorProc)(uint32_t code, const char *text);
// Asked between rows or planes; exactly 1 stops the running codec operation.
typedef int32_t (*TestAbortProc)();
// Caller-supplied allocation of planes and tag data, and its release. The
// release hook answers the pointer to store in place of the released one.
typedef void *(*AllocHook)(uint32_t size);
typedef void *(*FreeHook)(void *block);

// ---- stream procedures --------------------------------------------------------
// They follow the C library's stdio conventions: item counts from read and
// write, 0 for success from flush, seek and close.

typedef uint32_t (*StreamReadProc)(void *buffer, uint32_t size, uint32_t count, void *stream);
typedef uint32_t (*StreamWriteProc)(const void *buffer, uint32_t size, uint32_t count, void *stream);
typedef int32_t (*StreamFlushProc)(void *stream);
// whence: 0 from the start, 1 from the current position, 2 from the end.
typedef int32_t (*StreamSeekProc)(void *stream, int64_t offset, int32_t whence);
typedef uint32_t (*StreamSizeProc)(void *stream);
typedef int32_t (*StreamTellProc)(void *stream);
typedef int32_t (*StreamEofProc)(void *stream);
typedef int32_t (*StreamCloseProc)(void *stream);

// ---- old-style metadata entries ------------------------------------------------

// Groups in use: 0 TIFF tags (tag = TIFF tag number), 4 BioRad PIC notes,
// 5 MetaMorph STK page dates, 6 PNG text chunks, 7 writer hand-over
// (tag 0: data is a DTagMap *, tag 1: data is a const char * text).
enum CodecTagGroup : uint32_t {
    CodecTagGroupTiff = 0,
    CodecTagGroupNote = 4,
    CodecTagGroupPageDate = 5,
    CodecTagGroupPngText = 6,
    CodecTagGroupHandOver = 7,
};

// Matches every group, tag or type in readTags.
constexpr uint32_t kCodecTagAny = 0xFFFFFFFFu;

struct CodecTag {
    uint32_t group;
    uint32_t tag;
    uint32_t type;    // TIFF 6.0 field type: 1 BYTE ... 12 DOUBLE; 0 for the hand-over
    uint32_t count;   // number of values
    void *data;       // the values; allocated with codecAllocate when in a list
};

struct CodecTagList {
    uint32_t count;
    CodecTag *items;  // null when empty
};

// ---- sub-formats ---------------------------------------------------------------

// Limits of a sub-format, 0 meaning none. Only maxBitsPerSample is consulted
// (FormatManager::canWriteDepth).
struct CodecFormatLimits {
    uint32_t maxWidth;
    uint32_t maxHeight;
    uint32_t maxPages;
    uint32_t minSamplesPerPixel;
    uint32_t maxSamplesPerPixel;
    uint32_t minBitsPerSample;
    uint32_t maxBitsPerSample;
    uint32_t lutUnsupported;
};

// A flag counts as set only when it holds exactly 1.
struct CodecFormatItem {
    const char *shortName;   // matched case-insensitively ("TIFF", "OME-TIFF", "RAW")
    const char *longName;    // shown in file-dialog filters and format tables
    const char *extensions;  // without dots, joined by "|"; the first is the default
    uint8_t canRead;
    uint8_t canWrite;
    uint8_t canReadMetadata;
    uint8_t canWriteMetadata;
    uint8_t canWriteMultiPage;
    CodecFormatLimits limits;
};

// ---- per-file state --------------------------------------------------------------

struct CodecRegion {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};

struct CodecHandle {
    uint32_t size;                 // the record's size, set by initCodecHandle
    ProgressProc progress;         // may be null
    ErrorProc error;               // may be null
    TestAbortProc testAbort;       // may be null
    AllocHook allocHook;           // planes and tag data; null: the library's allocator
    FreeHook freeHook;             // releases what allocHook gave
    const uint8_t *probeBuffer;    // the manager's buffer with the file's first bytes; not owned
    uint32_t subFormat;            // item index: set by the manager when writing, by open when reading
    uint32_t pageNumber;           // page being read, described or written
    uint8_t quality;               // lossy writers, 1 to 100
    uint32_t compression;          // writers with several methods (TIFF compression tag value)
    CodecRegion roi;               // region of a preview; stored by the manager, read by no codec
    CodecTagList tags;             // read mode: the codec's; write mode: the caller's hand-over
    void *codecParams;             // the codec's own state; null while closed
    const char *fileName;          // not owned
    void *stream;                  // a FILE * the codec opened, or the caller's stream object
    uint32_t ioMode;               // 0 read, 1 write
    StreamReadProc read;
    StreamWriteProc write;
    StreamFlushProc flush;
    StreamSeekProc seek;
    StreamSizeProc sizeProc;
    StreamTellProc tell;
    StreamEofProc eof;
    StreamCloseProc close;
    ImageBitmap *image;            // target of readPage, source of writePage; not owned
    const char *options;           // writer options text, or null; not owned
    // 1 while `stream` is a C stream that the codec opened itself (openHandleStream).
    // Only then do the stream operations fall back to the C library; a caller's
    // stream or a memory stream is never treated as a FILE *.
    uint32_t streamIsFile;

    // Callback and hook helpers (codecio.cpp); each accepts a null handle.
    static void reportProgress(const CodecHandle *h, uint32_t done, uint32_t total, const char *text);
    // error's answer, or 0 without a callback.
    static int32_t reportError(const CodecHandle *h, uint32_t code, const char *text);
    // testAbort's answer, or 0; codecs stop when it is exactly 1.
    static int32_t abortRequested(const CodecHandle *h);
    // allocHook (size) when set, else an array of size bytes; null on failure.
    static void *allocate(const CodecHandle *h, uint32_t size);
    // freeHook's answer when set, else deletes the array and answers null.
    static void *release(const CodecHandle *h, void *block);
    // A stream with read and seek procedures.
    static bool hasReadProcedures(const CodecHandle *h);
    // A stream with write, seek and flush procedures.
    static bool hasWriteProcedures(const CodecHandle *h);
    // allocBitmapFromInfo (h, info, h->image).
    static int allocImage(CodecHandle *h, const ImageInfo *info);
};

// ---- the codec record ------------------------------------------------------------

typedef int32_t (*CodecProbeProc)(const uint8_t *bytes, uint32_t length);
typedef CodecHandle (*CodecCreateHandleProc)();
typedef void (*CodecDestroyHandleProc)(CodecHandle *h);
typedef int32_t (*CodecOpenProc)(CodecHandle *h, uint32_t mode);
typedef void (*CodecCloseProc)(CodecHandle *h);
typedef uint32_t (*CodecPageCountProc)(CodecHandle *h);
typedef ImageInfo (*CodecPageInfoProc)(CodecHandle *h, uint32_t page);
typedef int32_t (*CodecReadPageProc)(CodecHandle *h, uint32_t page);
typedef int32_t (*CodecWritePageProc)(CodecHandle *h);
typedef int32_t (*CodecReadPreviewProc)(CodecHandle *h, uint32_t width, uint32_t height);
typedef int32_t (*CodecReadTagsProc)(CodecHandle *h, uint32_t page, uint32_t group, uint32_t tag,
                                     uint32_t type);
typedef int32_t (*CodecAddTagsProc)(CodecHandle *h);
// A new text allocated with newCodecText; the caller releases it with releaseCodecText.
typedef char *(*CodecTagsAsTextProc)(CodecHandle *h);
typedef void (*CodecExportMetadataProc)(CodecHandle *h, DTagMap *map);
typedef void (*CodecReservedProc)();

// One static record per codec, alive for the whole program; users never copy
// or free it. A null slot means the codec does not offer the operation and is
// never called. A codec usually builds it in a function with named
// assignments: `CodecHeader h = {}; h.probe = ...;`.
struct CodecHeader {
    uint64_t headerSize;
    const char *version;           // "1.0.0"
    const char *name;              // "KOVRA BMP CODEC"
    const char *description;
    uint32_t probeSize;            // leading bytes that probe needs
    uint32_t itemListVersion;      // 1
    uint32_t itemCount;
    const CodecFormatItem *items;  // an item's position is its index
    // Per item (itemCount entries, each possibly null), further file-name
    // patterns that the item reads but never writes, joined by "|" like its
    // extensions and possibly with wildcards ("[0-9][0-9][0-9]" for an
    // instrument's numbered files). Null when the codec has none. Reading
    // filters list them; writing filters and the format tables do not.
    const char *const *readOnlyPatterns;

    CodecProbeProc probe;                    // slot 0
    CodecCreateHandleProc createHandle;      // slot 1
    CodecDestroyHandleProc destroyHandle;    // slot 2
    CodecReservedProc reserved3[3];          // slots 3 to 5
    CodecOpenProc open;                      // slot 6
    CodecCloseProc close;                    // slot 7
    CodecPageCountProc pageCount;            // slot 8
    CodecPageInfoProc pageInfo;              // slot 9
    CodecReadPageProc readPage;              // slot 10
    CodecWritePageProc writePage;            // slot 11
    CodecReservedProc reserved12[6];         // slots 12 to 17
    CodecReadPreviewProc readPreview;        // slot 18
    CodecReadTagsProc readTags;              // slot 19
    CodecAddTagsProc addTags;                // slot 20
    CodecTagsAsTextProc tagsAsText;          // slot 21
    CodecExportMetadataProc exportMetadata;  // slot 22
    CodecReservedProc reserved23[15];        // slots 23 to 37
};

// True when the flag byte holds exactly 1.
inline bool codecFlagSet(uint8_t flag)
{
    return flag == 1;
}
