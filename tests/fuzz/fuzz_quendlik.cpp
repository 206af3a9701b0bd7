// Fuzz entry point of the repository client's readers of what a server
// sends. The input is one answer body, read as an image record, a
// "filename" answer, a tag table and a search result: a file name that
// comes out must be a plain name that cannot leave the download folder or
// hide in it. The same input is also one whole HTTP answer (heads, length,
// chunks), read by the response reader whole, a byte at a time and in
// pieces of an odd size: all three must end alike and hand on the same
// body, and hold no more than the bounds allow. Reading is linear in the
// input (depth and attributes bounded): an input that takes long is a fault
// (-timeout).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "quendlikAccess.h"
#include "quendlikHttpResponse.h"

namespace {

constexpr size_t kOddPiece = 7;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

struct HttpOutcome
{
    bool complete = false;
    XRHttpResponse::Fault fault = XRHttpResponse::Fault::None;
    int status = 0;
    qint64 contentLength = -1;
    QByteArray body;
};

HttpOutcome readHttp(const uint8_t *data, size_t size, size_t piece)
{
    HttpOutcome outcome;
    XRHttpResponse response([&](const char *bytes, qint64 count) {
        outcome.body.append(bytes, qsizetype(count));
        return true;
    });
    for (size_t at = 0; at < size; at += piece) {
        response.read(reinterpret_cast<const char *>(data) + at, qint64(std::min(piece, size - at)));
        if (response.heldBytes() > XRHttpResponse::kMaxHeadBytes)
            fail("the response reader holds more than its bounds");
    }
    response.close();
    outcome.complete = response.isComplete();
    outcome.fault = response.fault();
    outcome.status = response.status();
    outcome.contentLength = response.contentLength();
    if (response.bodyBytes() != outcome.body.size())
        fail("the response reader counts other bytes than it hands on");
    return outcome;
}

void checkHttp(const uint8_t *data, size_t size)
{
    const HttpOutcome whole = readHttp(data, size, size);
    for (const size_t piece : {size_t(1), kOddPiece}) {
        const HttpOutcome split = readHttp(data, size, piece);
        if (split.complete != whole.complete || split.fault != whole.fault || split.status != whole.status ||
            split.contentLength != whole.contentLength || split.body != whole.body)
            fail("the response reader ends otherwise when the answer comes in pieces");
    }
    if (whole.complete == (whole.fault != XRHttpResponse::Fault::None))
        fail("an answer both complete and failed, or neither after the close");
    if (whole.body.size() > qsizetype(size))
        fail("a body longer than the answer");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > size_t(XRAccess::kMaxAnswerBytes))
        return 0;
    const QByteArray answer = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    const XRImageRecord record = xrImageRecordOf(answer);
    volatile qsizetype seen = record.uri.size() + record.src.size();
    (void)seen;

    const QString name = xrFileNameOf(answer);
    if (!name.isEmpty()) {
        if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
            fail("a file name that names a folder");
        if (name.startsWith(QLatin1Char('.')))
            fail("a file name beginning with a dot");
    }
    const QString fallback = xrFallbackFileName(QUrl(record.src));
    if (fallback.contains(QLatin1Char('/')))
        fail("a fallback name that names a folder");

    volatile qsizetype tags = xrTagsOf(answer).size();
    volatile qsizetype images = xrImagesOf(answer).size();
    (void)tags;
    (void)images;

    checkHttp(data, size);
    return 0;
}
