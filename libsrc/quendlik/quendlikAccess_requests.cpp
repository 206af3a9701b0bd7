// The repository's requests over the transport: record, file name, file,
// annotations, thumbnail, tags and search, and the XML answers read from
// their bytes.
//
// An answer is parsed from its bytes, so the encoding it declares (UTF-8
// when it declares none) gives the text: a file name such as "Zelle_µ.tif"
// arrives as written. Answers held in memory are capped at kMaxAnswerBytes.
// Targets and queries are built with setPath and setQuery: a "?" put into a
// path would go out encoded as "%3F".
#include "quendlikAccess.h"

#include <QBuffer>
#include <QDebug>
#include <QDomDocument>
#include <QDomElement>
#include <QImageReader>
#include <QSaveFile>
#include <QUrlQuery>

#include <algorithm>

namespace {

const char kFallbackPrefix[] = "quendlik_image_";
const char kDateTimeFormat[] = "yyyy-MM-dd HH:mm:ss";
// Debug output shows this much of a record answer.
constexpr int kDebugTextChars = 4096;

// A memory target that refuses to grow past its cap.
class CappedBuffer : public QIODevice
{
public:
    explicit CappedBuffer(qint64 cap)
        : m_cap(cap)
    {
    }

    QByteArray data() const { return m_overflow ? QByteArray() : m_data; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (m_overflow || size > m_cap - m_data.size()) {
            m_overflow = true;
            return -1;
        }
        m_data.append(data, size);
        return size;
    }

private:
    qint64 m_cap;
    QByteArray m_data;
    bool m_overflow = false;
};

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

// Runs a request whose answer is parsed in memory; what it throws (out of
// memory) gives the empty result.
template <typename Result, typename Request>
Result guarded(Request request)
{
    try {
        return request();
    } catch (...) {
        return Result();
    }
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

QUrl withPathSuffix(const QUrl &url, const QString &suffix, const QString &query)
{
    QUrl result = url;
    result.setPath(url.path() + suffix);
    result.setQuery(query);
    return result;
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

XRAccess::XRAccess(QObject *parent)
    : XRAccessBase(parent)
{
}

QByteArray XRAccess::getBytes(const QUrl &url, int limitMs)
{
    CappedBuffer buffer(kMaxAnswerBytes);
    buffer.open(QIODevice::WriteOnly);
    get(url, &buffer, limitMs);
    return buffer.data();
}

QString XRAccess::getString(const QUrl &url)
{
    return QString::fromUtf8(getBytes(url, kNoLimitMs));
}

int XRAccess::getFile(const QUrl &url, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    if (get(url, &file, kNoLimitMs) != 0) {
        file.cancelWriting();
        return 1;
    }
    return file.commit() ? 0 : 1;
}

XRImageRecord XRAccess::imageRecord(const QUrl &resource)
{
    return guarded<XRImageRecord>([&] { return readImageRecord(resource); });
}

XRImageRecord XRAccess::readImageRecord(const QUrl &resource)
{
    const QByteArray bytes = getBytes(resource, kNoLimitMs);
    qDebug().noquote() << "Quendlik record:" << QString::fromUtf8(bytes.left(kDebugTextChars));
    QDomDocument document;
    const QDomElement image = answerRoot(bytes, document).firstChildElement(QStringLiteral("image"));
    return image.isNull() ? XRImageRecord() : recordOf(image);
}

QString XRAccess::imageFileName(const QUrl &src)
{
    const QString name = guarded<QString>([&] { return readImageFileName(src); });
    return name.isEmpty() ? xrFallbackFileName(src) : name;
}

QString XRAccess::readImageFileName(const QUrl &src)
{
    const QUrl url = withPathSuffix(src, QString(), QStringLiteral("filename"));
    QDomDocument document;
    const QDomElement tag = answerRoot(getBytes(url, kNoLimitMs), document)
                                .firstChildElement(QStringLiteral("image"))
                                .firstChildElement(QStringLiteral("tag"));
    QString name;
    if (tag.attribute(QStringLiteral("name")) == QLatin1String("filename"))
        name = xrPlainFileName(tag.attribute(QStringLiteral("value")));
    return name;
}

int XRAccess::downloadGobjects(const QUrl &uri, const QString &path)
{
    return getFile(withPathSuffix(uri, QStringLiteral("/gobjects"), QStringLiteral("view=deep,canonical")), path);
}

int XRAccess::downloadGobjectsUrl(const QUrl &url, const QString &path)
{
    QUrl address = url;
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("view"), QStringLiteral("deep,canonical"));
    address.setQuery(query);
    return getFile(address, path);
}

QPixmap XRAccess::thumbnail(const QUrl &src)
{
    return guarded<QPixmap>([&] { return readThumbnail(src); });
}

QPixmap XRAccess::readThumbnail(const QUrl &src)
{
    bool jpeg = false;
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const QByteArray &format : formats)
        jpeg = jpeg || format.compare("jpeg", Qt::CaseInsensitive) == 0;
    const QUrl url = withPathSuffix(src, QString(),
                                    jpeg ? QStringLiteral("thumbnail=200,200,BC")
                                         : QStringLiteral("remap=display&slice=,,0,0&resize=200,200,BC,AR&format=bmp"));
    CappedBuffer buffer(kMaxAnswerBytes);
    buffer.open(QIODevice::WriteOnly);
    QPixmap pixmap;
    if (get(url, &buffer, kNoLimitMs) == 0)
        pixmap.loadFromData(buffer.data());
    return pixmap;
}

QHash<QString, QString> XRAccess::tags(const QUrl &uri)
{
    return guarded<QHash<QString, QString>>([&] { return readTags(uri); });
}

QHash<QString, QString> XRAccess::readTags(const QUrl &uri)
{
    QHash<QString, QString> table;
    QDomDocument document;
    QUrl url = uri;
    url.setPath(uri.path() + QStringLiteral("/tags"));
    const QDomElement root = answerRoot(getBytes(url, kNoLimitMs), document);
    for (QDomElement tag = root.firstChildElement(QStringLiteral("tag")); !tag.isNull();
         tag = tag.nextSiblingElement(QStringLiteral("tag")))
        table.insert(tag.attribute(QStringLiteral("name")), tag.attribute(QStringLiteral("value")));
    return table;
}

QList<XRImageRecord> XRAccess::searchImages(const QString &query)
{
    return guarded<QList<XRImageRecord>>([&] { return readSearch(query); });
}

QList<XRImageRecord> XRAccess::readSearch(const QString &query)
{
    QUrl url = serverUrl();
    url.setPath(QStringLiteral("/ds/images"));
    url.setQuery(QStringLiteral("tag_query=") + QString::fromLatin1(QUrl::toPercentEncoding(query)));
    QList<XRImageRecord> records;
    QDomDocument document;
    const QDomElement root = answerRoot(getBytes(url, kNoLimitMs), document);
    for (QDomElement image = root.firstChildElement(QStringLiteral("image")); !image.isNull();
         image = image.nextSiblingElement(QStringLiteral("image")))
        records.append(recordOf(image));
    return records;
}
