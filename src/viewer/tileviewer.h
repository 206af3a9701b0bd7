#pragma once
// TileViewer: the one main window of the wall display program. It owns the
// image manager, the wall server and its message parser, the settings store,
// the tiled canvas with its two page sliders, the scale-bar and metadata-bar
// overlays, the menus and the status bar, and it runs the program's long
// operations (loading, building the pyramid, the tile-by-tile repaint of a
// wall) on the GUI thread with progress and cancellation.
//
// The code is split by concern: construction, events and shared routines in
// tileviewer.cpp, actions, menus and status bar in tileviewer_actions.cpp,
// operations and progress in tileviewer_operations.cpp, loading and pages in
// tileviewer_load.cpp, zoom and screen modes in tileviewer_view.cpp, the
// settings and the option actions in tileviewer_settings.cpp, the scale bar
// and the metadata bar in tileviewer_overlays.cpp, the controls panel and
// the slots behind its signals in tileviewer_controls.cpp, rotation and
// projections in tileviewer_modify.cpp, display export in
// tileviewer_export.cpp, the Help menu in tileviewer_help.cpp and the
// server with the remote's requests and the reports to it in
// tileviewer_remote.cpp.
//
// The controls panel keeps no image state: its signals come here, the
// window changes the image manager or the canvas, then shows the new state
// on the panel (refreshView, updateControls, updateVisArea).
//
// Operations. Work that processes events while it runs may see another
// operation start inside it (a repaint inside a load, a load inside a
// repaint). The window keeps the running operations innermost last: a stop
// ends only the innermost one, and a cancellation (cancelOperation: a new
// load, a jump of the view) marks every running one cancelled, so each stops
// at its next cancel test and none is revived by a later start.
#include "scrollImageView.h"

#include "jximagemanager.h"
#include "jxmessageparser.h"
#include "jxserver.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QMargins>
#include <QPointF>
#include <QPrinter>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cstdint>
#include <memory>
#include <optional>

class DConfig;
class JXControlsWidget;
class DMetaDataBar;
class DProgressCircle;
class DScaleBar;
class QAction;
class QGridLayout;
class QLabel;
class QMenu;
class QPainter;
class QProgressBar;
class QSlider;
class QStatusBar;

class TileViewer : public QMainWindow, public DScrollImageViewHost
{
    Q_OBJECT

public:
    // The kind of a message for operationMessage.
    enum MsgTextType { MsgInformation = 0, MsgWarning = 1, MsgError = 2 };
    Q_ENUM(MsgTextType)

    // Progress is shown only once an operation has run this long, and then
    // refreshed at most this often.
    static constexpr qint64 kProgressGateMs = 500;
    // How long the banners of each kind stay.
    static constexpr int kInformationMs = 5000;
    static constexpr int kWarningMs = 10000;
    static constexpr int kErrorMs = 50000;

    // Builds the whole window, hidden; sets activeViewer.
    TileViewer();
    // Saves the settings and the geometry; clears activeViewer.
    ~TileViewer() override;

    // Shows a page of a file: page -1 is a new file (page 0 read, controls
    // filled anew). The outcome shows in the title, the status bar and a
    // banner. An empty name does nothing.
    void loadFile(const QString &name, int page);

    // An operation runs and has not been cancelled.
    bool isOperationRunning() const;
    // Marks every running operation cancelled; each stops at its next check
    // (the library's abort test, the canvas's cancel test).
    void cancelOperation();
    // Processes pending events once, then answers true when no operation
    // runs.
    bool isOperationCancelled() override;

    bool isFullVirtualScreen() const { return m_fullVirtualOn; }
    JXServer &server() { return m_server; }
    DScrollImageView *canvas() const { return m_canvas; }
    // The floating controls panel; hidden after construction.
    JXControlsWidget *controls() const { return m_controls; }
    JXImageManager &imageManager() { return m_imageManager; }
    QString currentFile() const { return m_currentFile; }
    int currentPage() const { return m_currentPage; }

    // A setting of the store, with the key's own default when the settings
    // files do not hold it (tileviewer_settings.cpp lists every key).
    QVariant setting(const QString &key) const;

public slots:
    // Processes pending events once and starts an operation (determinate is
    // kept for callers; progress is always a percentage).
    void operationStart(bool determinate = true) override;
    void operationStartNow();
    // Ends the innermost operation; its progress display closes once no
    // running operation is left. Writes "Done in %1ms".
    void operationStop() override;
    // The same for an operation that failed: the status field says why
    // (one line, plain text) instead of "Done".
    void operationFailed(const QString &why);
    void operationProgress(const QString &s, int total, int pos);
    void operationProgressDT(const QString &s, uint done, uint total);
    void operationMessage(MsgTextType id, const QString &s);

    // Toggles full screen; the status bar hides while it is on.
    void fullScreen();
    // Toggles full virtual screen: the window covers the whole desktop.
    void fullVirtualScreen();

    // A text from a later instance: "-file " and a name loads that file.
    void onOtherInstanceMessage(const QString &message);

    // The server (tileviewer_remote.cpp): listens on every IPv4 address at
    // "ServerPort" (0: a port the system chooses, named in the banner);
    // stops listening (a connected remote stays); drops the remote.
    void serverStart();
    void serverStop();
    void serverDisconnect();

    // Toggle the overlay settings and show or hide the bars accordingly.
    void trigShowScale();
    void trigShowMeta();

    // Shows the controls panel when it is hidden and hides it otherwise; the
    // "Controls" action's check follows.
    void showControls();

    // Modify menu (tileviewer_modify.cpp): turns by 90, 180 or -90 degrees
    // (any other angle redraws the image unchanged); the view is laid out
    // anew when the sides swap. The projections replace the shown image by
    // the per-sample maximum or minimum over all pages, with progress.
    void onRotate(double deg);
    void onRotate90();
    void onRotate180();
    void onRotate270();
    void onProjectMax();
    void onProjectMin();

    // Display export (tileviewer_export.cpp); each does nothing without an
    // image.
    void saveDisplay();
    void saveDisplayClipboard();
    void printDisplay();

    // Help menu (tileviewer_help.cpp).
    void help();
    void formats();
    void about();

public:
    // What the canvas's drawing surface shows, at its size: the image as
    // rendered, the grey ground around an image smaller than the surface,
    // and the shown overlays (scale bar, metadata bar); a null image without
    // an image.
    QImage renderDisplayImage();
    // The display as a PNG file; false (with a warning banner when the file
    // cannot be written) otherwise.
    bool saveDisplayTo(const QString &fileName);
    // The display scaled to fit the printer's page and centred on it.
    bool printDisplayTo(QPrinter *printer);

protected:
    // Keeps the page sliders from taking the window's page keys.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // tileviewer_settings.cpp: in full virtual screen mode the frame is
    // fitted to the desktop again whenever the window manager framed, moved
    // or resized the window elsewhere.
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void fitFrameToDesktop();
    // Keeps a shown controls panel above the main window after the main
    // window was shown again.
    void restackControls();
    // Remembers the window manager's frame around the normal window, when
    // the window is normal and has one.
    void noteFrameMargins();
    // Saves the geometry the window goes back to: a full-screen or maximised
    // window's normal one; nothing on the full virtual screen, whose normal
    // geometry was saved when it was switched on.
    void saveNormalGeometry();
    // tileviewer_view.cpp: the frame dropped or given back, fitted again.
    void setVirtualFrameless(bool frameless);
    // A panel never placed by the user goes where it hides no menu.
    void placeControlsByDefault();
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

    void viewKeyPressed(QKeyEvent *event) override { keyPressEvent(event); }
    void viewKeyReleased(QKeyEvent *event) override { keyReleaseEvent(event); }

private slots:
    void open();
    // tileviewer_repository.cpp: the repository browser.
    void openQuendlik();
    void zoomIn();
    void zoomOut();
    void zoomIn(QPointF center);
    void zoomOut(QPointF center);
    void normalSize();
    void fitToWindow();
    void changeZoom(int z, bool z_is_absolute, QPointF center);
    void changeZoom(int z, bool z_is_absolute);
    void changeZoom(int z);
    void updateVisArea(QRectF r);
    void onVisCursorMoved(QPoint p);
    void onRepaintRequired();

    // The controls panel's requests (tileviewer_controls.cpp). Channel
    // values are combo indices: 0 hides the colour.
    void onChannelsChanged(int r, int g, int b, int y, int m, int c);
    // Any index outside the generator list is ignored (the remote may send
    // any integer).
    void onEnhancementChanged(int e);
    void onZoomChanged(int z);
    // The thumbnail frame is being dragged: any running operation stops and
    // the canvas centres on the level-0 point.
    void onVisCenterChanged(QPointF center);
    void onVisCenterSelected(QPointF center);

    // Pages (tileviewer_load.cpp).
    void onPageChanged(int p);
    void onSliderT(int);
    void onSliderZ(int);
    // A load requested while another operation held the image manager.
    void runDeferredLoad();

    // Options (tileviewer_settings.cpp).
    void useLargeCursors();
    void useWheelToPan();
    void useSmoothZoom();
    void useDynamicEnhancement();
    void centerSmallImages();
    void configDownload();

    // The remote (tileviewer_remote.cpp). Every request is checked before
    // anything is applied: one that fails is dropped with a warning line,
    // without an answer, and the connection stays.
    void onClientConnected();
    void onClientDisconnected();
    void nmLocalFileName(const QString &path);
    void nmScaleChanged(double scale);
    void nmRedChanged(qint32 channel);
    void nmGreenChanged(qint32 channel);
    void nmBlueChanged(qint32 channel);
    void nmYellowChanged(qint32 channel);
    void nmMagentaChanged(qint32 channel);
    void nmCyanChanged(qint32 channel);
    void nmViewChanChanged(const QColor &channels);
    void nmViewChannelsChanged(const QList<QVariant> &channels);
    void nmEnhancementChanged(qint32 index);
    void nmPageChanged(qint32 page);
    void nmThumbSizeChanged(const QSize &size);
    void nmPositionChanged(const QPointF &point);
    void nmFullVirtualScreen();
    void nmCloseWall();
    void nmCursorPosition(const QPointF &point);
    void nmShowScaleBar(bool shown);
    void nmShowMetadata(bool shown);
    void nmZoomIn(const QPointF &point);
    void nmZoomOut(const QPointF &point);
    void nmFileBlob(const QString &name, const QByteArray &content);
    // The remote's switches: invert the View option and apply it.
    void trigSmoothZoom();
    void trigDynamicEnhancement();

private:
    struct LoadRequest
    {
        QString name;
        int page = -1;
        // Set for a file opened and judged already: it is read through
        // this, never through the name.
        std::shared_ptr<const JXOpenedFile> opened;
    };

    struct RunningOperation
    {
        QElapsedTimer timer;
        bool cancelled = false;
    };

    // tileviewer_actions.cpp
    QAction *makeAction(const QString &text, const QString &shortcut = QString());
    void createActions();
    void createMenus();
    void createStatusBar();
    // Commands that need an image (display export, rotation, projections)
    // are enabled only with one; without one the status bar's image and
    // cursor fields are empty.
    void updateImageCommands();
    // The status bar's description of the image; empty without one.
    QString imageInfoLine() const;

    // tileviewer.cpp
    void buildCentralArea();

    // tileviewer_controls.cpp
    // Creates the panel, fills it with the channels, the enhancements and
    // one box per modifier, and connects its signals.
    void createControls();
    // After a change of how the image is shown (channels, enhancement,
    // rotation, projection): repaints the canvas, gives the panel and the
    // remote a new thumbnail and reports the visible area to both.
    void refreshView();
    // The panel's thumbnail of the image as shown now; returns it.
    QPixmap updatePanelThumbnail();
    // The panel's channel combos show the channels displayed now, after a
    // change that did not come from the panel; nothing is emitted.
    void updatePanelChannels();
    // Switches to generator e and shows its parameters; false, changing
    // nothing, when e names no generator.
    bool applyEnhancement(int e);
    void loadPage(int page);

    // tileviewer_load.cpp
    // loadFile for a file opened already (`opened` may be null).
    void loadFile(const QString &name, int page, std::shared_ptr<const JXOpenedFile> opened);
    // Runs the newest request until none is left; requests made meanwhile
    // only replace it.
    void runLoads();
    // One load (the steps of loadFile), on its own.
    void runLoad(const LoadRequest &request);
    // Refills the panel for a newly loaded file (channels, enhancements,
    // metadata, page count), then the page sliders and the overlays.
    void updateControls();
    void setupPageSliders();
    // tileviewer_repository.cpp: downloads the image of an "orbany://" link
    // as one operation; its path, or empty when nothing was stored (a
    // warning banner says why) or the operation was cancelled.
    QString downloadRepositoryLink(const QString &link);
    void setSlidersFromPage(int page);

    // tileviewer_settings.cpp
    void applySettings();

    // tileviewer_overlays.cpp
    // Where an overlay over the canvas goes: the drawing surface and its
    // origin in the window's coordinates.
    QPoint overlayOrigin() const;
    void updateScaleBar();
    void updateMetadataBar();
    // Puts the visible overlays back over the canvas (after a resize).
    void placeOverlays();
    // Store the overlay setting and show or hide the bar accordingly.
    void setScaleBarShown(bool show);
    void setMetadataBarShown(bool show);

    // tileviewer_operations.cpp
    void closeProgress();
    // operationStop, with the status field showing failure when it is not
    // empty.
    void finishOperation(const QString &failure);

    // tileviewer_remote.cpp
    void connectMessageParser();
    // The image state, in the catalogue's order, to a connected remote.
    void reportImageInfo();
    // The channel of each of the six display colours, to the remote.
    void reportChannels();
    // The View and overlay switches the remote shows check marks for.
    void reportViewOptions();
    // A new thumbnail to a connected remote: the panel's own when both ask
    // for one size.
    void sendRemoteThumbnail(const QPixmap &panelThumbnail);
    // One display slot from the remote, when the value names a channel.
    void setRemoteChannel(const char *type, int slot, qint32 channel);
    // A level-0 point from the remote, clamped to the image; nullopt (with a
    // warning) when a coordinate is not finite.
    std::optional<QPointF> remotePoint(const char *type, const QPointF &point) const;
    // Writes a file sent by the remote into the download folder under a name
    // no file has; the written name, or empty after a failure.
    QString storeRemoteFile(const QString &fileName, const QByteArray &content);

    // tileviewer_export.cpp
    // The visible rectangle of the image (zoom coordinates) as the canvas
    // renders it, with its top-left corner at `at`.
    void drawVisibleImage(QPainter &painter, const QRectF &visible, QPoint at);
    // The shown overlays at their places over the canvas's surface.
    void drawOverlays(QPainter &painter);

    // tileviewer_modify.cpp
    void project(bool maximum);

    DScrollImageView *m_canvas = nullptr;
    // A child window; the destructor deletes it before the image manager
    // whose modifiers' widgets it holds.
    JXControlsWidget *m_controls = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QWidget *m_centralArea = nullptr;
    QGridLayout *m_centralGrid = nullptr;
    QSlider *m_sliderT = nullptr;
    QSlider *m_sliderZ = nullptr;
    QLabel *m_infoLabel = nullptr;
    QLabel *m_cursorLabel = nullptr;
    QLabel *m_operationLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    DProgressCircle *m_progressCircle = nullptr;
    DScaleBar *m_scaleBar = nullptr;
    DMetaDataBar *m_metadataBar = nullptr;

    QAction *m_openAct = nullptr;
    QAction *m_openQuendlikAct = nullptr;
    QAction *m_configDownloadAct = nullptr;
    QAction *m_saveDisplayAct = nullptr;
    QAction *m_saveDisplayClipboardAct = nullptr;
    QAction *m_printDisplayAct = nullptr;
    QAction *m_exitAct = nullptr;
    QAction *m_zoomInAct = nullptr;
    QAction *m_zoomOutAct = nullptr;
    QAction *m_normalSizeAct = nullptr;
    QAction *m_fitToWindowAct = nullptr;
    QAction *m_largeCursorsAct = nullptr;
    QAction *m_wheelToPanAct = nullptr;
    QAction *m_smoothZoomAct = nullptr;
    QAction *m_dynamicEnhancementAct = nullptr;
    QAction *m_centerSmallImagesAct = nullptr;
    QAction *m_fullScreenAct = nullptr;
    QAction *m_fullVirtualScreenAct = nullptr;
    QAction *m_rotateRightAct = nullptr;
    QAction *m_rotateLeftAct = nullptr;
    QAction *m_rotate180Act = nullptr;
    QAction *m_projectMaxAct = nullptr;
    QAction *m_projectMinAct = nullptr;
    QAction *m_serverStartAct = nullptr;
    QAction *m_serverStopAct = nullptr;
    QAction *m_serverDisconnectAct = nullptr;
    QAction *m_controlsAct = nullptr;
    QAction *m_metadataBarAct = nullptr;
    QAction *m_scaleBarAct = nullptr;
    QAction *m_helpAct = nullptr;
    QAction *m_formatsAct = nullptr;
    QAction *m_aboutAct = nullptr;

    QMenu *m_fileMenu = nullptr;
    QMenu *m_viewMenu = nullptr;
    QMenu *m_modifyMenu = nullptr;
    QMenu *m_serverMenu = nullptr;
    QMenu *m_windowMenu = nullptr;
    QMenu *m_helpMenu = nullptr;

    // Constructed first, in this order, as the window's own members.
    JXImageManager m_imageManager;
    QPrinter m_printer;
    JXServer m_server;
    // Made by the constructor; the parser goes before the server it sends on.
    std::unique_ptr<JXMessageParser> m_parser;
    std::unique_ptr<DConfig> m_config;

    // Innermost last.
    QVector<RunningOperation> m_operations;
    bool m_progressFinished = true;
    QElapsedTimer m_progressTimer;
    QElapsedTimer m_operationTimer;
    QSize m_lastImageSize{0, 0};
    QSize m_panelThumbSize{200, 200};
    QSize m_remoteThumbSize{200, 200};
    bool m_fullVirtualOn = false;
    // Fits of the frame to the desktop in a row that the window manager has
    // not yet answered with the frame on the desktop; a manager that refuses
    // is not fought for ever.
    int m_unansweredFits = 0;
    // Full screen on the full virtual screen: the frame dropped, since a
    // window manager's full screen is one monitor.
    bool m_virtualFrameless = false;
    // The window manager's frame around the normal window, as last seen.
    QMargins m_lastFrameMargins;
    QString m_currentFile;
    // What the file shown was read through when it was opened for us: its
    // other pages are read through it too.
    std::shared_ptr<const JXOpenedFile> m_currentOpened;
    int m_currentPage = 0;

    // A load runs in runLoads; the newest request made meanwhile waits here.
    bool m_loadRunning = false;
    std::optional<LoadRequest> m_pendingLoad;
    bool m_deferredLoadScheduled = false;

    // tileviewer_remote_order.cpp: the remote's requests take effect in the
    // order sent. A load of the remote's that cannot run at once (another
    // load or operation holds the image manager) or runs from the event
    // loop (a file sent over) holds the server's reader until it has run,
    // so the remote's later requests (a page of that file) wait for it.
    void loadForRemote(const QString &name, int page, std::shared_ptr<const JXOpenedFile> opened = nullptr);
    // Loads a file the remote sent, once the frame that carried it is gone.
    void loadRemoteFileLater(const QString &target);
    // Holds or lets go the server's reader as the remote's loads stand.
    void updateRemoteHold();
    // A remote's load waits in m_pendingLoad.
    bool m_remoteWaitsForLoad = false;
    // Files sent over whose load is still to come.
    int m_remoteFilesToLoad = 0;
};

// The size of the shown image's level 0, each side at most INT_MAX.
QSize levelZeroSize(const JXImageManager &manager);
// The image manager's display slot of a colour of the controls (red, green,
// blue, yellow, magenta, cyan: 0 to 5).
int displaySlotOfColour(int colour);

// The one main window while it exists, else null. Only the two library
// callbacks below read it.
extern TileViewer *activeViewer;

// The image library's progress callback: the window's operationProgress
// with the library's text; nothing without a window.
void viewerProgress(uint32_t done, uint32_t total, const char *text);
// The image library's abort test: non-zero (stop) when no operation runs or
// no window exists; it processes no events.
int32_t viewerTestAbort();
// The image library's error callback: each message on stderr, as "jx: ...".
int32_t viewerError(uint32_t code, const char *text);
