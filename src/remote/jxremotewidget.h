#pragma once
// The remote control's one main window. It mirrors the wall's controls
// (thumbnail with the visible-area frame, channels, enhancement, scale,
// pages, metadata, image information, progress) exactly as the wall reports
// them, and turns every user action into a request to the wall. It keeps no
// image state of its own: a request changes what it shows only through the
// wall's answer.
//
// Everything the wall sends is hostile input: a message that fails its
// check is dropped whole (nothing changes, nothing is sent, the connection
// stays).
#include "jxclient.h"
#include "progresscircle.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <memory>

class DConfig;
class DScaleBar;
class JXMessageParser;
class QCheckBox;
class QComboBox;
class QLabel;

namespace JXRemoteForm {
namespace Ui {
class ControlsForm;
}
} // namespace JXRemoteForm

class JXRemoteWidget : public QMainWindow
{
    Q_OBJECT

public:
    // Banner kinds of operationMessage, numbered as the wall's window does.
    enum MsgTextType { MsgInformation = 0, MsgWarning = 1, MsgError = 2 };
    Q_ENUM(MsgTextType)

    // Longest list the channel choosers take: 512 channels and "Hide".
    static constexpr int kMaxChannelEntries = 513;
    static constexpr int kMaxEnhancementEntries = 64;
    // Longest name of one chooser entry, in UTF-16 units.
    static constexpr int kMaxEntryLength = 1024;
    // Longest image information shown in the status line, in UTF-16 units:
    // a line across a wide screen shows no more.
    static constexpr int kMaxInfoTextLength = 1024;
    // Longest unit of the scale bar: its label has room for a few
    // characters after the number.
    static constexpr int kMaxUnitLength = 16;
    // Progress is redrawn at most this often.
    static constexpr int kProgressIntervalMs = 200;

    explicit JXRemoteWidget(QWidget *parent = nullptr);
    // Saves the settings, then the geometry, then drops the connection.
    ~JXRemoteWidget() override;

    // True when one of the arguments (the program's name left out) is
    // exactly "-connect".
    static bool connectRequested(const QStringList &arguments);
    // The help page beside the program.
    static QUrl helpUrl();

    // The six channel choosers, the enhancement chooser, Browse and the
    // zoom buttons; the page slider and buttons only with several pages.
    void setControlsEnabled(bool on);

    JXClient &client() { return m_client; }
    JXMessageParser *parser() const { return m_parser; }
    DConfig *settings() const { return m_settings.get(); }
    DScaleBar *scaleBar() const { return m_scaleBar; }
    DProgressCircle *progressCircle() const { return m_progressCircle.data(); }
    QLabel *statusLabel() const { return m_statusLabel; }
    double thumbScaleFactor() const { return m_thumbScaleFactor; }
    double physPixelSizeX() const { return m_physPixelSizeX; }
    int page() const { return m_page; }
    int pages() const { return m_pages; }
    // The thumbnail size asked of the wall at the last connection; invalid
    // before the first one.
    QSize requestedThumbSize() const { return m_requestedThumbSize; }

signals:
    // Raised with the requests to the wall; nothing in the program listens.
    void channelsChanged(int red, int green, int blue);
    void enhancementChanged(int index);
    void zoomChanged(int step);
    void visCenterChanged(const QPointF &center);
    void pageChanged(qint32 page);

public slots:
    // Connection.
    void clientConnect();
    void clientDisconnect();
    void onClientConnected();
    void onClientDisconnected();
    void onClientError();
    void onConfigureWallHost();

    // User actions that send a request.
    void onChannelsChanged(int index);
    void onChannelsVisChanged(int state);
    void onEnhancementChanged(int index);
    void onZoomOutReleased();
    void onZoomInReleased();
    void onZoom11Released();
    void onSliderValueChanged(int value);
    void onNextPageReleased();
    void onPrevPageReleased();
    void onInitPageReleased();
    void onThumbAreaPosChanged(const QPointF &center);
    void onToolButtonPressed(const QPointF &center, Qt::MouseButton button);
    void onCursorPositionChanged(const QPointF &center);
    void muHostShowMetadata();
    void muHostShowScaleBar();
    void fullVirtualScreen();
    void muHostClose();
    void open();
    // What Browse does with the file chosen: its path to a wall on this
    // computer, else the file itself; an empty path does nothing.
    void sendImageFile(const QString &path);
    void onExtChannels();
    void help();
    void about();

    // A page reported by the wall.
    void onPageChanged(int value);

    // The wall window's operation-reporting slots; nothing connects them.
    void operationStart(bool);
    void operationStart();
    void operationStop();
    void operationProgress(const QString &text, int total, int position);
    void operationMessage(MsgTextType id, const QString &text);
    void onViewChanged(double scale, const QRectF &area);
    void onViewChanged(double scale, int x, int y, int width, int height);

    // Messages of the wall.
    void nmChannelsListChanged(const QStringList &channels);
    void nmRedChanged(qint32 index);
    void nmGreenChanged(qint32 index);
    void nmBlueChanged(qint32 index);
    void nmYellowChanged(qint32 index);
    void nmMagentaChanged(qint32 index);
    void nmCyanChanged(qint32 index);
    void nmEnhancementListChanged(const QStringList &enhancements);
    void nmEnhancementChanged(qint32 index);
    void nmPageChanged(qint32 value);
    void nmNumPagesChanged(qint32 count);
    void nmImageSizeChanged(const QSize &size);
    void nmMetadataChanged(const QString &html);
    void nmThumbnailChanged(const QPixmap &thumbnail);
    void nmVisibleAreaChanged(const QRectF &area);
    void nmScaleChanged(double scale);
    void nmOperationStart(const QString &text);
    void nmOperationProgress(qint32 percent);
    void nmOperationEnd();
    void nmPhysPixelSizeX(double size);
    void nmPhysPixelSizeUnit(const QString &unit);
    void nmImageInfoText(const QString &text);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Colours in the order of "VIEW_CHANNELS_CHANGED".
    enum Colour { Red, Green, Blue, Yellow, Magenta, Cyan, ColourCount };

    void connectForm();
    void connectParser();
    // The choosers ask for the width of their entries, and the groups beside
    // the thumbnail may grow to give it.
    void fitChoosersToTheirEntries();

    void setChannelNames(const QStringList &list, int red, int green, int blue);
    void setChannel(Colour colour, qint32 index);
    void setNumPages(int count);
    void setScaleTitle(double scale);
    void setThumbnail(const QPixmap &thumbnail, int width, int height);
    void setPagesTitle();
    void placeScaleBar();
    void dropProgressCircle();
    bool isConnected() const;

    JXClient m_client;
    std::unique_ptr<JXRemoteForm::Ui::ControlsForm> m_form;
    QLabel *m_statusLabel = nullptr;
    // Exists only while an operation of the wall is shown.
    QPointer<DProgressCircle> m_progressCircle;
    DScaleBar *m_scaleBar = nullptr;
    QString m_operationText;
    bool m_showScaleBar = false;
    double m_physPixelSizeX = 0;
    double m_thumbScaleFactor = 1.0;
    std::array<int, ColourCount> m_rememberedChannel{};
    std::array<QComboBox *, ColourCount> m_channelCombos{};
    std::array<QCheckBox *, ColourCount> m_channelChecks{};
    QPoint m_pressPosition;
    bool m_dragging = false;
    // Started at construction: progress may come without an operation start
    // (a remote that connects while the wall works).
    QElapsedTimer m_operationTime;
    int m_page = 0;
    int m_pages = 1;
    bool m_controlsEnabled = false;
    // Quitting closes the window too: the wall is asked to close once.
    bool m_closeWallSent = false;
    // Full-resolution size from the last "IMAGE_SIZE".
    QSize m_imageSize{0, 0};
    QSize m_requestedThumbSize;
    std::unique_ptr<DConfig> m_settings;
    JXMessageParser *m_parser = nullptr;
};
