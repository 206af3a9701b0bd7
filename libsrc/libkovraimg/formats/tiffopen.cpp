// libtiff wrappers of the TIFF codec: opening files, descriptors and the
// codec's streams, the private tags taught to libtiff, and the per-handle
// message handlers that keep libtiff silent.
//
// libtiff learns the microscopy variants' private tags through a tag
// extender installed by the first open in the process. Reading them still
// goes through the codec's own directory reader, because libtiff hands out
// variable-count blocks only up to 65535 bytes.

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "codecio.h"
#include "tiffinternal.h"

namespace {

// Largest byte count handed to one stream read or write call.
constexpr uint64_t kClientChunkBytes = 1u << 30;
// libtiff's single allocations while reading a file of known size follow
// the claimed-size rule of codecio.h (kClaimedBytesFloor, then
// kMaxCompressionRatio bytes per byte of the file), up to
// kTiffMaxSingleAlloc. Its decoders size their state by the page, not by
// the data (a CCITT decoder keeps 8 bytes per pixel of a row), so without
// this a file of a few hundred bytes could make it allocate hundreds of
// megabytes.

char kNameStkUic1[] = "StkUIC1";
char kNameStkUic2[] = "StkUIC2";
char kNameStkUic3[] = "StkUIC3";
char kNameStkUic4[] = "StkUIC4";
char kNamePsiaMagic[] = "PsiaMagicNumber";
char kNamePsiaVersion[] = "PsiaVersion";
char kNamePsiaData[] = "PsiaData";
char kNamePsiaHeader[] = "PsiaHeader";
char kNamePsiaComments[] = "PsiaComments";
char kNamePsiaLineProfile[] = "PsiaLineProfileHeader";
char kNameExifIfd[] = "ExifIFD";
char kNameFluoviewHeader[] = "FluoviewHeader";
char kNameFluoviewStamp[] = "FluoviewStamp";
char kNameFluoviewUserBlock[] = "FluoviewUserBlock";
char kNameLsmInfo[] = "CarlZeissLSMInfo";
char kNameGeoPixelScale[] = "GeoPixelScale";
char kNameIntergraphMatrix[] = "Intergraph TransformationMatrix";
char kNameGeoTransformation[] = "GeoTransformationMatrix";
char kNameGeoTiePoints[] = "GeoTiePoints";
char kNameGeoKeyDirectory[] = "GeoKeyDirectory";
char kNameGeoDoubleParams[] = "GeoDoubleParams";
char kNameGeoAsciiParams[] = "GeoASCIIParams";

// {tag, read count, write count, type, field bit, ok to change, pass count, name}.
// PsiaMagicNumber and PsiaVersion are single LONGs without a passed count:
// declared with a passed count, libtiff writes garbage for them. The ASCII
// fields take no passed count either: libtiff reads an ASCII field of
// variable count with a count only when it is declared TIFF_VARIABLE2, and
// aborts the process on the first file that holds one declared otherwise.
const TIFFFieldInfo kTiffPrivateFieldInfo[] = {
    {33628, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_CUSTOM, 1, 1, kNameStkUic1},
    {33629, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_RATIONAL, FIELD_CUSTOM, 1, 1, kNameStkUic2},
    {33630, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_RATIONAL, FIELD_CUSTOM, 1, 1, kNameStkUic3},
    {33631, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_LONG, FIELD_CUSTOM, 1, 1, kNameStkUic4},
    {50432, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, kNamePsiaMagic},
    {50433, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, kNamePsiaVersion},
    {50434, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kNamePsiaData},
    {50435, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, kNamePsiaHeader},
    {50436, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kNamePsiaComments},
    {50437, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kNamePsiaLineProfile},
    {34665, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 1, kNameExifIfd},
    {34361, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kNameFluoviewHeader},
    {34362, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kNameFluoviewStamp},
    {34386, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kNameFluoviewUserBlock},
    {34412, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kNameLsmInfo},
    {33550, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kNameGeoPixelScale},
    {33920, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kNameIntergraphMatrix},
    {34264, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kNameGeoTransformation},
    {33922, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kNameGeoTiePoints},
    {34735, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1, kNameGeoKeyDirectory},
    {34736, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kNameGeoDoubleParams},
    {34737, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kNameGeoAsciiParams},
};
constexpr uint32_t kTiffPrivateFieldCount =
    sizeof(kTiffPrivateFieldInfo) / sizeof(kTiffPrivateFieldInfo[0]);
static_assert(kTiffPrivateFieldCount == 22, "the codec teaches libtiff 22 private tags");

bool g_extenderPending = true;
TIFFExtendProc g_previousExtender = nullptr;

void tiffTagExtender(TIFF *tif)
{
    TIFFMergeFieldInfo(tif, kTiffPrivateFieldInfo, kTiffPrivateFieldCount);
    if (g_previousExtender)
        g_previousExtender(tif);
}

// Keeps the first message of a handle; later ones usually follow from it.
int collectMessage(void *userData, const char *module, const char *message)
{
    auto *text = static_cast<std::string *>(userData);
    if (text && text->empty())
        *text = (module && *module) ? std::string(module) + ": " + message : std::string(message);
    return 1;  // handled: libtiff's process-wide handlers are not called
}

int collectError(TIFF *, void *userData, const char *module, const char *format, va_list args)
{
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return collectMessage(userData, module, buffer);
}

// Warnings are dropped, except a decoder's "premature end" of the data:
// libtiff then fills the rest of the strip itself, and the page it answers
// is not the file's. Kept like an error, so the page reader fails.
int keepPrematureEnd(TIFF *, void *userData, const char *module, const char *format, va_list args)
{
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    if (std::strstr(buffer, "Premature") || std::strstr(buffer, "premature"))
        return collectMessage(userData, module, buffer);
    return 1;
}

// The cap of libtiff's single allocations for a file being read; fileSize
// 0 (unknown, or a file being written) gives the codec's general cap.
uint64_t maxSingleAlloc(const char *mode, uint64_t fileSize)
{
    if (!mode || mode[0] != 'r' || fileSize == 0 || fileSize >= kTiffMaxSingleAlloc / kMaxCompressionRatio)
        return kTiffMaxSingleAlloc;
    return std::max(kClaimedBytesFloor, fileSize * kMaxCompressionRatio);
}

uint64_t namedFileSize(const char *name)
{
    struct stat info;
    return name && stat(name, &info) == 0 && info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Options of every handle the codec opens; the caller frees them after the open.
TIFFOpenOptions *makeOpenOptions(std::string *errorText, uint64_t maxAlloc)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(maxAlloc));
    TIFFOpenOptionsSetErrorHandlerExtR(options, collectError, errorText);
    TIFFOpenOptionsSetWarningHandlerExtR(options, keepPrematureEnd, errorText);
    return options;
}

CodecHandle *clientHandle(thandle_t client)
{
    return static_cast<CodecHandle *>(client);
}

tmsize_t clientRead(thandle_t client, void *buffer, tmsize_t size)
{
    if (size < 0)
        return -1;
    auto *bytes = static_cast<uint8_t *>(buffer);
    uint64_t done = 0;
    while (done < static_cast<uint64_t>(size)) {
        const uint64_t chunk = std::min<uint64_t>(static_cast<uint64_t>(size) - done, kClientChunkBytes);
        const uint32_t got = streamRead(clientHandle(client), bytes + done, 1, static_cast<uint32_t>(chunk));
        done += got;
        if (got < chunk)
            break;
    }
    return static_cast<tmsize_t>(done);
}

tmsize_t clientWrite(thandle_t client, void *buffer, tmsize_t size)
{
    CodecHandle *h = clientHandle(client);
    if (size < 0 || !h || h->ioMode != 1)
        return 0;
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    uint64_t done = 0;
    while (done < static_cast<uint64_t>(size)) {
        const uint64_t chunk = std::min<uint64_t>(static_cast<uint64_t>(size) - done, kClientChunkBytes);
        const uint32_t put = streamWrite(h, bytes + done, 1, static_cast<uint32_t>(chunk));
        done += put;
        if (put < chunk)
            break;
    }
    return static_cast<tmsize_t>(done);
}

toff_t clientSeek(thandle_t client, toff_t offset, int whence)
{
    CodecHandle *h = clientHandle(client);
    // libtiff passes relative moves as wrapped unsigned values.
    const int64_t signedOffset = static_cast<int64_t>(offset);
    if (whence == SEEK_SET && signedOffset < 0)
        return static_cast<toff_t>(-1);
    if (streamSeek(h, signedOffset, whence) != 0)
        return static_cast<toff_t>(-1);
    const int64_t position = streamTell(h);
    return position < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(position);
}

int clientClose(thandle_t client)
{
    CodecHandle *h = clientHandle(client);
    streamFlush(h);
    return streamClose(h);
}

toff_t clientSize(thandle_t client)
{
    return streamSize(clientHandle(client));
}

// Mapping is refused, so libtiff reads through clientRead.
int clientMap(thandle_t, void **, toff_t *)
{
    return 0;
}

void clientUnmap(thandle_t, void *, toff_t)
{
}

} // namespace

void installTiffTagExtender()
{
    if (!g_extenderPending)
        return;
    g_extenderPending = false;
    g_previousExtender = TIFFSetTagExtender(tiffTagExtender);
    // Messages that libtiff raises without a handle (before one exists, or
    // from code that ignores the per-handle handlers) go nowhere.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

TIFF *tiffOpenFile(const char *name, const char *mode, std::string *errorText)
{
    if (!name || !mode)
        return nullptr;
    installTiffTagExtender();
    TIFFOpenOptions *options = makeOpenOptions(errorText, maxSingleAlloc(mode, namedFileSize(name)));
    TIFF *tif = TIFFOpenExt(name, mode, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

TIFF *tiffOpenDescriptor(int fd, const char *name, const char *mode, std::string *errorText)
{
    if (fd < 0 || !mode)
        return nullptr;
    installTiffTagExtender();
    struct stat info;
    const uint64_t size = fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    TIFFOpenOptions *options = makeOpenOptions(errorText, maxSingleAlloc(mode, size));
    TIFF *tif = TIFFFdOpenExt(fd, name ? name : "", mode, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

TIFF *tiffOpenClient(const char *name, const char *mode, CodecHandle *h, std::string *errorText)
{
    if (!h || !mode)
        return nullptr;
    // libtiff reads the header from where the stream stands, and the format
    // manager leaves a caller's stream behind the bytes it probed.
    if (mode[0] == 'r' && streamSeek(h, 0, SEEK_SET) != 0) {
        if (errorText && errorText->empty())
            *errorText = "the stream cannot seek to its start";
        return nullptr;
    }
    installTiffTagExtender();
    TIFFOpenOptions *options = makeOpenOptions(errorText, maxSingleAlloc(mode, streamSize(h)));
    TIFF *tif = TIFFClientOpenExt(name ? name : "", mode, h, clientRead, clientWrite, clientSeek,
                                  clientClose, clientSize, clientMap, clientUnmap, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

void tiffCloseFile(TIFF *tif)
{
    if (tif)
        TIFFClose(tif);
}

uint64_t tiffFileSize(TIFF *tif)
{
    if (!tif)
        return 0;
    TIFFSizeProc size = TIFFGetSizeProc(tif);
    return size ? static_cast<uint64_t>(size(TIFFClientdata(tif))) : 0;
}
