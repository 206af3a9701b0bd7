// The transport of the repository client: one GET at a time through the
// object's network access manager, waited for in a local event loop that
// polls the abort flag and the time limit.
//
// The manager would follow redirects with our Authorization field and serve
// file: and data: URLs with status 200; neither may happen here, so
// redirects are answered as failures and only http and https are asked.
#include "quendlikAccess.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <climits>

namespace {

constexpr int kPollMs = 10;
constexpr qint64 kProgressGateMs = 100;
constexpr int kPercentDone = 100;
constexpr int kCountedTotal = 255;
constexpr int kHttpOk = 200;
constexpr qint64 kChunkBytes = 64 * 1024;
constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;

const char kAccept[] = "text/xml,application/xml";
const char kUserAgent[] = "Quendle AccessC++ with Trolltech Qt";

bool isWebScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

int effectivePort(const QUrl &url)
{
    return url.port(url.scheme().toLower() == QLatin1String("https") ? kHttpsPort : kHttpPort);
}

// What goes on the wire: no fragment, no user info (credentials travel only
// in our own field), and "/" for an empty path.
QUrl wireUrl(const QUrl &url)
{
    QUrl wire = url;
    wire.setFragment(QString());
    wire.setUserInfo(QString());
    if (wire.path().isEmpty())
        wire.setPath(QStringLiteral("/"));
    return wire;
}

// Moves what the reply holds into target; false when target refused it.
bool drainInto(QNetworkReply *reply, QIODevice *target)
{
    while (reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(kChunkBytes);
        if (chunk.isEmpty())
            break;
        if (target->write(chunk) != chunk.size())
            return false;
    }
    return true;
}

} // namespace

XRAccessBase::XRAccessBase(QObject *parent)
    : QObject(parent)
{
    connect(&m_manager, &QNetworkAccessManager::sslErrors, this, &XRAccessBase::onSslErrors);
}

XRAccessBase::~XRAccessBase()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void XRAccessBase::setServerUrl(const QUrl &url)
{
    m_serverUrl = url;
    // "host:port" parses as a scheme and a path, or as an invalid relative
    // path (a digit first): read it as a host name.
    if (m_serverUrl.host().isEmpty() && !m_serverUrl.isEmpty()) {
        const QString text = url.isValid() ? url.toString() : url.path();
        const QUrl completed(QStringLiteral("http://") + text);
        if (!completed.host().isEmpty())
            m_serverUrl = completed;
    }
    if (m_serverUrl.scheme().isEmpty() && !m_serverUrl.isEmpty())
        m_serverUrl.setScheme(QStringLiteral("http"));
}

QUrl XRAccessBase::serverUrl() const
{
    return m_serverUrl;
}

QUrl XRAccessBase::requestUrl() const
{
    return m_requestUrl;
}

void XRAccessBase::setUserName(const QString &name)
{
    m_userName = name;
}

void XRAccessBase::setPassword(const QString &password)
{
    m_password = password;
}

void XRAccessBase::setTransferTimeout(int ms)
{
    m_transferTimeoutMs = ms;
}

QString XRAccessBase::stateName() const
{
    switch (m_state) {
    case State::Connecting:
        return QStringLiteral("Connecting");
    case State::Reading:
        return QStringLiteral("Reading");
    case State::Unconnected:
        break;
    }
    return QStringLiteral("Unconnected");
}

void XRAccessBase::abort()
{
    m_abort = true;
    QCoreApplication::processEvents();
}

bool XRAccessBase::sendsCredentialsTo(const QUrl &url) const
{
    if (m_serverUrl.host().isEmpty())
        return false;
    return url.scheme().compare(m_serverUrl.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(m_serverUrl.host(), Qt::CaseInsensitive) == 0 &&
           effectivePort(url) == effectivePort(m_serverUrl);
}

int XRAccessBase::get(const QUrl &url, QIODevice *target, int limitMs)
{
    m_progressTime.start();
    m_progressCounter = 0;
    m_requestUrl = url;
    m_state = State::Connecting;
    emit dataReadProgress(0, kPercentDone);
    qDebug().noquote() << "Quendlik request:" << url.toString(QUrl::RemoveUserInfo);

    int status = 1;
    try {
        status = transfer(url, target, limitMs);
    } catch (...) {
        // Out of memory while buffering: a failed request like any other.
        status = 1;
    }
    m_abort = false;
    emit dataReadProgress(kPercentDone, kPercentDone);
    m_state = State::Unconnected;
    return status;
}

int XRAccessBase::transfer(const QUrl &url, QIODevice *target, int limitMs)
{
    if (!url.isValid() || !isWebScheme(url.scheme().toLower()) || url.host().isEmpty())
        return 1;
    if (!target)
        return 1;
    if (!target->isOpen() && !target->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;

    QNetworkRequest request(wireUrl(url));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_transferTimeoutMs);
    request.setRawHeader("Accept", kAccept);
    request.setRawHeader("User-Agent", kUserAgent);
    if (sendsCredentialsTo(url)) {
        const QByteArray credentials = (m_userName + QLatin1Char(':') + m_password).toLatin1();
        request.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    }

    m_abort = false;
    QElapsedTimer stopwatch;
    stopwatch.start();
    QNetworkReply *reply = m_manager.get(request);
    m_reply = reply;
    bool writeFailed = false;
    QEventLoop loop;
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        if (!writeFailed && !drainInto(reply, target)) {
            writeFailed = true;
            loop.quit();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this, &XRAccessBase::onHttpReadProgress);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    poll.setInterval(kPollMs);
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (m_abort || stopwatch.elapsed() > limitMs)
            loop.quit();
    });
    poll.start();
    if (!reply->isFinished() && !m_abort)
        loop.exec();
    poll.stop();

    const bool finished = reply->isFinished();
    if (finished && !writeFailed)
        writeFailed = !drainInto(reply, target);
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ok = finished && !writeFailed && reply->error() == QNetworkReply::NoError && httpStatus == kHttpOk;
    // Nothing reaches target after this: the reply is cut off from it
    // before it is stopped.
    reply->disconnect(this);
    reply->disconnect(&loop);
    if (!finished)
        reply->abort();
    reply->deleteLater();
    m_reply = nullptr;
    return ok ? 0 : 1;
}

void XRAccessBase::onHttpReadProgress(qint64 done, qint64 total)
{
    if (done > 0)
        m_state = State::Reading;
    if (m_progressTime.isValid() && m_progressTime.elapsed() < kProgressGateMs)
        return;
    m_progressTime.start();
    if (total <= 0) {
        ++m_progressCounter;
        emit dataReadProgress(m_progressCounter, kCountedTotal);
        return;
    }
    // The signal counts in int; larger counts keep their ratio.
    while (total > INT_MAX || done > INT_MAX) {
        total >>= 1;
        done >>= 1;
    }
    emit dataReadProgress(int(done), int(total));
}

void XRAccessBase::onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    const QUrl url = reply->url();
    const QString hostKey = url.host() + QLatin1Char(':') + QString::number(effectivePort(url));
    if (m_acceptedHosts.contains(hostKey)) {
        reply->ignoreSslErrors();
        return;
    }
    QStringList texts;
    for (const QSslError &error : errors)
        texts.append(error.errorString());
    const QString question = tr("SSL Errors:\n\n%1\n\n%2\n\nDo you want to ignore these errors for this host?")
                                 .arg(m_requestUrl.toString(QUrl::RemoveUserInfo), texts.join(QLatin1Char('\n')));
    const QPointer<QNetworkReply> guard(reply);
    const auto answer = QMessageBox::warning(nullptr, QCoreApplication::applicationName(), question,
                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes && guard) {
        reply->ignoreSslErrors();
        m_acceptedHosts.append(hostKey);
    }
}
