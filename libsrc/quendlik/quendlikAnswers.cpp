// The readers of the repository's XML answers: image records, the
// "filename" tag, tag tables and search results, and the file-name rules.
//
// An answer is hostile input that is parsed while the wall waits, so its
// parse must stay linear in its bytes. The answers the repository really
// sends are a few levels deep with a handful of attributes per element, and
// no document type declaration. A streaming XML reader is linear in the
// depth, but it checks every attribute of an element against the ones
// before it, and a declaration can give an element any number of default
// attributes: an answer is therefore scanned first, and refused when an
// element lies deeper than kMaxAnswerDepth, holds more than
// kMaxAnswerAttributes attributes or when it declares a document type.
// The scan must see the characters the reader sees, so the answer is
// decoded here once (by its byte order mark, else by the encoding it
// declares, else as UTF-8) and both read that text.
//
// Nothing here throws: what the reader throws (out of memory) gives the
// empty result.
#include "quendlikAccess.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

const char kFallbackPrefix[] = "quendlik_image_";
const char kDateTimeFormat[] = "yyyy-MM-dd HH:mm:ss";
// An XML declaration ends within this many bytes, or it names no encoding
// this reader honours.
constexpr qsizetype kMaxDeclarationBytes = 1024;

// The answer as text; nothing when its encoding is unknown or its bytes
// are not of that encoding.
std::optional<QString> decodedAnswer(const QByteArray &answer)
{
    QStringDecoder decoder;
    if (const auto marked = QStringConverter::encodingForData(answer, u'<')) {
        decoder = QStringDecoder(*marked);
    } else {
        // Not shared: the readers run on any thread.
        const QRegularExpression declared(
            QStringLiteral("^<\\?xml\\s[^?]*\\bencoding\\s*=\\s*[\"']([A-Za-z][A-Za-z0-9._-]*)[\"']"));
        const QRegularExpressionMatch match =
            declared.match(QString::fromLatin1(answer.left(kMaxDeclarationBytes)));
        decoder = match.hasMatch() ? QStringDecoder(match.captured(1).toLatin1().constData())
                                   : QStringDecoder(QStringConverter::Utf8);
    }
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(answer);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Whether text keeps to the bounds: no element deeper than
// kMaxAnswerDepth, none with more than kMaxAnswerAttributes attributes, no
// declaration but comments and character data. One pass; what the scan
// cannot end (an unclosed comment or tag) the reader refuses in one pass
// too.
bool withinBounds(QStringView text)
{
    const qsizetype size = text.size();
    int depth = 0;
    qsizetype at = 0;
    while ((at = text.indexOf(u'<', at)) >= 0) {
        const QStringView markup = text.mid(at);
        // The closer is looked for after the whole opener, as the reader
        // does: "<!-->" opens a comment, it does not end one.
        QStringView opener;
        QStringView closer;
        if (markup.startsWith(u"<!--")) {
            opener = u"<!--";
            closer = u"-->";
        } else if (markup.startsWith(u"<![CDATA[")) {
            opener = u"<![CDATA[";
            closer = u"]]>";
        } else if (markup.startsWith(u"<?")) {
            opener = u"<?";
            closer = u"?>";
        } else if (markup.startsWith(u"<!")) {
            return false; // a document type or another declaration
        } else if (markup.startsWith(u"</")) {
            opener = u"</";
            closer = u">";
        }
        if (!closer.isEmpty()) {
            // A stray end tag never buys depth for what follows.
            if (closer == u">" && depth > 0)
                --depth;
            const qsizetype end = text.indexOf(closer, at + opener.size());
            if (end < 0)
                return true;
            at = end + closer.size();
            continue;
        }
        // A start tag: every attribute has a quoted value, and a quoted
        // value may hold a ">".
        int attributes = 0;
        char16_t quote = 0;
        qsizetype end = at + 1;
        for (; end < size; ++end) {
            const char16_t c = text[end].unicode();
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == u'"' || c == u'\'') {
                quote = c;
                if (++attributes > XRAccess::kMaxAnswerAttributes)
                    return false;
            } else if (c == u'>') {
                break;
            }
        }
        if (end >= size)
            return true;
        if (depth + 1 > XRAccess::kMaxAnswerDepth)
            return false;
        if (text[end - 1] != u'/')
            ++depth;
        at = end + 1;
    }
    return true;
}

// Reads the whole answer and calls visit(reader, depth) at every start tag
// of depth 1 (a child of the document element) and 2; false when the
// answer breaks the bounds or does not parse, wherever that is.
bool readAnswer(const QByteArray &answer, const std::function<void(const QXmlStreamReader &, int)> &visit)
{
    if (answer.isEmpty())
        return false;
    const std::optional<QString> text = decodedAnswer(answer);
    if (!text || !withinBounds(*text))
        return false;
    // Decoded already: the reader takes the text as it is.
    QXmlStreamReader reader(*text);
    reader.setNamespaceProcessing(false);
    int depth = -1;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1 || depth == 2)
                visit(reader, depth);
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}

// Runs a reader; what it throws gives the empty result.
template <typename Result, typename Reader>
Result guarded(Reader reader)
{
    try {
        return reader();
    } catch (...) {
        return Result();
    }
}

bool isElement(const QXmlStreamReader &reader, const char *name)
{
    return reader.qualifiedName() == QLatin1String(name);
}

QString textAttribute(const QXmlStreamAttributes &attributes, const char *name)
{
    return attributes.value(QLatin1String(name)).toString();
}

int intAttribute(const QXmlStreamAttributes &attributes, const char *name, int current)
{
    if (!attributes.hasAttribute(QLatin1String(name)))
        return current;
    bool ok = false;
    const int value = attributes.value(QLatin1String(name)).toInt(&ok, 10);
    return ok ? value : 0;
}

XRImageRecord recordOf(const QXmlStreamAttributes &image)
{
    XRImageRecord record;
    if (image.hasAttribute(QLatin1String("uri")))
        record.uri = textAttribute(image, "uri");
    if (image.hasAttribute(QLatin1String("src")))
        record.src = textAttribute(image, "src");
    if (image.hasAttribute(QLatin1String("ts")))
        record.ts = QDateTime::fromString(textAttribute(image, "ts"), QLatin1String(kDateTimeFormat));
    record.perm = intAttribute(image, "perm", record.perm);
    record.x = intAttribute(image, "x", record.x);
    record.y = intAttribute(image, "y", record.y);
    record.z = intAttribute(image, "z", record.z);
    record.t = intAttribute(image, "t", record.t);
    record.ch = intAttribute(image, "ch", record.ch);
    return record;
}

} // namespace

QString xrPlainFileName(const QString &name)
{
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString plain = name.mid(cut + 1);
    // ".", ".." and hidden files: in the home folder, the default download
    // folder, a name like ".bashrc" would replace a start-up file.
    if (plain.isEmpty() || plain.startsWith(QLatin1Char('.')))
        return QString();
    return plain;
}

QString xrFallbackFileName(const QUrl &src)
{
    return QLatin1String(kFallbackPrefix) +
           QString::fromLatin1(QUrl::toPercentEncoding(src.toString(QUrl::RemoveUserInfo)));
}

XRImageRecord xrImageRecordOf(const QByteArray &answer)
{
    return guarded<XRImageRecord>([&] {
        std::optional<XRImageRecord> record;
        const bool read = readAnswer(answer, [&](const QXmlStreamReader &reader, int depth) {
            if (depth == 1 && !record && isElement(reader, "image"))
                record = recordOf(reader.attributes());
        });
        return read && record ? *record : XRImageRecord();
    });
}

QString xrFileNameOf(const QByteArray &answer)
{
    return guarded<QString>([&] {
        // The first "tag" of the first "image" only.
        bool imageSeen = false;
        bool inFirstImage = false;
        std::optional<QXmlStreamAttributes> tag;
        const bool read = readAnswer(answer, [&](const QXmlStreamReader &reader, int depth) {
            if (depth == 1) {
                inFirstImage = !imageSeen && isElement(reader, "image");
                imageSeen = imageSeen || inFirstImage;
            } else if (inFirstImage && !tag && isElement(reader, "tag")) {
                tag = reader.attributes();
            }
        });
        if (!read || !tag || textAttribute(*tag, "name") != QLatin1String("filename"))
            return QString();
        return xrPlainFileName(textAttribute(*tag, "value"));
    });
}

QHash<QString, QString> xrTagsOf(const QByteArray &answer)
{
    return guarded<QHash<QString, QString>>([&] {
        QHash<QString, QString> table;
        const bool read = readAnswer(answer, [&](const QXmlStreamReader &reader, int depth) {
            if (depth == 1 && isElement(reader, "tag")) {
                const QXmlStreamAttributes attributes = reader.attributes();
                table.insert(textAttribute(attributes, "name"), textAttribute(attributes, "value"));
            }
        });
        return read ? table : QHash<QString, QString>();
    });
}

QList<XRImageRecord> xrImagesOf(const QByteArray &answer)
{
    return guarded<QList<XRImageRecord>>([&] {
        QList<XRImageRecord> records;
        const bool read = readAnswer(answer, [&](const QXmlStreamReader &reader, int depth) {
            if (depth == 1 && isElement(reader, "image"))
                records.append(recordOf(reader.attributes()));
        });
        return read ? records : QList<XRImageRecord>();
    });
}
