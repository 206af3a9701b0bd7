// One request's exchange with its server: a GET over a connection of its
// own (TLS for https), the answer read by XRHttpResponse into the target as
// it arrives, waited for in a local event loop that polls the abort flag and
// the time limits.
//
// The socket holds at most kReadBufferBytes: when the target is slower than
// the server, the socket stops reading and the server waits, so memory stays
// flat whatever the answer's size and pace. Ending the request closes the
// socket; nothing here waits on another thread.
//
// Only http and https are asked, redirects are answered as failures (their
// target would be asked with our Authorization field), and that field goes
// only to the server this object was told about.
#include "quendlikAccess.h"
#include "quendlikHttpResponse.h"
#include "quendlikInternal.h"

#include <QEventLoop>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kPollMs = 10;
constexpr int kHttpOk = 200;
constexpr qint64 kReadPieceBytes = 64 * 1024;

const char kAccept[] = "text/xml,application/xml";
const char kUserAgent[] = "Quendle AccessC++ with Trolltech Qt";

bool isWebScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'g', 3);
}

// "GET target HTTP/1.1" and the fields. The target is the path and query as
// encoded ("/" for an empty path), never the fragment or the user info;
// the host is as the URL names it, with its port when it names one.
QByteArray requestHead(const QUrl &url, const QByteArray &authorization)
{
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() > 0)
        host += ':' + QByteArray::number(url.port());
    QByteArray head = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: " + kAccept +
                      "\r\nUser-Agent: " + kUserAgent + "\r\n";
    if (!authorization.isEmpty())
        head += "Authorization: " + authorization + "\r\n";
    // The body as sent, so that its length is the one announced; and one
    // answer per connection.
    head += "Accept-Encoding: identity\r\nConnection: close\r\n\r\n";
    return head;
}

// Why a body that ended failed: fewer bytes than its length.
QString shortOfLength(const QString &server, qint64 received, qint64 announced)
{
    return QStringLiteral("the transfer from %1 ended after %2 of %3 bytes").arg(server).arg(received).arg(announced);
}

// Why an answer that came whole failed: the status code the server gave.
// A server that was not given the credentials did not refuse them.
QString statusFailure(const QString &server, int httpStatus, bool credentialsSent)
{
    switch (httpStatus) {
    case 401:
        if (!credentialsSent)
            return QStringLiteral("%1 asks for a user name and password, which go to the repository's server "
                                  "alone (HTTP 401)")
                .arg(server);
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
}

// Why an answer broke off or was refused as it came.
QString answerFailure(const QString &server, const XRHttpResponse &response)
{
    using Fault = XRHttpResponse::Fault;
    switch (response.fault()) {
    case Fault::HeadTooLong:
        return QStringLiteral("%1 sent an answer header longer than %2 bytes").arg(server).arg(XRHttpResponse::kMaxHeadBytes);
    case Fault::MalformedHead:
        return QStringLiteral("%1 sent an answer that is not HTTP/1.x").arg(server);
    case Fault::ConflictingLengths:
        return QStringLiteral("%1 announced different lengths for the answer").arg(server);
    case Fault::UnreadableLength:
        return QStringLiteral("%1 announced a length for the answer that is no number this program reads").arg(server);
    case Fault::UnknownCoding:
        return QStringLiteral("%1 sent the answer in a transfer coding other than chunked").arg(server);
    case Fault::MalformedChunk:
        return QStringLiteral("%1 sent a malformed chunk of the answer").arg(server);
    case Fault::TrailerTooLong:
        return QStringLiteral("%1 sent trailer fields longer than %2 bytes").arg(server).arg(XRHttpResponse::kMaxTrailerBytes);
    case Fault::CutShort:
        if (response.headComplete() && response.contentLength() >= 0)
            return shortOfLength(server, response.bodyBytes(), response.contentLength());
        return QStringLiteral("%1 closed the connection before the answer was complete").arg(server);
    case Fault::Refused:
    case Fault::None:
        break;
    }
    return QString();
}

// Why the connection failed, from the socket.
QString socketFailure(const QUrl &url, QAbstractSocket::SocketError error, const QString &text)
{
    const QString server = xr::serverOf(url);
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("%1 refused the connection: no server is listening there").arg(server);
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("the host %1 was not found").arg(url.host());
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("the connection to %1 timed out").arg(server);
    case QAbstractSocket::SslHandshakeFailedError:
        return QStringLiteral("the secure connection to %1 failed").arg(server);
    default:
        return QStringLiteral("%1: %2").arg(server, text);
    }
}

} // namespace

int XRAccessBase::transfer(const QUrl &url, QIODevice *target, int limitMs)
{
    if (m_abort) {
        m_errorString = QStringLiteral("cancelled");
        return 1;
    }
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

    QByteArray authorization;
    if (sendsCredentialsTo(url))
        authorization = "Basic " + (m_userName + QLatin1Char(':') + m_password).toLatin1().toBase64();
    const QByteArray head = requestHead(url, authorization);
    const QString server = xr::serverOf(url);
    const bool secure = xr::isSecureScheme(url);

    std::unique_ptr<QTcpSocket> socket = secure ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    socket->setReadBufferSize(kReadBufferBytes);
    bool writeFailed = false;
    XRHttpResponse response([&](const char *data, qint64 size) {
        writeFailed = target->write(data, size) != size;
        return !writeFailed;
    });

    QEventLoop loop;
    QElapsedTimer stopwatch;
    QElapsedTimer sinceProgress; // the last body byte, or the request sent
    qint64 questionMs = 0;       // spent on the certificate question
    bool questionOpen = false;
    bool stalled = false;
    bool peerClosed = false;
    bool connectionFailed = false;
    bool certificateRefused = false;
    QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError;
    QString socketErrorText;
    std::vector<char> piece(static_cast<size_t>(kReadPieceBytes));
    bool pumping = false;

    // Moves what the socket holds through the reader into the target.
    //
    // The progress report may process events, but a socket raises no
    // readyRead while one of its readyRead signals is handled: what arrives
    // meanwhile fills its buffer unannounced, and a socket whose buffer is
    // full stops reading from the connection until a read finds that buffer
    // empty. So the outer call goes on reading after each report until no
    // byte came, and reads until a read comes back empty; otherwise the
    // server would wait for good.
    const auto pump = [&] {
        if (pumping)
            return;
        pumping = true;
        for (;;) {
            const qint64 bodyBefore = response.bodyBytes();
            const bool headBefore = response.headComplete();
            while (response.isRunning()) {
                m_peakBufferedBytes = std::max(m_peakBufferedBytes, socket->bytesAvailable() + response.heldBytes());
                const qint64 got = socket->read(piece.data(), kReadPieceBytes);
                if (got <= 0)
                    break;
                m_state = State::Reading;
                response.read(piece.data(), got);
            }
            if (peerClosed && socket->bytesAvailable() == 0)
                response.close();
            if (response.bodyBytes() != bodyBefore || response.headComplete() != headBefore)
                sinceProgress.start();
            if (response.bodyBytes() == bodyBefore || m_abort)
                break;
            onHttpReadProgress(response.bodyBytes(), std::max<qint64>(response.contentLength(), 0));
        }
        pumping = false;
        if (!response.isRunning())
            loop.quit();
    };
    QTcpSocket *const connection = socket.get();
    const auto send = [&] { connection->write(head); };
    connect(connection, &QTcpSocket::readyRead, &loop, pump);
    connect(connection, &QTcpSocket::disconnected, &loop, [&] {
        peerClosed = true;
        pump();
    });
    connect(connection, &QTcpSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            peerClosed = true;
            pump();
            return;
        }
        connectionFailed = true;
        socketError = error;
        socketErrorText = connection->errorString();
        loop.quit();
    });
    if (secure) {
        auto *tls = static_cast<QSslSocket *>(connection);
        connect(tls, &QSslSocket::encrypted, &loop, send);
        connect(tls, &QSslSocket::sslErrors, &loop, [&, tls](const QList<QSslError> &errors) {
            // The user's time to answer counts against no limit.
            QElapsedTimer asked;
            asked.start();
            questionOpen = true;
            const bool accepted = acceptsCertificateErrors(url, errors);
            questionOpen = false;
            questionMs += asked.elapsed();
            sinceProgress.start();
            if (accepted)
                tls->ignoreSslErrors();
            certificateRefused = !accepted;
        });
    } else {
        connect(connection, &QTcpSocket::connected, &loop, send);
    }
    QTimer poll;
    poll.setInterval(kPollMs);
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (questionOpen)
            return;
        stalled = sinceProgress.elapsed() > m_transferTimeoutMs;
        if (m_abort || stalled || stopwatch.elapsed() - questionMs > limitMs)
            loop.quit();
    });

    stopwatch.start();
    sinceProgress.start();
    const quint16 port = quint16(xr::effectivePort(url));
    if (secure)
        static_cast<QSslSocket *>(connection)->connectToHostEncrypted(url.host(), port);
    else
        connection->connectToHost(url.host(), port);
    poll.start();
    if (response.isRunning() && !connectionFailed && !m_abort)
        loop.exec();
    poll.stop();
    // Nothing reaches target after this: the socket is cut off from it and
    // closed, without waiting for anything.
    connection->disconnect(&loop);
    connection->abort();

    const qint64 announced = response.contentLength();
    if (certificateRefused) {
        // The connection ends however the socket reports it: the refusal
        // ended it, and nothing was asked.
        m_errorString = QStringLiteral("the certificate of %1 was not accepted").arg(server);
    } else if (writeFailed) {
        m_errorString = QStringLiteral("cannot store the answer: %1").arg(target->errorString());
    } else if (response.isComplete()) {
        if (response.status() != kHttpOk)
            m_errorString = statusFailure(server, response.status(), !authorization.isEmpty());
        else if (announced >= 0 && response.bodyBytes() != announced)
            // Chunks under a length: the length is what the server meant.
            m_errorString = shortOfLength(server, response.bodyBytes(), announced);
    } else if (response.fault() != XRHttpResponse::Fault::None) {
        m_errorString = answerFailure(server, response);
    } else if (connectionFailed) {
        m_errorString = socketFailure(url, socketError, socketErrorText);
    } else if (m_abort) {
        m_errorString = QStringLiteral("cancelled");
    } else if (stalled) {
        m_errorString = response.headBytes() > 0 && !response.headComplete()
                            ? QStringLiteral("%1 sent no complete answer header within %2 s")
                                  .arg(server, seconds(m_transferTimeoutMs))
                            : QStringLiteral("no data from %1 for %2 s").arg(server, seconds(m_transferTimeoutMs));
    } else {
        m_errorString = QStringLiteral("no complete answer from %1 within %2 s").arg(server, seconds(limitMs));
    }
    return m_errorString.isEmpty() ? 0 : 1;
}
