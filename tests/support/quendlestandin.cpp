// The stand-in repository server: one Connection per accepted socket reads
// request heads, records them, and sends the answer the stand-in chose,
// keeping the connection open between answers that give their length.
#include "quendlestandin.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

namespace {

// Applies while the blank line that ends a head is still missing; past it readRequests aborts the
// connection, so the input can't grow without end.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qint64 kFileChunkBytes = 256 * 1024;
// pumpStream compares the queue with this before a piece, so the piece then written may carry the
// queue past it.
constexpr qint64 kMaxQueuedBytes = 1024 * 1024;
constexpr qint64 kPatternPeriod = QuendleStandIn::kGeneratedPeriod;
constexpr int kFillerFieldBytes = 1000;
constexpr int kThumbnailSide = 200;

const char kRecordPath[] = "/data_service/image/";
const char kFilePath[] = "/image_service/image/";

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// kFileChunkBytes of the generated pattern from any offset within one period.
const QByteArray &patternBytes()
{
    // Built once, on first use, and kept for the whole run, so a piece may point into it without a
    // copy.
    static const QByteArray bytes = [] {
        // The extra period lets a full chunk start at any phase: from the last one, kPatternPeriod
        // - 1, its final byte still lies inside the array.
        QByteArray pattern(kFileChunkBytes + kPatternPeriod, Qt::Uninitialized);
        for (qsizetype i = 0; i < pattern.size(); ++i)
            pattern[i] = QuendleStandIn::generatedByte(i);
        return pattern;
    }();
    return bytes;
}

QuendleStandIn::Answer xmlAnswer(const QByteArray &content)
{
    QuendleStandIn::Answer answer;
    answer.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + content + "\n";
    return answer;
}

QuendleStandIn::Answer notFound()
{
    QuendleStandIn::Answer answer;
    answer.status = 404;
    answer.contentType = "text/plain";
    answer.body = "not found\n";
    return answer;
}

// "n" of "<prefix>n" or "<prefix>n<rest>"; 0 when the path is no such.
int imageNumber(const QByteArray &path, const char *prefix, QByteArray *rest)
{
    // "/data_service/image/12/tags" with kRecordPath gives 12 and leaves "/tags" in `rest`. Image
    // numbers start at 1, so callers take 0 as no image; `rest` is left as it was when the prefix
    // or the number doesn't fit.
    if (!path.startsWith(prefix))
        return 0;
    QByteArray tail = path.mid(qsizetype(qstrlen(prefix)));
    qsizetype digits = 0;
    while (digits < tail.size() && tail.at(digits) >= '0' && tail.at(digits) <= '9')
        ++digits;
    bool ok = false;
    // Fails both for no digits at all and for a number too large for int.
    const int n = tail.left(digits).toInt(&ok);
    if (!ok)
        return 0;
    *rest = tail.mid(digits);
    return n;
}

} // namespace

QByteArray QuendleStandIn::Request::field(const QByteArray &name) const
{
    // HTTP field names ignore case. The first match in order of arrival wins, and an absent field
    // reads the same as an empty one.
    for (const auto &entry : fields) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    }
    return QByteArray();
}

// Answers one request at a time. readRequests cuts heads out of m_input while m_busy is false;
// send sets it and hands the body to sendPiece (a body in memory), pumpStream (files, generated
// bodies, endless heads) or trickleHead (delayed endless heads); finishAnswer clears it again
// unless the connection is to stall or close. As a child of its socket, the object dies with it.
class QuendleStandIn::Connection : public QObject
{
public:
    Connection(QuendleStandIn *owner, QTcpSocket *socket)
        : QObject(socket)
        , m_owner(owner)
        , m_socket(socket)
    {
        connect(socket, &QTcpSocket::readyRead, this, &Connection::readRequests);
        // Keeps a long body flowing: as the socket drains, pumpStream tops the queue up. With
        // nothing to stream the call does nothing.
        connect(socket, &QTcpSocket::bytesWritten, this, &Connection::pumpStream);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void readRequests()
    {
        // Read even while an answer is under way; requests sent ahead wait here until finishAnswer
        // picks them up.
        m_input += m_socket->readAll();
        // One read may hold several heads, or part of one. The loop goes on while answers finish
        // at once and stops at the first that takes longer.
        while (!m_busy) {
            const qsizetype end = m_input.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_input.size() > kMaxHeadBytes)
                    m_socket->abort();
                return;
            }
            // Splitting at '\n' leaves a '\r' at the end of the lines, which the trimming below
            // removes.
            const QList<QByteArray> lines = m_input.left(end).split('\n');
            // Just the head and its four end bytes go; what follows counts as the start of the
            // next head, as bodies aren't read.
            m_input.remove(0, end + 4);
            Request request;
            // value() gives an empty text for a missing part, so a malformed request line is still
            // recorded and answered.
            const QList<QByteArray> parts = lines.value(0).trimmed().split(' ');
            request.method = parts.value(0);
            request.target = parts.value(1);
            request.version = parts.value(2);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                // The first colon parts name and value: "Host: a:80" gives "Host" and "a:80".
                // Lines without a name are skipped.
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.fields.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
            }
            // Recorded before the signal, so a slot already finds the request in the list.
            m_owner->m_requests.append(request);
            const QPointer<Connection> alive(this);
            emit m_owner->requestReceived(request.target);
            if (!alive)
                return;
            send(m_owner->answerFor(request));
        }
    }

    void send(const Answer &answer)
    {
        // Nothing is written and m_busy stays set, so later requests on this connection pile up
        // unanswered.
        if (answer.delivery == Delivery::Stall) {
            m_busy = true;
            return;
        }
        // A generated body goes before `body`, and a file, when named, replaces the length of
        // both.
        qint64 length = answer.generated > 0 ? answer.generated : answer.body.size();
        if (!answer.file.isEmpty()) {
            m_file = std::make_unique<QFile>(answer.file);
            if (!m_file->open(QIODevice::ReadOnly)) {
                m_file.reset();
                // Goes one level deep at most, since notFound() names no file.
                send(notFound());
                return;
            }
            length = m_file->size();
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonOf(answer.status) + "\r\n";
        head += "Content-Type: " + answer.contentType + "\r\n";
        for (const auto &field : answer.fields)
            head += field.first + ": " + field.second + "\r\n";
        // Set anew for every answer, because the connection may have served another kind before.
        m_closeAfter = answer.delivery == Delivery::WithoutLength;
        m_chunked = answer.delivery == Delivery::ChunkedShort || answer.delivery == Delivery::Chunked ||
                    answer.delivery == Delivery::ChunkedEndless;
        switch (answer.delivery) {
        case Delivery::WithLength:
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
            break;
        case Delivery::StallMidBody:
        case Delivery::CutMidBody:
            // More than is sent, even for an empty body: 10 bytes are stated as 22, none as 2. The
            // client is left waiting for the rest, or sees the connection close too early.
            head += "Content-Length: " + QByteArray::number(2 * length + 2) + "\r\n";
            break;
        case Delivery::ChunkedShort:
            // The two fields disagree on purpose of the delivery: by HTTP's rules the chunks
            // decide where the body ends, and the stated length is wrong.
            head += "Content-Length: " + QByteArray::number(2 * length + 2) + "\r\nTransfer-Encoding: chunked\r\n";
            break;
        case Delivery::Chunked:
        case Delivery::ChunkedEndless:
            head += "Transfer-Encoding: chunked\r\n";
            break;
        case Delivery::WithoutLength:
            // Without a length or chunks, the closing of the connection marks the end of the body.
            head += "Connection: close\r\n";
            break;
        case Delivery::EndlessHead:
        case Delivery::Stall:
            break;
        }
        m_busy = true;
        m_pieceDelayMs = answer.pieceDelayMs;
        // The blank line is left out here, so the client never gets to the end of the head.
        if (answer.delivery == Delivery::EndlessHead) {
            m_socket->write(head);
            m_endlessHead = true;
            if (m_pieceDelayMs > 0)
                trickleHead();
            else
                pumpStream();
            return;
        }
        // The added line break makes the blank line that ends the head.
        m_socket->write(head + "\r\n");
        if (m_file || answer.generated > 0 || answer.delivery == Delivery::ChunkedEndless) {
            // -1 never counts down to 0, which makes the chunks endless. For a file it is m_file
            // that keeps the pump going.
            m_streamLeft = answer.delivery == Delivery::ChunkedEndless ? -1 : answer.generated;
            // Every generated body starts again at generatedByte(0).
            m_streamOffset = 0;
            pumpStream();
            return;
        }
        m_stallAfter = answer.delivery == Delivery::StallMidBody;
        m_closeAfter = m_closeAfter || answer.delivery == Delivery::CutMidBody;
        const int pieces = std::max(answer.pieces, 1);
        // Rounded up so that no byte is left over: 10 bytes in 3 pieces give a step of 4 and
        // pieces of 4, 4 and 2.
        const qsizetype step = (answer.body.size() + pieces - 1) / pieces;
        m_pieces.clear();
        for (int i = 0; i < pieces; ++i)
            m_pieces.append(answer.body.mid(i * step, step));
        if (m_chunked) {
            // A chunk is its size in hexadecimal, a line break, the bytes and another line break;
            // 26 bytes are announced as "1a".
            for (QByteArray &piece : m_pieces)
                piece = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            // The chunk of size 0 ends the body. As a piece of its own it also waits for the piece
            // delay.
            m_pieces.append("0\r\n\r\n");
        }
        sendPiece();
    }

    void sendPiece()
    {
        if (!m_pieces.isEmpty())
            m_socket->write(m_pieces.takeFirst());
        if (!m_pieces.isEmpty()) {
            // Even a delay of 0 goes through the event loop, so the pieces are written in separate
            // turns. The timer is dropped if the connection is deleted meanwhile.
            QTimer::singleShot(m_pieceDelayMs, this, &Connection::sendPiece);
            return;
        }
        finishAnswer();
    }

    // One header field per piece delay, for good.
    void trickleHead()
    {
        // Ends the chain of timers once the client has gone.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        m_socket->write("X-Filler-" + QByteArray::number(m_streamOffset++) + ": f\r\n");
        QTimer::singleShot(m_pieceDelayMs, this, &Connection::trickleHead);
    }

    // A file, a generated body or header fields that never end, written as
    // fast as the connection takes them, never more than kMaxQueuedBytes
    // ahead.
    void pumpStream()
    {
        // trickleHead's timer sets the pace here; otherwise each bytesWritten would push out a
        // whole batch of fields.
        if (m_endlessHead && m_pieceDelayMs > 0)
            return;
        // The three sources are an endless head, an open file and a generated body with bytes
        // left. Checking the state also ends the loop when finishAnswer has begun to disconnect.
        while ((m_endlessHead || m_file || m_streamLeft != 0) &&
               m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesToWrite() < kMaxQueuedBytes)
            writeStreamPiece();
    }

    void writeStreamPiece()
    {
        if (m_endlessHead) {
            QByteArray fields;
            // Gathers fields until a chunk's worth is reached; from number 0 that takes 259 of
            // them.
            while (fields.size() < kFileChunkBytes)
                fields += "X-Filler-" + QByteArray::number(m_streamOffset++) + ": " +
                          QByteArray(kFillerFieldBytes, 'f') + "\r\n";
            m_socket->write(fields);
            return;
        }
        QByteArray piece;
        if (m_file) {
            piece = m_file->read(kFileChunkBytes);
        } else {
            // With 300000 bytes left, this gives 262144 and then 37856; the endless body always
            // takes a full chunk.
            const qint64 size = m_streamLeft < 0 ? kFileChunkBytes : std::min(kFileChunkBytes, m_streamLeft);
            // A view into the static pattern, not a copy. The remainder finds the phase, so the
            // sequence runs on unbroken from piece to piece.
            piece = QByteArray::fromRawData(patternBytes().constData() + m_streamOffset % kPatternPeriod, size);
            m_streamOffset += size;
            if (m_streamLeft > 0)
                m_streamLeft -= size;
        }
        // An empty piece gets no frame, as a chunk of size 0 would already end the body.
        if (m_chunked && !piece.isEmpty())
            m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n");
        m_socket->write(piece);
        if (m_chunked && !piece.isEmpty())
            m_socket->write("\r\n");
        // The empty read also ends a file that is empty or can't be read further. An endless body,
        // at -1, doesn't get here.
        if (m_file ? m_file->atEnd() || piece.isEmpty() : m_streamLeft == 0) {
            // Cleared before finishAnswer, so pumpStream's loop and later bytesWritten signals
            // find nothing more to send.
            m_file.reset();
            m_streamLeft = 0;
            if (m_chunked)
                m_socket->write("0\r\n\r\n");
            finishAnswer();
        }
    }

    void finishAnswer()
    {
        if (m_stallAfter)
            return; // busy for good
        if (m_closeAfter) {
            // Qt sends what is still queued before it closes the connection.
            m_socket->disconnectFromHost();
            return;
        }
        m_busy = false;
        // Bytes that came during the answer raise no new readyRead. The call is queued, not
        // direct, as finishAnswer may itself be running inside readRequests.
        if (!m_input.isEmpty())
            QTimer::singleShot(0, this, &Connection::readRequests);
    }

    QuendleStandIn *m_owner;
    QTcpSocket *m_socket;
    QByteArray m_input;
    bool m_busy = false;
    bool m_closeAfter = false;
    bool m_stallAfter = false;
    bool m_chunked = false;
    bool m_endlessHead = false;
    QList<QByteArray> m_pieces;
    int m_pieceDelayMs = 0;
    std::unique_ptr<QFile> m_file;
    qint64 m_streamLeft = 0; // of a generated body; -1 for chunks that never end
    // Place in the generated body, or for an endless head the number of the next filler field.
    qint64 m_streamOffset = 0;
};

// The folder is listed once, sorted by name: image n is entry n - 1, and files added later get no
// number. The expected Basic credentials are also made here, ready to compare.
QuendleStandIn::QuendleStandIn(const QString &folder, const QString &user, const QString &password, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
    , m_user(user)
    , m_password(password)
    , m_credentials("Basic " + (user + QLatin1Char(':') + password).toLatin1().toBase64())
{
    // An empty path would make QDir list the current directory.
    if (!folder.isEmpty())
        m_images = QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Open connections go with the server object, their parent.
QuendleStandIn::~QuendleStandIn() = default;

bool QuendleStandIn::listenOn(std::unique_ptr<QTcpServer> server, quint16 port)
{
    // Takes over the server; an earlier one is destroyed here, along with its open connections.
    m_server = std::move(server);
    QTcpServer *listening = m_server.get();
    // Over TLS a connection is pending only once its handshake is done.
    connect(listening, &QTcpServer::pendingConnectionAvailable, this, [this, listening] {
        // One signal may stand for several waiting sockets, so all are taken. Each Connection
        // belongs to its socket and needs no other owner.
        while (QTcpSocket *socket = listening->nextPendingConnection())
            new Connection(this, socket);
    });
    // Reachable from this machine only. With port 0 the system picks a free one, which port() then
    // tells.
    return m_server->listen(QHostAddress::LocalHost, port);
}

bool QuendleStandIn::listen(quint16 port)
{
    return listenOn(std::make_unique<QTcpServer>(), port);
}

bool QuendleStandIn::listenSecure(const QByteArray &certificatePem, const QByteArray &keyPem, quint16 port)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    // The key is read as RSA; another kind wouldn't load.
    configuration.setPrivateKey(QSslKey(keyPem, QSsl::Rsa, QSsl::Pem));
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(configuration);
    return listenOn(std::move(server), port);
}

quint16 QuendleStandIn::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QString QuendleStandIn::baseUrl() const
{
    // The scheme follows from the type of server that listenOn was given, so no separate flag has
    // to be kept in step.
    const bool secure = qobject_cast<const QSslServer *>(m_server.get()) != nullptr;
    return QStringLiteral("%1://127.0.0.1:%2").arg(secure ? QStringLiteral("https") : QStringLiteral("http")).arg(port());
}

char QuendleStandIn::generatedByte(qint64 offset)
{
    // Depends on the offset alone, so a reader can check any part of a generated body without the
    // rest.
    return char(offset % kPatternPeriod);
}

quint16 QuendleStandIn::closedPort()
{
    // The probe gets a free port from the system and gives it up on return, so connections there
    // are refused as long as nobody else takes it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

QString QuendleStandIn::recordUrl(int n) const
{
    return baseUrl() + QLatin1String(kRecordPath) + QString::number(n);
}

QString QuendleStandIn::link(int n) const
{
    // Encoding keeps a '&' in the name or password from splitting the query: "a&b" becomes
    // "a%26b". All three texts go into one arg() call, since chained calls could take such a "%26"
    // for a placeholder.
    return QStringLiteral("orbany://get?url=%1&user=%2&pass=%3")
        .arg(recordUrl(n), QString::fromLatin1(QUrl::toPercentEncoding(m_user)),
             QString::fromLatin1(QUrl::toPercentEncoding(m_password)));
}

void QuendleStandIn::setAnswer(const QByteArray &target, const Answer &answer)
{
    // The key is the whole target with its query, so an answer for "/a" doesn't serve "/a?x=1". A
    // second answer for the same target replaces the first.
    m_answers.insert(target, answer);
}

void QuendleStandIn::clearAnswers()
{
    m_answers.clear();
}

bool QuendleStandIn::authorized(const Request &request) const
{
    // Compared byte for byte; a request without the field gives an empty value, which can't match.
    return request.field("Authorization") == m_credentials;
}

QuendleStandIn::Answer QuendleStandIn::answerFor(const Request &request) const
{
    const qsizetype mark = request.target.indexOf('?');
    const QByteArray path = mark < 0 ? request.target : request.target.left(mark);
    const QByteArray query = mark < 0 ? QByteArray() : request.target.mid(mark + 1);
    // The view pages are what the browser reaches by following links, as
    // the engine sends no credentials of its own.
    if (path != "/quendlik/view" && !authorized(request)) {
        Answer answer;
        answer.status = 401;
        answer.contentType = "text/plain";
        answer.fields.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"Quendle\"")));
        answer.body = "credentials required\n";
        return answer;
    }
    // Looked up after the credentials, so a set answer needs them too, and before the repository,
    // so it can replace any of its pages.
    const auto own = m_answers.constFind(request.target);
    if (own != m_answers.constEnd())
        return *own;
    return repositoryAnswer(path, query);
}

QByteArray QuendleStandIn::recordElement(int n) const
{
    // `n` must lie between 1 and the number of images; the callers see to that.
    const QString file = QDir(m_folder).filePath(m_images.at(n - 1));
    QImageReader reader(file);
    // Qt can often tell the size without decoding the picture. For a file it can't read the size
    // is invalid, and the record then states 0 for x, y and ch.
    const QSize size = reader.size();
    const QDateTime ts = QFileInfo(file).lastModified();
    return "<image uri=\"" + escaped(recordUrl(n)) + "\" src=\"" +
           escaped(baseUrl() + QLatin1String(kFilePath) + QString::number(n)) + "\" ts=\"" +
           ts.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8() + "\" perm=\"1\" x=\"" +
           QByteArray::number(std::max(size.width(), 0)) + "\" y=\"" +
           QByteArray::number(std::max(size.height(), 0)) + "\" z=\"1\" t=\"1\" ch=\"" +
           (size.isValid() ? "3" : "0") + "\"/>";
}

QuendleStandIn::Answer QuendleStandIn::repositoryAnswer(const QByteArray &path, const QByteArray &query) const
{
    QByteArray rest;
    // A number out of range isn't answered here but falls through the checks below to the final
    // notFound().
    if (int n = imageNumber(path, kRecordPath, &rest); n >= 1 && n <= m_images.size()) {
        if (rest.isEmpty())
            return xmlAnswer("<resource>" + recordElement(n) + "</resource>");
        if (rest == "/tags")
            return xmlAnswer("<resource><tag name=\"filename\" value=\"" + escaped(m_images.at(n - 1)) + "\"/></resource>");
        if (rest == "/gobjects")
            return xmlAnswer("<resource><gobject type=\"point\" name=\"centre\"><vertex x=\"1\" y=\"1\"/></gobject></resource>");
        return notFound();
    }
    if (int n = imageNumber(path, kFilePath, &rest); n >= 1 && n <= m_images.size() && rest.isEmpty()) {
        const QString file = QDir(m_folder).filePath(m_images.at(n - 1));
        if (query == "filename") {
            return xmlAnswer("<resource><image><tag name=\"filename\" value=\"" + escaped(m_images.at(n - 1)) +
                             "\"/></image></resource>");
        }
        // What follows the '=' is not looked at; the thumbnail has the same bounds for any
        // request.
        if (query.startsWith("thumbnail=")) {
            const QImage image = QImageReader(file).read();
            if (image.isNull())
                return notFound();
            Answer answer;
            answer.contentType = "image/png";
            QBuffer buffer(&answer.body);
            buffer.open(QIODevice::WriteOnly);
            // Keeps the proportions and also enlarges: 400 x 100 becomes 200 x 50, and 50 x 50
            // becomes 200 x 200.
            image.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio).save(&buffer, "PNG");
            return answer;
        }
        Answer answer;
        answer.contentType = "application/octet-stream";
        // Just the path is handed on; send opens the file and streams it, so a large image isn't
        // loaded whole.
        answer.file = file;
        return answer;
    }
    if (path == "/ds/images") {
        QByteArray list;
        for (int n = 1; n <= m_images.size(); ++n)
            list += recordElement(n);
        return xmlAnswer("<resource>" + list + "</resource>");
    }
    if (path == "/quendlik/browser" || path == "/quendlik/view") {
        Answer answer;
        answer.contentType = "text/html; charset=utf-8";
        QByteArray items;
        if (path == "/quendlik/browser") {
            for (int n = 1; n <= m_images.size(); ++n) {
                items += "<li><a href=\"/quendlik/view?resource=" + escaped(recordUrl(n)) + "\">" +
                         escaped(m_images.at(n - 1)) + "</a></li>";
            }
        } else {
            // Shows the `resource` value that the browser page put into its link, escaped because
            // it comes from the request.
            items = "<li>" + escaped(QUrlQuery(QString::fromUtf8(query)).queryItemValue(QStringLiteral("resource"))) +
                    "</li>";
        }
        answer.body = "<!DOCTYPE html><html><head><title>Quendle</title></head><body><ul>" + items +
                      "</ul></body></html>";
        return answer;
    }
    return notFound();
}
