// The readers of the repository's XML answers: image records, the
// "filename" tag, tag tables and search results, and the file-name rules.
//
// An answer is parsed from its bytes, so the encoding it declares (UTF-8
// when it declares none) gives the text: a file name such as "Zelle_µ.tif"
// arrives as written. Nothing here throws: what the parser throws (out of
// memory) gives the empty result.
#include "quendlikAccess.h"

#include <QDomDocument>
#include <QDomElement>

#include <algorithm>

namespace {

const char kFallbackPrefix[] = "quendlik_image_";
const char kDateTimeFormat[] = "yyyy-MM-dd HH:mm:ss";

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

// The document element of an XML answer; null when the bytes do not parse.
QDomElement answerRoot(const QByteArray &bytes, QDomDocument &document)
{
    if (bytes.isEmpty() || !document.setContent(bytes))
        return QDomElement();
    return document.documentElement();
}

int intAttribute(const QDomElement &element, const QString &name, int current)
{
    if (!element.hasAttribute(name))
        return current;
    bool ok = false;
    const int value = element.attribute(name).toInt(&ok, 10);
    return ok ? value : 0;
}

XRImageRecord recordOf(const QDomElement &image)
{
    XRImageRecord record;
    if (image.hasAttribute(QStringLiteral("uri")))
        record.uri = image.attribute(QStringLiteral("uri"));
    if (image.hasAttribute(QStringLiteral("src")))
        record.src = image.attribute(QStringLiteral("src"));
    if (image.hasAttribute(QStringLiteral("ts")))
        record.ts = QDateTime::fromString(image.attribute(QStringLiteral("ts")), QLatin1String(kDateTimeFormat));
    record.perm = intAttribute(image, QStringLiteral("perm"), record.perm);
    record.x = intAttribute(image, QStringLiteral("x"), record.x);
    record.y = intAttribute(image, QStringLiteral("y"), record.y);
    record.z = intAttribute(image, QStringLiteral("z"), record.z);
    record.t = intAttribute(image, QStringLiteral("t"), record.t);
    record.ch = intAttribute(image, QStringLiteral("ch"), record.ch);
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
        QDomDocument document;
        const QDomElement image = answerRoot(answer, document).firstChildElement(QStringLiteral("image"));
        return image.isNull() ? XRImageRecord() : recordOf(image);
    });
}

QString xrFileNameOf(const QByteArray &answer)
{
    return guarded<QString>([&] {
        QDomDocument document;
        const QDomElement tag = answerRoot(answer, document)
                                    .firstChildElement(QStringLiteral("image"))
                                    .firstChildElement(QStringLiteral("tag"));
        if (tag.attribute(QStringLiteral("name")) != QLatin1String("filename"))
            return QString();
        return xrPlainFileName(tag.attribute(QStringLiteral("value")));
    });
}

QHash<QString, QString> xrTagsOf(const QByteArray &answer)
{
    return guarded<QHash<QString, QString>>([&] {
        QHash<QString, QString> table;
        QDomDocument document;
        const QDomElement root = answerRoot(answer, document);
        for (QDomElement tag = root.firstChildElement(QStringLiteral("tag")); !tag.isNull();
             tag = tag.nextSiblingElement(QStringLiteral("tag")))
            table.insert(tag.attribute(QStringLiteral("name")), tag.attribute(QStringLiteral("value")));
        return table;
    });
}

QList<XRImageRecord> xrImagesOf(const QByteArray &answer)
{
    return guarded<QList<XRImageRecord>>([&] {
        QList<XRImageRecord> records;
        QDomDocument document;
        const QDomElement root = answerRoot(answer, document);
        for (QDomElement image = root.firstChildElement(QStringLiteral("image")); !image.isNull();
             image = image.nextSiblingElement(QStringLiteral("image")))
            records.append(recordOf(image));
        return records;
    });
}
