// The wall program as a process: with "-oneinstance" a second start hands
// its file to the running viewer and ends with code 0; with "-srv" it serves
// a remote, which may close it when the settings allow. The single-instance
// guard uses fixed local ports, so this test runs alone.
#include "../support/testdata.h"
#include "dsingleapplication.h"
#include "jxclient.h"
#include "jxmessageparser.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QProcess>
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
    QTest::newRow("options around the file") << QStringList{"-fs", "a.tif", "-one", "-noc", "b.tif"}
                                             << "-file b.tif";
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
