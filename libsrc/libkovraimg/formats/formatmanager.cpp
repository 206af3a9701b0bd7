// The format manager's registry, probing, names, one-call reads and writes
// and previews. The session lives in formatsession.cpp, the lists in
// formatlists.cpp.

#include "formatmanager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "codecio.h"
#include "codecregistry.h"

namespace {

// Stands in as the file name of reads and writes in memory, so their messages carry a name in
// front like those of real files.
constexpr const char *kMemoryFileName = "buffer.dat";

// Every one-call operation runs a codec through the same steps; the handle
// is closed and destroyed whatever happens in between.
struct OneCallHandle {
    // The handle is taken by value: codec functions must be given the address of h, not of the
    // handle passed in.
    OneCallHandle(const CodecHeader *codecHeader, const CodecHandle &handle) : codec(codecHeader), h(handle) {}
    // Runs after a failed open too, so close and destroyHandle can meet a handle whose open did
    // not succeed.
    ~OneCallHandle()
    {
        // A writer's tags are the caller's hand-over, never the codec's to release.
        if (h.ioMode == 1)
            h.tags = CodecTagList{0, nullptr};
        if (codec->close)
            codec->close(&h);
        // Last, because close still needs the handle that destroyHandle takes apart.
        if (codec->destroyHandle)
            codec->destroyHandle(&h);
    }
    // A copy would close and destroy the same codec state a second time.
    OneCallHandle(const OneCallHandle &) = delete;
    OneCallHandle &operator=(const OneCallHandle &) = delete;

    const CodecHeader *codec;
    CodecHandle h;
};

} // namespace

FormatManager::FormatManager() : FormatManager(registeredCodecHeaders())
{
}

FormatManager::FormatManager(const std::vector<const CodecHeader *> &codecs)
    : m_session(initCodecHandle())
{
    // The order given here has two effects: probing takes the first codec that answers, while a
    // lookup by name takes the last one that matches.
    for (const CodecHeader *codec : codecs)
        addCodec(codec);
}

FormatManager::~FormatManager()
{
    endSession();
}

// ---- registry ------------------------------------------------------------------------

void FormatManager::addCodec(const CodecHeader *header)
{
    // A null entry takes no index, so the codecs after it move up by one.
    if (!header)
        return;
    // Only the pointer is kept, so the record must outlive the manager. The probe buffer has to be
    // resized after this, or the new codec might get fewer bytes than its probeSize.
    m_codecs.push_back(header);
    updateProbeSize();
}

void FormatManager::updateProbeSize()
{
    // Starting from the present size is what keeps the buffer from shrinking: with 32 bytes now
    // and codecs asking for 16 and 64 it becomes 64, with codecs asking for 8 and 16 it stays 32.
    size_t size = m_probeBuffer.size();
    for (const CodecHeader *codec : m_codecs)
        if (codec->probeSize > size)
            size = codec->probeSize;
    // This wipes bytes already read for probing and may move the buffer, so a pointer from
    // probeBuffer() must not be kept across addCodec.
    m_probeBuffer.assign(size, 0);
}

int FormatManager::codecCount() const
{
    return static_cast<int>(m_codecs.size());
}

const CodecHeader *FormatManager::codecHeader(int index) const
{
    // Negative values are accepted on purpose: the -1 of probeFormat and findFormatByName becomes
    // null here, and callers need to test only the pointer.
    return index >= 0 && index < codecCount() ? m_codecs[index] : nullptr;
}

// ---- probing and names ------------------------------------------------------------------

bool FormatManager::readProbeFromFile(const char *fileName)
{
    // Cleared before the first return, so a file that cannot be opened leaves zeros and not the
    // start of the previous file.
    std::fill(m_probeBuffer.begin(), m_probeBuffer.end(), 0);
    if (!fileName)
        return false;
    FILE *file = std::fopen(fileName, "rb");
    if (!file)
        return false;
    // The count read is ignored: a file shorter than the buffer, even an empty one, still counts
    // as read, with zeros after its last byte.
    if (!m_probeBuffer.empty())
        (void)std::fread(m_probeBuffer.data(), 1, m_probeBuffer.size(), file);
    std::fclose(file);
    return true;
}

bool FormatManager::readProbeFromStream(void *stream, StreamReadProc read, StreamSeekProc seek)
{
    // A short stream must never be probed with the bytes of the previous file.
    std::fill(m_probeBuffer.begin(), m_probeBuffer.end(), 0);
    // The null tests come first because seek is called in the same condition. A nonzero answer
    // from seek means failure.
    if (!stream || !read || !seek || seek(stream, 0, 0) != 0)
        return false;
    if (!m_probeBuffer.empty())
        (void)read(m_probeBuffer.data(), 1, probeBufferSize(), stream);
    return true;
}

int FormatManager::probeFormat() const
{
    for (size_t i = 0; i < m_codecs.size(); ++i) {
        const CodecHeader *codec = m_codecs[i];
        // Any answer but -1 is a match, 0 included. Probes get the full buffer size even for a
        // shorter file, so they cannot tell its length from it. A codec without a probe can be
        // found only by name.
        if (codec->probe && codec->probe(m_probeBuffer.data(), probeBufferSize()) != -1)
            return static_cast<int>(i);
    }
    return -1;
}

void FormatManager::findFormatByName(const char *name, int *codec, int *item) const
{
    // The two are only set together, so they are either both -1 or both valid; formatItemByName
    // relies on this and tests the codec alone.
    int foundCodec = -1;
    int foundItem = -1;
    if (name) {
        for (size_t c = 0; c < m_codecs.size(); ++c) {
            const CodecHeader *header = m_codecs[c];
            for (uint32_t i = 0; i < header->itemCount; ++i) {
                const char *shortName = header->items[i].shortName;
                if (shortName && strcasecmp(shortName, name) == 0) {
                    // A later codec's match replaces an earlier one.
                    foundCodec = static_cast<int>(c);
                    foundItem = static_cast<int>(i);
                    // Leaves only the loop over the items: the first match within a codec counts,
                    // and the search goes on with the next codec. If codec 0 has the name at item
                    // 2 and codec 3 has it at item 0, the result is 3 and 0.
                    break;
                }
            }
        }
    }
    if (codec)
        *codec = foundCodec;
    if (item)
        *item = foundItem;
}

const CodecFormatItem *FormatManager::formatItemByName(const char *name) const
{
    int codec = -1;
    int item = -1;
    findFormatByName(name, &codec, &item);
    // Points into the codec's own table, so the caller must not free it.
    return codec < 0 ? nullptr : &m_codecs[codec]->items[item];
}

bool FormatManager::isKnownFormat(const char *name) const
{
    return formatItemByName(name) != nullptr;
}

bool FormatManager::canRead(const char *name) const
{
    const CodecFormatItem *item = formatItemByName(name);
    return item && codecFlagSet(item->canRead);
}

bool FormatManager::canWrite(const char *name) const
{
    const CodecFormatItem *item = formatItemByName(name);
    return item && codecFlagSet(item->canWrite);
}

bool FormatManager::canWriteMultiPage(const char *name) const
{
    const CodecFormatItem *item = formatItemByName(name);
    return item && codecFlagSet(item->canWriteMultiPage);
}

bool FormatManager::canWriteDepth(const char *name, uint32_t bits) const
{
    const CodecFormatItem *item = formatItemByName(name);
    // A limit of 0 means no limit: 16 bits pass with a limit of 0 or 16 and fail with 8.
    return item && codecFlagSet(item->canWrite)
           && (item->limits.maxBitsPerSample == 0 || item->limits.maxBitsPerSample >= bits);
}

// The callbacks are copied as they are now; changing the manager's members later does not reach a
// handle already made. The error slot gets routeCodecError and not the caller's callback, so that
// messages pass through the manager, which records and prefixes them first.
CodecHandle FormatManager::makeHandle(const CodecHeader *codec) const
{
    CodecHandle h = codec->createHandle ? codec->createHandle() : initCodecHandle();
    h.progress = progress;
    h.error = routeCodecError;
    h.testAbort = testAbort;
    return h;
}

// ---- one-call reading and writing -----------------------------------------------------------

int FormatManager::readImageFromStream(void *stream, StreamReadProc read, StreamSeekProc seek,
                                       StreamSizeProc size, StreamTellProc tell, StreamEofProc eof,
                                       StreamCloseProc close, const char *fileName,
                                       ImageBitmap *bitmap, uint32_t page)
{
    // Declared before the codec handle and therefore destroyed after it: messages a codec reports
    // while closing still reach this call.
    CallScope scope(this, fileName);
    if (!bitmap)
        return 1;
    // Reading from a stream needs all three; if one is missing, the file name is used instead.
    const bool fromStream = stream && read && seek;
    if (!(fromStream ? readProbeFromStream(stream, read, seek) : readProbeFromFile(fileName)))
        return failNoReader(fileName, fromStream, false);
    // When no probe answers, the index is -1 and the codec null, which the next test catches
    // together with codecs that cannot read pages.
    const CodecHeader *codec = codecHeader(probeFormat());
    if (!codec || !codec->open || !codec->readPage)
        return failNoReader(fileName, fromStream, true);

    // From here on, each return closes and destroys the handle.
    OneCallHandle one(codec, makeHandle(codec));
    CodecHandle &h = one.h;
    h.stream = stream;
    h.read = read;
    h.seek = seek;
    h.sizeProc = size;
    h.tell = tell;
    h.eof = eof;
    h.close = close;
    h.fileName = fileName;
    // Borrowed from the manager, so the buffer must not be resized while this handle lives.
    h.probeBuffer = m_probeBuffer.data();
    h.image = bitmap;
    h.pageNumber = page;
    h.ioMode = 0;
    // After probing, a stream stands behind the bytes read, not at its start; nothing here rewinds
    // it before open.
    const int32_t opened = codec->open(&h, 0);
    if (opened != 0)
        return failCodec(opened, false);
    return failCodec(codec->readPage(&h, page), false);
}

int FormatManager::readImageFile(const char *fileName, ImageBitmap *bitmap, uint32_t page)
{
    // Without a stream and its procedures the call falls back to the file name.
    return readImageFromStream(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, fileName,
                               bitmap, page);
}

int FormatManager::readImageFromMemory(const void *data, uint32_t size, ImageBitmap *bitmap)
{
    if (!data || size == 0)
        return 1;
    MemoryStream memory;
    initMemoryStream(&memory, size, data);
    const int result = readImageFromStream(&memory, memoryStreamRead, memoryStreamSeek, memoryStreamSize,
                                           memoryStreamTell, memoryStreamEof, memoryStreamClose,
                                           kMemoryFileName, bitmap, 0);
    // Only now, when the codec's handle is closed and gone, may the stream it pointed to be
    // released.
    releaseMemoryStream(&memory);
    return result;
}

int FormatManager::writeImageToStream(void *stream, StreamReadProc read, StreamWriteProc write,
                                      StreamFlushProc flush, StreamSeekProc seek, StreamSizeProc size,
                                      StreamTellProc tell, StreamEofProc eof, StreamCloseProc close,
                                      const char *fileName, const ImageBitmap *bitmap,
                                      const char *formatName, uint8_t quality,
                                      const CodecTagList *tags, const char *options)
{
    CallScope scope(this, fileName);
    int codecIndex = -1;
    int itemIndex = -1;
    findFormatByName(formatName, &codecIndex, &itemIndex);
    // An unknown or null name gives -1 and so a null codec.
    const CodecHeader *codec = codecHeader(codecIndex);
    if (!codec || !codec->open || !codec->writePage) {
        // A null name is replaced because it cannot be appended to a std::string. The temporary
        // text lives until noteError returns.
        noteError(1, (std::string("no writer for the format ") + (formatName ? formatName : "(none)")).c_str());
        return 1;
    }
    if (!bitmap)
        return 1;

    OneCallHandle one(codec, makeHandle(codec));
    CodecHandle &h = one.h;
    h.stream = stream;
    h.read = read;
    h.write = write;
    h.flush = flush;
    h.seek = seek;
    h.sizeProc = size;
    h.tell = tell;
    h.eof = eof;
    h.close = close;
    h.fileName = fileName;
    // The handle has one image slot for both directions; writers only read it.
    h.image = const_cast<ImageBitmap *>(bitmap);
    // The index within this codec's own items, not across the registry. It cannot be -1 here,
    // since a codec was found.
    h.subFormat = static_cast<uint32_t>(itemIndex);
    h.quality = quality;
    // Copies the list's header, not its entries: the handle shares them with the caller until the
    // destructor detaches them.
    if (tags)
        h.tags = *tags;
    // An empty text counts as none and leaves the options the handle was created with.
    if (options && *options)
        h.options = options;
    // Has to be set before the first return below, because the handle's destructor goes by it to
    // decide whether the tags belong to the caller.
    h.ioMode = 1;
    const int32_t opened = codec->open(&h, 1);
    if (opened != 0)
        return failCodec(opened, true);
    return failCodec(codec->writePage(&h), true);
}

int FormatManager::writeImageFile(const char *fileName, const ImageBitmap *bitmap, const char *formatName,
                                  uint8_t quality, const CodecTagList *tags)
{
    return writeImageToStream(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, fileName, bitmap, formatName, quality, tags, nullptr);
}

int FormatManager::writeImageFile(const char *fileName, const ImageBitmap *bitmap, const char *formatName,
                                  uint8_t quality)
{
    return writeImageFile(fileName, bitmap, formatName, quality, nullptr);
}

int FormatManager::writeImageFile(const char *fileName, const ImageBitmap *bitmap, const char *formatName,
                                  const char *options)
{
    // Goes straight to the stream version, as the overload with tags has no place for options.
    return writeImageToStream(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, fileName, bitmap, formatName, 100, nullptr, options);
}

uint8_t *FormatManager::writeImageToMemory(const ImageBitmap *bitmap, const char *formatName, uint8_t quality,
                                           const CodecTagList *tags, uint32_t *length)
{
    // Set before anything can fail, so each path that returns null also reports 0 bytes.
    if (length)
        *length = 0;
    MemoryStream memory;
    initMemoryStream(&memory, 0, nullptr);
    // The codec is already closed when this returns, so bytes it writes only on closing are in the
    // stream before the copy below.
    const int result = writeImageToStream(&memory, memoryStreamRead, memoryStreamWrite, memoryStreamFlush,
                                          memoryStreamSeek, memoryStreamSize, memoryStreamTell,
                                          memoryStreamEof, memoryStreamClose, kMemoryFileName, bitmap,
                                          formatName, quality, tags, nullptr);
    uint8_t *bytes = nullptr;
    if (result == 0) {
        // The caller gets a separate array to delete[], since the stream's own buffer is released
        // below. At least one byte is allocated, so an empty but successful result is still not
        // null; running out of memory gives null instead of an exception.
        bytes = new (std::nothrow) uint8_t[memory.length ? memory.length : 1];
        if (bytes) {
            if (memory.length)
                std::memcpy(bytes, memory.data, memory.length);
            if (length)
                *length = memory.length;
        }
    }
    releaseMemoryStream(&memory);
    return bytes;
}

uint8_t *FormatManager::writeImageToMemory(const ImageBitmap *bitmap, const char *formatName, uint8_t quality,
                                           uint32_t *length)
{
    return writeImageToMemory(bitmap, formatName, quality, nullptr, length);
}

uint8_t *FormatManager::writeImageToMemory(const ImageBitmap *bitmap, const char *formatName, uint32_t *length)
{
    return writeImageToMemory(bitmap, formatName, 100, nullptr, length);
}

// ---- previews ------------------------------------------------------------------------------

namespace {

// Clamps the region (in the coordinates of a w x h bitmap) and crops to it;
// a region of width or height 0 keeps the whole bitmap.
void cropToRegion(ImageBitmap *bitmap, CodecRegion region)
{
    const uint32_t w = bitmap->info.width;
    const uint32_t h = bitmap->info.height;
    // An empty bitmap must leave here, or w - 1 and h - 1 below would wrap around to huge values.
    if (w == 0 || h == 0 || region.width == 0 || region.height == 0)
        return;
    // A start beyond the edge moves to the last pixel: in a bitmap 100 wide, x 250 with width 40
    // becomes x 99 with width 1.
    if (region.x > w - 1)
        region.x = w - 1;
    if (region.y > h - 1)
        region.y = h - 1;
    // Compared with the space left rather than as x + width, which could overflow. The subtraction
    // cannot wrap because x has been clamped above.
    if (region.width > w - region.x)
        region.width = w - region.x;
    if (region.height > h - region.y)
        region.height = h - region.y;
    cropBitmap(bitmap, region.x, region.y, region.width, region.height);
}

// The page region in the coordinates of a preview of the whole page.
CodecRegion scaleRegion(CodecRegion region, uint32_t pageWidth, uint32_t pageHeight, uint32_t width,
                        uint32_t height)
{
    // A page size of 0 would divide by zero below; with equal sizes there is nothing to convert.
    if (pageWidth == 0 || pageHeight == 0 || (pageWidth == width && pageHeight == height))
        return region;
    // Rounds down, for the start of the region. The product needs 64 bits, as two 32-bit values
    // can exceed 32.
    const auto scale = [](uint32_t value, uint32_t to, uint32_t from) {
        return static_cast<uint32_t>(static_cast<uint64_t>(value) * to / from);
    };
    // Rounds up, for the extent: 101 pixels of a page 1000 wide become 11 in a preview 100 wide,
    // where rounding down would give 10.
    const auto scaleUp = [](uint32_t value, uint32_t to, uint32_t from) {
        return static_cast<uint32_t>((static_cast<uint64_t>(value) * to + from - 1) / from);
    };
    CodecRegion scaled;
    scaled.x = scale(region.x, width, pageWidth);
    scaled.y = scale(region.y, height, pageHeight);
    // A 0 must stay 0 and any other extent at least 1, because cropToRegion takes 0 to mean the
    // whole bitmap.
    scaled.width = region.width ? std::max<uint32_t>(1, scaleUp(region.width, width, pageWidth)) : 0;
    scaled.height = region.height ? std::max<uint32_t>(1, scaleUp(region.height, height, pageHeight)) : 0;
    return scaled;
}

} // namespace

// Reads the page or the codec's preview, crops, then resizes. For a page of 4000x3000 with a codec
// preview of 400x300, the region 1000,600 of 800x600 becomes 100,60 of 80x60, which is cut out and
// then brought to the size asked for.
int FormatManager::previewOnHandle(const CodecHeader *codec, CodecHandle *h, bool region,
                                   uint32_t previewWidth, uint32_t previewHeight)
{
    ImageBitmap *bitmap = h->image;
    // Remains the answer when the codec offers neither a preview nor page reading.
    int32_t result = 1;
    CodecRegion area = region ? h->roi : CodecRegion{0, 0, 0, 0};
    if (codec->readPreview) {
        // The codec's own preview may be far smaller than the page: the region
        // is mapped onto it, so the full page is never read.
        result = codec->readPreview(h, previewWidth, previewHeight);
        // Mapping waits until the preview is read, as only then is its size known. Without
        // pageInfo the region is applied unchanged; after readPage it already fits the bitmap's
        // coordinates.
        if (result == 0 && region && codec->pageInfo) {
            const ImageInfo page = codec->pageInfo(h, 0);
            area = scaleRegion(area, page.width, page.height, bitmap->info.width, bitmap->info.height);
        }
    } else if (codec->readPage) {
        result = codec->readPage(h, 0);
    }
    if (result != 0)
        return result;
    // Cropping comes before resizing, so that the region alone fills the requested size.
    if (region)
        cropToRegion(bitmap, area);
    // Both sizes must be nonzero, otherwise the bitmap stays as read. Width and height are scaled
    // independently, so proportions can change.
    if (previewWidth && previewHeight
        && (bitmap->info.width != previewWidth || bitmap->info.height != previewHeight))
        resizeBitmapNearest(bitmap, previewWidth, previewHeight);
    return 0;
}

int FormatManager::readPreviewRegion(const char *fileName, ImageBitmap *bitmap, uint32_t x, uint32_t y,
                                     uint32_t width, uint32_t height, uint32_t previewWidth,
                                     uint32_t previewHeight)
{
    const CodecRegion area{x, y, width, height};
    return readPreviewOf(fileName, bitmap, &area, previewWidth, previewHeight);
}

int FormatManager::readPreview(const char *fileName, ImageBitmap *bitmap, uint32_t previewWidth,
                               uint32_t previewHeight)
{
    // The null region asks for the whole page and skips cropping.
    return readPreviewOf(fileName, bitmap, nullptr, previewWidth, previewHeight);
}

int FormatManager::readPreviewOf(const char *fileName, ImageBitmap *bitmap, const CodecRegion *region,
                                 uint32_t previewWidth, uint32_t previewHeight)
{
    CallScope scope(this, fileName);
    if (!bitmap)
        return 1;
    if (!readProbeFromFile(fileName))
        return failNoReader(fileName, false, false);
    const CodecHeader *codec = codecHeader(probeFormat());
    // readPage is not demanded here, because a codec with only readPreview is enough for
    // previewOnHandle.
    if (!codec || !codec->open)
        return failNoReader(fileName, false, true);
    OneCallHandle one(codec, makeHandle(codec));
    CodecHandle &h = one.h;
    h.fileName = fileName;
    h.probeBuffer = m_probeBuffer.data();
    h.image = bitmap;
    h.ioMode = 0;
    // Set before open so that the codec can already see the region there.
    if (region)
        h.roi = *region;
    const int32_t opened = codec->open(&h, 0);
    if (opened != 0)
        return failCodec(opened, false);
    // Whether a region was asked for is passed separately, since the handle has a roi in either
    // case.
    return failCodec(previewOnHandle(codec, &h, region != nullptr, previewWidth, previewHeight), false);
}
