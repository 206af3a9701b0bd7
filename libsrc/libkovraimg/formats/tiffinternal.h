#pragma once
// Internals shared by the files of the TIFF codec: the per-file state, the
// codec's own reader of classic TIFF directories (private tags and texts that
// libtiff would truncate), the libtiff wrappers, the page description and
// reading steps, and the hooks through which the variant readers plug in.
//
// Everything here runs on the caller's thread; the only process-wide state is
// the libtiff tag extender (tiffopen.cpp).

#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imagebitmap.h"
#include "kovcodec.h"
#include "tiffcodec.h"

class DTagMap;
struct MemoryStream;

// ---- limits shared by the codec's files ---------------------------------------

// Directories whose entries the own reader keeps (the record's count is 16
// bits wide). The chain, and so the pages, go on past them.
constexpr uint32_t kTiffMaxKeptIfds = 65535;
// Entries kept over all directories of one chain, so overlapping directories
// of a hostile file cannot make the record grow without bound.
constexpr uint64_t kTiffMaxChainEntries = 4u * 1024u * 1024u;
// The data of one tag read by the own reader.
constexpr uint64_t kTiffMaxTagBytes = 256u * 1024u * 1024u;
// The largest single allocation libtiff may make for a handle, and the
// largest decode buffer the codec makes itself. The fuzzing notes
// (tests/fuzz/CMakeLists.txt) use the same figure as libFuzzer's
// -malloc_limit_mb, so an allocation beyond it is always a finding.
constexpr uint64_t kTiffMaxSingleAlloc = 512u * 1024u * 1024u;

// ---- the own directory reader ------------------------------------------------------

// One directory entry in host byte order.
struct TiffIfdEntry {
    uint16_t tag;
    uint16_t type;           // TIFF 6.0 field type
    uint32_t count;
    uint32_t valueOrOffset;  // host order; an offset when the data exceeds 4 bytes
    uint8_t value[4];        // the same four bytes as the file stores them
};

struct TiffIfd {
    uint32_t offset = 0;  // where the directory starts; 0 for an empty one
    std::vector<TiffIfdEntry> entries;
    uint32_t nextOffset = 0;
};

// The directories of a file in file order. A chain that was read holds at
// least one directory in ifds, which is empty when the header was unreadable
// or the file is a BigTIFF.
struct TiffIfdChain {
    // The classic-TIFF directories whose entries were kept: the first of the
    // chain, up to kTiffMaxKeptIfds of them (fewer when the entry budget ran
    // out).
    std::vector<TiffIfd> ifds;
    // Where every directory of the chain starts, in file order, BigTIFF
    // included: one per page. Empty for an unreadable header.
    std::vector<uint64_t> offsets;
    bool swapBytes = false;  // the file's byte order differs from the host's
    bool bigTiff = false;
    uint64_t fileSize = 0;
    // The directory past the kept ones that chainIfd read last.
    TiffIfd extraIfd;
};

// A tag's data in host order.
struct TiffTagData {
    uint16_t type = 0;
    std::vector<uint8_t> bytes;
};

// Bytes per value of a TIFF field type: 1 for BYTE, ASCII, SBYTE, UNDEFINED
// and type 0; 2 for SHORT, SSHORT; 4 for LONG, SLONG, FLOAT; 8 for RATIONAL,
// SRATIONAL, DOUBLE; 0 for every other type (such an entry carries no data).
uint32_t tiffTypeSize(uint32_t type);

// Reads the chain through the libtiff handle's own read and seek procedures.
// Never fails outright: a truncated directory, an offset outside the file or
// one already visited end the chain; an unreadable header gives one empty
// directory and no offsets, a BigTIFF one empty directory and its offsets.
TiffIfdChain readTiffIfdChain(TIFF *tif);
// The entries of directory n of a classic chain: the kept record, or past the
// kept ones that directory read again (into chain.extraIfd, replaced by the
// next such read). Null for a BigTIFF or when n is not in the chain.
const TiffIfd *chainIfd(TIFF *tif, TiffIfdChain &chain, uint64_t n);

bool ifdHasTag(const TiffIfd &ifd, uint16_t tag);
// Over the chain's first directory; false for an empty chain.
bool chainHasTag(const TiffIfdChain &chain, uint16_t tag);
// The first entry with the tag, or -1.
int ifdEntryIndex(const TiffIfd &ifd, uint16_t tag);
// The first entry's value field (host order) or count; -1 when absent.
int64_t ifdEntryValue(const TiffIfd &ifd, uint16_t tag);
int64_t ifdEntryCount(const TiffIfd &ifd, uint16_t tag);

// Converts the values of a block to host order when the file's byte order
// differs: SHORT, SSHORT in 2-byte units; LONG, SLONG, FLOAT, RATIONAL,
// SRATIONAL in 4-byte units; DOUBLE in 8-byte units; other types untouched.
void swapTiffValues(const TiffIfdChain &chain, uint32_t type, uint64_t size, void *buffer);

// size bytes at offset, converted as values of type. False (buffer
// untouched beyond what was read) for a block outside the file or a short read.
bool readTiffBlock(TIFF *tif, const TiffIfdChain &chain, uint64_t offset, uint64_t size,
                   uint32_t type, void *buffer);
// The same into a vector sized to the block; empty after a failure.
bool readTiffBlockAlloc(TIFF *tif, const TiffIfdChain &chain, uint64_t offset, uint64_t size,
                        uint32_t type, std::vector<uint8_t> *out);

// The first entry's data: type size x count bytes (64-bit, checked against
// the file and kTiffMaxTagBytes), taken from the entry itself up to 4 bytes
// and from its offset beyond. False with an empty result when the tag is
// absent, its type has no size or the data cannot be read; out->type is the
// entry's type whenever the tag exists.
bool readIfdTagData(TIFF *tif, const TiffIfdChain &chain, const TiffIfd &ifd, uint16_t tag,
                    TiffTagData *out);
// size bytes at the entry's offset converted as values of type (the STK
// per-plane blocks, whose counts do not give their size). False when the tag
// is absent or the block cannot be read.
bool readIfdTagDataSized(TIFF *tif, const TiffIfdChain &chain, const TiffIfd &ifd, uint16_t tag,
                         uint64_t size, uint32_t type, std::vector<uint8_t> *out);
// The entry's bytes as text, without the final NUL of an ASCII value (NULs
// inside stay); empty when absent.
std::string ifdTagText(TIFF *tif, const TiffIfdChain &chain, const TiffIfd &ifd, uint16_t tag);

// ---- libtiff wrappers (tiffopen.cpp) ---------------------------------------------------
// Every open installs the tag extender first, makes the handle silent (its
// messages go to errorText, the first one kept; warnings are dropped) and caps
// libtiff's single allocations. errorText may be null and must outlive the
// handle.

// Installs the private tags once per process, keeping the previous extender.
void installTiffTagExtender();
TIFF *tiffOpenFile(const char *name, const char *mode, std::string *errorText);
TIFF *tiffOpenDescriptor(int fd, const char *name, const char *mode, std::string *errorText);
// A reading handle on the file behind fd that sees the directory at
// directoryOffset as the file's first, so libtiff reads that directory at
// open instead of walking the chain to learn its number. The handle owns fd
// (closed with it, or at once when the open fails).
TIFF *tiffOpenDescriptorAt(int fd, const char *name, uint64_t directoryOffset, std::string *errorText);
// Through the handle's stream procedures (client data = the handle).
TIFF *tiffOpenClient(const char *name, const char *mode, CodecHandle *h, std::string *errorText);
void tiffCloseFile(TIFF *tif);
// The file's size through the handle's size procedure.
uint64_t tiffFileSize(TIFF *tif);

// ---- per-file state ---------------------------------------------------------------------

// What a variant reader keeps about its file (STK planes, PSIA header, ...).
struct TiffVariantInfo {
    virtual ~TiffVariantInfo() = default;
};

// How the samples of the current directory reach the planes.
enum class TiffDecoding {
    Samples,  // strips or tiles decoded by libtiff and copied or de-interleaved
    Rgba,     // libtiff's RGBA interface (subsampled YCbCr, 2-bit samples), 3 x 8 bits
};

// TIFF fields of the current directory that the page reader needs.
struct TiffDirectoryFields {
    uint16_t compression = 1;
    uint16_t photometric = 1;
    uint16_t planarConfig = 1;
    uint16_t samplesPerPixel = 1;  // as decoded (after colour conversions)
    uint16_t bitsPerSample = 1;    // as decoded
    bool tiled = false;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    uint32_t rowsPerStrip = 0;
    TiffDecoding decoding = TiffDecoding::Samples;
    bool invertMinIsWhite = false;
};

struct TiffCodecState {
    TiffCodecState();
    ~TiffCodecState();

    // The current directory's description; `pages` holds the page count.
    ImageInfo info;
    TIFF *tif = nullptr;
    uint32_t variant = TiffVariantPlain;
    TiffIfdChain ifdChain;  // reading only
    std::unique_ptr<TiffVariantInfo> variantInfo;

    // Offsets of libtiff's directories in file order, recorded while counting
    // them at open; pages are reached by offset, never by walking the chain.
    std::vector<uint64_t> directoryOffsets;
    // Index into directoryOffsets of libtiff's current directory; -1 unknown.
    int64_t currentDirectory = -1;
    TiffDirectoryFields fields;
    // Why the current directory cannot be read; empty when it can.
    std::string unreadableReason;
    // libtiff's first error message since it was last cleared.
    std::string libtiffError;
};

TiffCodecState *tiffState(const CodecHandle *h);

// ---- variant hooks (tiffvariant.cpp) ----------------------------------------------------

// A variant's readPage answers this to let the plain page reader go on.
constexpr int kTiffReadAsPlain = 2;

// What a variant adds to plain TIFF reading. A null hook means plain
// behaviour, so a variant without a reader reads as plain TIFF pages.
struct TiffVariantOps {
    // After classification at open; may replace info.pages. 0, or 1 to fail
    // the open.
    int (*setUp)(TiffCodecState &state, CodecHandle *h);
    // The directory that holds a page (null: the page's own index).
    uint32_t (*pageDirectory)(const TiffCodecState &state, uint32_t page);
    // Adjusts the description after the TIFF fields were filled.
    void (*imageInfo)(TiffCodecState &state);
    // The variant sets its own palette; the plain palette step is skipped.
    bool keepsPalette;
    // Reads the whole page itself (OME-TIFF, PSIA, Fluoview) before planes are
    // allocated, with the description already in the bitmap; 0, 1, or
    // kTiffReadAsPlain.
    int (*readPage)(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap);
    // Runs before the plain reader decodes the current directory (LSM strip
    // byte counts).
    void (*prepareDirectory)(TiffCodecState &state, CodecHandle *h);
    // Fills the freshly allocated planes itself (STK); 0, 1, or
    // kTiffReadAsPlain to let the plain decoder fill them.
    int (*readPlanes)(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap);
    // Adds the variant's own old-style tags before the directory's tags are
    // collected (STK page dates as group 5); same arguments as readTags.
    int (*readTags)(TiffCodecState &state, CodecHandle *h, uint32_t group, uint32_t tag,
                    uint32_t type);
    // The variant's metadata keys, in place of the plain text tags.
    void (*exportMetadata)(TiffCodecState &state, CodecHandle *h, DTagMap &map);
    // Writes the handle's bitmap as the next page(s) itself (OME-TIFF); 0 or 1.
    int (*writePage)(TiffCodecState &state, CodecHandle *h);
};

const TiffVariantOps &tiffVariantOps(uint32_t variant);
// Each variant reader's hooks, set by name in its own file.
TiffVariantOps stkVariantOps();        // tiffvariant_stk.cpp
TiffVariantOps psiaVariantOps();       // tiffvariant_psia.cpp
TiffVariantOps fluoviewVariantOps();   // tiffvariant_fluoview.cpp
TiffVariantOps lsmVariantOps();        // tiffvariant_lsm.cpp
TiffVariantOps omeTiffVariantOps();    // tiffvariant_ome.cpp
TiffVariantOps omeBigTiffVariantOps(); // tiffvariant_ome.cpp

// The stack axes of a variant page (STK, Fluoview, LSM): zsize and tsize
// (counts below 1 count as 1), and the dimension list X, Y, C with a fourth axis Z when zsize > 1, T
// when tsize > 1, or both (Z, then T) when both are above 1.
void setTiffStackAxes(ImageInfo &info, int64_t zsize, int64_t tsize);
// Classifies the freshly opened file, runs the variant's set-up and
// describes libtiff's current directory. 0, or the set-up's failure.
int detectTiffVariant(TiffCodecState &state, CodecHandle *h);
// A classic TIFF whose first ImageDescription holds "<OME", "<Image" and "<Pixels".
bool isOmeTiff(const TiffCodecState &state);

// ---- page description (tiffpageinfo.cpp) -------------------------------------------------

// Records the offsets of the file's directories, those of the own reader's
// chain (libtiff's current directory alone when the chain has none), and
// answers their number. At least 1 for an open file.
uint32_t countTiffDirectories(TiffCodecState &state);
// Describes libtiff's current directory into state.info (keeping `pages`),
// sets the decoder's colour conversions and state.fields, and records why
// the directory cannot be read, if it cannot.
void fillTiffImageInfo(TiffCodecState &state);
// The directory of a page, through the variant's mapping.
uint32_t tiffPageDirectory(const TiffCodecState &state, uint32_t page);
// Makes the directory current (by offset) and describes it. False, with the
// reason in why (may be null), when it does not exist or cannot be read.
bool selectTiffDirectory(TiffCodecState &state, uint32_t directory, std::string *why);

// ---- page reading (tiffread.cpp, tiffdecode.cpp, tiffsamples.cpp) -------------------------

// Reports "TIFF: " + message (and libtiff's own message when it has one)
// through the handle's error callback; answers 1.
int tiffFail(CodecHandle *h, TiffCodecState &state, const std::string &message);

ImageInfo tiffPageInfo(CodecHandle *h, uint32_t page);
int32_t tiffReadPage(CodecHandle *h, uint32_t page);
int32_t tiffReadPreview(CodecHandle *h, uint32_t width, uint32_t height);
// Reads the handle's pageNumber into its image. 0 or 1.
int readTiffPage(CodecHandle *h);

// Decode the current directory into the allocated planes of the bitmap.
// 0, or 1 after a decode error or an abort (reported; rows not reached stay 0).
int readTiffStrips(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap);
int readTiffTiles(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap);
int readTiffRgba(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap);

// Copies `width` pixels of interleaved samples (`channels` per pixel, `depth`
// bits each, packed depths from the most significant bit) into the planes'
// rows, starting at pixel column x0 of each row. x0 x depth must be a
// multiple of 8 for the packed depths 1, 4 and 12.
void deinterleaveSamples(const uint8_t *source, uint32_t channels, uint32_t depth,
                         uint32_t width, uint8_t *const *rows, uint32_t x0);
// WhiteIsZero pages: integer samples become ~v (all bits inverted, packed
// depths included), float samples -v.
void invertMinIsWhite(ImageBitmap *bitmap);

// ---- Deflate data checked before libtiff decodes them (tiffdeflate.cpp) ------------------

bool isTiffDeflate(uint16_t compression);
// True when the Deflate data (a zlib stream) decode to exactly `bytes` bytes
// with a valid checksum; the decoded bytes are left in out. raw is read as
// libtiff reads it (bits reversed for FillOrder 2) and left as it was given.
bool deflateDataFillChunk(TIFF *tif, uint8_t *raw, uint64_t rawSize, uint8_t *out, uint64_t bytes);
// The stored bytes of strip or tile `chunk`, read through libtiff; false when
// its table entries do not place it inside the file or the read falls short.
bool readRawTiffChunk(TIFF *tif, uint32_t chunk, std::unique_ptr<uint8_t[]> *raw, uint64_t *rawSize);
// Decodes the raw Deflate data of `chunk` with libtiff into target (`bytes`,
// what the page takes of the chunk) once they passed the check. fullBytes is
// the chunk's nominal size (a whole strip's rows), which the data of a last
// strip may hold instead. False when the data are damaged or libtiff fails.
bool decodeDeflateData(TIFF *tif, uint32_t chunk, uint8_t *raw, uint64_t rawSize, uint8_t *target, uint64_t bytes,
                       uint64_t fullBytes);
// The same after reading the chunk's raw data.
bool decodeDeflateChunk(TIFF *tif, uint32_t chunk, uint8_t *target, uint64_t bytes, uint64_t fullBytes);

// ---- one strip or tile decoded whole (tiffchunk.cpp) ----------------------------------------

// The stored bytes of a strip or tile, already read by the caller.
struct TiffStoredChunk {
    uint8_t *data = nullptr;
    uint64_t size = 0;
};
// Where a strip or tile is decoded to: rows of a freshly allocated plane,
// which hold zeros already, or a buffer that may hold earlier bytes.
enum class TiffChunkTarget { FreshPlane, Scratch };
// True when a libtiff warning tells that a decoder wrote less of a strip or
// tile than it was asked for (the open handles keep such warnings as errors).
bool tiffWarningMeansShortChunk(const char *text);
// Decodes strip or tile `chunk` of the current directory into target: the
// `bytes` the page takes of it, fullBytes being its nominal size (which the
// data of a last strip may hold instead). stored holds its stored bytes, or
// is null for libtiff to read them; message collects the handle's libtiff
// messages since the chunk began. True only when the decoder wrote all
// `bytes` and left no message. Bytes a decoder did not write are zero (a
// scratch target is cleared first where the decoder may write less), and a
// chunk that fails leaves target zero.
bool decodeTiffChunk(TIFF *tif, uint16_t compression, uint32_t chunk, const TiffStoredChunk *stored,
                     uint8_t *target, TiffChunkTarget kind, uint64_t bytes, uint64_t fullBytes,
                     const std::string &message);
// False, with the reason in the handle's messages, when the chunk's data
// hold an image of another size than the chunk and its decoder would not
// say so (WebP), or one that its decoder would decode whole before saying
// so (JBIG, larger than the chunk); true for every other compression.
bool tiffChunkImageFits(TIFF *tif, uint16_t compression, uint32_t chunk);

// ---- decoding on the worker pool (tiffparallel.cpp) --------------------------------------

// True when the strips or tiles of the current directory may be decoded by
// several handles at once: a file opened by name (not a caller's stream),
// samples decoded by libtiff, and a compression that needs nothing but the
// directory's own fields.
bool tiffCanDecodeInParallel(const TiffCodecState &state, const CodecHandle *h);

struct TiffChunkPlan {
    uint64_t chunks = 0;          // strips or tiles, numbered in reading order
    uint64_t chunksPerBand = 1;   // between two progress reports and abort tests
    // Reports progress for the band that starts at this chunk (calling thread).
    std::function<void(uint64_t firstChunk)> report;
};
// Decodes one chunk with the handle given, which stands at the current
// directory, and whose libtiff messages since the chunk began collect in
// `message`; writes only the chunk's own bytes of the planes. False when it
// cannot be decoded.
using TiffChunkDecoder = std::function<bool(TIFF *tif, const std::string &message, uint64_t chunk)>;
struct TiffChunkResult {
    bool failed = false;    // `chunk` is the lowest chunk that failed
    bool aborted = false;   // the abort test answered 1 before the band at `chunk`
    uint64_t chunk = 0;
};
// True when the tiles of the current directory hold their samples as the
// planes do (uncompressed, whole bytes in host order, the usual fill order)
// in a file opened by name (never mapped, read through its descriptor): their
// rows may then be read straight into the planes.
bool tiffTilesReadRaw(const TiffCodecState &state, const CodecHandle *h, TIFF *tif, uint32_t depth);
// Reads the first `rows` rows of the uncompressed tile through the handle's
// descriptor, copyBytes of each into first + k x stride (the rest of each
// tile row is dropped). 1 when read; 0 when the tile's table entries or the
// file's size do not allow it (libtiff's own read then decides); -1 when the
// file gave fewer bytes than it holds (cut under the reader).
int readRawTileRows(TIFF *tif, uint32_t tile, uint64_t tileRowBytes, uint32_t rows, uint8_t *first,
                    uint64_t stride, uint64_t copyBytes);
// Every chunk on the pool, band after band; the failing chunk's libtiff
// message, if any, is left in state.libtiffError for tiffFail.
TiffChunkResult decodeTiffChunks(TiffCodecState &state, CodecHandle *h, const TiffChunkPlan &plan,
                                 const TiffChunkDecoder &decode);

// ---- old-style tags (tifftags.cpp) ---------------------------------------------------------

// The readTags entry point: 1 without a handle or an open file, else the
// result of collectTiffTags for the page.
int32_t tiffReadTags(CodecHandle *h, uint32_t page, uint32_t group, uint32_t tag, uint32_t type);
// Adds entries of the handle's pageNumber directory to its tag list as
// group-0 CodecTags (kCodecTagAny matches every group, tag or type): one tag
// when tag is given; otherwise, with any type, the nine text tags and every
// tag above 532 except PsiaData; with a type, every entry of that type. Needs
// no target bitmap. 1 without an open file, for group 4, or when the one
// requested tag yields no data; else 0.
int collectTiffTags(CodecHandle *h, TiffCodecState &state, uint32_t group, uint32_t tag,
                    uint32_t type);
// One tag of the handle's pageNumber directory into the list; 0 when added.
int readTiffTagToList(CodecHandle *h, TiffCodecState &state, uint16_t tag);
// Sets the group-0 entries of the handle's tag list on the directory being
// written. Tags that describe the samples' layout and coding, and tags that
// hold file offsets, stay the writer's; an entry whose type differs from
// libtiff's field, or whose form libtiff cannot take, is skipped. 1 when
// nothing is open or the list has no entries, else 0.
int writeTiffCodecTags(CodecHandle *h, TiffCodecState &state);

// ---- metadata keys (tiffmetadata.cpp) ----------------------------------------------------------

// The exportMetadata entry point: the QCapture keys, then the variant's keys
// or the text tags. Keys already in the map keep their values.
void tiffExportMetadata(CodecHandle *h, DTagMap *map);
// "custom/" + name for the nine text tags of the first directory.
void exportTiffTextTags(const TiffCodecState &state, DTagMap &map);
// QCapture Pro files: the description's "name: value" lines under "custom/"
// and the capture time as "date_time".
void exportQCaptureMetadata(const TiffCodecState &state, DTagMap &map);
// The capture time of a QCapture DateTime text ("3/14/2008 1:05:09.123 PM")
// as "2008-03-14 13:05:09"; fields the text lacks are 0.
std::string qcaptureDateTime(const std::string &text);

// Text dumps of directory entries into a memory stream (for a codec's
// tagsAsText). Every NUL of an entry's data becomes a line feed.
void nulToLineFeed(char *buffer, uint64_t length);
// A line feed, "[", the name, "]" and a line feed.
void writeTiffSectionHeader(const std::string &name, MemoryStream *stream);
// The section header and the entry's data; nothing when the tag is absent.
void writeTiffTagText(const TiffCodecState &state, const TiffIfd &ifd, uint16_t tag,
                      MemoryStream *stream, const std::string &name);
// The entry's data alone.
void writeTiffTagBody(const TiffCodecState &state, const TiffIfd &ifd, uint16_t tag,
                      MemoryStream *stream);

// ---- writing (tiffcodec.cpp, tiffwrite.cpp) ------------------------------------------------------

// The handle's compression from its options text: "compression" followed by
// "none" (1), "fax" (4), "lzw" (5) or "packbits" (32773); LZW otherwise.
void parseTiffWriteOptions(CodecHandle *h);
// The writePage entry point: 1 without an open file, else writeTiffPage.
int32_t tiffWritePage(CodecHandle *h);
// Writes the handle's bitmap as the next directory (or through the variant's
// writer). 0 when every strip and the directory reached the file; 1 for a
// missing or unwritable bitmap, a libtiff write error or an abort, each
// reported through the error callback.
int writeTiffPage(CodecHandle *h, TiffCodecState &state);

// Field rules shared with the OME-TIFF page writer.
// The handle's compression restricted by depth: fax for 1-bit pages, LZW and
// PackBits for 8-, 16-, 32- and 64-bit pages, none otherwise.
uint16_t tiffWriteCompression(const CodecHandle *h, uint32_t depth);
// Sets Software, Compression and RowsPerStrip of the directory being written
// (image size, samples, depth and planar configuration already set).
void setTiffWriteCodingFields(TIFF *tif, uint16_t compression, uint32_t height);
// Writes `planes` planes of the bitmap as the strips of the directory being
// written (sample p of a separate-plane directory takes plane first + p).
// Progress counts rows; an abort or a write error ends the writing. 0 or 1.
int writeTiffPlaneStrips(CodecHandle *h, TiffCodecState &state, const ImageBitmap *bitmap,
                         uint32_t first, uint32_t planes, const char *progressText);
