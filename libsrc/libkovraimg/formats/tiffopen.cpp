// libtiff wrappers of the TIFF codec: opening files, descriptors and the
// codec's streams, the private tags taught to libtiff, and the per-handle
// message handlers that keep libtiff silent.
//
// libtiff learns the microscopy variants' private tags through a tag
// extender installed by the first open in the process, for the handles that
// write them. Reading them goes through the codec's own directory reader,
// because libtiff hands out variable-count blocks only up to 65535 bytes.
//
// A file read by name may also be opened at any of its directories: the
// handle's open reads the header's first-directory offset as that
// directory's. The worker handles of a page reach it that way, since
// libtiff, asked to move to a directory by offset, first walks the chain
// from the start to number it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "codecio.h"
#include "tiffinternal.h"

namespace {

// Largest byte count handed to one stream read or write call.
constexpr uint64_t kClientChunkBytes = 1u << 30;
// A file read by name is read through a window of up to this many bytes:
// libtiff reads a directory as many small pieces at as many seeks, and a
// file of thousands of small pages would cost a dozen system calls per page.
// Larger reads (strips, tiles) bypass the window and land in the caller's
// buffer directly.
constexpr size_t kReadWindowBytes = 64u * 1024u;
// A window filled away from the last one starts at this size and doubles
// while the reads go on where it ends: a walk from directory to directory of
// a long file reads a little at each, not the page behind it.
constexpr size_t kFirstWindowBytes = 4u * 1024u;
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

TIFFExtendProc g_previousExtender = nullptr;

// libtiff calls this for every directory it sets up, after dropping the
// fields merged for the one before, so a merge here is paid once per
// directory read, in a sort of the whole field list. Only a handle that
// writes needs the private fields (to set them); a reading handle takes
// unknown tags as anonymous fields, and the codec reads them itself.
void tiffTagExtender(TIFF *tif)
{
    if (TIFFGetMode(tif) != O_RDONLY)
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

// Warnings are dropped, except those of a decoder that wrote less of a
// strip or tile than it was asked for (its data end early, or hold a smaller
// image): libtiff then answers the chunk as decoded, and the page is not the
// file's. Kept like an error, so the page reader fails.
int keepShortChunk(TIFF *, void *userData, const char *module, const char *format, va_list args)
{
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    if (tiffWarningMeansShortChunk(buffer))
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
    TIFFOpenOptionsSetWarningHandlerExtR(options, keepShortChunk, errorText);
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

// A file opened by name for reading: its descriptor, the position libtiff
// believes in, and one window of the file's bytes. The size is taken at
// open: a file cut under the reader then gives short reads, which libtiff
// reports as errors, and never a fault.
struct WindowedFile {
    int fd = -1;
    uint64_t size = 0;
    uint64_t position = 0;
    uint64_t windowStart = 0;
    size_t windowLength = 0;
    size_t nextFill = kFirstWindowBytes;
    std::unique_ptr<uint8_t[]> window;
    // The header's first-directory offset as this handle's open reads it, in
    // the file's byte order, at firstFieldAt; empty when the header is read
    // as stored.
    uint64_t firstFieldAt = 0;
    std::vector<uint8_t> firstField;
};

WindowedFile *windowedFile(thandle_t client)
{
    return static_cast<WindowedFile *>(client);
}

// pread until `size` bytes or the end of the file; the bytes read, or -1.
int64_t readAt(int fd, uint8_t *buffer, uint64_t size, uint64_t offset)
{
    uint64_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, buffer + done, static_cast<size_t>(std::min<uint64_t>(size - done, kClientChunkBytes)),
                                    static_cast<off_t>(offset + done));
        if (got < 0)
            return done > 0 ? static_cast<int64_t>(done) : -1;
        if (got == 0)
            break;
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

// Puts the handle's own first-directory offset over the bytes read from start.
void presentFirstDirectory(const WindowedFile &file, uint64_t start, uint8_t *bytes, uint64_t count)
{
    const uint64_t fieldEnd = file.firstFieldAt + file.firstField.size();
    for (uint64_t at = std::max(start, file.firstFieldAt); at < std::min(start + count, fieldEnd); ++at)
        bytes[at - start] = file.firstField[at - file.firstFieldAt];
}

tmsize_t windowedRead(thandle_t client, void *buffer, tmsize_t size)
{
    WindowedFile *file = windowedFile(client);
    if (size < 0)
        return -1;
    auto *bytes = static_cast<uint8_t *>(buffer);
    const auto wanted = static_cast<uint64_t>(size);
    const uint64_t start = file->position;
    if (wanted >= kReadWindowBytes) {
        const int64_t got = readAt(file->fd, bytes, wanted, file->position);
        if (got > 0) {
            file->position += static_cast<uint64_t>(got);
            presentFirstDirectory(*file, start, bytes, static_cast<uint64_t>(got));
        }
        return static_cast<tmsize_t>(got);
    }
    const bool inWindow = file->position >= file->windowStart
                          && file->position + wanted <= file->windowStart + file->windowLength;
    if (!inWindow) {
        const bool onwards = file->windowLength > 0 && file->position >= file->windowStart &&
                             file->position <= file->windowStart + file->windowLength;
        file->nextFill = onwards ? std::min(2 * file->nextFill, kReadWindowBytes) : kFirstWindowBytes;
        const size_t fill = std::max(file->nextFill, static_cast<size_t>(wanted));
        const int64_t got = readAt(file->fd, file->window.get(), fill, file->position);
        file->windowStart = file->position;
        file->windowLength = got > 0 ? static_cast<size_t>(got) : 0;
        if (got < 0)
            return -1;
    }
    const uint64_t available = file->windowStart + file->windowLength - file->position;
    const uint64_t n = std::min(wanted, available);
    std::memcpy(bytes, file->window.get() + (file->position - file->windowStart), static_cast<size_t>(n));
    file->position += n;
    presentFirstDirectory(*file, start, bytes, n);
    return static_cast<tmsize_t>(n);
}

tmsize_t windowedWrite(thandle_t, void *, tmsize_t)
{
    return 0;
}

toff_t windowedSeek(thandle_t client, toff_t offset, int whence)
{
    WindowedFile *file = windowedFile(client);
    // libtiff passes relative moves as wrapped unsigned values.
    const auto signedOffset = static_cast<int64_t>(offset);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<int64_t>(file->position);
    else if (whence == SEEK_END)
        base = static_cast<int64_t>(file->size);
    else if (whence != SEEK_SET)
        return static_cast<toff_t>(-1);
    const int64_t target = base + signedOffset;
    if (target < 0)
        return static_cast<toff_t>(-1);
    file->position = static_cast<uint64_t>(target);
    return static_cast<toff_t>(file->position);
}

int windowedClose(thandle_t client)
{
    WindowedFile *file = windowedFile(client);
    const int result = ::close(file->fd);
    delete file;
    return result;
}

toff_t windowedSize(thandle_t client)
{
    return static_cast<toff_t>(windowedFile(client)->size);
}

// The first-directory field of the header of the file behind fd, made to
// hold offset in the file's byte order; false when the header is no TIFF
// header or a classic one cannot hold the offset.
bool firstDirectoryField(int fd, uint64_t offset, WindowedFile *file)
{
    uint8_t header[8];
    if (readAt(fd, header, sizeof header, 0) != static_cast<int64_t>(sizeof header))
        return false;
    const bool bigEndian = header[0] == 'M' && header[1] == 'M';
    const unsigned version = bigEndian ? (header[2] << 8 | header[3]) : (header[3] << 8 | header[2]);
    const bool big = version == 43;
    if (version != 42 && !big)
        return false;
    if (!big && offset > UINT32_MAX)
        return false;
    const size_t width = big ? 8 : 4;
    file->firstFieldAt = big ? 8 : 4;
    file->firstField.resize(width);
    for (size_t i = 0; i < width; ++i)
        file->firstField[bigEndian ? width - 1 - i : i] = static_cast<uint8_t>(offset >> (8 * i));
    return true;
}

// A handle on the file behind fd, which it owns from here on (closed with
// the handle, or at once when the open fails); firstDirectory, when not 0,
// is the directory that the handle sees as the file's first. Null when the
// file cannot be opened; errorText then says why, as libtiff's own open
// would.
TIFF *openWindowedDescriptor(int fd, const char *name, const char *mode, uint64_t firstDirectory,
                             std::string *errorText)
{
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        if (errorText && errorText->empty())
            *errorText = std::string(name) + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    auto *file = new (std::nothrow) WindowedFile;
    if (file)
        file->window.reset(new (std::nothrow) uint8_t[kReadWindowBytes]);
    if (!file || !file->window) {
        delete file;
        ::close(fd);
        return nullptr;
    }
    file->fd = fd;
    file->size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    if (firstDirectory != 0 && !firstDirectoryField(fd, firstDirectory, file)) {
        if (errorText && errorText->empty())
            *errorText = std::string(name) + ": no TIFF header to open at a directory";
        windowedClose(file);
        return nullptr;
    }
    TIFFOpenOptions *options = makeOpenOptions(errorText, maxSingleAlloc(mode, file->size));
    TIFF *tif = TIFFClientOpenExt(name, mode, file, windowedRead, windowedWrite, windowedSeek, windowedClose,
                                  windowedSize, clientMap, clientUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        // A failed open leaves the client to its caller.
        windowedClose(file);
        return nullptr;
    }
    // libtiff reads the header only at open. The bytes behind it are the
    // file's from now on, so that a strip or tile over them reads the same
    // through every handle.
    file->firstField.clear();
    // The descriptor stays known: the page reader reads uncompressed tiles
    // and opens further handles on the same file through it.
    TIFFSetFileno(tif, fd);
    return tif;
}

} // namespace

void installTiffTagExtender()
{
    // Once per process, also when two threads open their first file at once:
    // a second install would chain the extender to itself.
    static std::once_flag installed;
    std::call_once(installed, [] {
        g_previousExtender = TIFFSetTagExtender(tiffTagExtender);
        // Messages that libtiff raises without a handle (before one exists,
        // or from code that ignores the per-handle handlers) go nowhere.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

TIFF *tiffOpenFile(const char *name, const char *mode, std::string *errorText)
{
    if (!name || !mode)
        return nullptr;
    installTiffTagExtender();
    if (mode[0] == 'r') {
        const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errorText && errorText->empty())
                *errorText = std::string(name) + ": " + std::strerror(errno);
            return nullptr;
        }
        return openWindowedDescriptor(fd, name, mode, 0, errorText);
    }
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

TIFF *tiffOpenDescriptorAt(int fd, const char *name, uint64_t directoryOffset, std::string *errorText)
{
    if (fd < 0 || directoryOffset == 0) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    installTiffTagExtender();
    return openWindowedDescriptor(fd, name ? name : "", "r", directoryOffset, errorText);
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
