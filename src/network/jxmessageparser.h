#pragma once
// The typed face of the wall control protocol: one send slot per message
// type that turns its argument into a message, and one signal per type that
// is raised with the converted payload when such a message arrives. Neither
// program handles type strings or variants itself.
//
// Connections are direct: a send slot's frame is written before the slot
// returns, and a receiver of a signal runs inside the messenger's reader.
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

class JXMessenger;

class JXMessageParser : public QObject
{
    Q_OBJECT

public:
    // Connects the messenger's `message` to the dispatcher and `rawMessage`
    // to the messenger's `sendMessage`; with a null messenger, nothing.
    explicit JXMessageParser(JXMessenger *messenger, QObject *parent = nullptr);

    // While set, every send slot sends nothing; what is sent meanwhile is
    // lost, not kept for later.
    void setSendBlocked(bool blocked) { m_sendBlocked = blocked; }
    bool isSendBlocked() const { return m_sendBlocked; }
    // While set, every received message is ignored.
    void setReceiveBlocked(bool blocked) { m_receiveBlocked = blocked; }
    bool isReceiveBlocked() const { return m_receiveBlocked; }

    // The type strings of the catalogue, in the order the dispatcher tests
    // them ("WARNING" first, "BLOB" last).
    static const QStringList &messageTypes();

signals:
    void warningMessage(const QString &text);
    void errorMessage(const QString &text);
    void positionChanged(const QPointF &point);
    void visibleAreaChanged(const QRectF &area);
    void scaleChanged(double scale);
    void redChanged(qint32 channel);
    void greenChanged(qint32 channel);
    void blueChanged(qint32 channel);
    void yellowChanged(qint32 channel);
    void magentaChanged(qint32 channel);
    void cyanChanged(qint32 channel);
    void viewChanChanged(const QColor &channels);
    void viewChannelsChanged(const QList<QVariant> &channels);
    void enhancementChanged(qint32 index);
    void pageChanged(qint32 page);
    void numPagesChanged(qint32 count);
    void imageSizeChanged(const QSize &size);
    void metadataChanged(const QString &html);
    void thumbnailChanged(const QPixmap &thumbnail);
    void thumbSizeChanged(const QSize &size);
    void channelsListChanged(const QStringList &channels);
    void enhancementListChanged(const QStringList &enhancements);
    void localFileName(const QString &path);
    void operationStart(const QString &text);
    void operationEnd();
    void operationProgress(qint32 percent);
    void physPixelSizeX(double size);
    void physPixelSizeUnit(const QString &unit);
    void imageInfoText(const QString &text);
    void fullVirtualScreen();
    void cursorPositionChanged(const QPointF &point);
    void closeWall();
    void showScaleBarChanged(bool shown);
    void showMetadataChanged(bool shown);
    void trigSmoothZoom();
    void showSmoothZoom(bool on);
    void trigDynEnhance();
    void showDynEnhance(bool on);
    void rotateRight();
    void rotateLeft();
    void rotate180();
    void zoomIn(const QPointF &point);
    void zoomOut(const QPointF &point);
    void projectMax();
    void projectMin();
    void negative();
    void brightnessContrast(const QList<QVariant> &values);
    void levels(const QList<QVariant> &values);
    // "IMAGE_FILE": the name as the sender gave it (receivers keep only its
    // last path component) and the file's content.
    void fileBlob(const QString &name, const QByteArray &content);

    // A received type that is not in the catalogue, unchanged.
    void genericMessage(const QString &type, const QVariant &payload);
    // One message to be sent; connected to the messenger.
    void rawMessage(const QString &type, const QVariant &payload);

public slots:
    void sendWarningMessage(const QString &text);
    void sendErrorMessage(const QString &text);
    void sendPositionChanged(const QPointF &point);
    void sendVisibleAreaChanged(const QRectF &area);
    void sendScaleChanged(double scale);
    void sendRedChanged(qint32 channel);
    void sendGreenChanged(qint32 channel);
    void sendBlueChanged(qint32 channel);
    void sendYellowChanged(qint32 channel);
    void sendMagentaChanged(qint32 channel);
    void sendCyanChanged(qint32 channel);
    void sendViewChanChanged(const QColor &channels);
    void sendViewChannelsChanged(const QList<QVariant> &channels);
    void sendEnhancementChanged(qint32 index);
    void sendPageChanged(qint32 page);
    void sendNumPagesChanged(qint32 count);
    void sendImageSizeChanged(const QSize &size);
    void sendMetadataChanged(const QString &html);
    void sendThumbnailChanged(const QPixmap &thumbnail);
    void sendThumbSizeChanged(const QSize &size);
    void sendChannelsListChanged(const QStringList &channels);
    void sendEnhancementListChanged(const QStringList &enhancements);
    void sendLocalFileName(const QString &path);
    void sendOperationStart(const QString &text);
    void sendOperationEnd();
    void sendOperationProgress(qint32 percent);
    void sendPhysPixelSizeX(double size);
    void sendPhysPixelSizeUnit(const QString &unit);
    void sendImageInfoText(const QString &text);
    void sendFullVirtualScreen();
    void sendCursorPosition(const QPointF &point);
    void sendCloseWall();
    void sendShowScaleBar(bool shown);
    void sendShowMetadata(bool shown);
    void sendTrigSmoothZoom();
    void sendShowSmoothZoom(bool on);
    void sendTrigDynEnhance();
    void sendShowDynEnhance(bool on);
    void sendRotateRight();
    void sendRotateLeft();
    void sendRotate180();
    void sendZoomIn(const QPointF &point);
    void sendZoomOut(const QPointF &point);
    void sendProjectMax();
    void sendProjectMin();
    void sendNegative();
    void sendBrightnessContrast(const QList<QVariant> &values);
    void sendLevels(const QList<QVariant> &values);
    // Sends the file whole as "IMAGE_FILE": its name without the directory,
    // then its content. Returns false, and sends nothing, when the file
    // cannot be read or would not fit one frame; true when the message was
    // handed on (even while sending is blocked).
    bool sendFile(const QString &path);
    void sendBlob(const QByteArray &bytes);
    void sendGenericMessage(const QString &type, const QVariant &payload);

private slots:
    virtual void onRawMessage(const QString &type, const QVariant &payload);

private:
    void send(const QString &type, const QVariant &payload);

    bool m_sendBlocked = false;
    bool m_receiveBlocked = false;
};
