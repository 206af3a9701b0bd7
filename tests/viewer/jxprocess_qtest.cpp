// The wall program as a process: with "-oneinstance" a second start hands
// its file to the running viewer and ends with code 0; with "-srv" it serves
// a remote, which may close it when the settings allow. The single-instance
// guard uses fixed local ports, so this test runs alone.
#include "../support/testdata.h"
#include "../support/usagecheck.h"
#include "xsession.h"
#include "dsingleapplication.h"
#include "jxclient.h"
#include "jxmessageparser.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr quint16 kFirstGuardPort = 23232;
constexpr quint16 kEndGuardPort = 23243;
constexpr int kStartTimeoutMs = 60000;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// True once a viewer's guard greets on one of the guard's ports.
bool viewerListening()
{
    for (quint16 port = kFirstGuardPort; port < kEndGuardPort; ++port) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(100))
            continue;
        if (!socket.waitForReadyRead(1000))
            continue;
        QDataStream stream(&socket);
        stream.setVersion(QDataStream::Qt_4_6);
        QString id;
        stream >> id;
        if (id == QLatin1String("JX"))
            return true;
    }
    return false;
}

// A local port that no program listens on now.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::AnyIPv4, 0) ? probe.serverPort() : 0;
}

// Connects the client to a wall that is still starting (it listens once its
// window is built); true once connected.
bool connectWhileStarting(JXClient *client, quint16 port, const QProcess *wall)
{
    QSignalSpy connected(client, &JXMessenger::connected);
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (connected.isEmpty() && !deadline.hasExpired() && wall->state() == QProcess::Running) {
        client->connectToServer(QStringLiteral("127.0.0.1"), port);
        if (!connected.wait(1000) && connected.isEmpty())
            QTest::qWait(100);
    }
    return !connected.isEmpty();
}

} // namespace

class JXProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondInstanceHandsOverAndExits();
    void handOffCarriesTheFileName_data();
    void handOffCarriesTheFileName();
    void optionsAreListedBeforeAnyWindow_data();
    void optionsAreListedBeforeAnyWindow();
    void fullVirtualFitsUnderAWindowManager();
    void controlsStayAboveTheMainWindow_data();
    void controlsStayAboveTheMainWindow();
    void servesARemoteThatMayCloseIt();
    void closedWhileItsFileLoads();

private:
    QProcess *startViewer(const QStringList &arguments);
    QProcess *startViewerOnX(XSession *session, const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_program;
};

void JXProcessTest::initTestCase()
{
#ifdef JX_PROGRAM
    m_program = QStringLiteral(JX_PROGRAM);
#else
    QSKIP("the jx program is not built");
#endif
    QVERIFY(m_dir.isValid());
    QVERIFY2(!viewerListening(), "another viewer's guard is listening");
}

QProcess *JXProcessTest::startViewer(const QStringList &arguments)
{
    auto *process = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath("config"));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setWorkingDirectory(m_dir.path());
    process->start(m_program, arguments);
    return process;
}

void JXProcessTest::secondInstanceHandsOverAndExits()
{
    QProcess *first = startViewer({QStringLiteral("-one")});
    QVERIFY(first->waitForStarted());
    // A greeting slower than a probe's bound is probed again, never taken
    // for an answer.
    const QDeadlineTimer deadline(kStartTimeoutMs);
    bool listening = false;
    while (!(listening = viewerListening()) && !deadline.hasExpired() && first->state() == QProcess::Running)
        QTest::qWait(100);
    QVERIFY(first->state() == QProcess::Running);
    QVERIFY(listening);

    QProcess *second = startViewer({QStringLiteral("-one"), m_dir.filePath("f.tif")});
    QVERIFY(second->waitForFinished(kStartTimeoutMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    // The first viewer took the file (it does not exist: a banner) and runs on.
    QTest::qWait(500);
    QCOMPARE(first->state(), QProcess::Running);

    first->kill();
    QVERIFY(first->waitForFinished());
}

void JXProcessTest::handOffCarriesTheFileName_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("file") << QStringList{"-oneinstance", "/data/cells.tif"} << "-file /data/cells.tif";
    QTest::newRow("no file") << QStringList{"-one"} << "-file ";
    // A relative name is resolved in the second process's working directory.
    QTest::newRow("options around the file") << QStringList{"-fs", "a.tif", "-one", "-noc", "b.tif"}
                                             << "-file " + m_dir.filePath("b.tif");
    QTest::newRow("relative folder") << QStringList{"-one", "bmp/../bmp/chelsea.bmp"}
                                     << "-file " + m_dir.filePath("bmp/chelsea.bmp");
    QTest::newRow("repository link") << QStringList{"-one", "orbany://host/image/7"} << "-file orbany://host/image/7";
}

void JXProcessTest::optionsAreListedBeforeAnyWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");   // a platform that can show windows
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("firstLine");
    const QString usage = QStringLiteral("Usage: jx [options] [file]");
    QTest::newRow("--help") << QStringList{"--help"} << true << 0 << usage;
    QTest::newRow("-h with a file") << QStringList{"a.tif", "-h"} << true << 0 << usage;
    // Usage needs no display: it is printed before Qt looks for one.
    QTest::newRow("--help without a display") << QStringList{"--help"} << false << 0 << usage;
    QTest::newRow("-h after Qt's options, without a display")
        << QStringList{"-platform", "xcb", "-h"} << false << 0 << usage;
    QTest::newRow("unknown option") << QStringList{"-one", "--verbose", "a.tif"} << true << 2
                                    << "jx: unknown option --verbose";
    QTest::newRow("unknown option without a display") << QStringList{"--bogus"} << false << 2
                                                      << "jx: unknown option --bogus";
    QTest::newRow("unknown option after Qt's, without a display")
        << QStringList{"-platform", "xcb", "-fs", "--bogus"} << false << 2 << "jx: unknown option --bogus";
}

// The program ends at once (no window, no hand-over) with the options one
// line each: asked for, on stdout; after an unknown option, on stderr.
void JXProcessTest::optionsAreListedBeforeAnyWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);
    checkUsageWithoutWindow(m_program, arguments, display, m_dir.filePath("config"), exitCode, firstLine,
                            {"-fullscreen, -fs", "-startserver, -srv", "-nocontrols, -noc", "-fullvirtual, -fv",
                             "-oneinstance, -one", "--help, -h"},
                            kStartTimeoutMs);
    if (QTest::currentTestFailed())
        return;
    // Nothing listens: no viewer was started.
    QVERIFY(!viewerListening());
}

void JXProcessTest::handOffCarriesTheFileName()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // This process plays the running viewer.
    DSingleApplication guard(QStringLiteral("JX"), false);
    guard.start();
    QVERIFY(!guard.isRunning());
    QVERIFY(guard.port() >= 0);
    QSignalSpy spy(&guard, &DSingleApplication::messageReceived);

    QProcess *later = startViewer(arguments);
    QVERIFY(spy.wait(kStartTimeoutMs));
    QCOMPARE(spy.first().first().toString(), message);
    QVERIFY(later->waitForFinished(kStartTimeoutMs));
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->exitCode(), 0);
}

// Starts an X session with a window manager in `folder`, and the viewer
// with `arguments` on it; null, with the phase that ran out reported as the
// failure, when one of them did not come.
QProcess *JXProcessTest::startViewerOnX(XSession *session, const QStringList &arguments)
{
    QString failure;
    if (!session->start(QSize(kScreenWidth, kScreenHeight), &failure)) {
        QTest::qFail(qPrintable(failure), __FILE__, __LINE__);
        return nullptr;
    }
    // Under the sanitizers, the X keyboard library that Qt's X11 platform
    // loads reads past a string's end in strndup, which the strict string
    // checks of the test environment report; its leaks are not ours either.
    session->setVariable(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    QProcess *viewer = session->startProgram(m_program, arguments);
    for (const char *title : {"Orbany", "Controls"}) {
        if (arguments.contains(QLatin1String("-noc")) && QLatin1String(title) == QLatin1String("Controls"))
            continue;
        if (session->waitForWindow(QLatin1String(title), viewer, &failure).isEmpty()) {
            QTest::qFail(qPrintable(failure), __FILE__, __LINE__);
            return nullptr;
        }
    }
    return viewer;
}

// "-fullvirtual" under a window manager: the frame the manager adds after
// the window is shown (a title bar above it) must end on the desktop, the
// status bar included, not one title bar lower. Runs a virtual X server and
// a window manager; skipped where the machine has neither.
void JXProcessTest::fullVirtualFitsUnderAWindowManager()
{
    const QString missing = XSession::missingTools();
    if (!missing.isEmpty())
        QSKIP(qPrintable("needs " + missing + " (tools/install-deps installs them)"));
    XSession session(m_dir.filePath("x-fv"));
    if (!startViewerOnX(&session, {QStringLiteral("-fv"), QStringLiteral("-noc")}))
        return;

    // The client area plus the frame the manager reports covers the screen.
    const QString id = session.windowId(QStringLiteral("Orbany"));
    QRect framed;
    QString extents;
    const QDeadlineTimer deadline(XSession::kWindowMs);
    while (!deadline.hasExpired()) {
        const QRect client = session.clientRect(id);
        extents = session.property(id, "_NET_FRAME_EXTENTS");
        QList<int> frame; // left, right, top, bottom
        for (const QString &value : extents.split(QLatin1Char(','), Qt::SkipEmptyParts))
            frame << value.trimmed().toInt();
        if (frame.size() == 4 && frame[2] > 0)
            framed = client.adjusted(-frame[0], -frame[2], frame[1], frame[3]);
        if (framed == QRect(0, 0, kScreenWidth, kScreenHeight))
            break;
        QTest::qWait(100);
    }
    QVERIFY2(!framed.isNull(), qPrintable("no frame: " + extents));
    QCOMPARE(framed, QRect(0, 0, kScreenWidth, kScreenHeight));
}

void JXProcessTest::controlsStayAboveTheMainWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("toggles"); // of the full virtual screen, by a remote
    QTest::addColumn<QString>("mode");

    QTest::newRow("normal window") << QStringList{} << 0 << "normal";
    QTest::newRow("full screen") << QStringList{"-fs"} << 0 << "full screen";
    QTest::newRow("full virtual screen") << QStringList{"-fv"} << 0 << "framed desktop";
    QTest::newRow("full screen, then full virtual screen") << QStringList{"-fs", "-srv"} << 1 << "frameless desktop";
    QTest::newRow("full screen, full virtual screen and back") << QStringList{"-fs", "-srv"} << 2 << "normal";
}

// Whatever the mode, the manager keeps the controls panel above the main
// window; and leaving the full virtual screen gives back the window's normal
// size, also when it was entered from full screen.
void JXProcessTest::controlsStayAboveTheMainWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, toggles);
    QFETCH(QString, mode);
    const QString missing = XSession::missingTools();
    if (!missing.isEmpty())
        QSKIP(qPrintable("needs " + missing + " (tools/install-deps installs them)"));

    XSession session(m_dir.filePath("x-" + QString::number(qHash(QTest::currentDataTag()))));
    const quint16 port = freePort();
    QVERIFY(port != 0);
    QSettings(session.path("config") + QStringLiteral("/Kelvanor/Orbany.ini"), QSettings::IniFormat)
        .setValue(QStringLiteral("ServerPort"), port);
    QProcess *viewer = startViewerOnX(&session, arguments);
    if (!viewer)
        return;

    JXClient client;
    JXMessageParser parser(&client);
    if (toggles > 0)
        QVERIFY(connectWhileStarting(&client, port, viewer));

    // The state each mode shows, and the panel above the main window.
    const QString main = session.windowId(QStringLiteral("Orbany"));
    const auto seen = [&] {
        const QRect client = session.clientRect(main);
        const bool fullScreen = session.property(main, "_NET_WM_STATE").contains(QLatin1String("FULLSCREEN"));
        const QString frame = session.property(main, "_NET_FRAME_EXTENTS");
        QString shown = QStringLiteral("normal");
        if (fullScreen && client == QRect(0, 0, kScreenWidth, kScreenHeight))
            shown = QStringLiteral("full screen");
        else if (client == QRect(0, 0, kScreenWidth, kScreenHeight))
            shown = QStringLiteral("frameless desktop");
        else if (client.width() > kScreenWidth / 2 && client.height() > kScreenHeight / 2)
            shown = QStringLiteral("framed desktop");
        else if (client.size() != QSize(640, 480))
            shown = QStringLiteral("resized to %1x%2").arg(client.width()).arg(client.height());
        const QStringList stack = session.stacking();
        const int mainAt = stack.indexOf(main + QStringLiteral(" Orbany"));
        const int panelAt = stack.indexOf(session.windowId(QStringLiteral("Controls")) + QStringLiteral(" Controls"));
        return QStringLiteral("%1, panel %2; frame %3; stacking: %4")
            .arg(shown, panelAt > mainAt && mainAt >= 0 ? QStringLiteral("above") : QStringLiteral("below"), frame,
                 stack.join(QStringLiteral("; ")));
    };
    const auto waitFor = [&](const QString &wanted) {
        const QDeadlineTimer deadline(XSession::kWindowMs);
        QString last = seen();
        while (!last.startsWith(wanted + QStringLiteral(", panel above;")) && !deadline.hasExpired()) {
            QTest::qWait(100);
            last = seen();
        }
        return last;
    };
    const QStringList steps = {arguments.contains(QLatin1String("-fs")) ? QStringLiteral("full screen") : mode,
                               QStringLiteral("frameless desktop"), QStringLiteral("normal")};
    for (int step = 0; step <= toggles; ++step) {
        if (step > 0)
            parser.sendFullVirtualScreen();
        const QString wanted = step == toggles ? mode : steps[step];
        const QString last = waitFor(wanted);
        QVERIFY2(last.startsWith(wanted + QStringLiteral(", panel above;")),
                 qPrintable(QStringLiteral("step %1: wanted %2, saw %3").arg(step).arg(wanted, last)));
    }
}

void JXProcessTest::servesARemoteThatMayCloseIt()
{
    const QString image = QString::fromStdString(testDataPath("bmp/chelsea.bmp"));
    if (!QFile::exists(image))
        QSKIP("needs ../shared/testdata/bmp");
    const quint16 port = freePort();
    QVERIFY(port != 0);
    {
        QSettings settings(m_dir.filePath("config/Kelvanor/Orbany.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("ServerPort"), port);
        settings.setValue(QStringLiteral("AllowRemoteClose"), true);
    }

    QProcess *wall = startViewer({QStringLiteral("-srv"), QStringLiteral("-noc"), image});
    QVERIFY(wall->waitForStarted());
    JXClient client;
    JXMessageParser parser(&client);
    QSignalSpy sizes(&parser, &JXMessageParser::imageSizeChanged);
    QVERIFY(connectWhileStarting(&client, port, wall));

    // Reported on connect, or with the file once loaded.
    while (sizes.isEmpty() || sizes.last().first().toSize() != QSize(451, 300)) {
        QVERIFY(sizes.wait(kStartTimeoutMs));
    }
    parser.sendCloseWall();
    QVERIFY(wall->waitForFinished(kStartTimeoutMs));
    QCOMPARE(wall->exitStatus(), QProcess::NormalExit);
    QCOMPARE(wall->exitCode(), 0);
}

// A close that comes while the wall still loads the file it was started
// with ends it all the same. The file is a repository link to a server (this
// test) that never answers: the load waits for it as long as the test runs.
void JXProcessTest::closedWhileItsFileLoads()
{
    QTcpServer repository;
    QVERIFY(repository.listen(QHostAddress::LocalHost, 0));
    QSignalSpy asked(&repository, &QTcpServer::newConnection);
    const quint16 port = freePort();
    QVERIFY(port != 0);
    {
        QSettings settings(m_dir.filePath("config/Kelvanor/Orbany.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("ServerPort"), port);
        settings.setValue(QStringLiteral("AllowRemoteClose"), true);
    }

    const QString link =
        QStringLiteral("orbany://repository/?url=http://127.0.0.1:%1/cells.tif").arg(repository.serverPort());
    QProcess *wall = startViewer({QStringLiteral("-srv"), QStringLiteral("-noc"), link});
    QVERIFY(wall->waitForStarted());
    QVERIFY2(asked.wait(kStartTimeoutMs), "the wall did not ask the repository for its file");
    JXClient client;
    JXMessageParser parser(&client);
    QVERIFY(connectWhileStarting(&client, port, wall));
    parser.sendCloseWall();
    QVERIFY(wall->waitForFinished(kStartTimeoutMs));
    QCOMPARE(wall->exitStatus(), QProcess::NormalExit);
    QCOMPARE(wall->exitCode(), 0);
}

QTEST_MAIN(JXProcessTest)
#include "jxprocess_qtest.moc"
