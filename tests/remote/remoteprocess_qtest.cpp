// The remote program as a process: "-connect" reaches the wall before any
// user action, and "CloseOnServerDisconnected" ends it when the wall goes.
// Then the wall and the remote together, both as processes, through a relay
// in this test that forwards every frame both ways and decodes it: the
// wall's burst, its answer to the thumbnail size, a zoom step injected on
// the remote's behalf, and "CLOSE_WALL" ending both programs.
//
// Both programs keep their settings in a temporary XDG_CONFIG_HOME.
#include "../support/testdata.h"
#include "../support/usagecheck.h"
#include "jxframecodec.h"
#include "jxmessageparser.h"
#include "jxserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QPixmap>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

// The bound of every wait, which ends as soon as what it waits for has
// come: generous, since both programs start, load and end slowly under the
// sanitizers on a loaded machine.
constexpr int kBoundMs = 60000;
constexpr int kRetryMs = 200;

using Message = std::pair<QString, QVariant>;

void writeIni(const QString &configHome, const QString &application, const QVariantMap &values)
{
    QSettings settings(configHome + QStringLiteral("/Kelvanor/") + application + QStringLiteral(".ini"),
                       QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

// Takes one whole frame off the front of `buffer`. False while incomplete;
// `broken` is set for a frame that can never be decoded.
bool takeFrame(QByteArray *buffer, QByteArray *frame, Message *message, bool *broken)
{
    if (buffer->size() < JXFrameCodec::kPrefixSize)
        return false;
    const qint32 length = qFromBigEndian<qint32>(buffer->constData());
    if (length <= 0 || length > JXFrameCodec::kMaxFrameLength) {
        *broken = true;
        return false;
    }
    if (buffer->size() - JXFrameCodec::kPrefixSize < length)
        return false;
    *frame = buffer->left(JXFrameCodec::kPrefixSize + length);
    buffer->remove(0, frame->size());
    if (!JXFrameCodec::decodeBody(frame->mid(JXFrameCodec::kPrefixSize), &message->first, &message->second))
        *broken = true;
    return !*broken;
}

// Sits between the remote and the wall: forwards whole frames both ways,
// keeps every decoded message, and can add frames towards the wall between
// the remote's own. It connects to the wall once the remote has connected,
// retrying while the wall is still starting.
class Relay : public QObject
{
public:
    explicit Relay(quint16 wallPort)
        : m_wallPort(wallPort)
    {
        m_listener.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        connect(&m_listener, &QTcpServer::newConnection, this, &Relay::acceptRemote);
    }

    quint16 port() const { return m_listener.serverPort(); }
    bool wallConnected() const { return m_wall && m_wall->state() == QAbstractSocket::ConnectedState; }
    bool broken() const { return m_broken; }

    void inject(const QString &type, const QVariant &payload)
    {
        toWall.append({type, payload});
        sendToWall(JXFrameCodec::encodeFrame(type, payload));
    }

    // Index of the first message of this type at or after `from`, or -1.
    static int find(const QList<Message> &messages, const QString &type, int from = 0)
    {
        for (int i = from; i < messages.size(); ++i) {
            if (messages[i].first == type)
                return i;
        }
        return -1;
    }

    QList<Message> toWall;
    QList<Message> toRemote;

private:
    void acceptRemote()
    {
        QTcpSocket *socket = m_listener.nextPendingConnection();
        if (m_remote) {
            socket->abort();
            return;
        }
        m_remote = socket;
        connect(m_remote, &QIODevice::readyRead, this, [this] { pump(m_remote, &m_fromRemote, &toWall, true); });
        connect(m_remote, &QAbstractSocket::disconnected, this, [this] {
            if (m_wall)
                m_wall->disconnectFromHost();
        });
        m_deadline = QDeadlineTimer(kBoundMs);
        connectWall();
    }

    void connectWall()
    {
        m_wall = new QTcpSocket(this);
        connect(m_wall, &QAbstractSocket::connected, this, [this] {
            m_wall->write(m_pendingToWall);
            m_wall->flush();
            m_pendingToWall.clear();
        });
        connect(m_wall, &QIODevice::readyRead, this, [this] { pump(m_wall, &m_fromWall, &toRemote, false); });
        connect(m_wall, &QAbstractSocket::disconnected, this, [this] {
            if (m_remote)
                m_remote->disconnectFromHost();
        });
        connect(m_wall, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError code) {
            if (code != QAbstractSocket::ConnectionRefusedError || m_deadline.hasExpired())
                return;
            m_wall->deleteLater();
            m_wall = nullptr;
            QTimer::singleShot(kRetryMs, this, &Relay::connectWall);
        });
        m_wall->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), m_wallPort);
    }

    void pump(QTcpSocket *from, QByteArray *buffer, QList<Message> *log, bool towardsWall)
    {
        *buffer += from->readAll();
        QByteArray frame;
        Message message;
        while (takeFrame(buffer, &frame, &message, &m_broken)) {
            log->append(message);
            if (towardsWall) {
                sendToWall(frame);
            } else if (m_remote) {
                m_remote->write(frame);
                m_remote->flush();
            }
        }
    }

    void sendToWall(const QByteArray &frame)
    {
        if (wallConnected()) {
            m_wall->write(frame);
            m_wall->flush();
        } else {
            m_pendingToWall += frame;
        }
    }

    QTcpServer m_listener;
    quint16 m_wallPort;
    QTcpSocket *m_remote = nullptr;
    QTcpSocket *m_wall = nullptr;
    QByteArray m_fromRemote;
    QByteArray m_fromWall;
    QByteArray m_pendingToWall;
    QDeadlineTimer m_deadline;
    bool m_broken = false;
};

} // namespace

class RemoteProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void optionsAreListedBeforeAnyWindow_data();
    void optionsAreListedBeforeAnyWindow();
    void connectsAtStartAndEndsWithTheWall();
    void drivesTheWall();

private:
    QProcess *startProgram(const QString &program, const QStringList &arguments);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_remoteProgram;
    QString m_wallProgram;
    QList<QProcess *> m_processes;
};

void RemoteProcessTest::initTestCase()
{
#ifdef JXREMOTE_PROGRAM
    m_remoteProgram = QStringLiteral(JXREMOTE_PROGRAM);
#endif
#ifdef JX_PROGRAM
    m_wallProgram = QStringLiteral(JX_PROGRAM);
#endif
}

void RemoteProcessTest::init()
{
    if (m_remoteProgram.isEmpty())
        QSKIP("the jxremote program is not built");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void RemoteProcessTest::cleanup()
{
    for (QProcess *process : std::as_const(m_processes)) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
        delete process;
    }
    m_processes.clear();
}

QProcess *RemoteProcessTest::startProgram(const QString &program, const QStringList &arguments)
{
    auto *process = new QProcess;
    m_processes.append(process);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath("config"));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, arguments);
    return process;
}

void RemoteProcessTest::optionsAreListedBeforeAnyWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display"); // a platform that can show windows
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("firstLine");
    const QString usage = QStringLiteral("Usage: jxremote [options]");
    QTest::newRow("--help") << QStringList{"--help"} << true << 0 << usage;
    QTest::newRow("--help without a display") << QStringList{"--help"} << false << 0 << usage;
    QTest::newRow("-h after Qt's options, without a display")
        << QStringList{"-platform", "xcb", "-connect", "-h"} << false << 0 << usage;
    QTest::newRow("unknown option") << QStringList{"-connect", "--bogus"} << true << 2
                                    << "jxremote: unknown option --bogus";
    QTest::newRow("unknown option without a display") << QStringList{"--bogus"} << false << 2
                                                      << "jxremote: unknown option --bogus";
}

// The program ends at once, before it needs a display, with its options one
// line each: asked for, on stdout; after an unknown option, on stderr.
void RemoteProcessTest::optionsAreListedBeforeAnyWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);
    checkUsageWithoutWindow(m_remoteProgram, arguments, display, m_dir->filePath("config"), exitCode, firstLine,
                            {"-connect", "--help, -h"}, kBoundMs);
    if (QTest::currentTestFailed())
        return;
    // No settings were written: no window was made.
    QVERIFY(!QFile::exists(m_dir->filePath("config/Kelvanor/OrbanyRemote.ini")));
}

void RemoteProcessTest::connectsAtStartAndEndsWithTheWall()
{
    JXServer wall;
    JXMessageParser parser(&wall);
    QVERIFY(wall.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QSignalSpy thumbSize(&parser, &JXMessageParser::thumbSizeChanged);
    writeIni(m_dir->filePath("config"), QStringLiteral("OrbanyRemote"),
             {{QStringLiteral("ServerName"), QStringLiteral("127.0.0.1")},
              {QStringLiteral("ServerPort"), wall.listener()->serverPort()},
              {QStringLiteral("CloseOnServerDisconnected"), true}});

    QProcess *remote = startProgram(m_remoteProgram, {QStringLiteral("-connect")});
    QVERIFY(remote->waitForStarted());
    QVERIFY(thumbSize.wait(kBoundMs));
    const QSize asked = thumbSize.first().first().toSize();
    QVERIFY2(asked.width() >= 200 && asked.height() >= 200, "the thumbnail label is at least 200 x 200");

    wall.abortConnection();
    QVERIFY(remote->waitForFinished(kBoundMs));
    QCOMPARE(remote->exitStatus(), QProcess::NormalExit);
    QCOMPARE(remote->exitCode(), 0);
}

void RemoteProcessTest::drivesTheWall()
{
    if (m_wallProgram.isEmpty())
        QSKIP("the jx program is not built");
    const QString image = QString::fromStdString(testDataPath("bmp/chelsea.bmp"));
    if (!QFile::exists(image))
        QSKIP("../shared/testdata/bmp is missing");

    const quint16 wallPort = freePort();
    QVERIFY(wallPort != 0);
    Relay relay(wallPort);
    QVERIFY(relay.port() != 0);
    writeIni(m_dir->filePath("config"), QStringLiteral("Orbany"),
             {{QStringLiteral("ServerPort"), wallPort}, {QStringLiteral("AllowRemoteClose"), true}});
    writeIni(m_dir->filePath("config"), QStringLiteral("OrbanyRemote"),
             {{QStringLiteral("ServerName"), QStringLiteral("127.0.0.1")},
              {QStringLiteral("ServerPort"), relay.port()},
              {QStringLiteral("CloseOnServerDisconnected"), true}});

    QProcess *wall = startProgram(m_wallProgram, {QStringLiteral("-srv"), QStringLiteral("-noc"), image});
    QVERIFY(wall->waitForStarted());
    QProcess *remote = startProgram(m_remoteProgram, {QStringLiteral("-connect")});
    QVERIFY(remote->waitForStarted());

    QVERIFY(QTest::qWaitFor([&] { return relay.wallConnected() || wall->state() == QProcess::NotRunning; },
                            kBoundMs));
    QVERIFY2(relay.wallConnected(), "the wall ended before its port accepted a connection");
    QVERIFY(
        QTest::qWaitFor([&] { return Relay::find(relay.toRemote, QStringLiteral("IMAGE_SIZE")) >= 0; }, kBoundMs));
    QVERIFY(!relay.broken());

    // A remote that connects while the wall still loads its file is told the
    // empty state first; the report of the file follows once it is loaded.
    const QSize imageSize(451, 300);
    const auto fileReport = [&] {
        for (int at = Relay::find(relay.toRemote, QStringLiteral("IMAGE_SIZE")); at >= 0;
             at = Relay::find(relay.toRemote, QStringLiteral("IMAGE_SIZE"), at + 1)) {
            if (relay.toRemote[at].second.toSize() == imageSize)
                return at;
        }
        return -1;
    };
    QVERIFY(QTest::qWaitFor([&] { return fileReport() >= 0; }, kBoundMs));
    const int size = fileReport();
    int channels = -1;
    for (int at = 0; at < size; ++at) {
        if (relay.toRemote[at].first == QLatin1String("CHANNELS_LIST"))
            channels = at;
    }
    QVERIFY(channels >= 0);
    const QStringList list = relay.toRemote[channels].second.toStringList();
    QCOMPARE(list.size(), 4);
    QCOMPARE(list.first(), QStringLiteral("Hide"));

    // The remote asks for its thumbnail size; the wall answers with a
    // thumbnail that fits it, and its view. The thumbnail comes from the
    // view's refresh, which may follow the scale.
    QVERIFY(QTest::qWaitFor([&] { return Relay::find(relay.toWall, QStringLiteral("THUMB_SIZE_CHANGED")) >= 0; },
                            kBoundMs));
    const QSize asked =
        relay.toWall[Relay::find(relay.toWall, QStringLiteral("THUMB_SIZE_CHANGED"))].second.toSize();
    QVERIFY(QTest::qWaitFor(
        [&] {
            return Relay::find(relay.toRemote, QStringLiteral("SCALE_CHANGED"), size) >= 0 &&
                   Relay::find(relay.toRemote, QStringLiteral("THUMBNAIL_CHANGED"), size) >= 0;
        },
        kBoundMs));
    const int thumbnail = Relay::find(relay.toRemote, QStringLiteral("THUMBNAIL_CHANGED"), size);
    QVERIFY(thumbnail >= 0);
    const QPixmap pixmap = qvariant_cast<QPixmap>(relay.toRemote[thumbnail].second);
    QVERIFY(!pixmap.isNull());
    QVERIFY(pixmap.width() <= asked.width() && pixmap.height() <= asked.height());
    const int firstScale = Relay::find(relay.toRemote, QStringLiteral("SCALE_CHANGED"), size);
    const double before = relay.toRemote[firstScale].second.toDouble();

    // A zoom step on the remote's behalf: one level in doubles the scale.
    // The wall may repeat its present scale first (a view refresh reports
    // the view again), so the doubled one is waited for.
    relay.inject(QStringLiteral("SCALE_CHANGED"), 1.0);
    const auto doubledScale = [&] {
        for (int at = Relay::find(relay.toRemote, QStringLiteral("SCALE_CHANGED"), firstScale + 1); at >= 0;
             at = Relay::find(relay.toRemote, QStringLiteral("SCALE_CHANGED"), at + 1)) {
            if (qFuzzyCompare(relay.toRemote[at].second.toDouble(), 2 * before))
                return true;
        }
        return false;
    };
    QVERIFY(QTest::qWaitFor(doubledScale, kBoundMs));

    relay.inject(QStringLiteral("CLOSE_WALL"), QVariant());
    // The relay needs the event loop to pass the wall's end on.
    QVERIFY(QTest::qWaitFor([&] { return wall->state() == QProcess::NotRunning; }, kBoundMs));
    QVERIFY(QTest::qWaitFor([&] { return remote->state() == QProcess::NotRunning; }, kBoundMs));
    QCOMPARE(wall->exitStatus(), QProcess::NormalExit);
    QCOMPARE(wall->exitCode(), 0);
    QCOMPARE(remote->exitStatus(), QProcess::NormalExit);
    QCOMPARE(remote->exitCode(), 0);
    QVERIFY(!relay.broken());
}

QTEST_MAIN(RemoteProcessTest)
#include "remoteprocess_qtest.moc"
