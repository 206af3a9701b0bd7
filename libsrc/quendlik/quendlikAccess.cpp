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

// Moves what the reply holds into target and counts it in *received;
// false when target refused it.
bool drainInto(QNetworkReply *reply, QIODevice *target, qint64 *received)
{
    while (reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(kChunkBytes);
        if (chunk.isEmpty())
            break;
        if (target->write(chunk) != chunk.size())
            return false;
        *received += chunk.size();
    }
    return true;
}

// "host:port" of url: what a reason names, never the credentials.
QString serverOf(const QUrl &url)
{
    return url.host() + QLatin1Char(':') + QString::number(effectivePort(url));
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'g', 3);
}

// Why a request that reached the server failed, from the status code the
// server gave, or from the transport when it gave none.
QString replyFailure(const QUrl &url, QNetworkReply *reply, int httpStatus)
{
    const QString server = serverOf(url);
    switch (httpStatus) {
    case 0:
        break;
    case 401:
        return QStringLiteral("%1 refused the user name or password (HTTP 401)").arg(server);
    case 403:
        return QStringLiteral("%1 denied access (HTTP 403)").arg(server);
    case 404:
        return QStringLiteral("%1 has no such item (HTTP 404)").arg(server);
    default:
        if (httpStatus >= 300 && httpStatus < 400)
            return QStringLiteral("%1 sent the request elsewhere (HTTP %2), which is not followed")
                .arg(server)
                .arg(httpStatus);
        return QStringLiteral("%1 answered HTTP %2").arg(server).arg(httpStatus);
    }
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("%1 refused the connection: no server is listening there").arg(server);
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("the host %1 was not found").arg(url.host());
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("%1 closed the connection before the answer was complete").arg(server);
    case QNetworkReply::TimeoutError:
        return QStringLiteral("the connection to %1 timed out").arg(server);
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("the secure connection to %1 failed").arg(server);
    default:
        return QStringLiteral("%1: %2").arg(server, reply->errorString());
    }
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
    // 0 would let a stalled transfer hold the caller for good.
    m_transferTimeoutMs = ms > 0 ? ms : kDefaultTransferTimeoutMs;
}

QString XRAccessBase::errorString() const
{
    return m_errorString;
}

void XRAccessBase::setErrorString(const QString &text)
{
    m_errorString = text;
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

    m_errorString.clear();
    int status = 1;
    try {
        status = transfer(url, target, limitMs);
    } catch (...) {
        // Out of memory while buffering: a failed request like any other.
        status = 1;
        m_errorString = QStringLiteral("out of memory");
    }
    m_abort = false;
    emit dataReadProgress(kPercentDone, kPercentDone);
    m_state = State::Unconnected;
    return status;
}

int XRAccessBase::transfer(const QUrl &url, QIODevice *target, int limitMs)
{
    if (!url.isValid() || !isWebScheme(url.scheme().toLower()) || url.host().isEmpty()) {
        m_errorString = url.isEmpty() ? QStringLiteral("no address was given")
                                      : QStringLiteral("%1 is no http or https address")
                                            .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
        return 1;
    }
    if (!target || (!target->isOpen() && !target->open(QIODevice::WriteOnly | QIODevice::Truncate))) {
        m_errorString = QStringLiteral("the answer has nowhere to go");
        return 1;
    }

    QNetworkRequest request(wireUrl(url));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_transferTimeoutMs);
    request.setRawHeader("Accept", kAccept);
    request.setRawHeader("User-Agent", kUserAgent);
    // The body as sent, so that its length is the one the server announced.
    request.setRawHeader("Accept-Encoding", "identity");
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
    qint64 received = 0;
    QEventLoop loop;
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        if (!writeFailed && !drainInto(reply, target, &received)) {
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
        writeFailed = !drainInto(reply, target, &received);
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The transport may end a body cut short without an error (a kept-alive
    // connection closed mid-body, whose request it repeated): the body
    // counts only when it has the length the server announced.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    const bool whole = !announced.isValid() || announced.toLongLong() == received;
    if (writeFailed) {
        m_errorString = QStringLiteral("cannot store the answer: %1").arg(target->errorString());
    } else if (!finished) {
        m_errorString = m_abort ? QStringLiteral("cancelled")
                                : QStringLiteral("no complete answer from %1 within %2 s")
                                      .arg(serverOf(url), seconds(limitMs));
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Only the transfer timeout cancels a reply before it is finished.
        m_errorString = QStringLiteral("no data from %1 for %2 s").arg(serverOf(url), seconds(m_transferTimeoutMs));
    } else if (reply->error() != QNetworkReply::NoError || httpStatus != kHttpOk) {
        m_errorString = replyFailure(url, reply, httpStatus == kHttpOk ? 0 : httpStatus);
    } else if (!whole) {
        m_errorString = QStringLiteral("the transfer from %1 ended after %2 of %3 bytes")
                            .arg(serverOf(url))
                            .arg(received)
                            .arg(announced.toLongLong());
    }
    // Nothing reaches target after this: the reply is cut off from it
    // before it is stopped.
    reply->disconnect(this);
    reply->disconnect(&loop);
    if (!finished)
        reply->abort();
    reply->deleteLater();
    m_reply = nullptr;
    return m_errorString.isEmpty() ? 0 : 1;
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
    const QString hostKey = serverOf(url);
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
