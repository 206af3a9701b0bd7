// The wall's settings in the main window: every key's default with empty
// settings files, stored settings applied at start, the option actions that
// apply and store a preference, what is written at exit (the geometry only
// with "AllowSavePosition", the last file loaded), the download folder
// dialog, and the scale-bar and metadata-bar overlays with their options.
//
// The per-user settings file is redirected into a temporary folder and
// emptied before each test; images are generated and written as BMP files.
#include "../support/testdata.h"
#include "canvastestsupport.h"
#include "codecio.h"
#include "dconfig.h"
#include "formatmanager.h"
#include "scalebar.h"
#include "tileviewer.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Builds a fresh handle on the per-user INI file. QSettings cannot be copied, so the return relies
// on the object being built in place. The location comes from the setPath() calls in
// initTestCase(); a handle made before them would open the real user's file.
QSettings userSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kelvanor"),
                     QStringLiteral("Orbany"));
}

// Looks among the window's own child actions, not those of nested widgets. The match is on the
// exact text, so the "&" mnemonics, the trailing dots and the "(50%)" of a menu entry are part of
// the key. Returns null when nothing matches.
QAction *findAction(const TileViewer &window, const QString &text)
{
    const auto actions = window.findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly);
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Answers the next modal dialog once it is up.
void answerNextDialog(const std::function<void(QFileDialog *)> &answer)
{
    // To be called before the action that opens the dialog: a modal dialog runs its own event loop
    // inside trigger(), so the answer has to be waiting already. The timer polls every 10 ms until
    // the active modal widget is a QFileDialog; other modal widgets are passed over.
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped first, because the answer may itself run events and must not be given twice.
        // deleteLater() rather than delete: this lambda, with the copy of the answer it holds,
        // belongs to the timer's connection and has to outlive the call below.
        timer->stop();
        timer->deleteLater();
        answer(dialog);
    });
    timer->start(10);
}

QString multipageFile()
{
    return QString::fromStdString(testDataPath("tiff-misc/multipage_rgb.tif"));
}

// Where the overlays go: the canvas's drawing surface, in the window.
QRect surfaceRect(const TileViewer &window)
{
    // The surface's own coordinates start at (0, 0), so its corner is mapped into the window's.
    // The tests compare this rectangle directly with the overlays' geometry(), which is relative
    // to their parent.
    const QWidget *surface = window.canvas()->surface;
    return QRect(surface->mapTo(&window, QPoint(0, 0)), surface->size());
}

} // namespace

// Qt Test runs the private slots in order of declaration. A slot with a matching _data() function
// runs once per row of that table, with init() and cleanup() around every row, so no row sees
// settings or a window left by another.
class TileViewerSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void defaultsWithEmptySettingsFiles_data();
    void defaultsWithEmptySettingsFiles();
    void storedSettingsAreApplied();
    void optionActionsApplyAndStore_data();
    void optionActionsApplyAndStore();
    void geometryAtExit_data();
    void geometryAtExit();
    void imagePathFollowsSuccessfulLoads();
    void imagePathIsStoredAbsolute();
    void downloadFolder_data();
    void downloadFolder();
    void metadataBarFollowsItsOption();
    void scaleBarNeedsAPixelSize();
    void scaleBarShowsTheDisplayScale();

private:
    // The reference stays valid until m_window is reset or makeWindow() is called again.
    TileViewer &makeWindow();
    QString imagePath(int width, int height);

    // Declared before m_window so that it is destroyed after it: a window still open at the end
    // can write its settings while the folder exists.
    QTemporaryDir m_dir;
    std::unique_ptr<TileViewer> m_window;
};

void TileViewerSettingsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // setPath() affects only QSettings objects created later, so this has to come before the first
    // window or userSettings() call.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("user"));
    // The system scope is moved too, because a user-scope QSettings falls back to the system-wide
    // files for keys it lacks. A machine-wide value could otherwise pass for a default or make
    // contains() true.
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_dir.filePath("system"));
    // The defaults file beside the executable must not exist for these
    // tests: nothing here writes one.
    QVERIFY(!QFile::exists(applicationDir() + QStringLiteral("/jx.ini")));
}

void TileViewerSettingsTest::init()
{
    QSettings settings = userSettings();
    // clear() only marks the entries as removed; sync() writes the empty file at once, so the next
    // window starts from it.
    settings.clear();
    settings.sync();
}

void TileViewerSettingsTest::cleanup()
{
    // Destroying the window is what these tests count as program exit, so its settings are written
    // here at the latest. For tests that already reset it, this does nothing.
    m_window.reset();
    // Objects handed to deleteLater() wait for an event loop, which may not run between tests.
    // They are deleted now so that none reaches into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TileViewer &TileViewerSettingsTest::makeWindow()
{
    // For a second start within one test, reset m_window first. The assignment builds the new
    // window before it destroys the old one, so the new one would read the settings before the old
    // one had stored its own.
    m_window = std::make_unique<TileViewer>();
    m_window->show();
    // Only a warning: QVERIFY leaves the function with a bare return, which a function returning a
    // reference does not allow.
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        qWarning("window not exposed");
    return *m_window;
}

QString TileViewerSettingsTest::imagePath(int width, int height)
{
    // The size is the whole identity of an image: 120 by 80 gives pattern_120x80.bmp, which is
    // written on first use and shared by later tests. A test must not alter the file.
    const QString path = m_dir.filePath(QStringLiteral("pattern_%1x%2.bmp").arg(width).arg(height));
    if (!QFile::exists(path))
        writePatternImage(path, width, height);
    return path;
}

void TileViewerSettingsTest::defaultsWithEmptySettingsFiles_data()
{
    QTest::addColumn<QString>("key");
    // A QVariant column lets switches, the port number and the folder names share one table.
    QTest::addColumn<QVariant>("value");
    QTest::newRow("UseLargeCursors") << "UseLargeCursors" << QVariant(false);
    QTest::newRow("UseSmoothZoom") << "UseSmoothZoom" << QVariant(false);
    QTest::newRow("UseDynamicEnhancement") << "UseDynamicEnhancement" << QVariant(false);
    QTest::newRow("UseWheelToPan") << "UseWheelToPan" << QVariant(false);
    QTest::newRow("CenterSmallImages") << "CenterSmallImages" << QVariant(true);
    QTest::newRow("FullVirtualScreen") << "FullVirtualScreen" << QVariant(false);
    QTest::newRow("ShowScaleBar") << "ShowScaleBar" << QVariant(true);
    QTest::newRow("ShowMetadataBar") << "ShowMetadataBar" << QVariant(false);
    QTest::newRow("AllowSavePosition") << "AllowSavePosition" << QVariant(true);
    QTest::newRow("AllowRemoteClose") << "AllowRemoteClose" << QVariant(false);
    QTest::newRow("TrackClientCursor") << "TrackClientCursor" << QVariant(false);
    QTest::newRow("ServerPort") << "ServerPort" << QVariant(0);
    // Both folders default to the working directory, read here when the table is built. A test
    // that changes the directory therefore has to restore it.
    QTest::newRow("ImagePath") << "ImagePath" << QVariant(QDir::currentPath());
    QTest::newRow("DownloadPath") << "DownloadPath" << QVariant(QDir::currentPath());
}

void TileViewerSettingsTest::defaultsWithEmptySettingsFiles()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    TileViewer &window = makeWindow();
    // Only this comparison depends on the row. The checks below repeat for every key, as the
    // settings are empty each time.
    QCOMPARE(window.setting(key), value);

    // What the defaults switch on and off.
    QVERIFY(!findAction(window, "Use large cursors")->isChecked());
    QVERIFY(!findAction(window, "Use Scroll Wheel to pan")->isChecked());
    QVERIFY(!findAction(window, "Use smooth zoom")->isChecked());
    QVERIFY(!findAction(window, "Use dynamic enhancement (Only visible area)")->isChecked());
    QVERIFY(findAction(window, "Center small images")->isChecked());
    QVERIFY(findAction(window, "Scale bar")->isChecked());
    QVERIFY(!findAction(window, "Metadata bar")->isChecked());
    QVERIFY(!window.canvas()->largeCursors());
    QVERIFY(!window.canvas()->wheelToPan);
    QVERIFY(window.canvas()->centerSmallImages);
    QVERIFY(!window.imageManager().smoothZoom);
    QVERIFY(!window.imageManager().dynamicEnhancement);
    QVERIFY(!window.isFullVirtualScreen());
}

void TileViewerSettingsTest::storedSettingsAreApplied()
{
    {
        // The inner block matters: the destructor writes the values out before the window is
        // built. Each switch is set to the opposite of its default, so a window that ignored the
        // file would fail.
        QSettings settings = userSettings();
        settings.setValue("UseLargeCursors", true);
        settings.setValue("UseWheelToPan", true);
        settings.setValue("UseSmoothZoom", true);
        settings.setValue("UseDynamicEnhancement", true);
        settings.setValue("CenterSmallImages", false);
        settings.setValue("ShowScaleBar", false);
        settings.setValue("ShowMetadataBar", true);
        settings.setValue("FullVirtualScreen", true);
        settings.setValue("ServerPort", 4567);
    }
    TileViewer &window = makeWindow();
    QVERIFY(findAction(window, "Use large cursors")->isChecked());
    QVERIFY(findAction(window, "Use Scroll Wheel to pan")->isChecked());
    QVERIFY(findAction(window, "Use smooth zoom")->isChecked());
    QVERIFY(findAction(window, "Use dynamic enhancement (Only visible area)")->isChecked());
    QVERIFY(!findAction(window, "Center small images")->isChecked());
    QVERIFY(!findAction(window, "Scale bar")->isChecked());
    QVERIFY(findAction(window, "Metadata bar")->isChecked());
    QVERIFY(window.canvas()->largeCursors());
    QVERIFY(window.canvas()->wheelToPan);
    QVERIFY(!window.canvas()->centerSmallImages);
    QVERIFY(window.imageManager().smoothZoom);
    QVERIFY(window.imageManager().dynamicEnhancement);
    QVERIFY(window.isFullVirtualScreen());
    // Retried, since the window system may apply the full-desktop geometry some time after show().
    QTRY_COMPARE(window.frameGeometry(), desktopRect());
    // INI files hold text; readers convert.
    QCOMPARE(window.setting("ServerPort").toInt(), 4567);
}

void TileViewerSettingsTest::optionActionsApplyAndStore_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("key");
    // The state the default gives, before the action is triggered. The test expects its opposite
    // afterwards.
    QTest::addColumn<bool>("before");
    QTest::newRow("large cursors") << "Use large cursors" << "UseLargeCursors" << false;
    QTest::newRow("wheel to pan") << "Use Scroll Wheel to pan" << "UseWheelToPan" << false;
    QTest::newRow("smooth zoom") << "Use smooth zoom" << "UseSmoothZoom" << false;
    QTest::newRow("dynamic enhancement") << "Use dynamic enhancement (Only visible area)"
                                         << "UseDynamicEnhancement" << false;
    QTest::newRow("centre small images") << "Center small images" << "CenterSmallImages" << true;
    QTest::newRow("scale bar") << "Scale bar" << "ShowScaleBar" << true;
    QTest::newRow("metadata bar") << "Metadata bar" << "ShowMetadataBar" << false;
}

void TileViewerSettingsTest::optionActionsApplyAndStore()
{
    QFETCH(QString, action);
    QFETCH(QString, key);
    QFETCH(bool, before);
    TileViewer &window = makeWindow();
    window.loadFile(imagePath(120, 80), -1); // small: centred by default
    // Maps a key to a probe for the visible effect of its option, apart from the check mark and
    // the stored value. A new row in the table needs an entry here: looking up an unknown key
    // yields an empty function, and calling that throws. The probes refer to the window, so none
    // may be called once it is reset.
    const QHash<QString, std::function<bool()>> applied = {
        {"UseLargeCursors", [&] { return window.canvas()->largeCursors(); }},
        {"UseWheelToPan", [&] { return window.canvas()->wheelToPan; }},
        {"UseSmoothZoom", [&] { return window.imageManager().smoothZoom; }},
        {"UseDynamicEnhancement", [&] { return window.imageManager().dynamicEnhancement; }},
        {"CenterSmallImages", [&] { return window.canvas()->imageOffset != QPoint(0, 0); }},
        {"ShowScaleBar", [] { return false; }}, // no pixel size: never shown
        {"ShowMetadataBar", [&] { return !window.findChild<DMetaDataBar *>()->isHidden(); }},
    };

    QAction *act = findAction(window, action);
    QVERIFY(act && act->isEnabled());
    // For "smooth zoom", before is false: the action starts unchecked and the probe gives false.
    // After one trigger the check mark, the setting and the probe all give true. For "scale bar"
    // the first two go from true to false while the probe stays false.
    QCOMPARE(act->isChecked(), before);
    QCOMPARE(applied[key](), key == "ShowScaleBar" ? false : before);

    act->trigger();
    QCOMPARE(act->isChecked(), !before);
    QCOMPARE(window.setting(key).toBool(), !before);
    if (key == "CenterSmallImages")
        QTRY_COMPARE(applied[key](), !before); // at the next paint
    else
        QCOMPARE(applied[key](), key == "ShowScaleBar" ? false : !before);

    // Written to the per-user file at exit, not before.
    QVERIFY(!userSettings().contains(key));
    // The old window has to be gone before makeWindow() below, so that the new one reads what this
    // one stored.
    m_window.reset();
    QCOMPARE(userSettings().value(key).toBool(), !before);

    // And read back at the next start.
    TileViewer &again = makeWindow();
    QCOMPARE(findAction(again, action)->isChecked(), !before);
}

void TileViewerSettingsTest::geometryAtExit_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::newRow("AllowSavePosition true") << true;
    QTest::newRow("AllowSavePosition false") << false;
}

void TileViewerSettingsTest::geometryAtExit()
{
    QFETCH(bool, allowed);
    // Differs from the position moved to below, as the saved size does from the new one, so the
    // final comparison can tell a rewritten file from an untouched one.
    const QPoint savedPosition(30, 40);
    const QSize savedSize(500, 400);
    {
        QSettings settings = userSettings();
        settings.setValue("AllowSavePosition", allowed);
        settings.setValue("MainWidget/pos", savedPosition);
        settings.setValue("MainWidget/size", savedSize);
    }
    TileViewer &window = makeWindow();
    // The stored geometry is applied in both rows. "AllowSavePosition" governs the writing only.
    QCOMPARE(window.pos(), savedPosition);
    QCOMPARE(window.size(), savedSize);
    window.move(130, 140);
    window.resize(600, 450);
    // Read back instead of assuming (130, 140), since the platform may adjust a requested
    // position.
    const QPoint movedPosition = window.pos();
    m_window.reset();

    QSettings settings = userSettings();
    // With true, the file holds the moved position and 600 by 450; with false, it still holds (30,
    // 40) and 500 by 400.
    QCOMPARE(settings.value("MainWidget/pos").toPoint(), allowed ? movedPosition : savedPosition);
    QCOMPARE(settings.value("MainWidget/size").toSize(), allowed ? QSize(600, 450) : savedSize);
    // The setting itself is only ever read.
    QCOMPARE(settings.value("AllowSavePosition").toBool(), allowed);
}

void TileViewerSettingsTest::imagePathFollowsSuccessfulLoads()
{
    TileViewer &window = makeWindow();
    const QString path = imagePath(120, 80);
    window.loadFile(path, -1);
    QCOMPARE(window.setting("ImagePath").toString(), path);

    // A failed drop leaves it alone.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(m_dir.filePath("missing.bmp"))});
    // The event is sent straight to the window and handled before sendEvent() returns. sendEvent()
    // does not take ownership, so the event and its data can live on the stack.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    QCOMPARE(window.currentFile(), path);
    QCOMPARE(window.setting("ImagePath").toString(), path);

    m_window.reset();
    QCOMPARE(userSettings().value("ImagePath").toString(), path);
}

// A name relative to where jx was started is stored absolute: the next
// start, elsewhere, must find the file.
void TileViewerSettingsTest::imagePathIsStoredAbsolute()
{
    // Made before the directory changes; this absolute path is the expected result.
    const QString path = imagePath(120, 80);
    const QString before = QDir::currentPath();
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("sub")));
    QVERIFY(QDir::setCurrent(m_dir.path()));
    TileViewer &window = makeWindow();
    // Resolves to the same file through "." and "..", so making the name absolute is not enough:
    // these parts must be gone from the stored path too. The folder "sub" exists so that the
    // detour can be followed.
    window.loadFile(QStringLiteral("./sub/../") + QFileInfo(path).fileName(), -1);
    // Restored before the comparisons, because a failing QCOMPARE returns at once and would leave
    // later tests in the temporary folder. It also means a name resolved only when the setting is
    // read would come out wrong.
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(window.setting("ImagePath").toString(), path);
    m_window.reset();
    QCOMPARE(userSettings().value("ImagePath").toString(), path);
}

void TileViewerSettingsTest::downloadFolder_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("cancelled") << false;
    QTest::newRow("chosen") << true;
}

void TileViewerSettingsTest::downloadFolder()
{
    QFETCH(bool, choose);
    const QString start = m_dir.filePath("downloads");
    const QString chosen = m_dir.filePath("elsewhere");
    QVERIFY(QDir().mkpath(start));
    QVERIFY(QDir().mkpath(chosen));
    // The temporary QSettings is destroyed at the end of this statement and writes the value, so
    // the window built next finds it.
    userSettings().setValue("DownloadPath", start);
    TileViewer &window = makeWindow();

    QString shownFolder;
    answerNextDialog([&](QFileDialog *dialog) {
        // Taken before setDirectory() below changes it, to prove that the dialog opened in the
        // stored folder.
        shownFolder = dialog->directory().absolutePath();
        if (!choose) {
            dialog->reject();
            return;
        }
        // The folder is typed into the name field, as a user would.
        // selectFile() is no answer: it leaves that field alone while the
        // field has the keyboard focus, which it gets when the dialog is
        // activated, at a moment of the event loop that the test does not
        // control (and the folder list loads in the background meanwhile).
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        dialog->setDirectory(chosen);
        name->setText(chosen);
        // QFileDialog makes accept() protected, while in QDialog it is public. The call is
        // virtual, so through the base type it still reaches the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept(); // the dialog checks the choice
    });
    QAction *act = findAction(window, "&Configure download path...");
    QVERIFY(act->isEnabled());
    // Returns once the dialog has been answered, so the lambda's references to the locals above
    // are still good when it runs.
    act->trigger();

    QCOMPARE(shownFolder, start);
    // Going through QDir evens out differences in spelling, such as a trailing slash. A cancelled
    // dialog must leave the stored folder as it was.
    QCOMPARE(QDir(window.setting("DownloadPath").toString()).absolutePath(), choose ? chosen : start);
}

void TileViewerSettingsTest::metadataBarFollowsItsOption()
{
    // The multipage file loaded further down comes from the test data, so the whole test is
    // skipped without it.
    KOV_QSKIP_WITHOUT_TESTDATA();
    TileViewer &window = makeWindow();
    auto *bar = window.findChild<DMetaDataBar *>();
    window.loadFile(imagePath(300, 200), -1);
    // Off by default: filled, not shown.
    QVERIFY(bar->isHidden());
    QVERIFY(!bar->isEmpty());
    // The manager supplies HTML, while the bar gives back plain text, so the expected text is
    // converted first.
    QCOMPARE(bar->metadata(), DMetaDataBar::htmlToPlainText(window.imageManager().metadataText()));

    findAction(window, "Metadata bar")->trigger();
    QVERIFY(bar->isVisible());
    const QRect area = surfaceRect(window);
    // A quarter of the surface's width and seven tenths of its height, with fractions cut off. On
    // an 800 by 600 surface that is 200 by 420, placed 40 pixels from the right and top edges: x =
    // 800 - 200 - 40 = 560, y = 40.
    const QSize size(int(area.width() * 2.5 / 10), int(area.height() * 7.0 / 10));
    const QRect place(area.topLeft() + QPoint(area.width() - size.width() - 40, 40), size);
    QCOMPARE(bar->geometry(), place);

    // Dragged away, it goes back on the next resize, at the new place.
    bar->move(5, 5);
    window.resize(window.width() + 40, window.height() + 30);
    // The layout may follow the resize only later, so the new rectangle is not read until the
    // surface has changed.
    QTRY_VERIFY(surfaceRect(window) != area);
    const QRect newArea = surfaceRect(window);
    // Uses the bar's present width, so this checks the position alone and not the new size.
    QCOMPARE(bar->pos(), newArea.topLeft() + QPoint(newArea.width() - bar->width() - 40, 40));

    // Another file keeps it shown with that file's text.
    window.loadFile(multipageFile(), -1);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->metadata(), DMetaDataBar::htmlToPlainText(window.imageManager().metadataText()));

    findAction(window, "Metadata bar")->trigger();
    QVERIFY(bar->isHidden());
    QVERIFY(!window.setting("ShowMetadataBar").toBool());
}

void TileViewerSettingsTest::scaleBarNeedsAPixelSize()
{
    TileViewer &window = makeWindow();
    auto *bar = window.findChild<DScaleBar *>();
    QAction *act = findAction(window, "Scale bar");
    window.loadFile(imagePath(300, 200), -1);
    // The precondition for the rest: the generated BMP gives the program no pixel size to draw a
    // scale from.
    QVERIFY(window.imageManager().isPixelSizeUnknown());
    QVERIFY(bar->isEmpty());
    QVERIFY(bar->isHidden());

    // The choice is kept and shown in the menu, but there is nothing to show.
    act->trigger();
    QVERIFY(!act->isChecked());
    act->trigger();
    QVERIFY(act->isChecked());
    QVERIFY(window.setting("ShowScaleBar").toBool());
    QVERIFY(bar->isHidden());
}

void TileViewerSettingsTest::scaleBarShowsTheDisplayScale()
{
    TileViewer &window = makeWindow();
    // A page with 0.5 um pixels, written by the library (as pixels per centimetre).
    ImageBitmap bitmap;
    initBitmap(&bitmap);
    // 0 means success. The test sets no pixel values, since only the resolution matters here.
    QCOMPARE(allocBitmap(&bitmap, 300, 200, 1, 8), 0);
    bitmap.info.resUnits = 5; // micrometres per pixel
    bitmap.info.xRes = 0.5;
    bitmap.info.yRes = 0.5;
    const QString path = m_dir.filePath(QStringLiteral("half_micron.tif"));
    FormatManager writer;
    const int written = writer.writeImageFile(QFile::encodeName(path).constData(), &bitmap, "TIFF", uint8_t(100));
    // Freed before the result is checked, because a failing QCOMPARE would return and skip it.
    freeBitmapPlanes(&bitmap);
    QCOMPARE(written, 0);
    window.loadFile(path, -1);
    QCOMPARE(window.currentFile(), path);
    QVERIFY(!window.imageManager().isPixelSizeUnknown());
    // The value survives the change of units: 0.5 um per pixel is 10000 / 0.5 = 20000 pixels per
    // centimetre, which converts back to 0.5.
    QCOMPARE(window.imageManager().pixelSizeX(1.0), 0.5); // at full size

    auto *bar = window.findChild<DScaleBar *>();
    JXImageManager &manager = window.imageManager();
    QVERIFY(bar->isVisible());
    // The expected value comes from the manager and is not fixed at 0.5, because the zoom chosen
    // at loading depends on the window's size.
    QCOMPARE(bar->scale(), manager.pixelSizeX(0));
    QCOMPARE(bar->units(), QStringLiteral("um"));
    const QRect area = surfaceRect(window);
    // A fifth of the surface's shorter side; the bar is half as high as it is wide. On an 800 by
    // 600 surface the side is 120, so the bar is 120 by 60 at x = 800 - 120 - 40 = 640 and y = 600
    // - 60 - 10 = 530.
    const int side = std::min(area.width(), area.height()) / 5;
    QCOMPARE(bar->geometry(), QRect(area.topLeft() + QPoint(area.width() - side - 40, area.height() - side / 2 - 10),
                                    QSize(side, side / 2)));

    // Hidden while zooming, it shows the present scale when switched back.
    findAction(window, "Scale bar")->trigger();
    QVERIFY(bar->isHidden());
    // Zooming changes the scale while the bar is hidden. A bar that kept the value from before it
    // was hidden would fail the last comparison.
    findAction(window, "Zoom &In (50%)")->trigger();
    findAction(window, "Scale bar")->trigger();
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->scale(), manager.pixelSizeX(0));
}

QTEST_MAIN(TileViewerSettingsTest)
#include "tileviewer_settings_qtest.moc"
