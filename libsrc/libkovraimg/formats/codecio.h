#pragma once
// What every codec and the format manager use on a CodecHandle and the bitmap
// it points to: stream operations over the caller's procedures or a file the
// codec opened, byte swapping, bitmap plane allocation, the small preview
// operations, old-style tag lists and a growable memory stream.

#include <cstdint>
#include <memory>
#include <string>

#include "byteorder.h"   // kov::hostIsBigEndian
#include "imagebitmap.h"
#include "kovcodec.h"

// True on a big-endian host (fixed at compile time).
inline bool hostIsBigEndian()
{
    return kov::hostIsBigEndian();
}

// ---- handles -------------------------------------------------------------------

// A handle whose size is set and every other field 0 or null.
CodecHandle initCodecHandle();

// Opens the handle's stream for mode 0 (read) or 1 (write) unless the caller
// already gave the procedures that mode needs (hasReadProcedures or
// hasWriteProcedures): then the caller's stream is used and nothing is
// opened. Otherwise fileName is opened with "rb" or "wb" and marked as the
// codec's own C stream. 0 on success, 1 when no stream results (also for a
// null handle, a null file name or another mode).
int openHandleStream(CodecHandle *h, uint32_t mode);

// ---- process-wide codec allocation ----------------------------------------------

struct CodecCallbacks {
    ProgressProc progress;
    ErrorProc error;
    TestAbortProc testAbort;
    AllocHook allocHook;
    FreeHook freeHook;
};

// The callbacks of the TIFF handle opened last; their hooks serve the tag lists
// of every codec. The TIFF codec's open sets them, its destroyHandle clears them.
const CodecCallbacks &codecCallbacks();
void setCodecCallbacks(const CodecHandle *h);
void clearCodecCallbacks();

// Tag data and tag arrays. Each block remembers the release function of the
// allocator that made it, so a block goes back through that allocator even
// when the process-wide hooks changed in between. Null on failure or for a
// size of 0. codecRelease accepts null.
void *codecAllocate(uint64_t size);
void codecRelease(void *block);

// Texts returned by tagsAsText: the caller releases them with releaseCodecText.
char *newCodecText(const std::string &text);
void releaseCodecText(char *text);

// ---- stream operations ------------------------------------------------------------
// Each uses the handle's procedure of the same role when it is set. Without a
// procedure, only a C stream that the codec opened itself (streamIsFile) falls
// back to the C library; a caller's stream or a memory stream then fails
// (flush and close do nothing and answer 0). Without a handle or stream they
// answer the "none" value noted.

uint32_t streamRead(CodecHandle *h, void *buffer, uint32_t size, uint32_t count);         // none: 0
uint32_t streamWrite(CodecHandle *h, const void *buffer, uint32_t size, uint32_t count);  // none: 0
int32_t streamFlush(CodecHandle *h);                                                       // none: -1
// -1 without any call when offset does not fit a signed 32-bit integer; none: 1.
int32_t streamSeek(CodecHandle *h, int64_t offset, int32_t whence);
int64_t streamTell(CodecHandle *h);   // none: 0; -1 on failure
int32_t streamEof(CodecHandle *h);    // none: 1
// The close result; stream becomes null (and streamIsFile 0) in every case. none: -1.
int32_t streamClose(CodecHandle *h);
// The stream's length in bytes: the size procedure, or tell / seek to end /
// seek back. none: 0.
uint64_t streamSize(CodecHandle *h);

// Reads exactly size bytes; false when fewer arrive.
bool streamReadExact(CodecHandle *h, void *buffer, uint32_t size);
// Writes exactly size bytes; false when fewer go out.
bool streamWriteExact(CodecHandle *h, const void *buffer, uint32_t size);

// ---- reading codecs -----------------------------------------------------------------------

// Reports "<codecName>: <text>" through the handle's error callback; answers 1.
int32_t reportCodecFailure(const CodecHandle *h, const char *codecName, const std::string &text);

// The open entry point of a codec that only reads: closes a state a previous
// open left on the handle, refuses writing, opens the handle's stream, and
// builds the codec's State with readHeader (h, state), which answers 0, or 1
// after reporting why. The state moves into the handle only once it was read;
// on failure the stream is closed again. Nothing is thrown out of it.
template <typename State, typename ReadHeader>
int32_t openReadingCodec(CodecHandle *h, uint32_t mode, const char *codecName, CodecCloseProc close,
                         ReadHeader readHeader)
{
    if (!h)
        return 1;
    try {
        if (h->codecParams)
            close(h);
        if (mode != 0)
            return reportCodecFailure(h, codecName, "the codec cannot write");
        h->ioMode = 0;
        if (openHandleStream(h, 0) != 0)
            return reportCodecFailure(h, codecName,
                                      std::string("cannot open ") + (h->fileName ? h->fileName : "the stream"));
        auto state = std::make_unique<State>();
        if (readHeader(h, *state) != 0) {
            streamClose(h);
            return 1;
        }
        h->codecParams = state.release();
        return 0;
    } catch (...) {
        if (h->stream)
            streamClose(h);
        return reportCodecFailure(h, codecName, "out of memory while opening");
    }
}

// ---- claimed sizes -----------------------------------------------------------------------
// Every size a codec derives from a file (width x height x channels x bytes,
// offset + length, count x entry size) is computed with these, in 64 bits,
// before anything is allocated or read.

// a x b; false (and *result UINT64_MAX) when the product overflows 64 bits.
bool checkedMultiply(uint64_t a, uint64_t b, uint64_t *result);
// a + b; false (and *result UINT64_MAX) when the sum overflows 64 bits.
bool checkedAdd(uint64_t a, uint64_t b, uint64_t *result);

// The one rule for what a file may claim. Uncompressed data must fit the
// bytes available for it. Compressed data of up to kClaimedBytesFloor bytes
// is accepted whatever the file's size (small allocations are cheap, and tiny
// files of heavily compressed data are real); beyond it, it may decode to at
// most kMaxCompressionRatio times the bytes available. When the size is
// unknown (0), uncompressed claims are bounded only by the plane limits of
// imagebitmap.h, compressed ones by the floor.
// `claimed` is what the data becomes in memory (after widening), not what
// the file stores.
constexpr uint64_t kClaimedBytesFloor = 64u * 1024u * 1024u;
constexpr uint64_t kMaxCompressionRatio = 10000;

// True when `claimed` bytes can come from `available` bytes of file under the
// rule above; an `available` of 0 means the size is unknown (a caller's
// stream without a size) and only the floor applies to compressed data.
bool claimedBytesPlausible(uint64_t claimed, uint64_t available, bool compressed);
// The same, reporting "<what> claims N bytes, but the file has M" through
// the handle's error callback when the claim fails. 0 when plausible, else 1.
int checkClaimedBytes(CodecHandle *h, const char *what, uint64_t claimed, uint64_t available,
                      bool compressed);

// ---- byte swapping and clamps --------------------------------------------------------

// Converts count values of a TIFF field type in place: SHORT/SSHORT 2 bytes,
// LONG/SLONG/FLOAT 4 bytes, RATIONAL count 4-byte words, DOUBLE 8 bytes;
// single bytes and SRATIONAL are left alone.
void swapByTiffType(uint32_t type, uint32_t count, void *data);

int clampToByte(int value);
int clampInt(int value, int low, int high);

// ---- bitmaps -----------------------------------------------------------------------
// Planes come from allocPlane (zero-filled) or, with a handle that has an
// allocHook, from the hook (then cleared here); they are released through the
// matching freePlane or freeHook. Every allocation checks planeGeometryIsValid.

// 2 to the power of (depth x channels); 0 when that does not fit 32 bits.
uint64_t colourCount(const ImageBitmap *bitmap);

// As freeBitmapPlanes, but each distinct block goes to h's freeHook when set.
void freeBitmapPlanesWithHooks(const CodecHandle *h, ImageBitmap *bitmap);

// Releases the current planes (each distinct block once), resets the record,
// sets width, height, channels and depth and allocates channels zero-filled
// planes. 1 for a null bitmap, a geometry beyond the limits or a failed
// allocation (the record is then reset to the defaults without planes); else 0.
int allocBitmap(ImageBitmap *bitmap, uint32_t width, uint32_t height, uint32_t channels,
                uint32_t depth);
// The same with h's hooks for the old and the new planes.
int reallocBitmapWithHooks(const CodecHandle *h, ImageBitmap *bitmap, uint32_t width,
                           uint32_t height, uint32_t channels, uint32_t depth);
// The bitmap ends with exactly the given description and fresh planes; 1 when
// an argument is null or the allocation fails.
int allocBitmapFromInfo(const CodecHandle *h, const ImageInfo *info, ImageBitmap *bitmap);

// Counts the channel's samples: 65536 counters at depth 16, else 256 counters
// over the bytes the plane holds (packed depths count whole bytes). 0, or -1
// for a null bitmap, a missing plane or a channel out of range.
int channelHistogram(const ImageBitmap *bitmap, uint32_t *counts, uint32_t channel);
// Stretches each 16-bit channel between its lowest and highest value into the
// target's 8-bit planes (same width, height, channels). 0, or -1 when the
// source is not 16 bits or the target does not match.
int stretch16To8(const ImageBitmap *source, ImageBitmap *target);
// Nearest-neighbour resize of depth 8 or 16 samples; the description returns
// to the defaults apart from the size, channels and depth. 0 or 1.
int resizeBitmapNearest(ImageBitmap *bitmap, uint32_t width, uint32_t height);
// Keeps the region; it may end at the last row and column. 0 or 1.
int cropBitmap(ImageBitmap *bitmap, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// ---- old-style tag lists ---------------------------------------------------------------

int initCodecTag(CodecTag *tag);
// Releases the entry's data (when it has values) and clears it.
void releaseCodecTag(CodecTag *tag);
// Releases every entry's data and the array; count 0, items null.
void releaseCodecTagList(CodecTagList *list);
bool hasCodecTag(const CodecTagList *list, uint32_t group, uint32_t tag);
// Index of the first entry with that group and tag, or -1.
int findCodecTag(const CodecTagList *list, uint32_t group, uint32_t tag);
// Replaces the entry of the same group and tag (releasing its old data unless
// it is the new block) or appends the entry. The entry's data belongs to the
// list from then on. 0, or 1 for a null list or a failed allocation.
int addOrReplaceCodecTag(CodecTagList *list, const CodecTag *entry);

// ---- memory stream -----------------------------------------------------------------------

// A block of bytes used as a file. Growth is 64-bit checked: a stream never
// holds more than 4 GiB - 1 bytes, and nothing is copied past capacity.
struct MemoryStream {
    uint8_t *data;      // null when empty
    uint32_t length;    // bytes of content; reading stops there
    uint32_t capacity;  // bytes allocated, at least length
    uint32_t position;  // next byte to read or write
    uint32_t owned;     // 1 when the stream allocated data and frees it
};

// size > 0: reads the caller's block (not owned, never written past); else
// empty and owned.
void initMemoryStream(MemoryStream *stream, uint32_t size, const void *data);
int releaseMemoryStream(MemoryStream *stream);
// Grows length to newLength (never shrinks); capacity grows by 1.25. A
// caller's block is copied into an owned one first. Bytes added by growth
// are cleared. 0, or -1 when the block cannot grow (the stream is unchanged).
int memoryStreamReserve(MemoryStream *stream, uint64_t newLength);

// Codec form: installed as a CodecHandle's procedures with the MemoryStream as stream.
uint32_t memoryStreamRead(void *buffer, uint32_t size, uint32_t count, void *stream);
uint32_t memoryStreamWrite(const void *buffer, uint32_t size, uint32_t count, void *stream);
int32_t memoryStreamFlush(void *stream);
// A target beyond length reserves it when the stream is written to, and only
// moves the position when it is a caller's block being read.
int32_t memoryStreamSeek(void *stream, int64_t offset, int32_t whence);
uint32_t memoryStreamSize(void *stream);
int32_t memoryStreamTell(void *stream);
int32_t memoryStreamEof(void *stream);
int32_t memoryStreamClose(void *stream);

// Installs the memory stream and its procedures into the handle.
void attachMemoryStream(CodecHandle *h, MemoryStream *stream);

// Client form: stream first, byte counts; the signatures of libtiff's client
// procedures (thandle_t, tmsize_t, toff_t).
int64_t memoryStreamClientRead(void *stream, void *buffer, int64_t n);
int64_t memoryStreamClientWrite(void *stream, void *buffer, int64_t n);
// The new position, or (uint64_t)-1 for a negative target or a failed growth.
uint64_t memoryStreamClientSeek(void *stream, uint64_t offset, int whence);
uint64_t memoryStreamClientSize(void *stream);
int memoryStreamClientClose(void *stream);
int memoryStreamClientMap(void *stream, void **data, uint64_t *size);
void memoryStreamClientUnmap(void *stream, void *data, uint64_t size);
