// The TIFF codec: the record, probing, opening and closing.
//
// TIFF keeps each page in an image file directory (IFD) of tagged fields;
// BigTIFF is the same with 64-bit offsets. The microscopy variants are TIFF
// files with extra data: MetaMorph STK (one directory, planes behind it, the
// UIC1-4 tables), PSIA (its data and header blocks in private tags 50432-50437),
// Fluoview (header, stamp and user blocks in tags 34361, 34362, 34386), Zeiss
// LSM (an information block in tag 34412, thumbnails in every other
// directory) and OME-TIFF (an OME-XML document in the first ImageDescription).
// The probe only tells TIFF from not-TIFF; open classifies the file into one
// of the eight items. Metadata lives in the text tags of the first directory,
// the private blocks and the OME-XML document.
//
// Page reading is in tiffread.cpp, the page description in tiffpageinfo.cpp,
// the directory reader in tiffifd.cpp, libtiff wrappers in tiffopen.cpp,
// old-style tags in tifftags.cpp, metadata keys in tiffmetadata.cpp and
// page writing in tiffwrite.cpp.

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "codecio.h"
#include "dstring.h"
#include "tiffinternal.h"

namespace {

constexpr uint32_t kProbeBytes = 4;
constexpr uint32_t kCompressionNone = 1;
constexpr uint32_t kCompressionFax = 4;
constexpr uint32_t kCompressionLzw = 5;
constexpr uint32_t kCompressionPackBits = 32773;

const uint8_t kMagics[][kProbeBytes] = {
    {0x4D, 0x4D, 0x00, 0x2A},  // big-endian TIFF
    {0x49, 0x49, 0x2A, 0x00},  // little-endian TIFF
    {0x50, 0x45, 0x00, 0x2A},  // big-endian with the order bytes of some writers
    {0x45, 0x50, 0x2A, 0x00},
    {0x4D, 0x4D, 0x00, 0x2B},  // big-endian BigTIFF
    {0x49, 0x49, 0x2B, 0x00},  // little-endian BigTIFF
};

const CodecFormatLimits kNoLimits = {0, 0, 0, 0, 0, 0, 0, 0};

// Index = variant. Flags: read, write, read metadata, write metadata, multi-page.
const CodecFormatItem kItems[TiffVariantCount] = {
    {"TIFF", "Tagged Image File Format", "tif|tiff|fax|geotiff", 1, 1, 1, 1, 1, kNoLimits},
    {"STK", "Metamorph Stack File Format", "stk", 1, 0, 1, 0, 0, kNoLimits},
    {"PSIA", "AFM PSIA TIFF File Format", "tif|tiff", 1, 0, 1, 0, 0, kNoLimits},
    {"FLUOVIEW", "Fluoview TIFF File Format", "tif|tiff", 1, 0, 1, 0, 0, kNoLimits},
    {"LSM", "Carl Zeiss LSM5 File Format", "lsm", 1, 0, 1, 0, 0, kNoLimits},
    {"OME-TIFF", "Open Microscopy TIFF", "ome.tif|ome.tiff", 1, 1, 1, 1, 1, kNoLimits},
    {"BigTIFF", "Tagged Image File Format (64bit)", "btf|tif|tiff|geotiff", 1, 1, 1, 1, 1, kNoLimits},
    {"OME-BigTIFF", "Open Microscopy BigTIFF", "ome.btf|ome.tif|ome.tiff", 1, 1, 1, 1, 1, kNoLimits},
};

// The callbacks of every TIFF handle opened and not yet destroyed, oldest
// first. The process-wide codec callbacks are those of the last entry, so
// destroying one handle hands them back to the handle opened before it
// instead of emptying them under a handle that is still in use.
std::vector<std::pair<const CodecHandle *, CodecCallbacks>> g_callbackOwners;

void installCallbacks(const CodecCallbacks &callbacks)
{
    CodecHandle carrier = initCodecHandle();
    carrier.progress = callbacks.progress;
    carrier.error = callbacks.error;
    carrier.testAbort = callbacks.testAbort;
    carrier.allocHook = callbacks.allocHook;
    carrier.freeHook = callbacks.freeHook;
    setCodecCallbacks(&carrier);
}

void forgetCallbackOwner(const CodecHandle *h)
{
    g_callbackOwners.erase(std::remove_if(g_callbackOwners.begin(), g_callbackOwners.end(),
                                          [h](const auto &owner) { return owner.first == h; }),
                           g_callbackOwners.end());
}

void adoptCallbacks(const CodecHandle *h)
{
    forgetCallbackOwner(h);
    const CodecCallbacks callbacks = {h->progress, h->error, h->testAbort, h->allocHook, h->freeHook};
    g_callbackOwners.emplace_back(h, callbacks);
    installCallbacks(callbacks);
}

void releaseCallbacks(const CodecHandle *h)
{
    forgetCallbackOwner(h);
    if (g_callbackOwners.empty())
        clearCodecCallbacks();
    else
        installCallbacks(g_callbackOwners.back().second);
}

int32_t tiffProbe(const uint8_t *bytes, uint32_t length)
{
    if (!bytes || length < kProbeBytes)
        return -1;
    for (const auto &magic : kMagics) {
        if (std::memcmp(bytes, magic, kProbeBytes) == 0)
            return TiffVariantPlain;
    }
    return -1;
}

CodecHandle tiffCreateHandle()
{
    return initCodecHandle();
}

void tiffClose(CodecHandle *h)
{
    if (!h)
        return;
    TiffCodecState *state = tiffState(h);
    if (!state)
        return;
    // Tags collected while reading belong to the codec; a writer's list is the caller's.
    if (h->ioMode != 1)
        releaseCodecTagList(&h->tags);
    tiffCloseFile(state->tif);
    state->tif = nullptr;
    // libtiff closed a stream it read through; one it never used is closed here.
    if (h->stream)
        streamClose(h);
    h->codecParams = nullptr;
    delete state;
}

void tiffDestroyHandle(CodecHandle *h)
{
    if (!h)
        return;
    tiffClose(h);
    releaseCallbacks(h);
}

int32_t openFailure(CodecHandle *h, const TiffCodecState &state, const char *what)
{
    std::string text = DString::format("TIFF: cannot %s %s", what, h->fileName ? h->fileName : "the stream");
    if (!state.libtiffError.empty())
        text += ": " + state.libtiffError;
    CodecHandle::reportError(h, 1, text.c_str());
    // The caller's stream is closed as the codec's close would close it.
    if (h->stream)
        streamClose(h);
    return 1;
}

int32_t openForReading(CodecHandle *h, std::unique_ptr<TiffCodecState> &state)
{
    // Files are read, not mapped: uncompressed strips and tiles then go
    // straight from the file into the caller's buffer, and a file that
    // shrinks while open gives read errors instead of a fault.
    state->tif = CodecHandle::hasReadProcedures(h)
                     ? tiffOpenClient(h->fileName, "r", h, &state->libtiffError)
                     : tiffOpenFile(h->fileName, "rm", &state->libtiffError);
    if (!state->tif)
        return openFailure(h, *state, "open");
    state->ifdChain = readTiffIfdChain(state->tif);
    if (detectTiffVariant(*state, h) != 0) {
        tiffCloseFile(state->tif);
        state->tif = nullptr;
        return openFailure(h, *state, "read the variant data of");
    }
    h->subFormat = state->variant;
    return 0;
}

int32_t openForWriting(CodecHandle *h, std::unique_ptr<TiffCodecState> &state)
{
    const bool big = h->subFormat == TiffVariantBigTiff || h->subFormat == TiffVariantOmeBigTiff;
    const char *mode = big ? "w8" : "w";
    state->tif = CodecHandle::hasWriteProcedures(h)
                     ? tiffOpenClient(h->fileName, mode, h, &state->libtiffError)
                     : tiffOpenFile(h->fileName, mode, &state->libtiffError);
    if (!state->tif)
        return openFailure(h, *state, "create");
    parseTiffWriteOptions(h);
    const bool ome = h->subFormat == TiffVariantOmeTiff || h->subFormat == TiffVariantOmeBigTiff;
    state->variant = ome ? TiffVariantOmeTiff : TiffVariantPlain;
    return 0;
}

int32_t tiffOpen(CodecHandle *h, uint32_t mode)
{
    if (!h)
        return 1;
    try {
        adoptCallbacks(h);
        tiffClose(h);
        if (mode > 1) {
            CodecHandle::reportError(h, 1, "TIFF: unknown open mode");
            return 1;
        }
        h->ioMode = mode;
        auto state = std::make_unique<TiffCodecState>();
        const int32_t result = mode == 0 ? openForReading(h, state) : openForWriting(h, state);
        if (result != 0)
            return result;
        h->codecParams = state.release();
        return 0;
    } catch (...) {
        CodecHandle::reportError(h, 1, "TIFF: out of memory while opening");
        return 1;
    }
}

uint32_t tiffPageCount(CodecHandle *h)
{
    const TiffCodecState *state = tiffState(h);
    return state && state->tif ? state->info.pages : 0;
}

int32_t tiffAddTags(CodecHandle *)
{
    return 1;
}

char *tiffTagsAsText(CodecHandle *)
{
    return nullptr;
}

CodecHeader makeTiffCodecHeader()
{
    CodecHeader header = {};
    header.headerSize = sizeof(CodecHeader);
    header.version = "1.1.0";
    header.name = "KOVRA TIFF CODEC";
    header.description = "Tagged Image File Format CODEC";
    header.probeSize = kProbeBytes;
    header.itemListVersion = 1;
    header.itemCount = TiffVariantCount;
    header.items = kItems;
    // Answers item 0 for the six TIFF and BigTIFF signatures, -1 otherwise
    // (also for fewer than 4 bytes); open tells the variants apart.
    header.probe = tiffProbe;
    header.createHandle = tiffCreateHandle;
    // Closes, then hands the process-wide callbacks back to the TIFF handle
    // opened before this one (or empties them when none is left).
    header.destroyHandle = tiffDestroyHandle;
    // Reading classifies the file and sets subFormat; writing makes "w8"
    // BigTIFF files for items 6 and 7. A failure reports why and leaves no
    // state and no stream on the handle.
    header.open = tiffOpen;
    // Harmless on a closed or never-opened handle.
    header.close = tiffClose;
    header.pageCount = tiffPageCount;
    // The page's description; the defaults (with the page count) for a page
    // that does not exist or cannot be read.
    header.pageInfo = tiffPageInfo;
    // 0 only when every sample of the page was decoded; otherwise 1 with the
    // reason reported and the planes zero where nothing was decoded.
    header.readPage = tiffReadPage;
    // Writes the handle's bitmap as the next directory. 0 only when every
    // strip and the directory reached the file; libtiff's write errors, an
    // unwritable bitmap and an abort give 1 with the reason reported.
    header.writePage = tiffWritePage;
    // Page 0 as three 8-bit planes of the page's own size.
    header.readPreview = tiffReadPreview;
    // The page's directory entries as group-0 tags of the handle's list
    // (replacing entries of the same tag); needs no target bitmap.
    header.readTags = tiffReadTags;
    header.addTags = tiffAddTags;
    header.tagsAsText = tiffTagsAsText;
    // The text tags of the first directory (or the variant's keys) and
    // QCapture keys; keys already in the map keep their values.
    header.exportMetadata = tiffExportMetadata;
    return header;
}

} // namespace

TiffCodecState::TiffCodecState() : info(initImageInfo())
{
}

TiffCodecState::~TiffCodecState() = default;

TiffCodecState *tiffState(const CodecHandle *h)
{
    return h ? static_cast<TiffCodecState *>(h->codecParams) : nullptr;
}

void parseTiffWriteOptions(CodecHandle *h)
{
    if (!h)
        return;
    h->compression = kCompressionLzw;
    if (!h->options || !*h->options)
        return;
    const std::vector<std::string> tokens = DString(h->options).split(" ");
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i] != "compression")
            continue;
        const std::string &value = tokens[i + 1];
        if (value == "none")
            h->compression = kCompressionNone;
        else if (value == "fax")
            h->compression = kCompressionFax;
        else if (value == "lzw")
            h->compression = kCompressionLzw;
        else if (value == "packbits")
            h->compression = kCompressionPackBits;
        ++i;  // a value is never read as a key
    }
}

const CodecHeader *tiffCodecHeader()
{
    static const CodecHeader header = makeTiffCodecHeader();
    return &header;
}
