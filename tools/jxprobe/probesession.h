#pragma once
// One run of the protocol probe: listens or connects, sends the messages it
// was given, prints every message it receives as one line
// ("TYPE<TAB>VALUE", value forms in probevalue.h) and ends as its options say.
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class JXMessenger;
class JXMessageParser;
class QSocketNotifier;

struct ProbeOptions
{
    bool listen = false;
    QHostAddress listenAddress = QHostAddress::LocalHost;
    QString host;
    quint16 port = 0;
    // Message lines sent, in order, to every new connection.
    QStringList sends;
    // Message lines read from standard input once connected.
    bool readStdin = false;
    // Send every received message straight back.
    bool echo = false;
    // End after this many received messages (0: no count).
    int count = 0;
    // End once everything is sent (without a count).
    bool closeAfterSend = false;
    // Listening: keep serving after the client left.
    bool stay = false;
    // End with exit code 3 after this long (0: never).
    int timeoutMs = 0;
};

class ProbeSession : public QObject
{
    Q_OBJECT

public:
    enum ExitCode { Done = 0, ConnectFailed = 1, BadInput = 2, TimedOut = 3, CountNotReached = 4 };

    ProbeSession(const ProbeOptions &options, QObject *parent);

    // Starts listening or connecting; false (with a reason) when it cannot.
    bool start(QString *error);

    // Splits "TYPE<TAB>VALUE" (or "TYPE VALUE" without a tab) and sends it;
    // "IMAGE_FILE file:PATH" sends the file as the remote does.
    bool sendLine(const QString &line, QString *error);

private:
    void onConnected();
    void onDisconnected();
    void onError();
    void onMessage(const QString &type, const QVariant &payload);
    void readStdin();
    void sendingDone();
    void checkDone();
    void finish(int code);

    ProbeOptions m_options;
    JXMessenger *m_messenger = nullptr;
    JXMessageParser *m_parser = nullptr;
    QSocketNotifier *m_stdin = nullptr;
    QByteArray m_stdinBuffer;
    bool m_stdinAtEnd = false;
    bool m_sendingDone = false;
    bool m_everConnected = false;
    bool m_finished = false;
    int m_received = 0;
};
