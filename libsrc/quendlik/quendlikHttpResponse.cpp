// The reader of one HTTP/1.x answer: heads, then the body by its framing.
//
// Each stage takes what it can of the bytes given and says how much it
// took, so that a read of any size, down to one byte at a time, gives the
// same answer.
#include "quendlikHttpResponse.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr int kDecimalDigitsMax = 18; // every such number fits a qint64
constexpr int kHttpContinueFirst = 100;
constexpr int kHttpSwitchingProtocols = 101;
constexpr int kHttpNoContent = 204;
constexpr int kHttpNotModified = 304;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Text of blanks alone gives an empty result: begin runs up to end, and the second loop then has
// nothing to do.
QByteArray trimmedBlanks(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// A field name: visible characters other than the separators.
bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // The unsigned value makes bytes from 0x80 up fail the range test even where char is
        // signed. A zero byte fails it too, before strchr could match it with the end of its list.
        if (u <= 0x20 || u >= 0x7f || std::strchr("\"(),/:;<=>?@[\\]{}", c))
            return false;
    }
    return true;
}

// A decimal length; -1 when the text is not one.
qint64 decimalOf(const QByteArray &text)
{
    // The size is checked before any arithmetic, so the loop cannot overflow. Leading zeros count
    // towards the limit, and a sign such as "+5" is refused as a non-digit.
    if (text.isEmpty() || text.size() > kDecimalDigitsMax)
        return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "HTTP/1.x SP 3DIGIT [SP reason]": the status code, 0 when the line is
// none.
int statusOf(const QByteArray &line)
{
    static const char kPrefix[] = "HTTP/1.";
    const qsizetype prefix = qsizetype(sizeof kPrefix) - 1;
    // The prefix is 7 characters, so the shortest line accepted has 12, as "HTTP/1.1 200" does.
    // This keeps the fixed positions read below inside the line.
    if (!line.startsWith(kPrefix) || line.size() < prefix + 5)
        return 0;
    if (line.at(prefix) < '0' || line.at(prefix) > '9' || line.at(prefix + 1) != ' ')
        return 0;
    const QByteArray code = line.mid(prefix + 2, 3);
    // A fourth digit is refused here: "HTTP/1.1 2000" has a "0" where the blank before the reason
    // must be.
    if (line.size() > prefix + 5 && line.at(prefix + 5) != ' ')
        return 0;
    const qint64 status = decimalOf(code);
    return status >= 100 && status <= 599 && code.size() == 3 ? int(status) : 0;
}

} // namespace

XRHttpResponse::XRHttpResponse(Sink sink)
    : m_sink(std::move(sink))
{
}

void XRHttpResponse::read(const char *data, qint64 size)
{
    // Each pass takes at least one byte or fails, so the loop ends. Bytes that follow a finished
    // answer are not taken.
    while (size > 0 && isRunning()) {
        qint64 used = 0;
        switch (m_stage) {
        case Stage::StatusLine:
        case Stage::Fields:
            used = readHead(data, size);
            break;
        case Stage::ChunkLine:
        case Stage::ChunkEnd:
        case Stage::Trailer:
            used = readChunkFraming(data, size);
            break;
        case Stage::Body:
        case Stage::ChunkData:
            used = readBody(data, size);
            break;
        case Stage::Done:
        case Stage::Failed:
            return;
        }
        data += used;
        size -= used;
    }
}

void XRHttpResponse::close()
{
    if (!isRunning())
        return;
    // Only a body without a length or chunks is made whole by the end of the connection. In any
    // other unfinished stage, the head included, the answer is cut short.
    if (m_stage == Stage::Body && m_untilClose) {
        m_stage = Stage::Done;
        return;
    }
    fail(Fault::CutShort);
}

// Gathers a line in m_line across calls and returns the bytes used, the line feed included. Room
// must be above zero, and the caller clears m_line once the line is complete. With "ab\r\n" the
// line is "ab" and 4 is returned.
qint64 XRHttpResponse::takeLine(const char *data, qint64 size, qint64 room, bool *complete)
{
    const qint64 span = std::min(size, room);
    const auto *end = static_cast<const char *>(std::memchr(data, '\n', size_t(span)));
    *complete = end != nullptr;
    const qint64 taken = end ? qint64(end - data) : span;
    m_line.append(data, qsizetype(taken));
    if (!end)
        return span;
    // Tested on the gathered line, not on data, since the carriage return may have come with an
    // earlier read.
    if (m_line.endsWith('\r'))
        m_line.chop(1);
    return taken + 1;
}

qint64 XRHttpResponse::readHead(const char *data, qint64 size)
{
    // The count is not set back after an interim answer, so one limit covers all heads together.
    const qint64 room = kMaxHeadBytes - m_headBytes;
    if (room <= 0) {
        fail(Fault::HeadTooLong);
        return 0;
    }
    bool complete = false;
    const qint64 used = takeLine(data, size, room, &complete);
    m_headBytes += used;
    if (!complete) {
        if (m_headBytes >= kMaxHeadBytes)
            fail(Fault::HeadTooLong);
        return used;
    }
    // Copied and cleared before it is handled, so that the next line or stage starts with an empty
    // m_line.
    const QByteArray line = m_line;
    m_line.clear();
    headLine(line);
    return used;
}

qint64 XRHttpResponse::readChunkFraming(const char *data, qint64 size)
{
    const bool trailer = m_stage == Stage::Trailer;
    // The limit holds for the whole trailer but for each chunk line by itself, whose earlier part
    // is still in m_line.
    const qint64 room = trailer ? kMaxTrailerBytes - m_trailerBytes : kMaxChunkLineBytes - m_line.size();
    const Fault tooLong = trailer ? Fault::TrailerTooLong : Fault::MalformedChunk;
    if (room <= 0) {
        fail(tooLong);
        return 0;
    }
    bool complete = false;
    const qint64 used = takeLine(data, size, room, &complete);
    if (trailer)
        m_trailerBytes += used;
    if (!complete) {
        if (used >= room)
            fail(tooLong);
        return used;
    }
    const QByteArray line = m_line;
    m_line.clear();
    if (m_stage == Stage::ChunkLine) {
        chunkLine(line);
    } else if (m_stage == Stage::ChunkEnd) {
        // The line end after a chunk's data reads as an empty line; anything before it means the
        // data did not match the announced size.
        if (line.isEmpty())
            m_stage = Stage::ChunkLine;
        else
            fail(Fault::MalformedChunk);
    } else if (line.isEmpty()) {
        m_stage = Stage::Done; // trailer fields are not used
    }
    return used;
}

qint64 XRHttpResponse::readBody(const char *data, qint64 size)
{
    // With 5 bytes remaining and 8 given, 5 are delivered and the other 3 are left to the next
    // stage.
    const qint64 taken = m_untilClose ? size : std::min(size, m_remaining);
    deliver(data, taken);
    // The sink may have refused the bytes. Going on would replace the failed stage with a later
    // one.
    if (!isRunning() || m_untilClose)
        return taken;
    m_remaining -= taken;
    if (m_remaining == 0)
        m_stage = m_stage == Stage::ChunkData ? Stage::ChunkEnd : Stage::Done;
    return taken;
}

void XRHttpResponse::headLine(const QByteArray &line)
{
    if (m_stage == Stage::StatusLine) {
        m_status = statusOf(line);
        if (m_status == 0) {
            fail(Fault::MalformedHead);
            return;
        }
        // What an interim answer said about its length or codings must not frame the final one.
        m_contentLength = -1;
        m_codings.clear();
        m_stage = Stage::Fields;
        return;
    }
    if (line.isEmpty()) {
        // The last field is still held back, and endHead needs its length or coding to choose the
        // framing.
        commitField();
        if (isRunning())
            endHead();
        return;
    }
    // A folded line continues the field before it.
    if (isBlank(line.at(0))) {
        if (m_fieldName.isEmpty()) {
            fail(Fault::MalformedHead);
            return;
        }
        // The parts are joined by one blank, so a length folded as "1" and "2" becomes "1 2" and
        // is refused, not read as 12.
        m_fieldValue += ' ' + trimmedBlanks(line);
        return;
    }
    // A field is evaluated only when the next line shows that no folded line continues it.
    commitField();
    if (!isRunning())
        return;
    const qsizetype colon = line.indexOf(':');
    // A blank between name and colon is refused as well, because isToken accepts none.
    if (colon <= 0 || !isToken(line.left(colon))) {
        fail(Fault::MalformedHead);
        return;
    }
    m_fieldName = line.left(colon);
    m_fieldValue = trimmedBlanks(line.mid(colon + 1));
}

void XRHttpResponse::commitField()
{
    if (m_fieldName.isEmpty())
        return;
    const QByteArray name = m_fieldName.toLower();
    // "5, 5" gives two equal lengths and passes, "5, 6" conflicts, and an empty value or "5,"
    // holds an empty item that is no length.
    const QList<QByteArray> items = m_fieldValue.split(',');
    m_fieldName.clear();
    m_fieldValue.clear();
    if (name == "content-length") {
        // Every length given, in every field, must be the same number.
        for (const QByteArray &item : items) {
            const qint64 length = decimalOf(trimmedBlanks(item));
            if (length < 0) {
                fail(Fault::UnreadableLength);
                return;
            }
            if (m_contentLength >= 0 && length != m_contentLength) {
                fail(Fault::ConflictingLengths);
                return;
            }
            m_contentLength = length;
        }
    } else if (name == "transfer-encoding") {
        for (const QByteArray &item : items) {
            const QByteArray coding = trimmedBlanks(item).toLower();
            if (!coding.isEmpty() && coding != "identity")
                m_codings.append(coding);
        }
    }
}

void XRHttpResponse::endHead()
{
    if (m_status < 200 && m_status != kHttpSwitchingProtocols) {
        // An interim answer: the final one follows.
        Q_ASSERT(m_status >= kHttpContinueFirst);
        m_stage = Stage::StatusLine;
        return;
    }
    m_headComplete = true;
    // These answers end with their head, whatever length or coding it gave. Below 200 only 101
    // gets this far.
    if (m_status < 200 || m_status == kHttpNoContent || m_status == kHttpNotModified) {
        m_stage = Stage::Done;
        return;
    }
    if (!m_codings.isEmpty()) {
        // Exactly one coding is accepted: "gzip, chunked" fails, and so does "chunked" given
        // twice.
        if (m_codings != QList<QByteArray>{"chunked"}) {
            fail(Fault::UnknownCoding);
            return;
        }
        // A length beside the chunks is checked against what they carry
        // by the caller: it may not make a short body whole.
        m_stage = Stage::ChunkLine;
        return;
    }
    if (m_contentLength >= 0) {
        m_remaining = m_contentLength;
        // An empty body must end here: in the body stage with nothing remaining, read would take
        // no bytes and loop without end.
        m_stage = m_remaining == 0 ? Stage::Done : Stage::Body;
        return;
    }
    m_untilClose = true;
    m_stage = Stage::Body;
}

void XRHttpResponse::chunkLine(const QByteArray &line)
{
    const qsizetype extension = line.indexOf(';');
    // Anything from the semicolon on is dropped, so "1a;x" is read as 1a: first 1, then 1 * 16 +
    // 10 = 26.
    const QByteArray digits = trimmedBlanks(extension < 0 ? line : line.left(extension));
    if (digits.isEmpty()) {
        fail(Fault::MalformedChunk);
        return;
    }
    qint64 size = 0;
    for (const char c : digits) {
        const int digit = hexDigit(c);
        // Checked before the shift: a size up to the maximum divided by 16 still has room for one
        // more digit.
        if (digit < 0 || size > (std::numeric_limits<qint64>::max() >> 4)) {
            fail(Fault::MalformedChunk);
            return;
        }
        size = (size << 4) | digit;
    }
    // A chunk of size zero carries no data and ends the body; trailer lines follow up to an empty
    // one.
    if (size == 0) {
        m_trailerBytes = 0;
        m_stage = Stage::Trailer;
        return;
    }
    m_remaining = size;
    m_stage = Stage::ChunkData;
}

void XRHttpResponse::deliver(const char *data, qint64 size)
{
    // Counted before the sink is asked, so refused bytes are included. Without a sink the bytes
    // are counted and dropped.
    m_bodyBytes += size;
    if (m_sink && !m_sink(data, size))
        fail(Fault::Refused);
}

// Only records the failure. The caller must return without setting another stage, or the answer
// would run on.
void XRHttpResponse::fail(Fault fault)
{
    m_stage = Stage::Failed;
    m_fault = fault;
}
