// Display export in the main window: the exported picture is the canvas's
// surface as the user sees it: the image as the canvas renders it (also when
// the canvas is larger than the desktop the display image is sized by), the
// ground around a smaller image, and the scale bar and metadata bar where
// they are shown; the clipboard, the printer (to a PDF file) and a file that
// cannot be written; nothing at all without an image.
//
// The platform's screens are fixed when the application starts, so this
// program gives the offscreen platform one 640 x 480 screen before creating
// it, and the window is made 1000 x 800.
#include "../support/testdata.h"
#include "canvastestsupport.h"
#include "dconfig.h"
#include "notifyWidget.h"
#include "offscreendesktop.h"
#include "scalebar.h"
#include "tileviewer.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPrinter>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;

QStringList bannerTexts(const TileViewer &window)
{
    QStringList texts;
    const auto banners = window.findChildren<DNotificationWidget *>();
    for (const DNotificationWidget *banner : banners)
        texts.append(banner->textLabel()->text());
    return texts;
}

// What the canvas draws on its surface, grabbed as an image.
QImage surfacePixels(TileViewer &window)
{
    window.canvas()->updateScreen();
    QCoreApplication::processEvents();
    return window.canvas()->surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TileViewerExportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void exportIsWhatTheCanvasShows();
    void scaleBarIsPartOfTheExport();
    void exportIsTheSurfaceAsSeen_data();
    void exportIsTheSurfaceAsSeen();
    void clipboardAndPrinter();
    void unwritableFileIsReported();
    void nothingWithoutAnImage();

private:
    TileViewer &window(const QString &file);
    // A window showing the first sample whose reader gives a physical pixel
    // size (so the scale bar shows); null when there is none.
    TileViewer *windowWithScale();

    QTemporaryDir m_dir;
    std::unique_ptr<TileViewer> m_window;
};

void TileViewerExportTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("user"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_dir.filePath("system"));
    QCOMPARE(desktopSize(), QSize(kScreenWidth, kScreenHeight));
}

void TileViewerExportTest::cleanup()
{
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TileViewer &TileViewerExportTest::window(const QString &file)
{
    m_window = std::make_unique<TileViewer>();
    m_window->resize(1000, 800);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        qWarning("window not exposed");
    if (!file.isEmpty())
        m_window->loadFile(file, -1);
    return *m_window;
}

void TileViewerExportTest::exportIsWhatTheCanvasShows()
{
    const QString path = m_dir.filePath(QStringLiteral("pattern.bmp"));
    QVERIFY(writePatternImage(path, 3000, 2000));
    TileViewer &w = window(path);
    w.imageManager().setZoomLevel(0, true);
    w.canvas()->setupView(QSize(3000, 2000), QPointF(1500, 1000));
    QVERIFY(w.canvas()->surface->width() > kScreenWidth);
    QVERIFY(w.canvas()->surface->height() > kScreenHeight);

    const QImage exported = w.renderDisplayImage();
    const QRectF visible = w.canvas()->visibleRect();
    QCOMPARE(exported.size(), visible.size().toSize());
    const QImage shown = surfacePixels(w);
    QCOMPARE(exported, shown.copy(QRect(QPoint(0, 0), exported.size())));
    // And renderArea's own pixels.
    const QPoint origin(int(visible.x()), int(visible.y()));
    const QImage piece = w.imageManager().renderArea(QRect(origin + QPoint(600, 400), QSize(50, 40)))->copy(0, 0, 50, 40);
    QCOMPARE(exported.copy(600, 400, 50, 40), piece);
}

TileViewer *TileViewerExportTest::windowWithScale()
{
    const char *candidates[] = {"lsm/test.lsm", "ome-tiff/6x4y1z1t3c8b-swatch.ome.tiff",
                                "psia/Park_20210916_034.tiff", "oib/test.oib", "nanoscope/kpg20080408.007"};
    TileViewer &w = window(QString());
    for (const char *candidate : candidates) {
        w.loadFile(QString::fromStdString(testDataPath(candidate)), -1);
        if (!w.currentFile().isEmpty() && !w.imageManager().isPixelSizeUnknown())
            return &w;
    }
    return nullptr;
}

void TileViewerExportTest::scaleBarIsPartOfTheExport()
{
    TileViewer *found = windowWithScale();
    if (!found)
        QSKIP("no sample file gives a physical pixel size with the readers of this build");
    TileViewer &w = *found;
    // Magnified past the surface, so the bar's corner lies on the image.
    w.imageManager().setZoomLevel(3, true);
    w.canvas()->setupView(QSize(int(w.imageManager().zoomedWidth()), int(w.imageManager().zoomedHeight())),
                          QPointF(0, 0));
    QCOMPARE(w.canvas()->imageOffset, QPoint(0, 0));
    auto *bar = w.findChild<DScaleBar *>();
    QVERIFY(bar && bar->isVisible());
    const QImage withBar = w.renderDisplayImage();
    bar->hide();
    const QImage withoutBar = w.renderDisplayImage();
    QVERIFY(withBar != withoutBar);
    // Only the bar's rectangle differs.
    const QRect barRect(bar->pos() - w.canvas()->surface->mapTo(&w, QPoint(0, 0)) - w.canvas()->imageOffset,
                        bar->size());
    for (int y = 0; y < withBar.height(); y += 7)
        for (int x = 0; x < withBar.width(); x += 7)
            if (!barRect.contains(x, y))
                QCOMPARE(withBar.pixel(x, y), withoutBar.pixel(x, y));
}

void TileViewerExportTest::exportIsTheSurfaceAsSeen_data()
{
    QTest::addColumn<bool>("zoomedIn");
    QTest::addColumn<bool>("metadataBar");
    // At the best fit the image is smaller than the surface and the bars lie
    // on the grey ground around it.
    QTest::newRow("fit zoom") << false << false;
    QTest::newRow("fit zoom, metadata bar") << false << true;
    QTest::newRow("zoomed in, metadata bar") << true << true;
}

// The export, the clipboard and the printer get the surface as the user sees
// it: the image where the canvas puts it, the ground around it and every
// shown bar.
void TileViewerExportTest::exportIsTheSurfaceAsSeen()
{
    QFETCH(bool, zoomedIn);
    QFETCH(bool, metadataBar);
    TileViewer *found = windowWithScale();
    if (!found)
        QSKIP("no sample file gives a physical pixel size with the readers of this build");
    TileViewer &w = *found;
    if (w.setting(QStringLiteral("ShowMetadataBar")).toBool() != metadataBar)
        w.trigShowMeta();
    QWidget *surface = w.canvas()->surface;
    if (zoomedIn) {
        w.imageManager().setZoomLevel(3, true);
        w.canvas()->setupView(QSize(int(w.imageManager().zoomedWidth()), int(w.imageManager().zoomedHeight())),
                              QPointF(0, 0));
    } else {
        QVERIFY(w.canvas()->imageSize().width() < surface->width());
    }
    auto *scaleBar = w.findChild<DScaleBar *>();
    auto *metadata = w.findChild<DMetaDataBar *>();
    QVERIFY(scaleBar && scaleBar->isVisible());
    QCOMPARE(metadata->isVisible(), metadataBar);

    const QImage exported = w.renderDisplayImage();
    QCOMPARE(exported.size(), surface->size());
    const QRect onWindow(surface->mapTo(&w, QPoint(0, 0)), surface->size());
    const QImage seen = w.grab(onWindow).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(exported, seen);
    w.saveDisplayClipboard();
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), exported);

    // The bars are there: without them the export differs inside them only.
    scaleBar->hide();
    metadata->hide();
    const QImage bare = w.renderDisplayImage();
    QVERIFY(bare != exported);
    const QPoint origin = onWindow.topLeft();
    QVERIFY(bare.copy(QRect(scaleBar->pos() - origin, scaleBar->size())) !=
            exported.copy(QRect(scaleBar->pos() - origin, scaleBar->size())));
    if (metadataBar)
        QVERIFY(bare.copy(QRect(metadata->pos() - origin, metadata->size())) !=
                exported.copy(QRect(metadata->pos() - origin, metadata->size())));
    // The next window starts with the default.
    if (metadataBar)
        w.trigShowMeta();
}

void TileViewerExportTest::clipboardAndPrinter()
{
    const QString path = m_dir.filePath(QStringLiteral("small.bmp"));
    QVERIFY(writePatternImage(path, 300, 200));
    TileViewer &w = window(path);
    w.saveDisplayClipboard();
    QCOMPARE(QGuiApplication::clipboard()->image().size(), w.canvas()->surface->size());

    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = m_dir.filePath(QStringLiteral("display.pdf"));
    printer.setOutputFileName(pdf);
    QVERIFY(w.printDisplayTo(&printer));
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("%PDF"));
    QCOMPARE(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page "), 1);

    const QString png = m_dir.filePath(QStringLiteral("display.png"));
    QVERIFY(w.saveDisplayTo(png));
    QCOMPARE(QImage(png).size(), w.canvas()->surface->size());
}

void TileViewerExportTest::unwritableFileIsReported()
{
    const QString path = m_dir.filePath(QStringLiteral("small.bmp"));
    QVERIFY(writePatternImage(path, 300, 200));
    TileViewer &w = window(path);
    const QString target = m_dir.filePath(QStringLiteral("no such folder/<x>.png"));
    QVERIFY(!w.saveDisplayTo(target));
    const QStringList texts = bannerTexts(w);
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.first().contains(QStringLiteral("Cannot save")), qPrintable(texts.first()));
    QVERIFY2(texts.first().contains(QStringLiteral("&lt;x&gt;.png")), qPrintable(texts.first()));
}

void TileViewerExportTest::nothingWithoutAnImage()
{
    TileViewer &w = window(QString());
    QVERIFY(w.renderDisplayImage().isNull());
    QVERIFY(!w.saveDisplayTo(m_dir.filePath(QStringLiteral("empty.png"))));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("empty.png"))));
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(m_dir.filePath(QStringLiteral("empty.pdf")));
    QVERIFY(!w.printDisplayTo(&printer));
    QVERIFY(bannerTexts(w).isEmpty());
}

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    if (!useOffscreenDesktop(dir, kScreenWidth, kScreenHeight))
        return 1;
    QApplication app(argc, argv);
    TileViewerExportTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tileviewer_export_qtest.moc"
