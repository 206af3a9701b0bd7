// The Modify menu in the main window: quarter and half turns (the view laid
// out anew only when the sides swap, the original pixels back after a turn
// and its inverse, nothing while another operation holds the image) and the
// projections (the title and page controls kept; a failure reported unless
// it was cancelled).
#include "../support/testdata.h"
#include "controlsWidget.h"
#include "dsubarealabel.h"
#include "notifyWidget.h"
#include "tileviewer.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <tiffio.h>

#include <memory>
#include <vector>

namespace {

// Banners are child widgets of the window, so the list holds the text of each one still alive. An
// empty list is how the tests prove that nothing was reported. The text is the label's markup, not
// plain text.
QStringList bannerTexts(const TileViewer &window)
{
    QStringList texts;
    const auto banners = window.findChildren<DNotificationWidget *>();
    for (const DNotificationWidget *banner : banners)
        texts.append(banner->textLabel()->text());
    return texts;
}

// A grey 8-bit TIFF whose page i holds values[i] everywhere.
bool writePages(const QString &path, uint32_t w, uint32_t h, const std::vector<uint8_t> &values)
{
    // TIFFOpen takes a byte string, so the path goes through Qt's file name encoding.
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    std::vector<uint8_t> row(w);
    for (uint8_t value : values) {
        // The tags belong to one directory and must be set again for each page, before its first
        // scanline. TIFFWriteDirectory closes the page and starts an empty one.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        std::fill(row.begin(), row.end(), value);
        for (uint32_t y = 0; y < h; ++y)
            TIFFWriteScanline(tif, row.data(), y, 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

// Reads the pyramid's full-size image, so it shows whether the pixels themselves were turned,
// whatever the zoom or the canvas says.
QSize levelZero(TileViewer &window)
{
    const DImage &image = window.imageManager().pyramid.imageAt(0);
    return QSize(int(image.width()), int(image.height()));
}

// The status bar's image information line.
QString infoText(const TileViewer &window)
{
    const auto *label = window.findChild<QLabel *>(QStringLiteral("infoLabel"));
    return label ? label->text() : QString();
}

// The whole image at 1:1 as the window's manager renders it.
QImage renderWhole(TileViewer &window)
{
    const QSize size = levelZero(window);
    // A load leaves the best-fit zoom, so level 0 is set first for an area of image size to cover
    // the whole image. The copy owns its pixels and can be compared after later renderings.
    window.imageManager().setZoomLevel(0, true);
    return window.imageManager().renderArea(QRect(QPoint(0, 0), size))->copy(QRect(QPoint(0, 0), size));
}

// Counts the progress reports that arrive while a window is active. The test sets it to 0 before
// its load.
int g_turnsAsked = 0;
void turningProgress(uint32_t, uint32_t, const char *)
{
    // Only the first report asks for a turn. The count is raised before the call, so a report sent
    // from inside the turn could not ask again.
    if (activeViewer && g_turnsAsked++ == 0)
        activeViewer->onRotate90();
}

// Cancels the window's operation and then answers non-zero, which means stop.
int32_t cancellingAbortTest()
{
    if (activeViewer)
        activeViewer->cancelOperation();
    return 1;
}

} // namespace

// Each test works on its own window, which cleanup() destroys. The temporary folder lives as long
// as the test object, so the settings and three.tif are shared between tests.
class TileViewerModifyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void quarterTurnSwapsTheSides();
    void halfTurnOnlyRedraws();
    void turnAndInverseGiveTheOriginal();
    void nothingTurnsWhileAnOperationRuns();
    void projectionKeepsTitleAndPages();
    void failedProjectionIsReported();
    void cancelledProjectionIsNotReported();

private:
    TileViewer &loadedWindow(const QString &file);
    QString chelsea() const { return QString::fromStdString(testDataPath("bmp/chelsea.bmp")); }
    QString threePages();

    // Declared before the window, so the folder is removed only after the window is gone.
    QTemporaryDir m_dir;
    std::unique_ptr<TileViewer> m_window;
};

void TileViewerModifyTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Affects only QSettings objects created later, so it has to come before the first window.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("user"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_dir.filePath("system"));
}

void TileViewerModifyTest::cleanup()
{
    m_window.reset();
    // Objects released with deleteLater would otherwise wait for an event loop and could reach
    // into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TileViewer &TileViewerModifyTest::loadedWindow(const QString &file)
{
    m_window = std::make_unique<TileViewer>();
    m_window->resize(800, 600);
    m_window->show();
    // Only a warning, because QVERIFY leaves with a plain return, which a function returning a
    // reference cannot use.
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        qWarning("window not exposed");
    m_window->loadFile(file, -1);
    return *m_window;
}

QString TileViewerModifyTest::threePages()
{
    const QString path = m_dir.filePath(QStringLiteral("three.tif"));
    // Written once and then reused, so no test may change or remove this file.
    if (!QFile::exists(path))
        writePages(path, 40, 30, {10, 200, 50});
    return path;
}

void TileViewerModifyTest::quarterTurnSwapsTheSides()
{
    if (!QFile::exists(chelsea()))
        QSKIP("sample files (../shared/testdata) are absent");
    TileViewer &window = loadedWindow(chelsea());
    QCOMPARE(levelZero(window), QSize(451, 300));
    // The zoomed size, not 451 x 300. After the turn the canvas must hold the same two numbers
    // swapped.
    const QSize before = window.canvas()->imageSize();
    QVERIFY2(infoText(window).startsWith("[x:451 y:300 "), qPrintable(infoText(window)));
    window.onRotate90();
    QCOMPARE(levelZero(window), QSize(300, 451));
    // The status bar's information line shows the turned size.
    QVERIFY2(infoText(window).startsWith("[x:300 y:451 "), qPrintable(infoText(window)));
    // A new view set-up: the canvas holds the zoomed size of the turned image.
    QCOMPARE(window.canvas()->imageSize(), before.transposed());
    // The turned image is 300 x 451. With the height brought down to 200, the width is 300 * 200 /
    // 451 = 133.04, so 133.
    QCOMPARE(window.controls()->thumbnail()->pixmap().size(), QSize(133, 200));
    window.onRotate270();
    QCOMPARE(levelZero(window), QSize(451, 300));
}

void TileViewerModifyTest::halfTurnOnlyRedraws()
{
    if (!QFile::exists(chelsea()))
        QSKIP("sample files (../shared/testdata) are absent");
    TileViewer &window = loadedWindow(chelsea());
    // A half turn keeps the sides, so both the zoomed size and the scroll position must survive. A
    // new layout could move the latter.
    const QPointF scroll = window.canvas()->scrollPosition();
    const QSize before = window.canvas()->imageSize();
    window.onRotate180();
    QCOMPARE(levelZero(window), QSize(451, 300));
    QCOMPARE(window.canvas()->imageSize(), before);
    QCOMPARE(window.canvas()->scrollPosition(), scroll);
}

void TileViewerModifyTest::turnAndInverseGiveTheOriginal()
{
    if (!QFile::exists(chelsea()))
        QSKIP("sample files (../shared/testdata) are absent");
    TileViewer &window = loadedWindow(chelsea());
    const QImage original = renderWhole(window);
    window.onRotate90();
    // Without this check, two turns that did nothing would pass the comparison below.
    QVERIFY(renderWhole(window) != original);
    window.onRotate270();
    QCOMPARE(renderWhole(window), original);
}

void TileViewerModifyTest::nothingTurnsWhileAnOperationRuns()
{
    // Built by hand instead of through loadedWindow(), since the progress callback must be in
    // place before the load begins.
    m_window = std::make_unique<TileViewer>();
    m_window->resize(800, 600);
    m_window->show();
    // A remote's request arriving while a load holds the image manager.
    m_window->imageManager().progressProc = turningProgress;
    g_turnsAsked = 0;
    m_window->loadFile(threePages(), -1);
    // Proves that a turn was really asked for during the load; otherwise the unchanged 40 x 30
    // below would mean nothing.
    QVERIFY(g_turnsAsked > 0);
    QCOMPARE(levelZero(*m_window), QSize(40, 30));
    QCOMPARE(m_window->canvas()->imageSize(), QSize(40, 30) * m_window->imageManager().scale());
    QVERIFY(bannerTexts(*m_window).isEmpty());

    // Without an image nothing happens either.
    m_window = std::make_unique<TileViewer>();
    m_window->onRotate90();
    m_window->onProjectMax();
    QVERIFY(m_window->imageManager().pyramid.imageAt(0).isEmpty());
    QVERIFY(bannerTexts(*m_window).isEmpty());
}

void TileViewerModifyTest::projectionKeepsTitleAndPages()
{
    TileViewer &window = loadedWindow(threePages());
    // Page 1 instead of the first, so that a projection falling back to page 0 would be noticed.
    window.loadFile(threePages(), 1);
    const QString title = window.windowTitle();
    const int page = window.currentPage();
    window.onProjectMax();
    QCOMPARE(window.windowTitle(), title);
    QCOMPARE(window.currentPage(), page);
    QCOMPARE(window.imageManager().numPages, 3);
    // The pages hold 10, 200 and 50, so the maximum is 200 at every pixel.
    QCOMPARE(window.imageManager().pyramid.imageAt(0).plane(0)[0], uint8_t(200));
    // The picture now holds 200 everywhere, so a result of 10 must come from the file's pages and
    // not from the earlier projection.
    window.onProjectMin();
    QCOMPARE(window.imageManager().pyramid.imageAt(0).plane(0)[0], uint8_t(10));
    QVERIFY(bannerTexts(window).isEmpty());
}

void TileViewerModifyTest::failedProjectionIsReported()
{
    // A file of its own, as it is removed below. The markup in its name must reach the banner
    // escaped, as &lt;b&gt;, or the label would take it for formatting.
    const QString path = m_dir.filePath(QStringLiteral("gone <b>.tif"));
    QVERIFY(writePages(path, 40, 30, {10, 200, 50}));
    TileViewer &window = loadedWindow(path);
    // Removed after the load, so the projection fails when it goes back to the file for the pages.
    QVERIFY(QFile::remove(path));
    window.onProjectMax();
    // The picture stays.
    QCOMPARE(window.imageManager().pyramid.imageAt(0).plane(0)[0], uint8_t(10));
    const QStringList texts = bannerTexts(window);
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.first().contains(QStringLiteral("Cannot project")), qPrintable(texts.first()));
    QVERIFY2(texts.first().contains(QStringLiteral("gone &lt;b&gt;.tif")), qPrintable(texts.first()));
}

void TileViewerModifyTest::cancelledProjectionIsNotReported()
{
    TileViewer &window = loadedWindow(threePages());
    // As a new load would: the window's operation is cancelled while the
    // projection runs.
    window.imageManager().testAbortProc = cancellingAbortTest;
    window.onProjectMax();
    // Still page 0 with its 10; a finished maximum would have left 200.
    QCOMPARE(window.imageManager().pyramid.imageAt(0).plane(0)[0], uint8_t(10));
    QVERIFY(bannerTexts(window).isEmpty());
}

// The moc output is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TileViewerModifyTest)
#include "tileviewer_modify_qtest.moc"
