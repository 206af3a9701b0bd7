// The format manager's session: one open file, read or written page after
// page through the session handle.

#include <cstring>
#include <new>
#include <string>

#include "codecio.h"
#include "formatmanager.h"
#include "rawcodec.h"

// Keeps at most one codec handle, m_session, in use and passes each call on to the codec that
// m_currentCodec names. A start method ends the previous session, picks a codec by name or from
// probe bytes, fills the handle here and calls the codec's open; m_sessionOpen turns true only if
// that succeeds. Later calls reach the codec through sessionCodec(), which is null outside a
// session, so they return a failure, 0 or null. Two flags are needed because a handle whose open
// failed is live, and must be released, though no session is open.
bool FormatManager::beginSessionHandle(const CodecHeader *codec, const char *fileName, const char *options,
                                       uint32_t mode)
{
    try {
        // The handle stores bare pointers to both strings, so they are copied into members that
        // last as long as the session.
        m_fileName = fileName ? fileName : "";
        m_options = options ? options : "";
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Nothing in the handle has changed before this point, so running out of memory above leaves
    // no live handle to release.
    m_session = makeHandle(codec);
    m_sessionHandleLive = true;
    // A null file name stays null for the codec, although m_fileName is then an empty string.
    // Empty options also become null.
    m_session.fileName = fileName ? m_fileName.c_str() : nullptr;
    m_session.options = m_options.empty() ? nullptr : m_options.c_str();
    m_session.ioMode = mode;
    return true;
}

// Needs m_currentCodec to name the codec that made the handle. Repeated calls are harmless, since
// the live flag is cleared at the end.
void FormatManager::dropSessionHandle()
{
    const CodecHeader *codec = codecHeader(m_currentCodec);
    if (m_sessionHandleLive && codec) {
        // A writer's tags are the caller's hand-over, never the codec's to release.
        if (m_session.ioMode == 1)
            m_session.tags = CodecTagList{0, nullptr};
        // Close comes before destroy, and a codec may use one function for both: the IBW codec's
        // ibwClose deletes its state and nulls the pointer, so its second run has no state left to
        // delete.
        if (codec->close)
            codec->close(&m_session);
        if (codec->destroyHandle)
            codec->destroyHandle(&m_session);
    }
    m_sessionHandleLive = false;
}

int FormatManager::startReadSessionOnStream(void *stream, StreamReadProc read, StreamSeekProc seek,
                                            StreamSizeProc size, StreamTellProc tell,
                                            StreamEofProc eof, StreamCloseProc close,
                                            const char *fileName, const char *formatName)
{
    // Must come before m_currentCodec is overwritten, or the old handle would be closed by the
    // wrong codec.
    endSession();
    CallScope scope(this, fileName);
    m_currentPage = 0;
    const bool fromStream = stream && read && seek;
    const bool probed = fromStream ? readProbeFromStream(stream, read, seek) : readProbeFromFile(fileName);
    if (formatName) {
        // The name chooses the codec; the probe bytes still go to its open,
        // so it never sees those of an earlier file.
        findFormatByName(formatName, &m_currentCodec, &m_currentItem);
        if (m_currentCodec < 0) {
            noteError(1, (std::string("no reader for the format ") + formatName).c_str());
            return 1;
        }
    } else {
        // A failed probe matters only here, where the bytes must choose the codec; with a format
        // name the start goes on to the codec's open.
        if (!probed) {
            m_currentCodec = -1;
            return failNoReader(fileName, fromStream, false);
        }
        m_currentCodec = probeFormat();
    }
    const CodecHeader *codec = codecHeader(m_currentCodec);
    if (!codec || !codec->open)
        return failNoReader(fileName, fromStream, probed);

    if (!beginSessionHandle(codec, fileName, nullptr, 0))
        return 1;
    m_session.stream = stream;
    m_session.read = read;
    m_session.seek = seek;
    m_session.sizeProc = size;
    m_session.tell = tell;
    m_session.eof = eof;
    m_session.close = close;
    // The codec gets the manager's own probe buffer, not a copy.
    m_session.probeBuffer = m_probeBuffer.data();
    const int32_t result = codec->open(&m_session, 0);
    // Open may settle on another item of the codec, so its subFormat replaces the index found by
    // name, even when open fails.
    m_currentItem = static_cast<int>(m_session.subFormat);
    if (result != 0) {
        // m_currentCodec keeps its value after this failure; m_sessionOpen, false since
        // endSession, hides it from the accessors.
        dropSessionHandle();
        return failCodec(result, false);
    }
    m_sessionOpen = true;
    return 0;
}

int FormatManager::startReadSession(const char *fileName, const char *formatName)
{
    // The null stream and callbacks select probing by file name.
    return startReadSessionOnStream(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, fileName,
                                    formatName);
}

int FormatManager::startRawReadSession(const char *fileName, uint32_t headerOffset, uint8_t byteOrder)
{
    const int result = startReadSession(fileName, "RAW");
    if (result != 0)
        return result;
    // Another codec may have registered an item named RAW after ours.
    if (sessionCodec() != rawCodecHeader() || !rawSetReadLayout(&m_session, headerOffset, byteOrder)) {
        // The session did open, so it is closed here; otherwise the caller would get 1 with a
        // session still running.
        endSession();
        return 1;
    }
    return 0;
}

int FormatManager::startWriteSessionOnStream(void *stream, StreamReadProc read, StreamWriteProc write,
                                             StreamFlushProc flush, StreamSeekProc seek,
                                             StreamSizeProc size, StreamTellProc tell, StreamEofProc eof,
                                             StreamCloseProc close, const char *fileName,
                                             const char *formatName, const char *options)
{
    endSession();
    CallScope scope(this, fileName);
    m_currentPage = 0;
    findFormatByName(formatName, &m_currentCodec, &m_currentItem);
    const CodecHeader *codec = codecHeader(m_currentCodec);
    if (!codec || !codec->open) {
        // Appending a null pointer to a std::string is undefined, hence the substitute text for a
        // missing name.
        noteError(1, (std::string("no writer for the format ") + (formatName ? formatName : "(none)")).c_str());
        return 1;
    }
    // Multi-page writers read back what they wrote while appending pages.
    if (stream && !read)
        return 1;

    // Mode 1 is also what makes dropSessionHandle detach the caller's tags before closing.
    if (!beginSessionHandle(codec, fileName, options, 1))
        return 1;
    m_session.stream = stream;
    m_session.read = read;
    m_session.write = write;
    m_session.flush = flush;
    m_session.seek = seek;
    m_session.sizeProc = size;
    m_session.tell = tell;
    m_session.eof = eof;
    m_session.close = close;
    // Here the item index goes into open, telling the codec which of its formats to write; when
    // reading, it comes out of open.
    m_session.subFormat = static_cast<uint32_t>(m_currentItem);
    const int32_t result = codec->open(&m_session, 1);
    if (result != 0) {
        dropSessionHandle();
        return failCodec(result, true);
    }
    m_sessionOpen = true;
    return 0;
}

int FormatManager::startWriteSession(const char *fileName, const char *formatName, const char *options)
{
    return startWriteSessionOnStream(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, fileName, formatName, options);
}

// Harmless without a session, since dropSessionHandle skips a handle that is not live.
void FormatManager::endSession()
{
    // A writer finishing its file may still report; the failure of the call
    // before (a failed start, a failed page) stays readable afterwards.
    CallScope scope(this, m_fileName.c_str(), false);
    dropSessionHandle();
    m_sessionOpen = false;
    m_currentPage = 0;
}

const CodecHeader *FormatManager::sessionCodec() const
{
    return m_sessionOpen ? codecHeader(m_currentCodec) : nullptr;
}

// A result of 0 can also mean that no session is open or that the codec cannot count pages.
uint32_t FormatManager::sessionPageCount()
{
    CallScope scope(this, m_fileName.c_str(), false);
    const CodecHeader *codec = sessionCodec();
    return codec && codec->pageCount ? codec->pageCount(&m_session) : 0;
}

char *FormatManager::sessionTagsText()
{
    CallScope scope(this, m_fileName.c_str(), false);
    const CodecHeader *codec = sessionCodec();
    return codec && codec->tagsAsText ? codec->tagsAsText(&m_session) : nullptr;
}

CodecTagList *FormatManager::sessionReadTags(uint32_t page, uint32_t group, uint32_t tag, uint32_t type)
{
    CallScope scope(this, m_fileName.c_str(), false);
    const CodecHeader *codec = sessionCodec();
    if (!codec)
        return nullptr;
    m_currentPage = page;
    if (codec->readTags)
        codec->readTags(&m_session, page, group, tag, type);
    // Points into the session handle, so the list belongs to the session and the next start
    // replaces it. A codec without readTags leaves it as it was.
    return &m_session.tags;
}

int FormatManager::readSessionPage(ImageBitmap *bitmap, uint32_t page)
{
    CallScope scope(this, m_fileName.c_str());
    const CodecHeader *codec = sessionCodec();
    if (!codec || !codec->readPage || !bitmap)
        return 1;
    // Holds the page asked for, not the one delivered. With page 7 of a three-page wave, the IBW
    // codec reads its last layer, index 2, while sessionPage() still reports 7.
    m_currentPage = page;
    m_session.image = bitmap;
    m_session.pageNumber = page;
    const int32_t result = codec->readPage(&m_session, page);
    // The bitmap is lent for this one call; clearing the pointer keeps the handle from referring
    // to it after the caller frees it.
    m_session.image = nullptr;
    return failCodec(result, false);
}

int FormatManager::writeSessionPage(const ImageBitmap *bitmap, uint32_t page)
{
    CallScope scope(this, m_fileName.c_str());
    const CodecHeader *codec = sessionCodec();
    if (!codec || !codec->writePage || !bitmap)
        return 1;
    m_currentPage = page;
    m_session.image = const_cast<ImageBitmap *>(bitmap);  // writers only read it
    // writePage has no page argument, so this field is how the codec learns the number.
    m_session.pageNumber = page;
    const int32_t result = codec->writePage(&m_session);
    m_session.image = nullptr;
    return failCodec(result, true);
}

int FormatManager::sessionReadPreviewRegion(ImageBitmap *bitmap, uint32_t x, uint32_t y, uint32_t width,
                                            uint32_t height, uint32_t previewWidth, uint32_t previewHeight)
{
    CallScope scope(this, m_fileName.c_str());
    const CodecHeader *codec = sessionCodec();
    if (!codec || !bitmap || m_session.ioMode != 0)
        return 1;
    m_currentPage = 0;
    m_session.pageNumber = 0;
    m_session.image = bitmap;
    m_session.roi = CodecRegion{x, y, width, height};
    // The true flag marks a region request, described by roi; the preview comes from page 0
    // whatever page was read last.
    const int result = previewOnHandle(codec, &m_session, true, previewWidth, previewHeight);
    m_session.image = nullptr;
    return failCodec(result, false);
}

int FormatManager::sessionReadPreview(ImageBitmap *bitmap, uint32_t previewWidth, uint32_t previewHeight)
{
    CallScope scope(this, m_fileName.c_str());
    const CodecHeader *codec = sessionCodec();
    if (!codec || !bitmap || m_session.ioMode != 0)
        return 1;
    m_currentPage = 0;
    m_session.pageNumber = 0;
    m_session.image = bitmap;
    // With false the whole page is meant; roi may still hold the region of an earlier call.
    const int result = previewOnHandle(codec, &m_session, false, previewWidth, previewHeight);
    m_session.image = nullptr;
    return failCodec(result, false);
}

void FormatManager::setQuality(uint8_t quality)
{
    // The value lives in the handle, which every start replaces, so set it after the session has
    // started and before writing the page.
    m_session.quality = quality;
}

int FormatManager::sessionCodecIndex() const
{
    return m_sessionOpen ? m_currentCodec : -1;
}

int FormatManager::sessionItemIndex() const
{
    return m_sessionOpen ? m_currentItem : -1;
}

uint32_t FormatManager::sessionPage() const
{
    return m_sessionOpen ? m_currentPage : 0;
}

const char *FormatManager::sessionCodecName() const
{
    const CodecHeader *codec = sessionCodec();
    return codec ? codec->name : nullptr;
}

const char *FormatManager::sessionFormatName() const
{
    const CodecHeader *codec = sessionCodec();
    // The index may come from the codec's subFormat, so both ends are checked: 0xFFFFFFFF becomes
    // -1 in the cast, and a codec with one item accepts only 0.
    if (!codec || m_currentItem < 0 || static_cast<uint32_t>(m_currentItem) >= codec->itemCount)
        return nullptr;
    return codec->items[m_currentItem].shortName;
}

// The match is exact and case-sensitive: an open IBW session answers to "IBW CODEC" but not to
// "ibw codec". Without a session the result is false.
bool FormatManager::isSessionCodec(const char *name) const
{
    const char *own = sessionCodecName();
    return own && name && std::strcmp(own, name) == 0;
}

bool FormatManager::isSessionFormat(const char *name) const
{
    const char *own = sessionFormatName();
    // The null checks come first because strcmp must not be given a null pointer.
    return own && name && std::strcmp(own, name) == 0;
}
