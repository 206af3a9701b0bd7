// Loading in the main window: drops, reloading the file shown, failures,
// repository links (against the stand-in repository), requests that arrive while a load runs (from the load's
// own event processing) or while another operation holds the image manager,
// and the page sliders.
//
// The per-user settings file is redirected into a temporary folder, and
// images are generated and written as BMP files.
#include "../support/testdata.h"
#include "canvastestsupport.h"
#include "notifyWidget.h"
#include "quendlestandin.h"
#include "dsliderlabel.h"
#include "tileviewer.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Runs once, from inside the next progress report of the image library:
// what a slot does when a shown progress report processes events.
std::function<void()> g_insideLoad;
int g_progressReports = 0;

void interferingProgress(uint32_t done, uint32_t total, const char *text)
{
    ++g_progressReports;
    if (g_insideLoad) {
        const std::function<void()> hook = std::move(g_insideLoad);
        g_insideLoad = nullptr;
        hook();
    }
    viewerProgress(done, total, text);
}

QStringList bannerTexts(const TileViewer &window)
{
    QStringList texts;
    const auto banners = window.findChildren<DNotificationWidget *>();
    for (const DNotificationWidget *banner : banners)
        texts.append(banner->textLabel()->text());
    return texts;
}

QString operationText(const TileViewer &window)
{
    return window.findChild<QLabel *>(QStringLiteral("operationLabel"))->text();
}

void dropOn(TileViewer &window, QMimeData &data)
{
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
}

void dropUrls(TileViewer &window, const QList<QUrl> &urls)
{
    QMimeData data;
    data.setUrls(urls);
    dropOn(window, data);
}

QString multipageFile()
{
    return QString::fromStdString(testDataPath("tiff-misc/multipage_rgb.tif"));
}

} // namespace

class TileViewerLoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void drops_data();
    void drops();
    void reloadingTheFileShownRefillsTheControls();
    void failureKeepsTitleAndPage();
    void repositoryLinkLoadsTheDownloadedImage();
    void newLoadEndsAStalledDownload();
    void repositoryLinkFailuresSayWhy();
    void requestsDuringALoadEndWithTheLast();
    void pageKeysDuringALoadWaitForIt();
    void emptyRequestDuringALoadLeavesItAlone();
    void loadWaitsForAnotherOperationOfTheManager();
    void slidersNameThePage();
    void pageKeysOnAClickedSlider_data();
    void pageKeysOnAClickedSlider();

private:
    QString imagePath(int width, int height);
    // A new window whose "DownloadPath" is folder.
    void reopenWithDownloadFolder(const QString &folder);

    QTemporaryDir m_dir;
    std::unique_ptr<TileViewer> m_window;
};

void TileViewerLoadTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("user"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_dir.filePath("system"));
}

void TileViewerLoadTest::init()
{
    g_insideLoad = nullptr;
    g_progressReports = 0;
    QSettings(QSettings::IniFormat, QSettings::UserScope, "Kelvanor", "Orbany").remove("DownloadPath");
    m_window = std::make_unique<TileViewer>();
    // The session takes the callback when it opens a file: set before any.
    m_window->imageManager().progressProc = interferingProgress;
    m_window->imageManager().pyramid.progressProc = interferingProgress;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TileViewerLoadTest::cleanup()
{
    g_insideLoad = nullptr;
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TileViewerLoadTest::reopenWithDownloadFolder(const QString &folder)
{
    m_window.reset();
    QSettings(QSettings::IniFormat, QSettings::UserScope, "Kelvanor", "Orbany").setValue("DownloadPath", folder);
    m_window = std::make_unique<TileViewer>();
    m_window->imageManager().progressProc = interferingProgress;
    m_window->imageManager().pyramid.progressProc = interferingProgress;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

QString TileViewerLoadTest::imagePath(int width, int height)
{
    const QString path = m_dir.filePath(QStringLiteral("pattern_%1x%2.bmp").arg(width).arg(height));
    if (!QFile::exists(path))
        writePatternImage(path, width, height);
    return path;
}

void TileViewerLoadTest::drops_data()
{
    QTest::addColumn<QStringList>("urls");  // "file:" entries are made local below
    QTest::addColumn<QString>("loaded");    // expected current file, "" for none
    QTest::addColumn<QString>("failedName"); // expected "Cannot load" name, "" for no banner
    QTest::addColumn<QString>("reason");     // the banner's second line, the library's reason

    QTest::newRow("web URL") << QStringList{"https://example.org/a.bmp"} << "" << "" << "";
    QTest::newRow("folder") << QStringList{"file:folder"} << "" << "folder" << "folder: a folder, not a file";
    QTest::newRow("several files, the first loads") << QStringList{"file:pattern_120x80.bmp", "file:pattern_300x200.bmp"}
                                                    << "pattern_120x80.bmp" << "" << "";
    QTest::newRow("web URL first") << QStringList{"https://example.org/a.bmp", "file:pattern_120x80.bmp"} << ""
                                   << "" << "";
    QTest::newRow("missing file") << QStringList{"file:missing.bmp"} << "" << "missing.bmp"
                                  << "missing.bmp: no such file";
    QTest::newRow("not an image") << QStringList{"file:notes.txt"} << "" << "notes.txt"
                                  << "notes.txt: unknown format: not a format we read";
    QTest::newRow("damaged") << QStringList{"file:cut.bmp"} << "" << "cut.bmp"
                             << "cut.bmp: BMP: the rows claims 28800 bytes, but the file has 100";
}

void TileViewerLoadTest::drops()
{
    QFETCH(QStringList, urls);
    QFETCH(QString, loaded);
    QFETCH(QString, failedName);
    QFETCH(QString, reason);
    imagePath(120, 80);
    imagePath(300, 200);
    QVERIFY(QDir(m_dir.path()).mkpath("folder"));
    QFile notes(m_dir.filePath("notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not an image");
    notes.close();
    QFile whole(imagePath(120, 80));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QFile cut(m_dir.filePath("cut.bmp"));
    QVERIFY(cut.open(QIODevice::WriteOnly));
    cut.write(whole.read(154)); // the headers and 100 bytes of the rows
    cut.close();

    QList<QUrl> list;
    for (const QString &url : urls) {
        list.append(url.startsWith("file:") ? QUrl::fromLocalFile(m_dir.filePath(url.mid(5))) : QUrl(url));
    }
    dropUrls(*m_window, list);

    QCOMPARE(m_window->currentFile(), loaded.isEmpty() ? QString() : m_dir.filePath(loaded));
    QCOMPARE(m_window->windowTitle(), loaded.isEmpty() ? QStringLiteral("Orbany") : m_dir.filePath(loaded));
    const QStringList texts = bannerTexts(*m_window);
    if (failedName.isEmpty()) {
        QVERIFY2(texts.isEmpty(), qPrintable(texts.join('|')));
    } else {
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts.first().contains(QStringLiteral("Cannot load %1.").arg(m_dir.filePath(failedName))),
                 qPrintable(texts.first()));
        // The library's reason is the second line, escaped for the rich-text banner.
        QVERIFY2(texts.first().contains(QStringLiteral(".<br>") + reason.toHtmlEscaped() + QStringLiteral("<")),
                 qPrintable(texts.first()));
        // The status field says the same in one line, not "Done".
        QCOMPARE(operationText(*m_window), QStringLiteral("Cannot load ") + reason);
    }
    QVERIFY(!m_window->isOperationRunning());

    // Data without any URL does nothing.
    QMimeData text;
    text.setText(QStringLiteral("/etc/passwd"));
    dropOn(*m_window, text);
    QCOMPARE(bannerTexts(*m_window).size(), texts.size());
}

void TileViewerLoadTest::reloadingTheFileShownRefillsTheControls()
{
    KOV_QSKIP_WITHOUT_TESTDATA();
    TileViewer &window = *m_window;
    JXImageManager &manager = window.imageManager();
    const QString path = multipageFile();
    window.loadFile(path, -1);
    QCOMPARE(window.currentFile(), path);
    const int red = manager.displayChannel(JXImageManager::SlotRed);
    QVERIFY(red > 0);

    // A page of the file shown keeps the user's channels ...
    manager.setDisplayChannel(JXImageManager::SlotRed, 3);
    QTest::keyClick(window.canvas(), Qt::Key_Space);
    QCOMPARE(window.currentPage(), 1);
    QCOMPARE(manager.displayChannel(JXImageManager::SlotRed), 3);

    // ... the same file as a new file reads page 0 with the file's own.
    window.loadFile(path, -1);
    QCOMPARE(window.currentPage(), 0);
    QCOMPARE(manager.displayChannel(JXImageManager::SlotRed), red);
    QCOMPARE(window.windowTitle(), path);
    QVERIFY(bannerTexts(window).isEmpty());
}

void TileViewerLoadTest::failureKeepsTitleAndPage()
{
    KOV_QSKIP_WITHOUT_TESTDATA();
    TileViewer &window = *m_window;
    const QString path = multipageFile();
    window.loadFile(path, 1);
    QCOMPARE(window.currentPage(), 1);
    const QString info = window.findChild<QLabel *>("infoLabel")->text();

    struct Failure
    {
        QString name;
        int page;
    };
    const Failure failures[] = {
        {m_dir.filePath("missing.tif"), -1}, // a new file that cannot be read
        {path, 7},                           // a page the file does not have
        {QStringLiteral("-Fullscreen"), -1}, // a misspelt option taken as a name
    };
    int banners = 0;
    for (const Failure &failure : failures) {
        window.loadFile(failure.name, failure.page);
        QCOMPARE(window.windowTitle(), path);
        QCOMPARE(window.currentFile(), path);
        QCOMPARE(window.currentPage(), 1);
        QCOMPARE(window.findChild<QLabel *>("infoLabel")->text(), info);
        const QStringList texts = bannerTexts(window);
        QCOMPARE(texts.size(), ++banners);
        QVERIFY(texts.last().contains(QStringLiteral("Cannot load %1.").arg(failure.name)));
        const QString status = operationText(window);
        QVERIFY2(status.startsWith(QStringLiteral("Cannot load %1").arg(QFileInfo(failure.name).fileName())),
                 qPrintable(status));
    }
    QVERIFY(!window.isOperationRunning());

    // Page Up still counts from the page shown.
    QTest::keyClick(window.canvas(), Qt::Key_PageUp);
    QCOMPARE(window.currentPage(), 0);
}

void TileViewerLoadTest::repositoryLinkLoadsTheDownloadedImage()
{
    QTemporaryDir repository;
    QTemporaryDir downloads;
    QVERIFY(repository.isValid() && downloads.isValid());
    QVERIFY(writePatternImage(repository.filePath("scan.bmp"), 120, 80));
    const QString password = QStringLiteral("pa55-w0rd");
    QuendleStandIn standIn(repository.path(), QStringLiteral("demo"), password);
    QVERIFY(standIn.listen());
    reopenWithDownloadFolder(downloads.path());
    TileViewer &window = *m_window;

    QStringList messages;
    static QStringList *captured = nullptr;
    captured = &messages;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) { captured->append(text); });
    // From a later instance, as "./run link" with "-oneinstance" would send it.
    window.onOtherInstanceMessage(QStringLiteral("-file ") + standIn.link(1));
    qInstallMessageHandler(previous);

    const QString downloaded = downloads.filePath("scan.bmp");
    QCOMPARE(window.currentFile(), downloaded);
    QCOMPARE(window.windowTitle(), downloaded);
    QCOMPARE(window.imageManager().fileName(), downloaded);
    QVERIFY(QFile::exists(downloaded + ".gox"));
    QVERIFY(bannerTexts(window).isEmpty());
    QVERIFY(!window.isOperationRunning());
    // The link and its password show nowhere: not in the window's texts,
    // not in debug output, not in the settings written.
    QStringList shown = messages;
    const auto labels = window.findChildren<QLabel *>();
    for (const QLabel *label : labels)
        shown.append(label->text());
    m_window.reset();
    QFile settingsFile(QSettings(QSettings::IniFormat, QSettings::UserScope, "Kelvanor", "Orbany").fileName());
    QVERIFY(settingsFile.open(QIODevice::ReadOnly));
    shown.append(QString::fromUtf8(settingsFile.readAll()));
    for (const QString &text : std::as_const(shown)) {
        QVERIFY2(!text.contains(password), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("orbany:")), qPrintable(text));
    }
}

void TileViewerLoadTest::newLoadEndsAStalledDownload()
{
    QTemporaryDir repository;
    QTemporaryDir downloads;
    QVERIFY(repository.isValid() && downloads.isValid());
    QVERIFY(writePatternImage(repository.filePath("scan.bmp"), 120, 80));
    QuendleStandIn standIn(repository.path(), QStringLiteral("demo"), QStringLiteral("demo"));
    QVERIFY(standIn.listen());
    // The image file trickles for far longer than the test may run, a byte
    // at a time, so no transfer timeout ends it: only the new load can.
    QuendleStandIn::Answer trickle;
    trickle.body = QByteArray(100000, 't');
    trickle.pieces = 100000;
    trickle.pieceDelayMs = 50;
    standIn.setAnswer("/image_service/image/1", trickle);
    reopenWithDownloadFolder(downloads.path());
    TileViewer &window = *m_window;

    const QString next = imagePath(300, 200);
    QObject::connect(&standIn, &QuendleStandIn::requestReceived, &window, [&](const QByteArray &target) {
        if (target == "/image_service/image/1")
            QTimer::singleShot(200, &window, [&] { window.loadFile(next, -1); });
    });
    window.loadFile(standIn.link(1), -1);

    QCOMPARE(window.currentFile(), next);
    QCOMPARE(window.windowTitle(), next);
    QVERIFY(!QFile::exists(downloads.filePath("scan.bmp")));
    QVERIFY(bannerTexts(window).isEmpty());
    QVERIFY(!window.isOperationRunning());
}

void TileViewerLoadTest::repositoryLinkFailuresSayWhy()
{
    QTemporaryDir repository;
    QTemporaryDir downloads;
    QVERIFY(repository.isValid() && downloads.isValid());
    QVERIFY(writePatternImage(repository.filePath("scan.bmp"), 120, 80));
    const QString password = QStringLiteral("pa55-w0rd");
    QuendleStandIn standIn(repository.path(), QStringLiteral("demo"), password);
    QVERIFY(standIn.listen());
    const QString server = QStringLiteral("127.0.0.1:%1").arg(standIn.port());
    const quint16 closedPort = QuendleStandIn::closedPort();
    // A stall ends after this instead of a minute.
    QSettings(QSettings::IniFormat, QSettings::UserScope, "Kelvanor", "Orbany").setValue("RepositoryStallTimeout", 300);

    QuendleStandIn::Answer cut;
    cut.body = QByteArray(50000, 'c');
    cut.delivery = QuendleStandIn::Delivery::CutMidBody;
    QuendleStandIn::Answer stall;
    stall.delivery = QuendleStandIn::Delivery::Stall;
    const QString link = standIn.link(1);
    struct Case
    {
        const char *name;
        QString link;
        QuendleStandIn::Answer imageFile; // status 0: the repository's own
        QStringList reasons;              // one of them
    };
    const Case cases[] = {
        {"wrong password", QString(link).replace(QStringLiteral("pass=") + password, QStringLiteral("pass=wrong")), {},
         {server + " refused the user name or password (HTTP 401)"}},
        {"server down", QString(link).replace(QString::number(standIn.port()), QString::number(closedPort)), {},
         {QStringLiteral("127.0.0.1:%1 refused the connection: no server is listening there").arg(closedPort)}},
        {"no such image", QString(link).replace(QStringLiteral("image/1&"), QStringLiteral("image/9&")), {},
         {server + " has no such item (HTTP 404)"}},
        {"no url", QStringLiteral("orbany://get?user=demo&pass=") + password, {},
         {QStringLiteral("it names no image (no \"url\" item)")}},
        // As the transport sees the cut: an error, or a body short of its
        // length.
        {"cut half-way", link, cut,
         {server + " closed the connection before the answer was complete",
          QStringLiteral("the transfer from %1 ended after 50000 of 100002 bytes").arg(server)}},
        {"stalled", link, stall, {QStringLiteral("no data from %1 for 0.3 s").arg(server)}},
    };
    for (const Case &c : cases) {
        standIn.clearAnswers();
        if (c.imageFile.status == 200)
            standIn.setAnswer("/image_service/image/1", c.imageFile);
        reopenWithDownloadFolder(downloads.path());
        TileViewer &window = *m_window;
        window.loadFile(c.link, -1);

        QVERIFY2(window.currentFile().isEmpty(), c.name);
        QVERIFY2(!window.isOperationRunning(), c.name);
        const QStringList texts = bannerTexts(window);
        QVERIFY2(texts.size() == 1, c.name);
        const QString prefix = QStringLiteral("Cannot open the repository link: ");
        QVERIFY2(std::any_of(c.reasons.begin(), c.reasons.end(),
                             [&](const QString &reason) { return texts.first().contains(prefix + reason + "."); }),
                 qPrintable(texts.first()));
        QVERIFY2(!texts.first().contains(password) && !texts.first().contains(QLatin1String("orbany:")),
                 qPrintable(texts.first()));
        // The status field says it too, instead of "Done".
        const QString status = operationText(window);
        QVERIFY2(std::any_of(c.reasons.begin(), c.reasons.end(),
                             [&](const QString &reason) { return status == prefix + reason + "."; }),
                 qPrintable(status));
        // Nothing partial, and no annotations beside an image that failed.
        QVERIFY2(QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden).isEmpty(), c.name);
    }
}

void TileViewerLoadTest::requestsDuringALoadEndWithTheLast()
{
    TileViewer &window = *m_window;
    const QString first = imagePath(400, 300);
    const QString dropped = imagePath(120, 80);
    const QString last = imagePath(300, 200);
    QSignalSpy titles(&window, &QWidget::windowTitleChanged);

    bool stayedOut = false;
    g_insideLoad = [&] {
        // A drop, then a later instance, while the first file is read.
        dropUrls(window, {QUrl::fromLocalFile(dropped)});
        window.onOtherInstanceMessage(QStringLiteral("-file ") + last);
        // Neither ran inside the load.
        stayedOut = window.currentFile().isEmpty() && window.imageManager().isOperationRunning() &&
                    !window.isOperationRunning();
    };
    window.loadFile(first, -1);

    QVERIFY(g_progressReports > 0);
    QVERIFY(!g_insideLoad); // the requests were made
    QVERIFY(stayedOut);
    QCOMPARE(window.currentFile(), last);
    QCOMPARE(window.windowTitle(), last);
    QCOMPARE(window.imageManager().fileName(), last);
    QVERIFY(!window.imageManager().isEmpty());
    QVERIFY(!window.isOperationRunning());
    QVERIFY(!window.imageManager().isOperationRunning());
    // The superseded requests are neither shown nor reported as failures.
    for (const QList<QVariant> &title : std::as_const(titles))
        QVERIFY(title.first().toString() != dropped);
    QVERIFY(bannerTexts(window).isEmpty());
    QCOMPARE(window.canvas()->imageSize(), QSize(int(window.imageManager().zoomedWidth()),
                                                 int(window.imageManager().zoomedHeight())));
}

void TileViewerLoadTest::pageKeysDuringALoadWaitForIt()
{
    KOV_QSKIP_WITHOUT_TESTDATA();
    TileViewer &window = *m_window;
    const QString path = multipageFile();
    window.loadFile(path, -1);
    QCOMPARE(window.imageManager().numPages, 2);

    // Space twice while page 0 is read again: one request for page 1, run
    // once the load has returned.
    bool stayedOut = false;
    g_insideLoad = [&] {
        QTest::keyClick(window.canvas(), Qt::Key_Space);
        QTest::keyClick(window.canvas(), Qt::Key_Space);
        stayedOut = window.currentPage() == 0 && window.imageManager().isOperationRunning();
    };
    window.loadFile(path, 0);
    QVERIFY(!g_insideLoad);
    QVERIFY(stayedOut);
    QCOMPARE(window.currentPage(), 1);
    QVERIFY(bannerTexts(window).isEmpty());
}

void TileViewerLoadTest::emptyRequestDuringALoadLeavesItAlone()
{
    TileViewer &window = *m_window;
    const QString path = imagePath(400, 300);
    // A web URL dropped while the first file loads names no file: the load
    // goes on.
    g_insideLoad = [&] { dropUrls(window, {QUrl(QStringLiteral("https://example.org/a.bmp"))}); };
    window.loadFile(path, -1);
    QVERIFY(!g_insideLoad);
    QCOMPARE(window.currentFile(), path);
    QVERIFY(bannerTexts(window).isEmpty());
}

void TileViewerLoadTest::loadWaitsForAnotherOperationOfTheManager()
{
    TileViewer &window = *m_window;
    const QString shown = imagePath(400, 300);
    const QString next = imagePath(120, 80);
    window.loadFile(shown, -1);

    // A projection holds the manager; a later instance asks for a file from
    // its progress events.
    bool deferred = false;
    g_insideLoad = [&] {
        window.onOtherInstanceMessage(QStringLiteral("-file ") + next);
        deferred = window.currentFile() == shown && window.imageManager().isOperationRunning();
    };
    window.operationStart();
    window.imageManager().projectMax();
    window.operationStop();
    QVERIFY(!g_insideLoad);
    QVERIFY(deferred);

    QTRY_COMPARE(window.currentFile(), next);
    QCOMPARE(window.imageManager().fileName(), next);
    QVERIFY(bannerTexts(window).isEmpty());
}

void TileViewerLoadTest::slidersNameThePage()
{
    KOV_QSKIP_WITHOUT_TESTDATA();
    TileViewer &window = *m_window;
    auto *sliderT = window.findChild<QSlider *>("horizontalSlider");
    auto *sliderZ = window.findChild<QSlider *>("verticalSlider");

    // Each slider is named with its position, and hides with it.
    DSliderLabel *labelT = nullptr;
    DSliderLabel *labelZ = nullptr;
    for (DSliderLabel *label : window.findChildren<DSliderLabel *>())
        (label->text().startsWith(QLatin1Char('T')) ? labelT : labelZ) = label;
    QVERIFY(labelT && labelZ);

    // One plane in T and Z: the sliders stay hidden; pages go by the keys.
    window.loadFile(multipageFile(), -1);
    QVERIFY(sliderT->isHidden());
    QVERIFY(sliderZ->isHidden());
    QVERIFY(labelT->isHidden());
    QVERIFY(labelZ->isHidden());
    QCOMPARE(sliderT->maximum(), 0);
    QCOMPARE(sliderZ->maximum(), 0);

    const QString path = QString::fromStdString(testDataPath("ome-tiff/18x24y5z5t2c8b-text.ome.tiff"));
    if (!QFile::exists(path))
        QSKIP("sample files missing: ../shared/testdata/ome-tiff");
    window.loadFile(path, -1);
    QCOMPARE(window.currentFile(), path);
    const ImageInfo *info = window.imageManager().pyramid.imageAt(0).imageInfo();
    QVERIFY(info);
    const int nz = int(info->zsize);
    const int nt = int(info->tsize);
    // 5 Z planes at 5 time points.
    QCOMPARE(nz, 5);
    QCOMPARE(nt, 5);

    QCOMPARE(sliderZ->isHidden(), nz <= 1);
    QCOMPARE(sliderT->isHidden(), nt <= 1);
    QCOMPARE(sliderZ->maximum(), nz - 1);
    QCOMPARE(sliderT->maximum(), nt - 1);
    QVERIFY(!labelZ->isHidden());
    QVERIFY(!labelT->isHidden());
    QCOMPARE(labelZ->text(), QStringLiteral("Z 1/5"));
    QCOMPARE(labelT->text(), QStringLiteral("T 1/5"));
    // page = T x nz + Z, and the sliders follow the page keys.
    sliderZ->setValue(nz - 1);
    QCOMPARE(window.currentPage(), nz - 1);
    QCOMPARE(labelZ->text(), QStringLiteral("Z 5/5"));
    QTest::keyClick(window.canvas(), Qt::Key_Space);
    QCOMPARE(window.currentPage(), nz);
    QCOMPARE(sliderT->value(), 1);
    QCOMPARE(sliderZ->value(), 0);
    QCOMPARE(labelT->text(), QStringLiteral("T 2/5"));
    QCOMPARE(labelZ->text(), QStringLiteral("Z 1/5"));
}

void TileViewerLoadTest::pageKeysOnAClickedSlider_data()
{
    QTest::addColumn<QString>("slider");
    QTest::newRow("T") << "horizontalSlider";
    QTest::newRow("Z") << "verticalSlider";
}

// A clicked slider keeps the focus, and the page keys then reach it first:
// each press still moves one page, not the slider's page step as well.
void TileViewerLoadTest::pageKeysOnAClickedSlider()
{
    QFETCH(QString, slider);
    const QString path = QString::fromStdString(testDataPath("ome-tiff/18x24y5z5t2c8b-text.ome.tiff"));
    if (!QFile::exists(path))
        QSKIP("sample files missing: ../shared/testdata/ome-tiff");
    TileViewer &window = *m_window;
    window.loadFile(path, -1);
    auto *clicked = window.findChild<QSlider *>(slider);
    QVERIFY(clicked && clicked->isVisible());
    QTest::mouseClick(clicked, Qt::LeftButton, Qt::NoModifier, clicked->rect().center());
    clicked->setFocus();
    window.loadFile(path, 1);
    QCOMPARE(window.currentPage(), 1);

    const struct {
        Qt::Key key;
        int page;
    } steps[] = {{Qt::Key_PageUp, 0}, {Qt::Key_PageUp, 0}, {Qt::Key_PageDown, 1}, {Qt::Key_PageDown, 2}};
    for (const auto &step : steps) {
        QTest::keyClick(clicked, step.key);
        QCOMPARE(window.currentPage(), step.page);
    }
    // The sliders show the page: T x 5 + Z.
    QCOMPARE(window.findChild<QSlider *>("horizontalSlider")->value(), 0);
    QCOMPARE(window.findChild<QSlider *>("verticalSlider")->value(), 2);
}

QTEST_MAIN(TileViewerLoadTest)
#include "tileviewer_load_qtest.moc"
