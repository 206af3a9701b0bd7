// The wall program as a process: with "-oneinstance" a second start hands
// its file to the running viewer and ends with code 0. The single-instance
// guard uses fixed local ports, so this test runs alone.
#include "dsingleapplication.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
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
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: jx [options] [file]";
    QTest::newRow("-h with a file") << QStringList{"a.tif", "-h"} << 0 << "Usage: jx [options] [file]";
    QTest::newRow("unknown option") << QStringList{"-one", "--verbose", "a.tif"} << 2
                                    << "jx: unknown option --verbose";
}

// The program ends at once (no window, no hand-over) with the options on
// stderr, one line each.
void JXProcessTest::optionsAreListedBeforeAnyWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath("config"));
    process.setProcessEnvironment(environment);
    process.start(m_program, arguments);
    QVERIFY(process.waitForFinished(kStartTimeoutMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    QVERIFY(process.readAllStandardOutput().isEmpty());
    const QStringList lines = QString::fromLocal8Bit(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    // Qt's own notes (about the environment) may come first.
    QVERIFY2(lines.contains(firstLine), qPrintable(lines.join('\n')));
    const QStringList ours = lines.mid(lines.indexOf(firstLine));
    for (const char *option : {"-fullscreen, -fs", "-startserver, -srv", "-nocontrols, -noc", "-fullvirtual, -fv",
                               "-oneinstance, -one", "--help, -h"}) {
        QCOMPARE(ours.filter(QLatin1String(option)).size(), 1);
    }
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

QTEST_MAIN(JXProcessTest)
#include "jxprocess_qtest.moc"
