/*
 * Runs one probe on top of a messenger that is either a listening server or a connecting client,
 * driven by its signals and the Qt event loop. A connection triggers the queued sends and then, if
 * asked for, standard input; received messages are printed, counted and perhaps echoed as they
 * arrive. The end of sending and each received message both lead to checkDone(), which decides
 * whether the run is complete. Completion, timeout, bad input and disconnection all go through
 * finish(), where the first caller sets the exit code.
 */
#include "probesession.h"

#include "jxclient.h"
#include "jxmessageparser.h"
#include "jxserver.h"
#include "probevalue.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kStdinChunk = 1 << 16;
// Time given to unsent data when the probe closes a connection itself.
constexpr int kCloseWaitMs = 5000;

const QLatin1String kImageFile("IMAGE_FILE");
const QLatin1String kFilePrefix("file:");

// Flushed line by line because stdout is normally block-buffered on a pipe, and a script reading
// it would otherwise wait for lines already printed.
void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    fflush(stdout);
}

void printNote(const QString &note)
{
    fprintf(stderr, "jxprobe: %s\n", qPrintable(note));
}

} // namespace

ProbeSession::ProbeSession(const ProbeOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    // start() casts the messenger back according to this same flag, so the two branches must stay
    // in step.
    if (m_options.listen)
        m_messenger = new JXServer(this);
    else
        m_messenger = new JXClient(this);
    m_parser = new JXMessageParser(m_messenger, this);
    connect(m_messenger, &JXMessenger::connected, this, &ProbeSession::onConnected);
    connect(m_messenger, &JXMessenger::disconnected, this, &ProbeSession::onDisconnected);
    connect(m_messenger, &JXMessenger::error, this, &ProbeSession::onError);
    connect(m_messenger, &JXMessenger::message, this, &ProbeSession::onMessage);
}

bool ProbeSession::start(QString *error)
{
    // Armed before the connection is opened, so the limit covers connecting or waiting for a
    // client as well as the exchange itself.
    if (m_options.timeoutMs > 0) {
        QTimer::singleShot(m_options.timeoutMs, this, [this] {
            printNote(QStringLiteral("timed out"));
            finish(TimedOut);
        });
    }
    if (m_options.listen) {
        auto *server = static_cast<JXServer *>(m_messenger);
        if (!server->listen(m_options.listenAddress, m_options.port)) {
            *error = server->listener()->errorString();
            return false;
        }
        // The port is read from the listener because a requested port of 0 lets the system pick
        // one.
        printLine(QStringLiteral("LISTENING %1").arg(server->listener()->serverPort()));
        return true;
    }
    // Returning true only means that the attempt was begun; its outcome arrives in onConnected()
    // or onError().
    static_cast<JXClient *>(m_messenger)->connectToServer(m_options.host, m_options.port);
    return true;
}

bool ProbeSession::sendLine(const QString &line, QString *error)
{
    // A tab is preferred over a space, which matches the separator onMessage() prints.
    // "SCALE_CHANGED double:1" has no tab, so it splits at the space into type SCALE_CHANGED and
    // value double:1.
    qsizetype split = line.indexOf(QLatin1Char('\t'));
    if (split < 0)
        split = line.indexOf(QLatin1Char(' '));
    const QString type = split < 0 ? line : line.left(split);
    const QString valueText = split < 0 ? QString() : line.mid(split + 1);
    if (type.isEmpty()) {
        *error = QStringLiteral("no message type in \"%1\"").arg(line);
        return false;
    }
    if (type == kImageFile && valueText.startsWith(kFilePrefix)) {
        const QString path = valueText.mid(kFilePrefix.size());
        if (!m_parser->sendFile(path)) {
            *error = QStringLiteral("cannot send file \"%1\"").arg(path);
            return false;
        }
        return true;
    }
    QVariant payload;
    if (!ProbeValue::parse(valueText, &payload, error))
        return false;
    m_messenger->sendMessage(type, payload);
    return true;
}

void ProbeSession::onConnected()
{
    // Runs again for a later client under --stay, so the count and the sending state start afresh,
    // while m_everConnected stays set.
    m_everConnected = true;
    m_received = 0;
    m_sendingDone = false;
    if (QTcpSocket *socket = m_messenger->socket())
        printNote(QStringLiteral("connected to %1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort()));
    for (const QString &line : std::as_const(m_options.sends)) {
        QString error;
        if (!sendLine(line, &error)) {
            printNote(error);
            // A bad --send line ends the run, though the lines before it have already been handed
            // to the messenger. A bad line from standard input is only noted.
            finish(BadInput);
            return;
        }
    }
    if (m_options.readStdin && !m_stdinAtEnd) {
        // The notifier is created once and reused by later connections. While it is active,
        // sending counts as unfinished, and readStdin() calls sendingDone() at the end of input.
        if (!m_stdin) {
            m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
            connect(m_stdin, &QSocketNotifier::activated, this, &ProbeSession::readStdin);
        }
        m_stdin->setEnabled(true);
        return;
    }
    sendingDone();
}

void ProbeSession::readStdin()
{
    char chunk[kStdinChunk];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n > 0)
        m_stdinBuffer.append(chunk, n);
    else
        m_stdinAtEnd = true;
    qsizetype newline;
    // Takes complete lines and leaves a partial one for the next read: "a\nb" sends a and keeps b.
    // At end of input the remainder goes out as a last line even without a newline. Buffering
    // bytes, not text, keeps a UTF-8 character split between two reads intact.
    while ((newline = m_stdinBuffer.indexOf('\n')) >= 0 || (m_stdinAtEnd && !m_stdinBuffer.isEmpty())) {
        const qsizetype end = newline >= 0 ? newline : m_stdinBuffer.size();
        const QString line = QString::fromUtf8(m_stdinBuffer.left(end)).trimmed();
        m_stdinBuffer.remove(0, newline >= 0 ? end + 1 : end);
        QString error;
        if (!line.isEmpty() && !sendLine(line, &error))
            printNote(error);
    }
    if (m_stdinAtEnd) {
        // A descriptor at its end stays readable, so an enabled notifier would keep firing.
        m_stdin->setEnabled(false);
        sendingDone();
    }
}

void ProbeSession::sendingDone()
{
    m_sendingDone = true;
    checkDone();
}

void ProbeSession::checkDone()
{
    if (!m_sendingDone || m_finished)
        return;
    // A count takes precedence over --close and --stdin: with --count 3 --close the run goes on
    // until three messages have arrived. With none of the three options, only a disconnection, a
    // timeout or an error ends it.
    const bool counted = m_options.count > 0 && m_received >= m_options.count;
    const bool closing = m_options.count == 0 && (m_options.closeAfterSend || m_options.readStdin);
    if (counted || closing)
        finish(Done);
}

void ProbeSession::onMessage(const QString &type, const QVariant &payload)
{
    const bool imageFile = type == kImageFile && payload.typeId() == QMetaType::QByteArray;
    printLine(type + QLatin1Char('\t')
              + (imageFile ? ProbeValue::formatImageFile(payload.toByteArray()) : ProbeValue::format(payload)));
    // Echoed before checkDone(), because the last counted message may close the connection there.
    if (m_options.echo)
        m_messenger->sendMessage(type, payload);
    ++m_received;
    checkDone();
}

void ProbeSession::onError()
{
    QTcpSocket *socket = m_messenger->socket();
    const QString text = socket ? socket->errorString() : QStringLiteral("socket error");
    // An error is fatal only for a client that never connected; otherwise it is noted and the run
    // goes on.
    if (!m_everConnected && !m_options.listen) {
        printNote(QStringLiteral("cannot connect: ") + text);
        finish(ConnectFailed);
        return;
    }
    printNote(text);
}

void ProbeSession::onDisconnected()
{
    printNote(QStringLiteral("disconnected"));
    if (m_options.listen && m_options.stay)
        return;
    // With --count 3 and two messages received, the peer left too early and the exit code says so.
    const bool short_ = m_options.count > 0 && m_received < m_options.count;
    finish(short_ ? CountNotReached : Done);
}

void ProbeSession::finish(int code)
{
    if (m_finished)
        return;
    // Set before closing, since the disconnection can re-enter this method through
    // onDisconnected() and must not replace the exit code.
    m_finished = true;
    if (QTcpSocket *socket = m_messenger->socket()) {
        if (socket->state() == QAbstractSocket::ConnectedState) {
            // Whatever was sent must leave before the connection closes.
            socket->disconnectFromHost();
            // With nothing left to write the socket may already be unconnected, and then there is
            // nothing to wait for. Otherwise this blocks for at most kCloseWaitMs.
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(kCloseWaitMs);
        }
    }
    QCoreApplication::exit(code);
}
