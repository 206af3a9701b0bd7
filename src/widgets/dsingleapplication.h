// Single-instance guard. Over TCP on 127.0.0.1, ports 23232 to 23242: the
// first instance listens on the first free port and greets every connection
// with its application id; a later instance probes the ports in order,
// recognises the greeting and hands the first one a text over that
// connection.
//
// Wire format (Qt 4.6 data stream, big-endian):
//   greeting  QString id                      (for "JX": 00 00 00 04 00 4A 00 58)
//   message   qint32 L, QString id + ":" + text  (L counts the bytes after it)
#ifndef DSINGLEAPPLICATION_H
#define DSINGLEAPPLICATION_H

#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QThread>

class QTcpSocket;
class DTalker;

class DSingleApplication : public QObject
{
    Q_OBJECT
public:
    // A guard without parent; scans at once when initNow is true.
    DSingleApplication(const QString &applicationId, bool initNow);
    // Stops listening, closes every connection and waits for the threads that
    // serve them.
    ~DSingleApplication() override;

    void start();
    // Probes the ports in order. Finds a running instance (isRunning() true,
    // the connection is kept for sendMessage) or listens on the lowest free
    // port; with none free, or when listening fails, runs without a guard.
    // Blocks for at most 11 x (10 + 1000) ms. Scans only once.
    void initialize();
    bool isRunning() const { return m_isRunning; }
    // The port found or listened on after a scan, -1 when there is none.
    int port() const { return m_port; }

public slots:
    // Sends the id, a colon and the text to the running instance. True only
    // when the whole message was written; false (nothing sent) without a
    // running instance, on a closed connection or for a text too long for the
    // receiver to accept.
    bool sendMessage(const QString &text);
    void onClientMessage(const QString &message);

signals:
    // A text another instance sent, without "id:"; raised on this guard's thread.
    void messageReceived(const QString &message);

private:
    DTalker *m_talker;
    QTcpSocket *m_connection = nullptr;
    int m_port;
    QString m_id;
    bool m_isRunning = false;
    bool m_scanned = false;
};

// Probes one port on its own thread: 0 free, 1 the same application
// answered (the connection is then handed to the target thread), 2 used by
// something else.
class DPortChecker : public QThread
{
    Q_OBJECT
public:
    enum Result { Free = 0, SameApplication = 1, Foreign = 2 };

    DPortChecker(const QString &applicationId, QObject *parent);
    ~DPortChecker() override;

    // Set before start(); read after the thread finished.
    void setPort(int port) { m_port = port; }
    int result() const { return m_result; }
    // The open connection after a SameApplication result, now owned by the
    // caller and living on the thread that owns this checker.
    QTcpSocket *takeSocket();

protected:
    void run() override;

private:
    int m_result = Free;
    QTcpSocket *m_socket = nullptr;
    int m_port = 0;
    QString m_id;
};

// Listening side: serves every accepted connection on a DListner thread.
class DTalker : public QTcpServer
{
    Q_OBJECT
public:
    DTalker(const QString &applicationId, QObject *parent);
    // Closes the port and ends and waits for every DListner.
    ~DTalker() override;

public slots:
    void onClientMessage(const QString &message);

signals:
    void messageReceived(const QString &message);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    QString m_id;
};

// Serves one accepted connection: greets, then raises every message that
// carries this application's id until the peer goes or the thread is told to
// quit. A length that is negative or over the limit drops the connection.
class DListner : public QThread
{
    Q_OBJECT
public:
    DListner(qintptr socketDescriptor, const QString &applicationId, QObject *parent);

signals:
    // Emitted on the listener's thread; connect queued.
    void messageReceived(const QString &message);

protected:
    void run() override;

private:
    // Handles every complete message buffered on the socket; false when the
    // connection must be dropped.
    bool readMessages(QTcpSocket &socket);

    qintptr m_socketDescriptor;
    QString m_id;
    qint32 m_length = 0;
};

#endif
