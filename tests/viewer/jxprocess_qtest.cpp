// The wall program as a process: with "-oneinstance" a second start hands
// its file to the running viewer and ends with code 0; with "-srv" it serves
// a remote, which may close it when the settings allow. The single-instance
// guard uses fixed local ports, so this test runs alone.
#include "../support/testdata.h"
#include "../support/usagecheck.h"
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
    void servesARemoteThatMayCloseIt();

private:
    QProcess *startViewer(const QStringList &arguments);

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
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!viewerListening() && !deadline.hasExpired() && first->state() == QProcess::Running)
        QTest::qWait(100);
    QVERIFY(first->state() == QProcess::Running);
    QVERIFY(viewerListening());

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

namespace {

// The output of a helper program of the X server's tools; empty on failure.
QString runTool(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

// Ends a helper process at the end of the test.
struct ProcessGuard {
    QProcess *process;
    ~ProcessGuard()
    {
        process->kill();
        process->waitForFinished(5000);
    }
};

} // namespace

// "-fullvirtual" under a window manager: the frame the manager adds after
// the window is shown (a title bar above it) must end on the desktop, the
// status bar included, not one title bar lower. Runs a virtual X server and
// a window manager; skipped where the machine has neither.
void JXProcessTest::fullVirtualFitsUnderAWindowManager()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    if (xvfb.isEmpty() || openbox.isEmpty() || xwininfo.isEmpty() || xprop.isEmpty())
        QSKIP("needs Xvfb, openbox, xwininfo and xprop (tools/install-deps installs them)");

    QProcess server;
    ProcessGuard serverGuard{&server};
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
    QVERIFY(server.waitForStarted());
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!server.canReadLine() && !deadline.hasExpired() && server.state() == QProcess::Running)
        server.waitForReadyRead(100);
    const QString display = QLatin1Char(':') + QString::fromLatin1(server.readLine()).trimmed();
    QVERIFY2(display.size() > 1, "the X server gave no display number");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath("config-wm"));
    QProcess manager;
    ProcessGuard managerGuard{&manager};
    manager.setProcessEnvironment(environment);
    manager.start(openbox, {});
    QVERIFY(manager.waitForStarted());
    // The manager is up once it announces itself on the root window.
    while (!runTool(xprop, {"-root", "_NET_SUPPORTING_WM_CHECK"}, environment).contains(QLatin1String("window id"))
           && !deadline.hasExpired())
        QTest::qWait(50);

    QProcess viewer;
    ProcessGuard viewerGuard{&viewer};
    // Under the sanitizers, the X keyboard library that Qt's X11 platform
    // loads reads past a string's end in strndup, which the strict string
    // checks of the test environment report; its leaks are not ours either.
    QProcessEnvironment viewerEnvironment = environment;
    viewerEnvironment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    viewer.setProcessEnvironment(viewerEnvironment);
    viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    viewer.start(m_program, {QStringLiteral("-fv")});
    QVERIFY(viewer.waitForStarted());

    // The client area plus the frame the manager reports covers the screen.
    const QRegularExpression windowLine(QStringLiteral("^\\s*(0x[0-9a-f]+) \"Orbany\""),
                                        QRegularExpression::MultilineOption);
    const auto number = [](const QString &text, const QString &label) {
        const QRegularExpression pattern(QRegularExpression::escape(label) + QStringLiteral(":\\s*(-?\\d+)"));
        return pattern.match(text).captured(1).toInt();
    };
    QString frame;
    QRect client;
    QList<int> extents;
    while (!deadline.hasExpired() && viewer.state() == QProcess::Running) {
        const QString id = windowLine.match(runTool(xwininfo, {"-root", "-tree"}, environment)).captured(1);
        if (!id.isEmpty()) {
            const QString info = runTool(xwininfo, {"-id", id}, environment);
            client = QRect(number(info, "Absolute upper-left X"), number(info, "Absolute upper-left Y"),
                           number(info, "Width"), number(info, "Height"));
            frame = runTool(xprop, {"-id", id, "_NET_FRAME_EXTENTS"}, environment);
            extents.clear();
            const QString values = frame.section(QLatin1Char('='), 1);
            for (const QString &value : values.split(QLatin1Char(','), Qt::SkipEmptyParts))
                extents << value.trimmed().toInt();
            // left, right, top, bottom
            if (extents.size() == 4 && extents[2] > 0
                && QRect(client.left() - extents[0], client.top() - extents[2],
                         client.width() + extents[0] + extents[1], client.height() + extents[2] + extents[3])
                       == QRect(0, 0, 1280, 800))
                break;
        }
        QTest::qWait(100);
    }
    QVERIFY2(extents.size() == 4 && extents[2] > 0, qPrintable(frame));
    QCOMPARE(QRect(client.left() - extents[0], client.top() - extents[2], client.width() + extents[0] + extents[1],
                   client.height() + extents[2] + extents[3]),
             QRect(0, 0, 1280, 800));
}

void JXProcessTest::servesARemoteThatMayCloseIt()
{
    const QString image = QString::fromStdString(testDataPath("bmp/chelsea.bmp"));
    if (!QFile::exists(image))
        QSKIP("needs ../shared/testdata/bmp");
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::AnyIPv4, 0));
        port = probe.serverPort();
    }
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
    QSignalSpy connected(&client, &JXMessenger::connected);
    QSignalSpy failed(&client, &JXMessenger::error);
    // The wall listens once its window is built.
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (connected.isEmpty() && !deadline.hasExpired() && wall->state() == QProcess::Running) {
        client.connectToServer(QStringLiteral("127.0.0.1"), port);
        if (!connected.wait(1000) && connected.isEmpty())
            QTest::qWait(100);
    }
    QVERIFY(!connected.isEmpty());

    // Reported on connect, or with the file once loaded.
    while (sizes.isEmpty() || sizes.last().first().toSize() != QSize(451, 300)) {
        QVERIFY(sizes.wait(kStartTimeoutMs));
    }
    parser.sendCloseWall();
    QVERIFY(wall->waitForFinished(kStartTimeoutMs));
    QCOMPARE(wall->exitStatus(), QProcess::NormalExit);
    QCOMPARE(wall->exitCode(), 0);
}

QTEST_MAIN(JXProcessTest)
#include "jxprocess_qtest.moc"
