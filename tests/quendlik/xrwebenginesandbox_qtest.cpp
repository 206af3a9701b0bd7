// The repository browser in a process of root: when the web engine would end
// the process (its sandbox on for root) and when it starts. The program's
// main below prepares the engine exactly as the wall program's main does,
// without the test's own sandbox switch: should the preparation fail, the
// engine ends this process and the test fails with it.
//
// The cases that need root are skipped for another user, where the engine
// never refuses.
#include "quendlestandin.h"
#include "quendlikWebAccess.h"
#include "quendlikWebEngineSandbox.h"

#ifdef KOV_WITH_VIEWER
#include "notifyWidget.h"
#include "tileviewer.h"
#endif

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>
#include <QtTest>

#include <functional>

#include <unistd.h>

namespace {

const char kUser[] = "demo";
const char kPassword[] = "d3mo-pass";
const char kDisableSandbox[] = "QTWEBENGINE_DISABLE_SANDBOX";
constexpr int kPageWaitMs = 60000;

bool runsAsRoot()
{
    return getuid() == 0 || geteuid() == 0;
}

} // namespace

class XRWebEngineSandboxTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void startProblem_data();
    void startProblem();
#ifdef KOV_WITH_VIEWER
    void menuEntrySaysWhyTheBrowserCannotStart();
    void browserOpensForRoot();

private:
    // Triggers File > "&Open from Quendlik..." of window; while the dialog
    // runs, drive(dialog) is called once and the dialog is closed after it.
    // False when no dialog opened.
    static bool openBrowser(TileViewer &window, const std::function<void(XRWebAccessDialog *)> &drive);
#endif

private:
    QTemporaryDir m_dir;
};

void XRWebEngineSandboxTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("user"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_dir.filePath("system"));
}

void XRWebEngineSandboxTest::startProblem_data()
{
    QTest::addColumn<bool>("root");
    QTest::addColumn<QByteArray>("disableSandbox"); // null: not set
    QTest::addColumn<QByteArray>("engineFlags");
    QTest::addColumn<bool>("refused");

    QTest::newRow("another user") << false << QByteArray() << QByteArray() << false;
    QTest::newRow("root, sandbox on") << true << QByteArray() << QByteArray() << true;
    QTest::newRow("root, sandbox off") << true << QByteArray("1") << QByteArray() << false;
    QTest::newRow("root, any value turns it off") << true << QByteArray("0") << QByteArray() << false;
    QTest::newRow("root, set but empty") << true << QByteArray("") << QByteArray() << true;
    QTest::newRow("root, engine switch") << true << QByteArray() << QByteArray("--no-sandbox") << false;
    QTest::newRow("root, among switches") << true << QByteArray() << QByteArray(" --disable-gpu  --no-sandbox ")
                                          << false;
    QTest::newRow("root, a longer switch") << true << QByteArray() << QByteArray("--no-sandboxing") << true;
}

void XRWebEngineSandboxTest::startProblem()
{
    QFETCH(bool, root);
    QFETCH(QByteArray, disableSandbox);
    QFETCH(QByteArray, engineFlags);
    QFETCH(bool, refused);
    XRWebEngineEnvironment env;
    env.root = root;
    env.disableSandbox = disableSandbox;
    env.engineFlags = engineFlags;
    const QString problem = xrWebEngineStartProblem(env);
    QCOMPARE(!problem.isEmpty(), refused);
    if (refused)
        QVERIFY2(problem.contains(QLatin1String("QTWEBENGINE_DISABLE_SANDBOX=1")), qPrintable(problem));
}

#ifdef KOV_WITH_VIEWER
bool XRWebEngineSandboxTest::openBrowser(TileViewer &window, const std::function<void(XRWebAccessDialog *)> &drive)
{
    QAction *entry = nullptr;
    for (QAction *action : window.findChildren<QAction *>()) {
        if (action->text() == QLatin1String("&Open from Quendlik..."))
            entry = action;
    }
    if (!entry)
        return false;
    // The dialog runs modal: it is driven from inside its own event loop.
    bool opened = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        auto *dialog = qobject_cast<XRWebAccessDialog *>(QApplication::activeModalWidget());
        if (!dialog || opened)
            return;
        opened = true;
        poll.stop();
        drive(dialog);
        dialog->reject();
    });
    poll.start();
    entry->trigger();
    return opened;
}

void XRWebEngineSandboxTest::menuEntrySaysWhyTheBrowserCannotStart()
{
    if (!runsAsRoot())
        QSKIP("the web engine refuses root alone");
    const QByteArray kept = qgetenv(kDisableSandbox);
    qunsetenv(kDisableSandbox);
    TileViewer window;
    window.show();
    // Runs on should the dialog open after all, which the engine would end.
    const bool opened = openBrowser(window, [](XRWebAccessDialog *) {});
    qputenv(kDisableSandbox, kept);

    QVERIFY(!opened);
    QStringList texts;
    for (const DNotificationWidget *banner : window.findChildren<DNotificationWidget *>())
        texts.append(banner->textLabel()->text());
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.first().contains(QStringLiteral("Cannot open the repository browser: its web engine does not run "
                                                     "as root with the sandbox on")),
             qPrintable(texts.first()));
}

void XRWebEngineSandboxTest::browserOpensForRoot()
{
    if (!runsAsRoot())
        QSKIP("the web engine refuses root alone");
    // Prepared by main as the wall program's main does.
    QCOMPARE(qgetenv(kDisableSandbox), QByteArray("1"));

    QTemporaryDir repository;
    QVERIFY(repository.isValid());
    QuendleStandIn server(repository.path(), QLatin1String(kUser), QLatin1String(kPassword));
    QVERIFY(server.listen());
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Kelvanor", "Quendlik");
        settings.setValue("url", server.baseUrl());
        settings.setValue("user", kUser);
        settings.setValue("passwd", kPassword);
    }
    TileViewer window;
    window.show();
    bool pageShown = false;
    const bool opened = openBrowser(window, [&pageShown](XRWebAccessDialog *dialog) {
        QSignalSpy loaded(dialog->webView(), &QWebEngineView::loadFinished);
        dialog->findChild<QPushButton *>("searchButton")->click();
        pageShown = loaded.wait(kPageWaitMs) && loaded.first().first().toBool();
    });
    QVERIFY(opened);
    QVERIFY(pageShown);
    QCOMPARE(server.requests().first().target, QByteArray("/quendlik/browser"));
}
#endif

int main(int argc, char **argv)
{
    // As the wall program's main, and nothing more.
    xrPrepareWebEngineForRoot();
    // No session bus: the dialog finds no secure store, and a test never
    // touches the keys of a user's desktop.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    XRWebEngineSandboxTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "xrwebenginesandbox_qtest.moc"
