// The tiled canvas on a display wall: the large-display threshold, and the
// tile-by-tile repaint run as an operation of the host window, stopped by a
// cancellation and leaving someone else's operation alone.
//
// The platform's screens are fixed when the application starts, so this
// program configures the offscreen platform with a wall before creating it,
// and runs itself as a child process for each desktop size of the threshold.
#include "canvastestsupport.h"
#include "jximagemanager.h"
#include "offscreendesktop.h"
#include "scrollImageView.h"
#include "tileviewer.h"

#include "../widgets/paintcounter.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

const char kModeOption[] = "--desktop-mode";
// 4693 x 2557 is 12,000,001 pixels.
constexpr int kWallWidth = 4693;
constexpr int kWallHeight = 2557;

// The child's whole work: build a canvas on a desktop of the given size and
// tell which mode it chose.
int reportDesktopMode(int argc, char **argv)
{
    QTemporaryDir dir;
    if (argc < 4 || !useOffscreenDesktop(dir, atoi(argv[2]), atoi(argv[3])))
        return 2;
    QApplication app(argc, argv);
    DScrollImageView view;
    std::printf("%s\n", view.isLargeDisplay() ? "large" : "normal");
    return 0;
}

} // namespace

class WallCanvasTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void modeThreshold_data();
    void modeThreshold();
    void repaintIsAnOperationOfItsOwn();
    void cancellationStopsAtTheNextTile();
    void repaintInsideAnotherOperationLeavesItAlone();
    void repaintWithoutHostPaintsEverything();
    void windowRepaintKeepsALoadRunning();

private:
    int tileCount() const;

    QTemporaryDir m_dir;
    JXImageManager m_manager;
    FakeHost m_host;
    std::unique_ptr<DScrollImageView> m_view;
};

void WallCanvasTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath("wall.bmp");
    QVERIFY(writePatternImage(path, 3000, 1500));
    QVERIFY(m_manager.loadImage(path, -1));
    m_manager.setZoomLevel(0, true);
}

void WallCanvasTest::init()
{
    m_host = FakeHost();
    m_view = std::make_unique<DScrollImageView>();
    QVERIFY(m_view->isLargeDisplay());
    m_view->manager = &m_manager;
    m_view->resize(2200, 1200);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->setupView(QSize(3000, 1500), QPointF(1500, 750));
    PaintCounter::flush();
    m_view->viewer = &m_host;
}

void WallCanvasTest::cleanup()
{
    m_view.reset();
}

int WallCanvasTest::tileCount() const
{
    const QSize surface = m_view->surface->size();
    const int tile = m_view->tileSize();
    return ((surface.width() + tile - 1) / tile) * ((surface.height() + tile - 1) / tile);
}

void WallCanvasTest::modeThreshold_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("mode");
    QTest::newRow("exactly 12,000,000 pixels") << 4000 << 3000 << "normal";
    QTest::newRow("12,000,001 pixels") << kWallWidth << kWallHeight << "large";
    QTest::newRow("ordinary desktop") << 1920 << 1080 << "normal";
}

void WallCanvasTest::modeThreshold()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, mode);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QLatin1String(kModeOption), QString::number(width), QString::number(height)});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromLatin1(child.readAllStandardOutput()).trimmed(), mode);
}

void WallCanvasTest::repaintIsAnOperationOfItsOwn()
{
    QCOMPARE(tileCount(), 6);
    PaintCounter paints(m_view->surface);
    m_view->updateScreen();
    // Painted at once, tile by tile, inside one operation.
    QCOMPARE(paints.count(), tileCount());
    QCOMPARE(m_host.starts, 1);
    QCOMPARE(m_host.stops, 1);
    QVERIFY(!m_host.running);
    // One test to find no operation, then one before each row and each tile.
    QCOMPARE(m_host.cancelTests, 1 + 2 + tileCount());
}

void WallCanvasTest::cancellationStopsAtTheNextTile()
{
    // The first test finds no operation; the repaint's own operation is
    // cancelled after the first row's check and two tiles.
    m_host.cancelAfter = 4;
    PaintCounter paints(m_view->surface);
    m_view->updateScreen();
    QCOMPARE(paints.count(), 2);
    QCOMPARE(m_host.starts, 1);
    QCOMPARE(m_host.stops, 1);
}

void WallCanvasTest::repaintInsideAnotherOperationLeavesItAlone()
{
    m_host.running = true; // a load runs
    PaintCounter paints(m_view->surface);
    m_view->updateScreen();
    QCOMPARE(paints.count(), tileCount());
    QCOMPARE(m_host.starts, 0);
    QCOMPARE(m_host.stops, 0);
    QCOMPARE(m_host.cancelTests, 1);
    QVERIFY(m_host.running);
}

void WallCanvasTest::repaintWithoutHostPaintsEverything()
{
    m_view->viewer = nullptr;
    PaintCounter paints(m_view->surface);
    m_view->updateScreen();
    QCOMPARE(paints.count(), tileCount());
}

void WallCanvasTest::windowRepaintKeepsALoadRunning()
{
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("user"));
    TileViewer window;
    window.resize(1600, 1000);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.canvas()->isLargeDisplay());
    window.loadFile(m_dir.filePath("wall.bmp"), -1);
    QCOMPARE(window.windowTitle(), m_dir.filePath("wall.bmp"));
    QVERIFY(!window.isOperationRunning());

    // A repaint inside a running load neither ends nor cancels it.
    window.operationStart();
    window.canvas()->updateScreen();
    QVERIFY(window.isOperationRunning());
    QCOMPARE(viewerTestAbort(), 0);
    window.operationStop();

    // On its own, the repaint is an operation that ends.
    window.findChild<QLabel *>("operationLabel")->clear();
    window.canvas()->updateScreen();
    QVERIFY(!window.isOperationRunning());
    QVERIFY(window.findChild<QLabel *>("operationLabel")->text().startsWith(QStringLiteral("Done in ")));
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], kModeOption) == 0)
        return reportDesktopMode(argc, argv);

    QTemporaryDir dir;
    if (!useOffscreenDesktop(dir, kWallWidth, kWallHeight))
        return 1;
    QApplication app(argc, argv);
    WallCanvasTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "scrollimageview_wall_qtest.moc"
