#pragma once
// The registry of the image library's codecs and the one place where files
// are matched to codecs: probing, finding formats by name, the format lists
// of file dialogs and the help table, one-call reads and writes (file,
// caller's stream, memory), previews, and one open file at a time (the
// session) for reading or writing page after page.
//
// A manager is a plain object used on its creator's thread. The codec
// records it holds are static and never owned.

#include <cstdint>
#include <string>
#include <vector>

#include "imagebitmap.h"
#include "kovcodec.h"

// The text with every "|" replaced by " *." ("jpg|jpeg" -> "jpg *.jpeg").
std::string extensionsToFilterPattern(const std::string &extensions);

class FormatManager {
public:
    // Registers the built codecs in their fixed order (registeredCodecHeaders).
    FormatManager();
    // A manager over the given codecs only, in that order (tests and tools).
    explicit FormatManager(const std::vector<const CodecHeader *> &codecs);
    ~FormatManager();
    FormatManager(const FormatManager &) = delete;
    FormatManager &operator=(const FormatManager &) = delete;

    // Copied into every handle the manager creates; null by default. The
    // error callback receives each message of a call prefixed with the
    // file's name ("a.tif: ..."), the manager's own ("no such file", "a
    // folder", "unknown format", "damaged") as well as the codec's.
    ProgressProc progress = nullptr;
    ErrorProc error = nullptr;
    TestAbortProc testAbort = nullptr;

    // The first message of the last reading, writing or session call, prefixed
    // with the file's name; empty when that call reported nothing.
    const std::string &lastError() const { return m_lastError; }

    // ---- registry ----
    void addCodec(const CodecHeader *header);
    // The probe buffer grows to the largest probeSize; it never shrinks.
    void updateProbeSize();
    int codecCount() const;
    // Null for an index out of range.
    const CodecHeader *codecHeader(int index) const;

    // ---- probing and names ----
    // Clears the buffer, reads up to its size from the file's start; false
    // only when the file cannot be opened.
    bool readProbeFromFile(const char *fileName);
    // Clears the buffer, seeks to 0 and reads up to its size; false when an
    // argument is null or the seek fails. The stream is left where the read ended.
    bool readProbeFromStream(void *stream, StreamReadProc read, StreamSeekProc seek);
    // Index of the first codec (registry order) whose probe answers, or -1.
    int probeFormat() const;
    const uint8_t *probeBuffer() const { return m_probeBuffer.data(); }
    uint32_t probeBufferSize() const { return static_cast<uint32_t>(m_probeBuffer.size()); }

    // Both outs -1 when unknown; a case-insensitive match, the last codec's winning.
    void findFormatByName(const char *name, int *codec, int *item) const;
    const CodecFormatItem *formatItemByName(const char *name) const;
    bool isKnownFormat(const char *name) const;
    bool canRead(const char *name) const;
    bool canWrite(const char *name) const;
    bool canWriteMultiPage(const char *name) const;
    // canWrite and maxBitsPerSample 0 or at least bits.
    bool canWriteDepth(const char *name, uint32_t bits) const;

    // ---- lists ----
    std::string allExtensions() const;
    std::string fileDialogFilter() const;
    // The patterns of the files the registry reads: every readable item's
    // extensions and read-only patterns, in registry order, each once.
    std::vector<std::string> readPatterns() const;
    // "All images" with readPatterns, one entry per readable item (with its
    // read-only patterns), then "All files (*.*)". Write-only items are left
    // out.
    std::string readFilter() const;
    std::string writeFilter() const;
    std::string multiPageWriteFilter() const;
    std::string filterOfFormat(const char *name) const;
    std::string extensionsOfFormat(const char *name) const;
    std::string defaultExtension(const char *name) const;
    std::vector<std::string> readableFormatNames() const;
    std::vector<std::string> writableFormatNames() const;
    std::vector<std::string> multiPageFormatNames() const;
    std::string formatsAsText() const;   // what printFormats writes
    std::string formatsAsXml() const;    // what printFormatsXml writes
    std::string formatsAsHtml() const;
    void printFormats() const;
    void printFormatsXml() const;
    void printFormatsHtml() const;

    // ---- one-call reading and writing (never touch the session) ----
    // 0 on success, else the failure of probing, open or readPage.
    int readImageFromStream(void *stream, StreamReadProc read, StreamSeekProc seek,
                            StreamSizeProc size, StreamTellProc tell, StreamEofProc eof,
                            StreamCloseProc close, const char *fileName, ImageBitmap *bitmap,
                            uint32_t page);
    int readImageFile(const char *fileName, ImageBitmap *bitmap, uint32_t page = 0);
    int readImageFromMemory(const void *data, uint32_t size, ImageBitmap *bitmap);

    // tags are borrowed for the call (the writer's hand-over); options only
    // when not empty.
    int writeImageToStream(void *stream, StreamReadProc read, StreamWriteProc write,
                           StreamFlushProc flush, StreamSeekProc seek, StreamSizeProc size,
                           StreamTellProc tell, StreamEofProc eof, StreamCloseProc close,
                           const char *fileName, const ImageBitmap *bitmap, const char *formatName,
                           uint8_t quality, const CodecTagList *tags, const char *options);
    int writeImageFile(const char *fileName, const ImageBitmap *bitmap, const char *formatName,
                       uint8_t quality, const CodecTagList *tags);
    int writeImageFile(const char *fileName, const ImageBitmap *bitmap, const char *formatName,
                       uint8_t quality);
    // Quality 100.
    int writeImageFile(const char *fileName, const ImageBitmap *bitmap, const char *formatName,
                       const char *options);
    // A new array (delete[]) with the written bytes and their count in length;
    // null with length 0 when the write failed.
    uint8_t *writeImageToMemory(const ImageBitmap *bitmap, const char *formatName, uint8_t quality,
                                const CodecTagList *tags, uint32_t *length);
    uint8_t *writeImageToMemory(const ImageBitmap *bitmap, const char *formatName, uint8_t quality,
                                uint32_t *length);
    uint8_t *writeImageToMemory(const ImageBitmap *bitmap, const char *formatName, uint32_t *length);

    // Page 0, the region (page pixels; clamped to the page; width or height 0
    // means the whole page) scaled to previewWidth x previewHeight (0: as read).
    // 0 on success.
    int readPreviewRegion(const char *fileName, ImageBitmap *bitmap, uint32_t x, uint32_t y,
                          uint32_t width, uint32_t height, uint32_t previewWidth,
                          uint32_t previewHeight);
    int readPreview(const char *fileName, ImageBitmap *bitmap, uint32_t previewWidth,
                    uint32_t previewHeight);

    // ---- session: one open file at a time ----
    // Probes unless a format name is given (the name chooses the codec; its
    // open decides the sub-format). Ends an open session first. 0 on success.
    int startReadSessionOnStream(void *stream, StreamReadProc read, StreamSeekProc seek,
                                 StreamSizeProc size, StreamTellProc tell, StreamEofProc eof,
                                 StreamCloseProc close, const char *fileName,
                                 const char *formatName);
    int startReadSession(const char *fileName, const char *formatName = nullptr);
    // A read session of the RAW codec with the offset of the first sample and
    // the byte order of 16- and 32-bit samples (1 big-endian, 0 little-endian).
    int startRawReadSession(const char *fileName, uint32_t headerOffset, uint8_t byteOrder);
    // A caller's stream must come with read, write, seek and flush
    // procedures: writers may read back what they wrote while appending pages.
    int startWriteSessionOnStream(void *stream, StreamReadProc read, StreamWriteProc write,
                                  StreamFlushProc flush, StreamSeekProc seek, StreamSizeProc size,
                                  StreamTellProc tell, StreamEofProc eof, StreamCloseProc close,
                                  const char *fileName, const char *formatName,
                                  const char *options);
    int startWriteSession(const char *fileName, const char *formatName,
                          const char *options = nullptr);
    // Closes and destroys the session handle; harmless when repeated.
    void endSession();

    bool sessionIsOpen() const { return m_sessionOpen; }
    uint32_t sessionPageCount();
    // A new text (releaseCodecText), or null.
    char *sessionTagsText();
    // The session handle's tag list (owned by the codec), or null.
    CodecTagList *sessionReadTags(uint32_t page, uint32_t group, uint32_t tag, uint32_t type);
    int readSessionPage(ImageBitmap *bitmap, uint32_t page);
    int writeSessionPage(const ImageBitmap *bitmap, uint32_t page);
    int sessionReadPreviewRegion(ImageBitmap *bitmap, uint32_t x, uint32_t y, uint32_t width,
                                 uint32_t height, uint32_t previewWidth, uint32_t previewHeight);
    int sessionReadPreview(ImageBitmap *bitmap, uint32_t previewWidth, uint32_t previewHeight);
    void setQuality(uint8_t quality);
    int sessionCodecIndex() const;
    int sessionItemIndex() const;
    uint32_t sessionPage() const;
    const char *sessionCodecName() const;
    const char *sessionFormatName() const;
    bool isSessionCodec(const char *name) const;
    bool isSessionFormat(const char *name) const;
    // The session handle (for the metadata session built on the manager).
    CodecHandle *sessionHandle() { return &m_session; }
    const CodecHeader *sessionCodec() const;

protected:
    // Marks a call of the manager about a file: routes every message a codec
    // reports meanwhile (on this thread) to this manager. An operation (fresh)
    // clears lastError first; a query or the end of a session adds to it.
    class CallScope {
    public:
        CallScope(FormatManager *manager, const char *fileName, bool fresh = true);
        ~CallScope();
        CallScope(const CallScope &) = delete;
        CallScope &operator=(const CallScope &) = delete;

    private:
        FormatManager *m_previous;
    };
    // The error callback of every handle the manager makes: hands the
    // message to the manager whose call is running on this thread.
    static int32_t routeCodecError(uint32_t code, const char *text);

    // Keeps the message (prefixed with the file's name) when it is the call's
    // first and hands it to the caller's error callback; the callback's answer.
    int32_t noteError(uint32_t code, const char *text);
    // Why fileName gives no codec to read it: no such file, a folder, a file
    // that cannot be opened, or a format no codec recognises. Always 1.
    int failNoReader(const char *fileName, bool fromStream, bool probed);
    // Passes a codec's answer on; a failure the codec gave no reason for is
    // reported as a damaged file (reading) or a failed write.
    int failCodec(int result, bool writing);

    // A handle of the codec with the manager's callbacks.
    CodecHandle makeHandle(const CodecHeader *codec) const;
    // Steps 2 and 3 of a preview on an open handle whose image is the target.
    int previewOnHandle(const CodecHeader *codec, CodecHandle *h, bool region,
                        uint32_t previewWidth, uint32_t previewHeight);
    // Opens the file's codec for a preview of the whole page or of a region.
    int readPreviewOf(const char *fileName, ImageBitmap *bitmap, const CodecRegion *region,
                      uint32_t previewWidth, uint32_t previewHeight);

    // Makes the session handle of the codec: the callbacks, the manager's
    // copies of the file name and options, the mode. False when out of memory.
    bool beginSessionHandle(const CodecHeader *codec, const char *fileName, const char *options,
                            uint32_t mode);
    // Closes and destroys the session handle once.
    void dropSessionHandle();

    std::vector<uint8_t> m_probeBuffer;
    bool m_sessionOpen = false;
    // The session handle was created and not yet destroyed (also after a failed open).
    bool m_sessionHandleLive = false;
    CodecHandle m_session;
    int m_currentCodec = 0;
    int m_currentItem = 0;
    uint32_t m_currentPage = 0;
    std::string m_fileName;
    std::string m_options;  // the write session's options; the handle points into it
    std::vector<const CodecHeader *> m_codecs;
    std::string m_lastError;
    // The file the running call is about; its last path component prefixes messages.
    std::string m_callFileName;
};
