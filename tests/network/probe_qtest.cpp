// The protocol probe as other tests will use it: two probes exchange every
// message type, and a probe driven through its standard input talks to a
// server in this process.
#include "jxmessageparser.h"
#include "jxmessenger.h"
#include "jxserver.h"

#include <QCryptographicHash>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The most each single wait on a process or signal may take, in milliseconds. A wait that runs out
// reports failure, so a stuck probe fails the test instead of hanging it.
constexpr int kWaitMs = 20000;
// The same figure as text for the probe's --timeout argument. It is a literal of its own, so a
// change to one has to be repeated in the other to keep them equal.
const QString kTimeout = QStringLiteral("20000");

QString probePath()
{
    // JXPROBE_PATH has to be defined by the build as a quoted string, because QStringLiteral
    // accepts nothing but a literal.
    return QStringLiteral(JXPROBE_PATH);
}

// Lines of the probe's output, "LISTENING <port>" taken off the front.
bool startListening(QProcess &probe, const QStringList &arguments, quint16 *port)
{
    // Port 0 leaves the choice to the system, so parallel runs do not collide. The number is known
    // only from the line the probe prints.
    probe.start(probePath(), QStringList{QStringLiteral("--listen"), QStringLiteral("0")} + arguments);
    if (!probe.waitForStarted(kWaitMs))
        return false;
    // A read can bring just part of a line, so this loops until a newline is buffered. The time
    // limit applies to each wait, not to the loop as a whole.
    while (!probe.canReadLine()) {
        if (!probe.waitForReadyRead(kWaitMs))
            return false;
    }
    // Takes this one line only; what the probe prints afterwards stays buffered for outputLines().
    const QByteArray line = probe.readLine().trimmed();
    if (!line.startsWith("LISTENING "))
        return false;
    // The prefix with its space is 10 characters, so "LISTENING 50123" leaves "50123" to parse.
    // Text that is not a number clears ok, and the caller must not use the port.
    bool ok = false;
    *port = quint16(line.mid(10).toUInt(&ok));
    return ok;
}

// Drains the buffer, so a second call returns only what came in between. Call it once the probe
// has ended to get the whole output. Skipping empty parts keeps the final newline from adding an
// empty entry.
QStringList outputLines(QProcess &probe)
{
    return QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Both tests run the probe as a separate process and judge it by its exit code and its printed
// lines. The first has a probe at either end; the second keeps the server end in this thread,
// which decides how it may wait.
class ProbeTest : public QObject
{
    Q_OBJECT

private slots:
    void twoProbesExchangeEveryType();
    void probeDrivenFromStandardInput();
};

void ProbeTest::twoProbesExchangeEveryType()
{
    // Deletes the directory and the file when it goes out of scope. It is declared before the
    // processes that are given the path, so it outlives them.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tile.tif"));
    // The length is passed because of the zero byte: without it the array would end after "II*", 3
    // bytes instead of 17.
    const QByteArray content("II*\0 pretend tiff", 17);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes the content to disk before another process opens the file.
    file.close();

    // Every value in the form the probe prints it back.
    const QStringList messages = {
        QStringLiteral("WARNING\tstring:\"careful\""),
        QStringLiteral("ERROR\tstring:\"line 1\\nline 2\""),
        QStringLiteral("POSITION_CHANGED\tpoint:10.5,20"),
        QStringLiteral("VISIBLE_AREA_CHANGED\trect:0,0,1024,768.5"),
        QStringLiteral("SCALE_CHANGED\tdouble:-0.5"),
        QStringLiteral("RED_CHANGED\tint:1"),
        QStringLiteral("GREEN_CHANGED\tint:2"),
        QStringLiteral("BLUE_CHANGED\tint:3"),
        QStringLiteral("YELLOW_CHANGED\tint:0"),
        QStringLiteral("MAGENTA_CHANGED\tint:0"),
        QStringLiteral("CYAN_CHANGED\tint:-1"),
        QStringLiteral("VIEW_CHAN_CHANGED\tcolor:#ff010203"),
        QStringLiteral("VIEW_CHANNELS_CHANGED\tlist:[1,2,3,0,0,0]"),
        QStringLiteral("ENHANCEMENT_CHANGED\tint:2"),
        QStringLiteral("PAGE_CHANGED\tint:7"),
        QStringLiteral("NUM_PAGES_CHANGED\tint:12"),
        QStringLiteral("IMAGE_SIZE\tsize:4096,3072"),
        QStringLiteral("METADATA_CHANGED\tstring:\"<b>Objective</b>: 63x\""),
        QStringLiteral("THUMBNAIL_CHANGED\tpixmap:32x24"),
        QStringLiteral("THUMB_SIZE_CHANGED\tsize:200,150"),
        QStringLiteral("CHANNELS_LIST\tstrings:[\"Hide\",\"DAPI\",\"GFP\"]"),
        QStringLiteral("ENHANCEMENT_LIST\tstrings:[\"None\",\"Stretch by Min/Max\"]"),
        QStringLiteral("LOCAL_FILE_NAME\tstring:\"/data/plate 1.tif\""),
        QStringLiteral("OPERATION_START\tstring:\"Processing...\""),
        QStringLiteral("OPERATION_END\tnone"),
        QStringLiteral("OPERATION_PROGRESS\tint:42"),
        QStringLiteral("PHYS_PIXEL_SIZE_X\tdouble:0.125"),
        QStringLiteral("PHYS_PIXEL_SIZE_UNIT\tstring:\"um\""),
        QStringLiteral("IMAGE_INFO_TEXT\tstring:\"4096 x 3072, 3 x 16 bits\""),
        QStringLiteral("FULL_VIRTUAL_SCR\tnone"),
        QStringLiteral("CURSOR_POSITION\tpoint:3,4.75"),
        QStringLiteral("CLOSE_WALL\tnone"),
        QStringLiteral("SHOW_SCALEBAR\tbool:true"),
        QStringLiteral("SHOW_METADATA\tbool:false"),
        QStringLiteral("TRIG_SMOOTH_ZOOM\tnone"),
        QStringLiteral("SHOW_SMOOTH_ZOOM\tbool:true"),
        QStringLiteral("TRIG_DYN_ENHANCE\tnone"),
        QStringLiteral("SHOW_DYN_ENHANCE\tbool:false"),
        QStringLiteral("TRIG_ROT_RIGHT\tnone"),
        QStringLiteral("TRIG_ROT_LEFT\tnone"),
        QStringLiteral("TRIG_ROT_180\tnone"),
        QStringLiteral("ZOOM_IN_AT\tpoint:5,6"),
        QStringLiteral("ZOOM_OUT_AT\tpoint:7,8"),
        QStringLiteral("TRIG_PROJECT_MAX\tnone"),
        QStringLiteral("TRIG_PROJECT_MIN\tnone"),
        QStringLiteral("TRIG_NEGATIVE\tnone"),
        QStringLiteral("BRIGHTNESS_CONTRAST\tlist:[0.5,1.5]"),
        QStringLiteral("LEVELS\tlist:[0,255,1.5]"),
        QStringLiteral("BLOB\tbytes:AQID"),
    };
    // The one extra is IMAGE_FILE, which is kept out of the list. A type added to the catalogue
    // without a line above fails here, before a process is started.
    QCOMPARE(messages.size() + 1, JXMessageParser::messageTypes().size());
    // The file message is not printed the way it is sent: a path goes in, and the name, SHA-256
    // and size come out. The 17 is the length of content.
    const QString fileLine = QStringLiteral("IMAGE_FILE\tfile:{\"name\":\"tile.tif\",\"sha256\":\"%1\",\"size\":17}")
                                 .arg(QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));

    // The listener goes first because the connector needs its port. Its --count matches the number
    // of messages sent below, the file included.
    QProcess listener;
    quint16 port = 0;
    QVERIFY(startListening(listener, {QStringLiteral("--count"), QString::number(messages.size() + 1),
                                      QStringLiteral("--timeout"), kTimeout},
                           &port));
    QStringList arguments{QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port),
                          QStringLiteral("--close"), QStringLiteral("--timeout"), kTimeout};
    // Each message gets its own --send pair. No shell is involved, so the tabs, quotes and spaces
    // need no escaping.
    for (const QString &message : messages)
        arguments << QStringLiteral("--send") << message;
    // The file goes last, which is why fileLine ends the expected output.
    arguments << QStringLiteral("--send") << QStringLiteral("IMAGE_FILE file:") + path;
    QProcess connector;
    connector.start(probePath(), arguments);

    // Both processes must have ended before their exit codes mean anything and the output is
    // complete.
    QVERIFY(connector.waitForFinished(kWaitMs));
    QVERIFY(listener.waitForFinished(kWaitMs));
    QCOMPARE(connector.exitCode(), 0);
    QCOMPARE(listener.exitCode(), 0);
    // Compares text, order and count at once, so a lost, repeated or swapped message fails.
    QCOMPARE(outputLines(listener), messages + QStringList{fileLine});

    // Every catalogue type went over the wire.
    QStringList types;
    // The part before the first tab is the type: "OPERATION_END\tnone" gives "OPERATION_END".
    for (const QString &line : messages + QStringList{fileLine})
        types << line.section(QLatin1Char('\t'), 0, 0);
    // Sorting both lists makes the order irrelevant but keeps duplicates. A type listed twice in
    // place of another would pass the count check above and fail here.
    types.sort();
    QStringList catalogue = JXMessageParser::messageTypes();
    catalogue.sort();
    QCOMPARE(types, catalogue);
}

void ProbeTest::probeDrivenFromStandardInput()
{
    JXServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    JXMessageParser parser(&server);
    // The spies exist before the probe starts, so they cannot miss a signal.
    QSignalSpy scale(&parser, &JXMessageParser::scaleChanged);
    QSignalSpy thumbSize(&parser, &JXMessageParser::thumbSizeChanged);
    // The wall answering the remote's thumbnail size, as it does.
    connect(&parser, &JXMessageParser::thumbSizeChanged, &parser, [&parser](const QSize &size) {
        // The answer has the requested size, so 40,30 comes back as pixmap:40x30. A new QImage
        // holds undefined pixels until it is filled.
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkGray);
        parser.sendThumbnailChanged(QPixmap::fromImage(image));
        parser.sendScaleChanged(0.5);
    });

    QProcess probe;
    // The --count of 2 matches the two answers sent above, thumbnail first and scale second.
    probe.start(probePath(), {QStringLiteral("--connect"), QString::number(server.listener()->serverPort()),
                              QStringLiteral("--stdin"), QStringLiteral("--count"), QStringLiteral("2"),
                              QStringLiteral("--timeout"), kTimeout});
    QVERIFY(probe.waitForStarted(kWaitMs));
    probe.write("SCALE_CHANGED double:1\nTHUMB_SIZE_CHANGED size:40,30\n");
    // Ends the probe's input once the pending lines are written.
    probe.closeWriteChannel();

    // The server handles its socket only while this thread's event loop runs, so the signal cannot
    // have come before this wait.
    QVERIFY(scale.wait(kWaitMs));
    QCOMPARE(scale.at(0).at(0).toDouble(), 1.0);
    // Both lines may arrive in one read, with this signal already counted. A plain wait() would
    // then sit out its time for another one.
    QTRY_COMPARE_WITH_TIMEOUT(thumbSize.count(), 1, kWaitMs);
    // Polls with the event loop running. Blocking in waitForFinished() would stop the server in
    // this thread from sending the answers the probe is waiting for.
    QTRY_COMPARE_WITH_TIMEOUT(probe.state(), QProcess::NotRunning, kWaitMs);
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(outputLines(probe), (QStringList{QStringLiteral("THUMBNAIL_CHANGED\tpixmap:40x30"),
                                              QStringLiteral("SCALE_CHANGED\tdouble:0.5")}));
}

// QPixmap needs a GUI application object, which this macro creates when Qt Gui is linked in.
QTEST_MAIN(ProbeTest)
#include "probe_qtest.moc"
