// The main window: its state after construction, the library callbacks, the
// operations with their progress display and cancellation, banners, loading
// from the roads this build offers, the page keys, wheel zoom through the
// canvas, drops and full virtual screen.
//
// The per-user settings file is redirected into a temporary folder, and
// images are generated and written as BMP files.
#include "../support/testdata.h"
#include "canvastestsupport.h"
#include "dconfig.h"
#include "elidedlabel.h"
#include "notifyWidget.h"
#include "progresscircle.h"
#include "scalebar.h"
#include "tileviewer.h"

#include <QAction>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QLabel>
#include <QStatusBar>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

const QRegularExpression kDoneText(QStringLiteral("^Done in \\d+ms$"));

QAction *findAction(const TileViewer &window, const QString &text)
{
    const auto actions = window.findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly);
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

QLabel *statusField(const TileViewer &window, const char *name)
{
    return window.findChild<QLabel *>(QLatin1String(name));
}

QStringList bannerTexts(const TileViewer &window)
{
    QStringList texts;
    const auto banners = window.findChildren<DNotificationWidget *>();
    for (const DNotificationWidget *banner : banners)
        texts.append(banner->textLabel()->text());
    return texts;
}

// Progress widgets leave with deleteLater; deliver those deletions.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Stands in for the desktop's program that opens web pages.
class PageOpener : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class TileViewerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void abortTestWithoutWindowAnswersStop();
    void freshWindow();
    void shortOperationShowsNoProgress();
    void longOperationShowsProgressAtMostTwiceASecond();
    void progressPercent_data();
    void progressPercent();
    void nestedOperationLeavesTheOuterRunning();
    void cancellationStopsEveryRunningOperation();
    void messagesShowBannersOfTheirKind_data();
    void messagesShowBannersOfTheirKind();
    void loadShowsTheImage();
    void failedLoadKeepsTheImage();
    void otherInstanceMessages_data();
    void otherInstanceMessages();
    void pageKeysStayInRange();
    void wheelZoomCentresThePointUnderTheMouse();
    void dropLoadsTheFirstLocalFile();
    void fullVirtualScreenTogglesBack_data();
    void fullVirtualScreenTogglesBack();
    void fullVirtualScreenStaysOnTheDesktop();
    void fullScreenOnTheFullVirtualScreen();
    void controlsPanelHidesNoMenu();
    void statusFieldsShareTheWidth();
    void helpShowsWhereThePageIs_data();
    void helpShowsWhereThePageIs();

private:
    QString imagePath(int width, int height);

    QTemporaryDir m_dir;
    std::unique_ptr<TileViewer> m_window;
};

void TileViewerTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("user"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_dir.filePath("system"));
}

void TileViewerTest::init()
{
    m_window = std::make_unique<TileViewer>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TileViewerTest::cleanup()
{
    m_window.reset();
    flushDeletes();
}

QString TileViewerTest::imagePath(int width, int height)
{
    const QString path = m_dir.filePath(QStringLiteral("pattern_%1x%2.bmp").arg(width).arg(height));
    if (!QFile::exists(path))
        writePatternImage(path, width, height);
    return path;
}

void TileViewerTest::abortTestWithoutWindowAnswersStop()
{
    QVERIFY(activeViewer == m_window.get());
    QVERIFY(viewerTestAbort() != 0); // a window, but no operation
    m_window->operationStart();
    QCOMPARE(viewerTestAbort(), 0);
    m_window->operationStop();

    m_window.reset();
    QVERIFY(activeViewer == nullptr);
    QVERIFY(viewerTestAbort() != 0);
    viewerProgress(1, 2, "Reading TIFF"); // nothing to report to
}

void TileViewerTest::freshWindow()
{
    TileViewer &window = *m_window;
    QCOMPARE(window.objectName(), QStringLiteral("MainWidget"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Orbany"));
    // No image: nothing to describe, no pixel under the cursor.
    QVERIFY(statusField(window, "cursorLabel")->text().isEmpty());
    QVERIFY(statusField(window, "infoLabel")->text().isEmpty());
    QVERIFY(statusField(window, "operationLabel")->text().isEmpty());
    QVERIFY(!window.findChild<QSlider *>("horizontalSlider")->isVisible());
    QVERIFY(!window.findChild<QSlider *>("verticalSlider")->isVisible());
    QVERIFY(!window.findChild<DScaleBar *>()->isVisible());
    QVERIFY(!window.findChild<DMetaDataBar *>()->isVisible());
    QVERIFY(!window.isOperationRunning());

    QCOMPARE(window.findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly).size(), 32);
    QVERIFY(!findAction(window, "&Stop server")->isEnabled());
    QVERIFY(!findAction(window, "&Disconnect client")->isEnabled());
    QVERIFY(findAction(window, "Scale bar")->isChecked());
    QVERIFY(!findAction(window, "Metadata bar")->isChecked());
    QVERIFY(findAction(window, "Center small images")->isChecked());
    QCOMPARE(findAction(window, "Zoom &In (50%)")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Plus));

    // Only commands this build carries out, and that need no image, can be
    // chosen.
    QStringList enabled;
    for (QAction *action : window.findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (action->isEnabled())
            enabled.append(action->text());
    }
    QCOMPARE(enabled, (QStringList{"&Open...", "&Open from Quendlik...", "&Configure download path...", "E&xit",
                                   "Zoom &In (50%)",
                                   "Zoom &Out (50%)", "&Normal Size", "Fit to &Window", "Use large cursors",
                                   "Use Scroll Wheel to pan", "Use smooth zoom",
                                   "Use dynamic enhancement (Only visible area)", "Center small images",
                                   "&Full screen", "Full &virtual screen", "&Start server", "Controls", "Metadata bar",
                                   "Scale bar", "&Help", "&Formats", "&About"}));

    QStringList menus;
    for (QAction *menu : window.menuBar()->actions())
        menus.append(menu->text());
    QCOMPARE(menus, (QStringList{"&File", "&View", "&Modify", "&Server", "&Window", "&Help"}));
    QCOMPARE(window.menuBar()->actions().at(0)->menu()->actions().size(), 9); // 7 entries, 2 separators
}

void TileViewerTest::shortOperationShowsNoProgress()
{
    TileViewer &window = *m_window;
    window.operationStart();
    for (int i = 0; i < 5; ++i)
        window.operationProgress(QStringLiteral("Reading TIFF"), 5, i);
    QVERIFY(!window.findChild<QProgressBar *>());
    QVERIFY(!window.findChild<DProgressCircle *>());
    window.operationStop();
    QVERIFY(kDoneText.match(statusField(window, "operationLabel")->text()).hasMatch());
    QVERIFY(!window.isOperationRunning());
}

void TileViewerTest::longOperationShowsProgressAtMostTwiceASecond()
{
    TileViewer &window = *m_window;
    QLabel *label = statusField(window, "operationLabel");
    QElapsedTimer clock;
    clock.start();
    window.operationStart();
    int refreshes = 0;
    int reports = 0;
    bool circleShown = false;
    while (clock.elapsed() < 2000) {
        const QString text = QStringLiteral("step %1").arg(reports);
        window.operationProgress(text, 200, reports);
        if (label->text() == text) {
            ++refreshes;
            const QProgressBar *bar = window.findChild<QProgressBar *>();
            QVERIFY(bar && bar->isVisible());
            QCOMPARE(bar->value(), reports / 2);
            const DProgressCircle *circle = window.findChild<DProgressCircle *>();
            circleShown = circleShown || (circle && circle->isVisible());
        }
        ++reports;
        QTest::qSleep(10);
    }
    const qint64 elapsed = clock.elapsed();
    window.operationStop();
    flushDeletes();

    QVERIFY(circleShown);
    QVERIFY2(refreshes >= 2, qPrintable(QString::number(refreshes)));
    QVERIFY2(refreshes <= elapsed / TileViewer::kProgressGateMs + 1, qPrintable(QString::number(refreshes)));
    QVERIFY(refreshes < reports / 10);
    QVERIFY(!window.findChild<QProgressBar *>());
    QVERIFY(!window.findChild<DProgressCircle *>());
    QVERIFY(kDoneText.match(label->text()).hasMatch());
}

void TileViewerTest::progressPercent_data()
{
    QTest::addColumn<uint>("done");
    QTest::addColumn<uint>("total");
    QTest::addColumn<int>("percent");
    QTest::newRow("quarter") << 50u << 200u << 25;
    QTest::newRow("truncated") << 2u << 3u << 66;
    QTest::newRow("total of zero") << 7u << 0u << 0;
    QTest::newRow("beyond int, same ratio") << 3000000000u << 4000000000u << 75;
}

void TileViewerTest::progressPercent()
{
    QFETCH(uint, done);
    QFETCH(uint, total);
    QFETCH(int, percent);
    TileViewer &window = *m_window;
    window.operationStart();
    QTest::qSleep(TileViewer::kProgressGateMs + 10);
    window.operationProgressDT(QStringLiteral("Downloading"), done, total);
    const QProgressBar *bar = window.findChild<QProgressBar *>();
    QVERIFY(bar);
    QCOMPARE(bar->value(), percent);
    QCOMPARE(window.findChild<DProgressCircle *>()->litCount(), qRound(percent / 100.0 * 12));
    window.operationStop();
}

void TileViewerTest::nestedOperationLeavesTheOuterRunning()
{
    TileViewer &window = *m_window;
    window.operationStart(); // a load
    window.operationStart(); // a repaint inside it
    window.operationStop();
    QVERIFY(window.isOperationRunning());
    QCOMPARE(viewerTestAbort(), 0);

    // The outer one's progress display is still its own.
    QTest::qSleep(TileViewer::kProgressGateMs + 10);
    window.operationProgress(QStringLiteral("Constructing pyramid, level 2"), 4, 2);
    QVERIFY(window.findChild<QProgressBar *>());
    window.operationStop();
    flushDeletes();
    QVERIFY(!window.isOperationRunning());
    QVERIFY(!window.findChild<QProgressBar *>());
}

void TileViewerTest::cancellationStopsEveryRunningOperation()
{
    TileViewer &window = *m_window;
    window.operationStart();
    window.cancelOperation();
    QVERIFY(!window.isOperationRunning());
    QVERIFY(window.isOperationCancelled());
    QVERIFY(viewerTestAbort() != 0);

    // Something new started meanwhile runs, and its end does not revive the
    // cancelled one.
    window.operationStart();
    QVERIFY(window.isOperationRunning());
    window.operationStop();
    QVERIFY(!window.isOperationRunning());
    QVERIFY(viewerTestAbort() != 0);
    window.operationStop();
    QVERIFY(!window.isOperationRunning());

    // Reports of a cancelled operation are ignored.
    window.operationStart();
    window.cancelOperation();
    QTest::qSleep(TileViewer::kProgressGateMs + 10);
    window.operationProgress(QStringLiteral("Reading TIFF"), 2, 1);
    QVERIFY(!window.findChild<QProgressBar *>());
    window.operationStop();
}

void TileViewerTest::messagesShowBannersOfTheirKind_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("color"); // empty: no banner
    QTest::newRow("information") << 0 << DNotificationWidget::kindColor(DNotificationWidget::Information);
    QTest::newRow("warning") << 1 << DNotificationWidget::kindColor(DNotificationWidget::Warning);
    QTest::newRow("error") << 2 << DNotificationWidget::kindColor(DNotificationWidget::Error);
    QTest::newRow("unknown kind") << 3 << QString();
}

void TileViewerTest::messagesShowBannersOfTheirKind()
{
    QFETCH(int, id);
    QFETCH(QString, color);
    m_window->operationMessage(TileViewer::MsgTextType(id), QStringLiteral("Server started on port: 0"));
    const QStringList texts = bannerTexts(*m_window);
    if (color.isEmpty()) {
        QVERIFY(texts.isEmpty());
        return;
    }
    QCOMPARE(texts.size(), 1);
    QVERIFY(texts.first().contains(QStringLiteral("Server started on port: 0")));
    QVERIFY(texts.first().contains(color));
}

void TileViewerTest::loadShowsTheImage()
{
    TileViewer &window = *m_window;
    const QString path = imagePath(300, 200);
    window.loadFile(path, -1);

    QCOMPARE(window.windowTitle(), path);
    QCOMPARE(window.currentFile(), path);
    QCOMPARE(window.currentPage(), 0);
    QCOMPARE(statusField(window, "infoLabel")->text(), window.imageManager().imageInfoText());
    QVERIFY(statusField(window, "infoLabel")->text().startsWith(QStringLiteral("[x:300 y:200 ")));
    QVERIFY(kDoneText.match(statusField(window, "operationLabel")->text()).hasMatch());
    QVERIFY(!window.isOperationRunning());
    QVERIFY(bannerTexts(window).isEmpty());
    // The commands that need an image can be chosen now.
    for (const char *command : {"&Save Display...", "&Save Display to clipboard", "&Print Display...", "Rotate &Right",
                                "Rotate &Left", "Rotate 180 deg", "Project all planes by maximum intesity",
                                "Project all planes by minimum intesity"})
        QVERIFY2(findAction(window, QLatin1String(command))->isEnabled(), command);
    // A new size gets the best-fit zoom.
    const JXImageManager &manager = window.imageManager();
    QCOMPARE(manager.zoomLevel(), manager.bestFitZoom(window.canvas()->canvasRect().size().toSize()));
    QCOMPARE(window.canvas()->imageSize(), QSize(int(manager.zoomedWidth()), int(manager.zoomedHeight())));
}

void TileViewerTest::failedLoadKeepsTheImage()
{
    TileViewer &window = *m_window;
    const QString path = imagePath(300, 200);
    window.loadFile(path, -1);
    const QString missing = m_dir.filePath("missing.tif");
    window.loadFile(missing, -1);

    QCOMPARE(window.windowTitle(), path);
    QCOMPARE(window.currentFile(), path);
    QVERIFY(!window.imageManager().isEmpty());
    // The status field says the load failed, and why, instead of "Done".
    QCOMPARE(statusField(window, "operationLabel")->text(), QStringLiteral("Cannot load missing.tif: no such file"));
    const QStringList texts = bannerTexts(window);
    QCOMPARE(texts.size(), 1);
    QVERIFY(texts.first().contains(QStringLiteral("Cannot load %1.").arg(missing)));

    // Nothing is loaded, and nothing reported, for an empty name; nothing is
    // loaded for a repository link whose download yields no file (its
    // address is no web address, so nothing is asked), and the banner says
    // why, without the link's credentials.
    window.loadFile(QString(), -1);
    QCOMPARE(bannerTexts(window).size(), 1);
    window.loadFile(QStringLiteral("orbany://get?url=file:///etc/passwd&user=u&pass=secret"), -1);
    QCOMPARE(bannerTexts(window).size(), 2);
    const QString reason = bannerTexts(window).last();
    QVERIFY2(reason.contains(QStringLiteral("Cannot open the repository link: file:///etc/passwd is no http or https "
                                            "address.")),
             qPrintable(reason));
    QVERIFY2(!reason.contains(QLatin1String("secret")), qPrintable(reason));
    QCOMPARE(statusField(window, "operationLabel")->text(),
             QStringLiteral("Cannot open the repository link: file:///etc/passwd is no http or https address."));
    QCOMPARE(window.windowTitle(), path);
    QCOMPARE(window.currentFile(), path);

    // The failure is said until the next operation ends.
    window.loadFile(path, 0);
    QVERIFY(kDoneText.match(statusField(window, "operationLabel")->text()).hasMatch());
}

void TileViewerTest::otherInstanceMessages_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("withName");
    QTest::addColumn<bool>("loads");
    QTest::newRow("file") << "-file " << true << true;
    QTest::newRow("prefix in capitals") << "-FILE " << true << true;
    QTest::newRow("no name") << "-file " << false << false;
    QTest::newRow("another command") << "-open " << true << false;
}

void TileViewerTest::otherInstanceMessages()
{
    QFETCH(QString, prefix);
    QFETCH(bool, withName);
    QFETCH(bool, loads);
    const QString path = imagePath(120, 80);
    m_window->onOtherInstanceMessage(prefix + (withName ? path : QString()));
    QCOMPARE(m_window->currentFile(), loads ? path : QString());
    QCOMPARE(m_window->windowTitle(), loads ? path : QStringLiteral("Orbany"));
    QVERIFY(bannerTexts(*m_window).isEmpty());
}

void TileViewerTest::pageKeysStayInRange()
{
    KOV_QSKIP_WITHOUT_TESTDATA();
    TileViewer &window = *m_window;
    const QString path = QString::fromStdString(testDataPath("tiff-misc/multipage_rgb.tif"));
    window.loadFile(path, -1);
    QCOMPARE(window.imageManager().numPages, 2);

    QTest::keyClick(window.canvas(), Qt::Key_Space);
    QCOMPARE(window.currentPage(), 1);
    QTest::keyClick(window.canvas(), Qt::Key_Space); // the last page
    QTest::keyClick(window.canvas(), Qt::Key_PageDown);
    QCOMPARE(window.currentPage(), 1);
    QTest::keyClick(window.canvas(), Qt::Key_PageUp);
    QCOMPARE(window.currentPage(), 0);
    QTest::keyClick(window.canvas(), Qt::Key_PageUp); // the first page
    QCOMPARE(window.currentPage(), 0);
    QCOMPARE(window.windowTitle(), path);
}

void TileViewerTest::wheelZoomCentresThePointUnderTheMouse()
{
    TileViewer &window = *m_window;
    window.loadFile(imagePath(2000, 1600), -1);
    DScrollImageView *canvas = window.canvas();
    JXImageManager &manager = window.imageManager();
    const int fitted = manager.zoomLevel();
    QVERIFY(fitted < 0);
    // At 1:1 the image is larger than the canvas, so no grey margin shifts
    // the point under the mouse.
    findAction(window, "&Normal Size")->trigger();
    QCOMPARE(manager.zoomLevel(), 0);

    // A point right of the centre: after zooming in it is in the middle.
    const QPoint mouse = canvas->canvasRect().center().toPoint() + QPoint(60, 20);
    const QPointF imagePoint = manager.screenToImage(canvas->scrollPosition() + QPointF(mouse));
    const QPoint position = canvas->surface->mapTo(canvas, mouse);
    QWheelEvent wheel(QPointF(position), QPointF(canvas->mapToGlobal(position)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(canvas, &wheel);

    QCOMPARE(manager.zoomLevel(), 1);
    QCOMPARE(canvas->imageSize(), QSize(int(manager.zoomedWidth()), int(manager.zoomedHeight())));
    const QPointF centre = manager.screenToImage(canvas->visibleCenter());
    QVERIFY2(qAbs(centre.x() - imagePoint.x()) <= 2 && qAbs(centre.y() - imagePoint.y()) <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));

    // The cursor field shows level-0 pixels (once the last report is older
    // than the canvas's throttle).
    QTest::qSleep(DScrollImageView::kCursorReportMs + 20);
    const QPointF corner = canvas->surface->mapTo(canvas, QPoint(0, 0));
    QMouseEvent move(QEvent::MouseMove, corner, canvas->mapToGlobal(corner), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &move);
    const QPoint topLeft = manager.screenToImage(QPointF(canvas->scrollPosition().toPoint())).toPoint();
    QCOMPARE(statusField(window, "cursorLabel")->text(),
             QStringLiteral("[%1x%2]").arg(topLeft.x()).arg(topLeft.y()));

    findAction(window, "Zoom &Out (50%)")->trigger();
    QCOMPARE(manager.zoomLevel(), 0);
    findAction(window, "Fit to &Window")->trigger();
    QCOMPARE(manager.zoomLevel(), fitted);
}

void TileViewerTest::dropLoadsTheFirstLocalFile()
{
    TileViewer &window = *m_window;
    const QString first = imagePath(120, 80);
    const QString second = imagePath(300, 200);
    auto drop = [&window](const QList<QUrl> &urls) {
        QMimeData data;
        data.setUrls(urls);
        // A drop goes to the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &drop);
    };

    drop({QUrl(QStringLiteral("https://example.org/a.tif"))});
    QVERIFY(window.currentFile().isEmpty());
    QVERIFY(bannerTexts(window).isEmpty());

    drop({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    QCOMPARE(window.currentFile(), first);
}

void TileViewerTest::fullVirtualScreenTogglesBack_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("from a normal window") << int(Qt::WindowNoState);
    QTest::newRow("from full screen") << int(Qt::WindowFullScreen);
    QTest::newRow("from a maximised window") << int(Qt::WindowMaximized);
}

// Switched off, the full virtual screen gives back the window's normal
// geometry, also when it was switched on from full screen or maximised,
// whose geometry is the monitor's until the state change took effect.
void TileViewerTest::fullVirtualScreenTogglesBack()
{
    QFETCH(int, state);
    TileViewer &window = *m_window;
    window.setGeometry(QRect(40, 50, 500, 400));
    QTRY_COMPARE(window.geometry(), QRect(40, 50, 500, 400));
    const QRect before = window.geometry();
    if (state == Qt::WindowFullScreen)
        window.fullScreen();
    else if (state != Qt::WindowNoState)
        window.setWindowState(Qt::WindowStates(state));
    QTRY_VERIFY(window.geometry() != before || state == Qt::WindowNoState);

    window.fullVirtualScreen();
    QVERIFY(window.isFullVirtualScreen());
    QTRY_COMPARE(window.frameGeometry(), desktopRect());
    window.fullVirtualScreen();
    QVERIFY(!window.isFullVirtualScreen());
    QCOMPARE(window.windowState(), Qt::WindowNoState);
    QTRY_COMPARE(window.geometry(), before);
}

// A window manager keeps a window that grows past its monitor on screen by
// moving it, on a wall to the next monitor: the window goes back onto the
// desktop. Here the platform moves it the way such a manager does.
void TileViewerTest::fullVirtualScreenStaysOnTheDesktop()
{
    TileViewer &window = *m_window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.fullVirtualScreen();
    QTRY_COMPARE(window.frameGeometry(), desktopRect());

    window.windowHandle()->setFramePosition(desktopRect().topLeft() + QPoint(300, 0));
    QTRY_COMPARE(window.frameGeometry(), desktopRect());
    window.windowHandle()->resize(window.size() / 2);
    QTRY_COMPARE(window.frameGeometry(), desktopRect());

    // Switched off, moves are the user's own: a fit would take the window
    // back at once, inside the move's own event.
    window.fullVirtualScreen();
    const QPoint moved = window.pos() + QPoint(30, 20);
    window.windowHandle()->setFramePosition(moved);
    QTRY_COMPARE(window.pos(), moved);
}

// A window manager's full screen is one monitor: on the full virtual screen
// full screen is the whole desktop without frame, whichever came first.
void TileViewerTest::fullScreenOnTheFullVirtualScreen()
{
    TileViewer &window = *m_window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    window.fullScreen();
    QVERIFY(window.windowState() & Qt::WindowFullScreen);
    window.fullVirtualScreen();
    QVERIFY(!(window.windowState() & Qt::WindowFullScreen));
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QTRY_COMPARE(window.geometry(), desktopRect());
    QVERIFY(window.statusBar()->isHidden());

    window.fullScreen();
    QVERIFY(!(window.windowFlags() & Qt::FramelessWindowHint));
    QVERIFY(!window.statusBar()->isHidden());
    QVERIFY(window.isVisible());
    window.fullScreen();
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QTRY_COMPARE(window.geometry(), desktopRect());

    window.fullVirtualScreen();
    QVERIFY(!(window.windowFlags() & Qt::FramelessWindowHint));
    QVERIFY(window.windowState() == Qt::WindowNoState);
    QVERIFY(!window.statusBar()->isHidden());
}

// Never placed by the user, the panel sits in the bottom-left corner of the
// primary screen, clear of the menu bar also on the full virtual screen.
void TileViewerTest::controlsPanelHidesNoMenu()
{
    TileViewer &window = *m_window;
    window.fullVirtualScreen();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showControls();
    QWidget *panel = window.findChild<QWidget *>(QStringLiteral("ControlWidget"));
    QVERIFY(panel);
    QVERIFY(panel->isVisible());
    const QRect menuBar(window.menuBar()->mapToGlobal(QPoint(0, 0)), window.menuBar()->size());
    QVERIFY(!panel->frameGeometry().intersects(menuBar));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(panel->x(), area.left());
    QVERIFY(area.contains(panel->frameGeometry()));
}

// At the default window size the fields share the status bar without
// overlapping; a text too long for its field is cut in the middle, and the
// field's tool tip holds it whole.
void TileViewerTest::statusFieldsShareTheWidth()
{
    TileViewer &window = *m_window;
    window.resize(640, 480);
    const struct {
        const char *field;
        QString text;
    } fields[] = {
        {"infoLabel", QStringLiteral("[x:8192 y:8192 z:1 t:1] chan: 3/16bit unsigned")},
        {"cursorLabel", QStringLiteral("[8191x8191]px [4095.5000x4095.5000]um")},
        {"operationLabel", QStringLiteral("Reading TIFF page 12 of 480")},
    };
    for (const auto &f : fields)
        statusField(window, f.field)->setText(f.text);
    QTRY_COMPARE(window.width(), 640);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();

    const QRect bar = window.statusBar()->rect();
    int right = -1;
    int elided = 0;
    for (const auto &f : fields) {
        auto *label = qobject_cast<DElidedLabel *>(statusField(window, f.field));
        QVERIFY2(label, f.field);
        QCOMPARE(label->text(), f.text);
        const QRect area = label->geometry();
        QVERIFY2(area.left() > right, f.field); // left of the next, never over it
        QVERIFY2(bar.contains(area), f.field);
        right = area.right();
        const QString shown = label->shownText();
        QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
        if (shown != f.text) {
            ++elided;
            QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
            QCOMPARE(shown.left(2), f.text.left(2));
            QCOMPARE(shown.right(2), f.text.right(2));
        }
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(label, &help);
        QCOMPARE(label->toolTip(), f.text);
    }
    // 640 pixels do not hold the three texts whole.
    QVERIFY(elided > 0);
}

void TileViewerTest::helpShowsWhereThePageIs_data()
{
    QTest::addColumn<bool>("handler");
    QTest::newRow("the desktop opens it") << true;
    QTest::newRow("no program opens it") << false;
}

// Help > Help hands the page beside the program to the desktop; where no
// program opens it, a message says where the page is.
void TileViewerTest::helpShowsWhereThePageIs()
{
    QFETCH(bool, handler);
    const QString page = QCoreApplication::applicationDirPath() + QStringLiteral("/doc/orbany.html");
    PageOpener opener;
    if (handler)
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    m_window->help();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    auto *box = m_window->findChild<QMessageBox *>();
    if (handler) {
        QCOMPARE(opener.opened, QList<QUrl>{QUrl::fromLocalFile(page)});
        QVERIFY(!box);
        return;
    }
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY2(box->text().contains(page), qPrintable(box->text()));
    box->accept();
}

QTEST_MAIN(TileViewerTest)
#include "tileviewer_qtest.moc"
