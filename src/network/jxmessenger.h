#pragma once
// The framed messenger: carries the wall control protocol's name/value
// messages over one TCP socket, one length-prefixed frame per message
// (format in jxframecodec.h). It knows nothing of what the types mean; the
// message parser does. JXServer and JXClient only decide where the socket
// comes from, and what frames they take in (jxframereader.h).
//
// Everything runs on the GUI thread with direct connections: a frame is
// written before sendMessage returns, and receivers of `message` run inside
// the frame reader. Frames are handled strictly in arrival order, each one
// after the receivers of the previous one have returned, even when those
// receivers process events. A receiver whose request takes effect only
// later (it waits for work that runs) holds the reader, so that the frames
// after it wait as well.
#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QVariant>

#include "jxframereader.h"

class JXMessenger : public QObject, public JXFrameReader::Judge
{
    Q_OBJECT

public:
    explicit JXMessenger(QObject *parent = nullptr);
    // Aborts the socket if there is one; never deletes it (its Qt parent does).
    ~JXMessenger() override;

    // Writes one frame to `target` and flushes it at once. Drops the message
    // silently (returns false) when the target is null or not connected, or
    // when the frame would not fit the protocol's bound.
    static bool writeFrame(const QString &type, const QVariant &payload, QAbstractSocket *target);

    // Closes the connection at once, discarding unsent data.
    virtual void abortConnection();

    // The connection in use; null while there is none.
    QTcpSocket *socket() const { return m_socket.data(); }

    // While a message is handed over: the UTF-16 units at the end of its
    // text that this end did not keep (JXFrameReader::Judge::
    // keptBodyLength); 0 for a message kept whole.
    qint64 clippedTextUnits() const { return m_clippedUnits; }

    // While held, no frame is read: whatever arrives stays in the socket
    // until the reader is let go, then is read in order from the next turn
    // of the event loop. Holding survives a change of connection.
    void holdReading();
    void resumeReading();
    bool isReadingHeld() const { return m_held; }

    // What this end takes in: frame bodies up to JXFrameCodec::
    // kMaxFrameLength, whatever their head says. A refused frame drops the
    // connection before the rest of it is buffered.
    qint64 maxBodyLength() const override;
    JXFrameReader::Admission admitFrame(const JXFrameCodec::Head &head, const QByteArray &start,
                                        qint64 bodyLength) override;

signals:
    void connected(QTcpSocket *socket);
    void disconnected(QTcpSocket *socket);
    void error(QAbstractSocket::SocketError code, QTcpSocket *socket);
    // Once per whole frame read.
    void message(const QString &type, const QVariant &payload);

public slots:
    // Sends one message on the messenger's socket; lost without a report
    // while there is no connected socket.
    void sendMessage(const QString &type, const QVariant &payload);

    virtual void onConnected();
    virtual void onDisconnected();
    virtual void onError(QAbstractSocket::SocketError code);
    // The frame reader.
    virtual void onReadyRead();
    virtual void onMessage(const QString &type, const QVariant &payload);

protected:
    // Routes the socket's connected, disconnected, errorOccurred and
    // readyRead to the slots above; does nothing without a socket.
    void connectSocketSignals();

    // Forgets any frame being collected: every connection starts afresh.
    void resetFrame() { m_frames.reset(); }
    // A frame has begun to arrive and is not whole yet.
    bool isCollectingFrame() const { return m_frames.isCollecting(); }
    // Bytes of the current frame's body taken in so far.
    qint64 collectedBytes() const { return m_frames.collectedBytes(); }

    // The current connection. A guarded pointer: the socket belongs to a Qt
    // parent that may release it while a receiver runs.
    QPointer<QTcpSocket> m_socket;

    // True while the frame reader runs (its receivers included).
    bool isReading() const { return m_reading; }

private:
    // Reads and dispatches one frame if it is complete. Returns false when
    // the reader must stop (incomplete frame, connection gone or aborted).
    bool readOneFrame();

    // The frame being collected; its body is taken from the socket as it
    // comes, so a large one is held once, there.
    JXFrameReader m_frames{this};
    bool m_reading = false;
    qint64 m_clippedUnits = 0;
    bool m_held = false;
};
