// The repository's requests over the transport: record, file name, file,
// annotations, thumbnail, tags and search.
//
// Answers held in memory are capped at kMaxAnswerBytes and at the answer
// limit in time (a record that trickles a byte at a time ends there), and
// read on a thread of their own while the caller's thread keeps processing
// events;
// files are written through an XRDownloadFile, so only a transfer that
// succeeded replaces anything, and never through a link. Targets and
// queries are built with setPath and setQuery: a "?" put into a path would
// go out encoded as "%3F".
#include "quendlikAccess.h"
#include "quendlikDownloadFile.h"

#include <QDebug>
#include <QEventLoop>
#include <QImageReader>
#include <QThread>
#include <QUrlQuery>

#include <memory>

namespace {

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
            setErrorString(QStringLiteral("it is larger than %1 bytes").arg(m_cap));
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

QUrl withPathSuffix(const QUrl &url, const QString &suffix, const QString &query)
{
    QUrl result = url;
    result.setPath(url.path() + suffix);
    result.setQuery(query);
    return result;
}

// reader(answer) on a thread of its own, while this thread processes its
// events: even a linear read of the largest answer takes long enough to
// stall a wall that keeps answering its remote.
template <typename Result>
Result readAside(Result (*reader)(const QByteArray &), const QByteArray &answer)
{
    if (answer.isEmpty())
        return reader(answer);
    Result result;
    std::unique_ptr<QThread> thread(QThread::create([&] { result = reader(answer); }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    thread->wait();
    return result;
}

} // namespace

XRAccess::XRAccess(QObject *parent)
    : XRAccessBase(parent)
{
}

void XRAccess::setAnswerLimit(int ms)
{
    m_answerLimitMs = ms > 0 ? ms : kDefaultAnswerLimitMs;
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
    return QString::fromUtf8(getBytes(url, m_answerLimitMs));
}

int XRAccess::getFile(const QUrl &url, const QString &path)
{
    XRDownloadFile file(path);
    if (!file.open()) {
        setErrorString(file.errorString());
        return 1;
    }
    if (get(url, file.device(), kNoLimitMs) != 0)
        return 1;
    if (!file.commit()) {
        setErrorString(file.errorString());
        return 1;
    }
    return 0;
}

XRImageRecord XRAccess::imageRecord(const QUrl &resource)
{
    const QByteArray answer = getBytes(resource, m_answerLimitMs);
    qDebug().noquote() << "Quendlik record:" << QString::fromUtf8(answer.left(kDebugTextChars));
    return readAside(xrImageRecordOf, answer);
}

QString XRAccess::imageFileName(const QUrl &src)
{
    const QString name =
        readAside(xrFileNameOf, getBytes(withPathSuffix(src, QString(), QStringLiteral("filename")), m_answerLimitMs));
    return name.isEmpty() ? xrFallbackFileName(src) : name;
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
    if (get(url, &buffer, m_answerLimitMs) == 0) {
        try {
            pixmap.loadFromData(buffer.data());
        } catch (...) {
            pixmap = QPixmap();
        }
    }
    return pixmap;
}

QHash<QString, QString> XRAccess::tags(const QUrl &uri)
{
    QUrl url = uri;
    url.setPath(uri.path() + QStringLiteral("/tags"));
    return readAside(xrTagsOf, getBytes(url, m_answerLimitMs));
}

QList<XRImageRecord> XRAccess::searchImages(const QString &query)
{
    QUrl url = serverUrl();
    url.setPath(QStringLiteral("/ds/images"));
    url.setQuery(QStringLiteral("tag_query=") + QString::fromLatin1(QUrl::toPercentEncoding(query)));
    return readAside(xrImagesOf, getBytes(url, m_answerLimitMs));
}
