// Settings store: precedence of the two INI files, what save() writes back,
// path defaults and window geometry. The per-user file is redirected into a
// temporary folder and the defaults file is named relative to the executable.
#include "dconfig.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace {

// The helpers below and each DConfig under test must be given the same two names, or userValue()
// would read another file than the one save() writes.
const char kOrganisation[] = "Kelvanor";
const char kApplication[] = "OrbanyTest";

// A file that cannot be opened gives the same empty result as an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class DConfigTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and again before each data row, so no row sees
    // the files of an earlier one.
    void init();
    void loadsAndSaves_data();
    void loadsAndSaves();
    void pathDefaultsToCurrentDirectory();
    void pathsAreStoredAbsolute_data();
    void pathsAreStoredAbsolute();
    void restoresGeometry_data();
    void restoresGeometry();
    void saveOrderDecidesGeometry_data();
    void saveOrderDecidesGeometry();

private:
    QString defaultsPath() const { return m_dir->filePath("defaults.ini"); }
    // The store looks for its defaults file beside the executable.
    QString defaultsName() const { return QDir(applicationDir()).relativeFilePath(defaultsPath()); }
    // The temporary QSettings is destroyed at the end of the statement, which flushes the value to
    // disk before a DConfig or fileBytes() reads the file.
    void writeDefaults(const QString &key, const QVariant &value)
    {
        QSettings(defaultsPath(), QSettings::IniFormat).setValue(key, value);
    }
    void writeUser(const QString &key, const QVariant &value)
    {
        QSettings(QSettings::IniFormat, QSettings::UserScope, kOrganisation, kApplication).setValue(key, value);
    }
    // A key that is absent gives an invalid QVariant, which is what the tables use to expect "not
    // written".
    QVariant userValue(const QString &key) const
    {
        return QSettings(QSettings::IniFormat, QSettings::UserScope, kOrganisation, kApplication).value(key);
    }

    // Replaced by init(), which also deletes the previous folder with its files; the path helpers
    // must not be used before that.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void DConfigTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failure here makes Qt Test skip the test function, so nothing runs without its own folder.
    QVERIFY(m_dir->isValid());
    // Both scopes, so no settings of this machine leak in through fallbacks.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir->filePath("user"));
    // setPath() does not affect QSettings objects that already exist, so both calls come before a
    // helper or a DConfig opens a store.
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_dir->filePath("system"));
}

void DConfigTest::loadsAndSaves_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("inDefaults"); // invalid: absent
    QTest::addColumn<QVariant>("inUser");
    QTest::addColumn<QVariant>("loaded");     // what getValue returns, default "fallback"
    QTest::addColumn<QVariant>("savedUser");  // the per-user file after save, invalid: absent

    const QVariant none;
    QTest::newRow("per-user wins") << "ServerName" << QVariant("wall") << QVariant("desk")
                                   << QVariant("desk") << QVariant("desk");
    // Loading merges both files into one table and save() writes that table out, so 4000 ends up
    // in the per-user file although it was set in the defaults alone.
    QTest::newRow("defaults only is written back") << "ServerPort" << QVariant("4000") << none
                                                   << QVariant("4000") << QVariant("4000");
    // An INI file holds plain text, so the expected value is the string "true" and not a bool.
    QTest::newRow("per-user only") << "ShowScaleBar" << none << QVariant("true")
                                   << QVariant("true") << QVariant("true");
    // The default handed to getValue() is returned but not remembered: save() must leave the key
    // out of the per-user file.
    QTest::newRow("neither gives the caller's default") << "UseSmoothZoom" << none << none
                                                        << QVariant("fallback") << none;
    // QSettings encodes a QSize in the INI text and decodes it on reading, so the value comes back
    // as a QSize. The 9 x 9 in the defaults must lose to the per-user 300 x 200.
    QTest::newRow("typed value keeps its type") << "RemoteWidget/size" << QVariant(QSize(9, 9))
                                                << QVariant(QSize(300, 200)) << QVariant(QSize(300, 200))
                                                << QVariant(QSize(300, 200));
}

void DConfigTest::loadsAndSaves()
{
    QFETCH(QString, key);
    QFETCH(QVariant, inDefaults);
    QFETCH(QVariant, inUser);
    QFETCH(QVariant, loaded);
    QFETCH(QVariant, savedUser);

    // Every file holds an unrelated key, so a missing file is never the reason.
    writeDefaults("Other", "1");
    if (inDefaults.isValid())
        writeDefaults(key, inDefaults);
    if (inUser.isValid())
        writeUser(key, inUser);
    // Taken before the DConfig exists and compared after save(), to show that the defaults file is
    // read but stays the same byte for byte.
    const QByteArray defaultsBefore = fileBytes(defaultsPath());

    DConfig config(kOrganisation, kApplication, defaultsName());
    config.load();
    QCOMPARE(config.getValue(key, "fallback"), loaded);

    config.save();
    QCOMPARE(userValue(key), savedUser);
    // This key was written to the defaults alone and never asked for, so finding it here shows
    // that save() writes the whole table and not just the keys that were used.
    QCOMPARE(userValue("Other"), QVariant("1"));
    QCOMPARE(fileBytes(defaultsPath()), defaultsBefore);
}

// Neither file exists here, so load() has to cope with that and leave each getter to its own
// default: the current directory for a path, the caller's value otherwise.
void DConfigTest::pathDefaultsToCurrentDirectory()
{
    DConfig config(kOrganisation, kApplication, "no-such-defaults.ini");
    config.load();
    QCOMPARE(config.getPath("ImagePath"), QDir::currentPath());
    QCOMPARE(config.getValue("CenterSmallImages", true), QVariant(true));

    config.setPath("ImagePath", "/data/cells.tif");
    QCOMPARE(config.getPath("ImagePath"), QString("/data/cells.tif"));
    config.save();
    QCOMPARE(userValue("ImagePath"), QVariant("/data/cells.tif"));
}

// Paths are stored absolute and cleaned, so that a later start in another
// folder finds the same place.
void DConfigTest::pathsAreStoredAbsolute_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored");
    // The expected paths are built from the folder the test runs in, so the rows hold wherever it
    // is started. Cleaning resolves "./a/../b/c.tif" to b/c.tif below it and drops the trailing
    // slash of "downloads/".
    const QDir current = QDir::current();
    QTest::newRow("absolute") << "/data/cells.tif" << "/data/cells.tif";
    QTest::newRow("relative") << "demo/demo.tif" << current.absoluteFilePath("demo/demo.tif");
    QTest::newRow("dot segments") << "./a/../b/c.tif" << current.absoluteFilePath("b/c.tif");
    QTest::newRow("folder") << "downloads/" << current.absoluteFilePath("downloads");
    QTest::newRow("empty") << "" << "";
}

// Neither load() nor save() is called: the path must already be absolute in the table once
// setPath() returns, and getValue() shows it as stored, without the current-directory default of
// getPath().
void DConfigTest::pathsAreStoredAbsolute()
{
    QFETCH(QString, given);
    QFETCH(QString, stored);
    DConfig config(kOrganisation, kApplication, "no-such-defaults.ini");
    config.setPath("DownloadPath", given);
    QCOMPARE(config.getValue("DownloadPath", QVariant()).toString(), stored);
}

void DConfigTest::restoresGeometry_data()
{
    QTest::addColumn<bool>("keepOrigin");
    QTest::addColumn<QVariant>("savedPos"); // invalid: never saved
    QTest::addColumn<QVariant>("savedSize");
    // The centre depends on the screen, so such a row leaves `pos` empty and the test works it
    // out.
    QTest::addColumn<bool>("centred");      // expect the centred default position
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QSize>("size");

    // 640 x 480 is the size Qt gives a top-level widget that was never shown or resized; with
    // nothing saved, restoring must leave it as it is.
    QTest::newRow("never saved: centred") << false << QVariant() << QVariant() << true << QPoint()
                                          << QSize(640, 480);
    QTest::newRow("never saved, keep origin") << true << QVariant() << QVariant() << false
                                              << QPoint(0, 0) << QSize(640, 480);
    QTest::newRow("saved") << false << QVariant(QPoint(10, 20)) << QVariant(QSize(300, 200)) << false
                           << QPoint(10, 20) << QSize(300, 200);
}

void DConfigTest::restoresGeometry()
{
    QFETCH(bool, keepOrigin);
    QFETCH(QVariant, savedPos);
    QFETCH(QVariant, savedSize);
    QFETCH(bool, centred);
    QFETCH(QPoint, pos);
    QFETCH(QSize, size);

    // Geometry comes from the per-user file only, even once the defaults'
    // geometry keys are in the table.
    writeDefaults("MainWidget/pos", QPoint(5, 5));
    writeDefaults("MainWidget/size", QSize(111, 111));
    if (savedPos.isValid()) {
        writeUser("MainWidget/pos", savedPos);
        writeUser("MainWidget/size", savedSize);
    }
    // Repeats the rounding the store must use: one pixel is taken off before halving, in integers.
    // In an area of 800 x 600 this gives (800 - 1 - 640) / 2 = 79 and (600 - 1 - 480) / 2 = 59.
    if (centred) {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        pos = QPoint((area.width() - 1 - 640) / 2, (area.height() - 1 - 480) / 2);
    }

    DConfig config(kOrganisation, kApplication, defaultsName());
    config.load();
    QWidget window;
    // The object name is the first part of the settings keys, so it has to match the
    // "MainWidget/pos" and "MainWidget/size" written above.
    window.setObjectName("MainWidget");
    config.restoreGeometry(&window, keepOrigin);
    QCOMPARE(window.pos(), pos);
    QCOMPARE(window.size(), size);

    // No check follows: the row passes if both calls return when given no widget.
    config.restoreGeometry(nullptr, keepOrigin);
    config.saveGeometry(nullptr);
}

void DConfigTest::saveOrderDecidesGeometry_data()
{
    QTest::addColumn<bool>("saveFirst");
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QSize>("size");
    // save() writes the geometry as loaded, then saveGeometry() puts 50,60 and 400 x 300 over it
    // in the file.
    QTest::newRow("save, then saveGeometry: new geometry") << true << QPoint(50, 60) << QSize(400, 300);
    // saveGeometry() writes to the file and not to the loaded table, so the save() after it puts
    // 10,20 and 300 x 200 back. A caller that wants the new geometry kept must call save() first.
    QTest::newRow("saveGeometry, then save: geometry as loaded") << false << QPoint(10, 20)
                                                                 << QSize(300, 200);
}

void DConfigTest::saveOrderDecidesGeometry()
{
    QFETCH(bool, saveFirst);
    QFETCH(QPoint, pos);
    QFETCH(QSize, size);

    writeUser("RemoteWidget/pos", QPoint(10, 20));
    writeUser("RemoteWidget/size", QSize(300, 200));

    DConfig config(kOrganisation, kApplication, defaultsName());
    config.load();
    QWidget window;
    window.setObjectName("RemoteWidget");
    config.restoreGeometry(&window);
    // Both values differ from the saved ones, so the file tells which of the two calls wrote last.
    window.move(50, 60);
    window.resize(400, 300);
    if (saveFirst) {
        config.save();
        config.saveGeometry(&window);
    } else {
        config.saveGeometry(&window);
        config.save();
    }

    // Read while `config` is still alive, so the result comes from the two calls alone and not
    // from its destruction.
    QCOMPARE(userValue("RemoteWidget/pos").toPoint(), pos);
    QCOMPARE(userValue("RemoteWidget/size").toSize(), size);
}

QTEST_MAIN(DConfigTest)
#include "dconfig_qtest.moc"
