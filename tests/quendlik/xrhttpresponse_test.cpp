// The reader of a server's answer on its own: framing by length, chunks and
// close; interim heads; the bounds on heads, chunk lines and trailers; the
// lengths that conflict or do not read; and the same outcome whether the
// answer comes whole, a byte at a time or in odd pieces.
#include "quendlikHttpResponse.h"

#include <QByteArray>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using Fault = XRHttpResponse::Fault;

// What one reading of an answer came to, gathered in one value so that the same expectations can
// be checked for each way of cutting the answer up.
struct Outcome
{
    bool complete = false;
    Fault fault = Fault::None;
    int status = 0;
    QByteArray body;
    // The most bytes the reader still held after any one read() call. It is sampled between calls,
    // so a peak inside a call is not seen.
    qint64 largestHeld = 0;
};

// Reads answer in pieces of the size given (0: whole), then the close when
// asked.
Outcome readInPieces(const QByteArray &answer, qsizetype piece, bool closeAtEnd)
{
    // Declared before the reader because the sink below writes into it by reference. The sink
    // returns true to accept the bytes, so no fault here comes from a refusal.
    Outcome outcome;
    XRHttpResponse response([&](const char *data, qint64 size) {
        outcome.body.append(data, qsizetype(size));
        return true;
    });
    // A piece of 0 makes the step the full length, so the loop runs once. The lower limit of 1
    // keeps the step positive for an empty answer.
    const qsizetype step = piece > 0 ? piece : std::max<qsizetype>(answer.size(), 1);
    // Feeding goes on after the answer is complete or has failed, so bytes past the end reach the
    // reader too and must not be added to the body. The last piece is trimmed: the 48 bytes of the
    // first case go in as six pieces of 7 and one of 6.
    for (qsizetype at = 0; at < answer.size(); at += step) {
        response.read(answer.constData() + at, std::min(step, answer.size() - at));
        outcome.largestHeld = std::max(outcome.largestHeld, response.heldBytes());
    }
    // The close has to come after the last byte. It ends a body that has no length, but turns an
    // unfinished head, length or chunk sequence into CutShort.
    if (closeAtEnd)
        response.close();
    outcome.complete = response.isComplete();
    outcome.fault = response.fault();
    outcome.status = response.status();
    // The reader's own count must match what the sink received, also when the answer failed
    // partway.
    EXPECT_EQ(response.bodyBytes(), outcome.body.size());
    return outcome;
}

// The fields must bring their own line ends, since only the empty line that closes the head is
// added here. The chunked cases pass Transfer-Encoding through it as well.
QByteArray withLength(const QByteArray &lengthFields, const QByteArray &body)
{
    return "HTTP/1.1 200 OK\r\n" + lengthFields + "\r\n" + body;
}

// A head of exactly bytes bytes, the empty line included.
QByteArray headOf(qint64 bytes)
{
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    const QByteArray field = "X-Filler: ";
    // What a filler line costs besides its value: 10 bytes of name, colon and blank plus 2 of line
    // end, so 12.
    const qsizetype framing = field.size() + 2;
    // Bytes left for filler lines, with 2 set aside for the final empty line. It is worked out
    // anew on each call because head grows.
    const auto remaining = [&] { return qsizetype(bytes) - 2 - head.size(); };
    // Stopping at 2024 or fewer leaves at least 1013 bytes when the loop has run, enough for one
    // last line that takes up the exact remainder. The first two lines are 36 bytes, so the
    // function needs bytes to be at least 50.
    while (remaining() > 2 * (framing + 1000))
        head += field + QByteArray(1000, 'f') + "\r\n";
    head += field + QByteArray(remaining() - framing, 'f') + "\r\n";
    return head + "\r\n";
}

TEST(XRHttpResponse, FramesBodiesAndRefusesWhatCannotBeTrusted)
{
    const qint64 bound = XRHttpResponse::kMaxHeadBytes;
    struct Case
    {
        const char *name;
        QByteArray answer;
        bool closeAtEnd;
        bool complete;
        // None with complete false means the reader is still waiting, as in "to the close, still
        // open"; the same kind of answer with a close is complete.
        Fault fault;
        // Stays 0 when the head is refused or cut off, bad lengths included. A refused transfer
        // coding or a fault in the body still leaves the status readable.
        int status;
        // Bytes handed on before a fault count: a chunk of 3 with a bad line end still delivers
        // "abc".
        QByteArray body;
    };
    // The oversized inputs go past their limits by little. Seventeen f digits need 68 bits; the
    // endless chunk line is "1;" plus the full limit, so 2 bytes over; the trailer repeats a
    // 7-byte line limit / 7 + 1 times, which exceeds the limit whatever its remainder.
    const Case cases[] = {
        {"a length", withLength("Content-Length: 5\r\n", "helloEXTRA"), false, true, Fault::None, 200, "hello"},
        {"line ends without CR, no reason", "HTTP/1.0 200\nContent-Length: 2\n\nab", false, true, Fault::None, 200, "ab"},
        {"the same length twice and listed", withLength("Content-Length: 3\r\ncontent-length: 3 , 3\r\n", "abc"), false,
         true, Fault::None, 200, "abc"},
        {"a folded length", withLength("Content-Length: 2,\r\n  2\r\n", "ab"), false, true, Fault::None, 200, "ab"},
        {"length 0", withLength("Content-Length: 0\r\n", ""), false, true, Fault::None, 200, ""},
        {"two lengths", withLength("Content-Length: 10\r\nContent-Length: 459\r\n", "0123456789"), false, false,
         Fault::ConflictingLengths, 0, ""},
        {"a list of two lengths", withLength("Content-Length: 10, 459\r\n", "0123456789"), false, false,
         Fault::ConflictingLengths, 0, ""},
        {"a length that is no number", withLength("Content-Length: 1e3\r\n", "x"), false, false,
         Fault::UnreadableLength, 0, ""},
        {"a negative length", withLength("Content-Length: -1\r\n", "x"), false, false, Fault::UnreadableLength, 0, ""},
        {"an empty length", withLength("Content-Length:\r\n", "x"), false, false, Fault::UnreadableLength, 0, ""},
        {"a length of 20 digits", withLength("Content-Length: 99999999999999999999\r\n", "x"), false, false,
         Fault::UnreadableLength, 0, ""},
        {"chunks with extensions and a trailer",
         withLength("Transfer-Encoding: chunked\r\n", "5;a=1\r\nhello\r\n6 \r\n world\r\n0\r\nX-Sum: 1\r\n\r\nnext"),
         false, true, Fault::None, 200, "hello world"},
        {"upper-case coding and digits", withLength("Transfer-Encoding: Chunked\r\n", "A\r\n0123456789\r\n0\r\n\r\n"),
         false, true, Fault::None, 200, "0123456789"},
        {"chunks never ended", withLength("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n"), true, false,
         Fault::CutShort, 200, "abc"},
        {"a coding other than chunked", withLength("Transfer-Encoding: gzip\r\n", "x"), false, false,
         Fault::UnknownCoding, 200, ""},
        {"gzip then chunked", withLength("Transfer-Encoding: gzip, chunked\r\n", "1\r\nx\r\n0\r\n\r\n"), false, false,
         Fault::UnknownCoding, 200, ""},
        {"identity alone", withLength("Transfer-Encoding: identity\r\n", "to the close"), true, true, Fault::None, 200,
         "to the close"},
        {"a chunk size that is no number", withLength("Transfer-Encoding: chunked\r\n", "zz\r\n"), false, false,
         Fault::MalformedChunk, 200, ""},
        {"a chunk size past 63 bits", withLength("Transfer-Encoding: chunked\r\n", "fffffffffffffffff\r\n"), false,
         false, Fault::MalformedChunk, 200, ""},
        {"no line end after a chunk", withLength("Transfer-Encoding: chunked\r\n", "3\r\nabcX\r\n"), false, false,
         Fault::MalformedChunk, 200, "abc"},
        {"a chunk line without end",
         withLength("Transfer-Encoding: chunked\r\n", "1;" + QByteArray(XRHttpResponse::kMaxChunkLineBytes, 'e')),
         false, false, Fault::MalformedChunk, 200, ""},
        {"a trailer without end",
         withLength("Transfer-Encoding: chunked\r\n",
                    "0\r\n" + QByteArray("X: 12\r\n").repeated(XRHttpResponse::kMaxTrailerBytes / 7 + 1)),
         false, false, Fault::TrailerTooLong, 200, ""},
        {"interim heads first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz",
         false, true, Fault::None, 200, "z"},
        {"no body after 204", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false, true, Fault::None, 204, ""},
        {"no body after 304", "HTTP/1.1 304 Not Modified\r\n\r\n", false, true, Fault::None, 304, ""},
        {"an error page", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", false, true, Fault::None, 404,
         "gone"},
        {"to the close", "HTTP/1.1 200 OK\r\n\r\nall of it", true, true, Fault::None, 200, "all of it"},
        {"to the close, still open", "HTTP/1.1 200 OK\r\n\r\nso far", false, false, Fault::None, 200, "so far"},
        {"cut short of its length", withLength("Content-Length: 10\r\n", "abc"), true, false, Fault::CutShort, 200,
         "abc"},
        {"closed in the head", "HTTP/1.1 200 OK\r\nContent-Le", true, false, Fault::CutShort, 0, ""},
        {"no status line", "<html></html>\r\n", false, false, Fault::MalformedHead, 0, ""},
        {"another version", "HTTP/2 200\r\n\r\n", false, false, Fault::MalformedHead, 0, ""},
        {"a two-digit status", "HTTP/1.1 20 OK\r\n\r\n", false, false, Fault::MalformedHead, 0, ""},
        {"a field without a colon", "HTTP/1.1 200 OK\r\nContent-Length 4\r\n\r\nabcd", false, false,
         Fault::MalformedHead, 0, ""},
        {"a field name with a blank", "HTTP/1.1 200 OK\r\nContent Length: 4\r\n\r\nabcd", false, false,
         Fault::MalformedHead, 0, ""},
        {"a head at the bound", headOf(bound) + "ab", false, true, Fault::None, 200, "ab"},
        {"a head one byte past it", headOf(bound + 1) + "ab", false, false, Fault::HeadTooLong, 0, ""},
        {"a head without end", "HTTP/1.1 200 OK\r\n" + QByteArray(4 * bound, 'h'), false, false, Fault::HeadTooLong, 0,
         ""},
    };
    for (const Case &c : cases) {
        // Whole, a byte at a time, and in pieces that split every line
        // somewhere else.
        for (const qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(7)}) {
            // Names both the case and the piece size, since a failure may show up with one way of
            // splitting only.
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Outcome outcome = readInPieces(c.answer, piece, c.closeAtEnd);
            EXPECT_EQ(outcome.complete, c.complete);
            // Compared as int so that a failure prints plain numbers.
            EXPECT_EQ(int(outcome.fault), int(c.fault));
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_EQ(outcome.body, c.body);
            // Holds even for the head of more than four times the bound given in a single read:
            // the excess must not be kept.
            EXPECT_LE(outcome.largestHeld, bound);
        }
    }
}

// A sink that returns false must end the reading for good, even though more of the announced body
// follows.
TEST(XRHttpResponse, ARefusedBodyStopsTheAnswer)
{
    int calls = 0;
    // Accepts the first call (1 < 2) and refuses the second (2 < 2 is false).
    XRHttpResponse response([&](const char *, qint64) { return ++calls < 2; });
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n";
    response.read(head.constData(), head.size());
    // Three pieces of 10 make up the 30 bytes announced, so the third arrives after the refusal.
    for (int i = 0; i < 3; ++i)
        response.read("0123456789", 10);
    // A count of 3 would mean the sink was called again after it had refused.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(int(response.fault()), int(Fault::Refused));
    EXPECT_FALSE(response.isRunning());
}

} // namespace
