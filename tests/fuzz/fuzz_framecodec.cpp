// Fuzz entry point of the wall control protocol's frame decoder, the step the
// messenger runs on every frame body before any handler sees it, and of the
// head reader that judges a body from its first bytes while the rest is
// still arriving. The input is one frame body (the bytes after the length
// prefix). A body the decoder accepts must have passed the structural walk,
// and must encode and decode again: what the wall takes in, it can also
// send. Its head, read from any of its first bytes, is never malformed, and
// is complete once all of it is there (within the head window); a file sent
// whole that the parser splits has the content size its head tells; a text
// kept only in part decodes as the text's start.
//
// Images in a frame are decoded by Qt into pixmaps, which need a GUI
// application; one is made on first use, on the offscreen platform unless
// another is set.

#include <QGuiApplication>
#include <QString>
#include <QVariant>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "jxframecodec.h"
#include "jximagefile.h"

namespace {

void ensureApplication()
{
    static QGuiApplication *application = nullptr;
    if (application)
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_framecodec";
    static char *argv[] = {name, nullptr};
    application = new QGuiApplication(argc, argv);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > size_t(INT_MAX))
        return 0;
    ensureApplication();
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const bool wellFormed = JXFrameCodec::isWellFormedBody(body);
    QString type;
    QVariant payload;
    if (!JXFrameCodec::decodeBody(body, &type, &payload))
        return 0;
    if (!wellFormed)
        std::abort();
    // Beyond the head window a long type string is refused, by design.
    JXFrameCodec::Head head;
    const JXFrameCodec::HeadStatus status = JXFrameCodec::readHead(body, body.size(), &head);
    if (body.size() <= JXFrameCodec::kMaxHeadLength) {
        if (status != JXFrameCodec::HeadStatus::Complete)
            std::abort();
        for (qsizetype cut : {qsizetype(0), qsizetype(1), qsizetype(5), body.size() / 2, body.size() - 1}) {
            if (cut >= 0 && cut < body.size()
                && JXFrameCodec::readHead(body.left(cut), body.size(), &head) == JXFrameCodec::HeadStatus::Malformed)
                std::abort();
        }
        JXFrameCodec::readHead(body, body.size(), &head);
    }
    QString name;
    QByteArray content;
    qint64 contentSize = -1;
    if (status == JXFrameCodec::HeadStatus::Complete && head.payloadType == JXFrameCodec::kByteArrayType
        && !payload.toByteArray().isNull() && JXImageFile::split(payload.toByteArray(), &name, &content)
        && (JXImageFile::readContentSize(body, head.valueOffset, body.size(), &contentSize)
                != JXFrameCodec::HeadStatus::Complete
            || contentSize != content.size()))
        std::abort();
    // A text kept only in part, as the remote keeps a long metadata: the
    // units kept decode as the text's start, a cut inside the head never.
    if (status == JXFrameCodec::HeadStatus::Complete && head.payloadType == JXFrameCodec::kStringType) {
        const QString text = payload.toString();
        const qint64 textStart = head.valueOffset + JXFrameCodec::encodedStringSize(0);
        for (qint64 units : {qint64(0), qint64(text.size() / 2), qint64(text.size()) - 1}) {
            for (qint64 odd : {0, 1}) {
                const qint64 kept = textStart + 2 * units + odd;
                if (units < 0 || kept >= body.size())
                    continue;
                QString keptType;
                QString keptText;
                if (!JXFrameCodec::decodeClippedText(body.left(kept), body.size() - kept, &keptType, &keptText)
                    || keptType != type || keptText != text.left(units))
                    std::abort();
            }
        }
        QString unused;
        if (JXFrameCodec::decodeClippedText(body.left(textStart - 1), body.size() - textStart + 1, &unused, &unused))
            std::abort();
    }
    const QByteArray again = JXFrameCodec::encodeFrame(type, payload);
    QString typeAgain;
    QVariant payloadAgain;
    if (again.isEmpty() || !JXFrameCodec::decodeBody(again.mid(JXFrameCodec::kPrefixSize), &typeAgain, &payloadAgain)
        || typeAgain != type)
        std::abort();
    return 0;
}
