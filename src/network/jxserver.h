#pragma once
// The wall's end of the wall control protocol: listens on a TCP port and
// keeps exactly one client at a time. Any further client gets one refusal
// frame and is disconnected; the held client never notices.
//
// The one client slot is worth guarding: a client that sends no whole frame
// within kFrameTimeoutMs of connecting, or leaves a frame unfinished that
// long, is dropped, so a silent peer or a bare length prefix cannot keep
// every remote out. A client idle between frames stays; a long frame that
// keeps arriving gets the time again with every kFrameProgressBytes.
//
// What a remote sends is small but for a file sent whole ("IMAGE_FILE"): a
// file whose content exceeds the image-file limit, and any other frame over
// kMaxRequestLength, is refused by its head, before the rest of it is
// buffered, and the connection is dropped.
#include "jxmessenger.h"

#include <QHostAddress>

class QTcpServer;
class QTimer;

class JXServer : public JXMessenger
{
    Q_OBJECT

public:
    explicit JXServer(QObject *parent = nullptr);

    // True when listening. Qt 6's QHostAddress::Any is dual-stack; pass
    // QHostAddress::AnyIPv4 for "every IPv4 address".
    bool listen(const QHostAddress &address, quint16 port);
    // Stops listening; a client already held stays connected.
    void close();
    // True while a client socket is held.
    bool isConnected() const;

    // The listening socket, for its port and its error text.
    QTcpServer *listener() const { return m_listener; }

    static constexpr int kFrameTimeoutMs = 30000;
    // The time a client gets for a whole frame (tests shorten it).
    void setFrameTimeout(int ms);
    // Arriving bytes of a frame that restart its time.
    static constexpr qint64 kFrameProgressBytes = 1 << 20;

    // Largest body of a frame other than a file: every request of the
    // catalogue fits into a few kilobytes.
    static constexpr qint64 kMaxRequestLength = 1 << 20;
    static constexpr qint64 kDefaultImageFileLimit = qint64(4) << 30;
    // Largest content of a file sent whole; 0 refuses every file. A frame
    // cannot carry more than JXFrameCodec::kMaxWireLength bytes, which
    // bounds a larger limit.
    void setImageFileLimit(qint64 bytes);
    qint64 imageFileLimit() const { return m_imageFileLimit; }

    // Files up to the limit (their frames carry a little more), every other
    // frame up to kMaxRequestLength.
    qint64 maxBodyLength() const override;
    JXFrameReader::Admission admitFrame(const JXFrameCodec::Head &head, const QByteArray &start,
                                        qint64 bodyLength) override;

public slots:
    // The client left: forget its socket so the next connection is taken.
    void onDisconnected() override;
    void onReadyRead() override;
    void onMessage(const QString &type, const QVariant &payload) override;

protected slots:
    virtual void connectClient();


private:
    void refuse(QTcpSocket *socket);
    void dropSlowClient();

    QTcpServer *m_listener;
    // Runs from the connection until its first whole frame, and from the
    // first bytes of any later frame until that frame is whole.
    QTimer *m_frameTimer;
    // The bytes of the frame collected when its time last started.
    qint64 m_progressMark = 0;
    qint64 m_imageFileLimit = kDefaultImageFileLimit;
};
