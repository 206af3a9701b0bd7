#pragma once
// XRHttpResponse: reads a server's answer to one GET as it arrives, in
// pieces of any size: the status line and header fields, then the body by
// its length, in chunks, or up to the close, handed to a sink as it is
// decoded. Nothing of the body is held here; what is held between two reads
// is at most the line being read.
//
// An answer is hostile input. Its heads are bounded in bytes (interim "1xx"
// heads count with the final one), and so are a chunk's size line and the
// trailer fields: a server that never ends them fails the answer instead of
// filling memory. A length that does not read as a number, or lengths that
// differ ("Content-Length" twice, or a list), fail it too: either could
// make a short body count as whole. A transfer coding other than "chunked"
// is refused, as the body would be stored still coded.
#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <functional>

class XRHttpResponse
{
public:
    // All heads of one answer together. Real servers send a few hundred
    // bytes, and common servers refuse more than 8 to 64 KiB.
    static constexpr qint64 kMaxHeadBytes = 256 * 1024;
    // A chunk's size line, extensions included.
    static constexpr qint64 kMaxChunkLineBytes = 4096;
    // The trailer fields after the last chunk.
    static constexpr qint64 kMaxTrailerBytes = 64 * 1024;

    enum class Fault {
        None,
        HeadTooLong,        // the heads passed kMaxHeadBytes
        MalformedHead,      // no "HTTP/1.x" status line, or a field line without a name
        ConflictingLengths, // lengths that differ
        UnreadableLength,   // a length that is no decimal number, or too large
        UnknownCoding,      // a transfer coding other than "chunked"
        MalformedChunk,     // a size line that is no hexadecimal number, or too long; no line end after the data
        TrailerTooLong,     // the trailer passed kMaxTrailerBytes
        Refused,            // the sink refused the body
        CutShort,           // the connection closed before the answer was complete
    };

    // Receives the body's bytes in order as they are decoded; false stops
    // the answer with Fault::Refused.
    using Sink = std::function<bool(const char *data, qint64 size)>;

    explicit XRHttpResponse(Sink sink);

    // Reads the next bytes received. Bytes after the end of the answer (or
    // after a fault) are ignored.
    void read(const char *data, qint64 size);
    // The peer closed the connection: a body that runs to the close is
    // complete; an answer still running otherwise is cut short.
    void close();

    bool isRunning() const { return m_stage != Stage::Done && m_stage != Stage::Failed; }
    bool isComplete() const { return m_stage == Stage::Done; }
    Fault fault() const { return m_fault; }
    bool headComplete() const { return m_headComplete; }
    // The status code of the final head; 0 before it.
    int status() const { return m_headComplete ? m_status : 0; }
    // The length announced in the final head; -1 when none.
    qint64 contentLength() const { return m_contentLength; }
    // Body bytes handed to the sink.
    qint64 bodyBytes() const { return m_bodyBytes; }
    // Bytes of heads received so far.
    qint64 headBytes() const { return m_headBytes; }
    // What is held between two reads.
    qint64 heldBytes() const { return m_line.size() + m_fieldName.size() + m_fieldValue.size(); }

private:
    enum class Stage { StatusLine, Fields, Body, ChunkLine, ChunkData, ChunkEnd, Trailer, Done, Failed };

    // Appends data up to a line end to m_line, taking at most room bytes
    // (the line end included); how many bytes it took, and whether the line
    // is complete. Lines may end with LF alone.
    qint64 takeLine(const char *data, qint64 size, qint64 room, bool *complete);
    qint64 readHead(const char *data, qint64 size);
    qint64 readChunkFraming(const char *data, qint64 size);
    qint64 readBody(const char *data, qint64 size);
    void headLine(const QByteArray &line);
    void commitField();
    void endHead();
    void chunkLine(const QByteArray &line);
    void deliver(const char *data, qint64 size);
    void fail(Fault fault);

    Sink m_sink;
    Stage m_stage = Stage::StatusLine;
    Fault m_fault = Fault::None;
    QByteArray m_line;
    // The field being read: a folded line may still continue it.
    QByteArray m_fieldName;
    QByteArray m_fieldValue;
    int m_status = 0;
    bool m_headComplete = false;
    bool m_untilClose = false;
    qint64 m_contentLength = -1;
    QList<QByteArray> m_codings;
    qint64 m_remaining = 0; // of the body or of the current chunk
    qint64 m_bodyBytes = 0;
    qint64 m_headBytes = 0;
    qint64 m_trailerBytes = 0;
};
