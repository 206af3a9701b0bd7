// The wall serving a remote, in one process: a TileViewer with its server on
// a port the system chooses, and a JXClient with its parser as the remote on
// 127.0.0.1. Covered: the image report on connect and after a new file, the
// answer to the thumbnail size, the zoom steps, every refused request at its
// boundary (nothing applied, nothing answered, still connected), files sent
// over or named locally (a link flipped to a FIFO meanwhile, a tmpfs, the
// file read being the one judged), requests behind a load taking effect in
// the order sent, the server's actions and banners, and the full virtual
// screen on two screens.
//
// The per-user settings live in a temporary folder and are emptied for each
// test; two offscreen screens of 1920 x 1080 side by side make the desktop.
#include "../support/testdata.h"
#include "dconfig.h"
#include "jxclient.h"
#include "jxframecodec.h"
#include "jxmessageparser.h"
#include "notifyWidget.h"
#include "tileviewer.h"
#include "tiffpages.h"

#include <QAction>
#include <QApplication>
#include <QDataStream>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

namespace {

constexpr int kWaitMs = 20000;
// Requests naming a link that flips between an image and a FIFO.
constexpr int kFlipRequests = 100;
// A wall that answers nothing this long sits in an open it never leaves.
constexpr auto kHangBound = std::chrono::seconds(20);
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

const QStringList kBurst = {"CHANNELS_LIST",    "RED_CHANGED",         "GREEN_CHANGED",    "BLUE_CHANGED",
                            "YELLOW_CHANGED",   "MAGENTA_CHANGED",     "CYAN_CHANGED",     "ENHANCEMENT_LIST",
                            "ENHANCEMENT_CHANGED", "METADATA_CHANGED", "NUM_PAGES_CHANGED", "IMAGE_SIZE",
                            "IMAGE_INFO_TEXT"};
// Before the image report on a connection: the switches the remote shows.
const QStringList kSwitches = {"SHOW_SMOOTH_ZOOM", "SHOW_DYN_ENHANCE", "SHOW_SCALEBAR", "SHOW_METADATA"};

QSettings userSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kelvanor"),
                     QStringLiteral("Orbany"));
}

QString chelsea()
{
    return QString::fromStdString(testDataPath("bmp/chelsea.bmp"));
}

QAction *findAction(const TileViewer &window, const QString &text)
{
    const auto actions = window.findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly);
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

QStringList bannerTexts(const TileViewer &window)
{
    QStringList texts;
    const auto banners = window.findChildren<DNotificationWidget *>();
    for (const DNotificationWidget *banner : banners)
        texts.append(banner->textLabel()->text());
    return texts;
}

int bannersContaining(const TileViewer &window, const QString &part)
{
    int count = 0;
    for (const QString &text : bannerTexts(window))
        count += text.contains(part) ? 1 : 0;
    return count;
}

// The "IMAGE_FILE" array as the remote builds it, for any name.
QByteArray fileBlob(const QString &name, const QByteArray &content)
{
    QByteArray blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    out.setVersion(JXFrameCodec::kStreamVersion);
    out << name << content;
    return blob;
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits, without letting events run, until `bytes` have come in on the
// socket and are unread by Qt as well as by the wall.
bool waitForUnreadBytes(const QTcpSocket *socket, qint64 bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int queued = 0;
        if (::ioctl(int(socket->socketDescriptor()), FIONREAD, &queued) != 0)
            return false;
        if (queued >= bytes)
            return true;
        pollfd readable = {int(socket->socketDescriptor()), POLLIN, 0};
        ::poll(&readable, 1, 50);
    }
    return false;
}

// The remote: a client, its parser and every message it received.
class Remote
{
public:
    Remote()
    {
        QObject::connect(&client, &JXMessenger::message, &client,
                         [this](const QString &type, const QVariant &payload) { received.append({type, payload}); });
    }

    bool connectTo(const QString &host, quint16 port)
    {
        QSignalSpy connected(&client, &JXMessenger::connected);
        client.connectToServer(host, port);
        return connected.wait(kWaitMs);
    }

    bool isConnected() const
    {
        return client.socket() && client.socket()->state() == QAbstractSocket::ConnectedState;
    }

    // Index of the first message of this type at or after `from`, -1 if none.
    int find(const QString &type, int from) const
    {
        for (int i = from; i < received.size(); ++i) {
            if (received.at(i).first == type)
                return i;
        }
        return -1;
    }

    // Waits until a message of this type has come at or after `from`.
    bool waitFor(const QString &type, int from)
    {
        QSignalSpy arrived(&client, &JXMessenger::message);
        while (find(type, from) < 0) {
            if (!arrived.wait(kWaitMs))
                return false;
        }
        return true;
    }

    // Every request before this one has been handled once the wall answers.
    bool sync()
    {
        const int from = received.size();
        parser.sendTrigSmoothZoom();
        return waitFor(QStringLiteral("SHOW_SMOOTH_ZOOM"), from);
    }

    QStringList typesSince(int from) const
    {
        QStringList types;
        for (int i = from; i < received.size(); ++i)
            types.append(received.at(i).first);
        return types;
    }

    QVariant payload(const QString &type, int from) const
    {
        const int index = find(type, from);
        return index < 0 ? QVariant() : received.at(index).second;
    }

    // The payloads of every message of this type at or after `from`.
    QVariantList payloads(const QString &type, int from) const
    {
        QVariantList values;
        for (int i = from; i < received.size(); ++i) {
            if (received.at(i).first == type)
                values.append(received.at(i).second);
        }
        return values;
    }

    JXClient client;
    JXMessageParser parser{&client};
    QList<QPair<QString, QVariant>> received;
};

// What a refused request must leave as it was.
struct WallState
{
    int channels[JXImageManager::kDisplaySlots];
    int generator;
    int page;
    int zoom;
    QPointF scroll;
    QString file;

    explicit WallState(TileViewer &window)
    {
        JXImageManager &manager = window.imageManager();
        for (int slot = 0; slot < JXImageManager::kDisplaySlots; ++slot)
            channels[slot] = manager.displayChannel(slot);
        generator = manager.currentGenerator;
        page = window.currentPage();
        zoom = manager.zoomLevel();
        scroll = window.canvas()->scrollPosition();
        file = window.currentFile();
    }

    bool operator==(const WallState &other) const
    {
        return std::equal(std::begin(channels), std::end(channels), std::begin(other.channels))
               && generator == other.generator && page == other.page && zoom == other.zoom
               && scroll == other.scroll && file == other.file;
    }
};

} // namespace

class TileViewerRemoteTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reportWithoutImage();
    void reportAfterNewFileAndThumbnail();
    void reportCarriesAPixelSize();
    void scaleSteps();
    void refusedRequestsChangeNothing();
    void imageFileLandsInTheDownloadFolder();
    void imageFileThatCannotBeWritten_data();
    void imageFileThatCannotBeWritten();
    void imageFileOverTheLimitDropsTheRemote();
    void localFileNameOnlyFromThisComputer();
    void localFileFlippedToAFifoNeverBlocks();
    void pagesComeFromTheFileJudged();
    void requestsBehindALoadTakeEffectInOrder_data();
    void requestsBehindALoadTakeEffectInOrder();
    void closeWallAndSecondClient();
    void serverActionsFollowTheState();
    void fullVirtualScreenFromTheRemote();

private:
    TileViewer &startWall(const QString &downloadPath = QString());
    bool connectRemote(Remote &remote, const QString &host = QStringLiteral("127.0.0.1"));
    // Loads chelsea.bmp on the wall and waits for its report to the remote.
    bool loadChelsea(Remote &remote);

    QTemporaryDir m_dir;
    QString m_download;
    std::unique_ptr<TileViewer> m_window;
};

void TileViewerRemoteTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("user"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_dir.filePath("system"));
    QVERIFY(!QFile::exists(applicationDir() + QStringLiteral("/jx.ini")));
}

void TileViewerRemoteTest::init()
{
    QSettings settings = userSettings();
    settings.clear();
    settings.setValue(QStringLiteral("ServerPort"), 0);
    settings.sync();
    static int round = 0;
    m_download = m_dir.filePath(QStringLiteral("download-%1").arg(++round));
    QVERIFY(QDir().mkpath(m_download));
}

void TileViewerRemoteTest::cleanup()
{
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TileViewer &TileViewerRemoteTest::startWall(const QString &downloadPath)
{
    QSettings settings = userSettings();
    settings.setValue(QStringLiteral("DownloadPath"), downloadPath.isEmpty() ? m_download : downloadPath);
    settings.sync();
    m_window = std::make_unique<TileViewer>();
    m_window->setGeometry(QRect(100, 100, 800, 600));
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        qWarning("window not exposed");
    m_window->serverStart();
    return *m_window;
}

bool TileViewerRemoteTest::connectRemote(Remote &remote, const QString &host)
{
    const quint16 port = m_window->server().listener()->serverPort();
    return port != 0 && remote.connectTo(host, port) && remote.waitFor(QStringLiteral("IMAGE_INFO_TEXT"), 0);
}

bool TileViewerRemoteTest::loadChelsea(Remote &remote)
{
    const int from = remote.received.size();
    m_window->loadFile(chelsea(), -1);
    return m_window->currentFile() == chelsea() && remote.waitFor(QStringLiteral("IMAGE_INFO_TEXT"), from)
           && remote.sync();
}

void TileViewerRemoteTest::reportWithoutImage()
{
    TileViewer &window = startWall();
    Remote remote;
    QVERIFY(connectRemote(remote));

    QCOMPARE(remote.typesSince(0), kSwitches + kBurst);
    QCOMPARE(remote.payload("CHANNELS_LIST", 0).toStringList(), window.imageManager().channelNames());
    QCOMPARE(remote.payload("NUM_PAGES_CHANGED", 0).toInt(), 0);
    QCOMPARE(remote.payload("IMAGE_SIZE", 0).toSize(), QSize(0, 0));
    QCOMPARE(bannersContaining(window, QStringLiteral("Connected client from: ")), 1);
    QVERIFY(bannerTexts(window).join('\n').contains(QStringLiteral("127.0.0.1:")));

    // Stored for later, answered by nothing.
    const int from = remote.received.size();
    remote.parser.sendThumbSizeChanged(QSize(200, 200));
    QVERIFY(remote.sync());
    QCOMPARE(remote.typesSince(from), QStringList{"SHOW_SMOOTH_ZOOM"});
}

void TileViewerRemoteTest::reportAfterNewFileAndThumbnail()
{
    if (!QFile::exists(chelsea()))
        QSKIP("needs ../shared/testdata/bmp");
    TileViewer &window = startWall();
    Remote remote;
    QVERIFY(connectRemote(remote));

    const int loadFrom = remote.received.size();
    QVERIFY(loadChelsea(remote));
    const int burstAt = remote.find(QStringLiteral("CHANNELS_LIST"), loadFrom);
    QVERIFY(burstAt >= 0);
    QVERIFY(window.imageManager().isPixelSizeUnknown());
    const QStringList expected = kBurst + QStringList{"PAGE_CHANGED"};
    QCOMPARE(remote.typesSince(burstAt).mid(0, expected.size()), expected);
    QCOMPARE(remote.payload("CHANNELS_LIST", burstAt).toStringList().size(), 4);
    QCOMPARE(remote.payload("IMAGE_SIZE", burstAt).toSize(), QSize(451, 300));
    QCOMPARE(remote.payload("NUM_PAGES_CHANGED", burstAt).toInt(), 1);

    const int from = remote.received.size();
    remote.parser.sendThumbSizeChanged(QSize(200, 200));
    QVERIFY(remote.waitFor(QStringLiteral("IMAGE_INFO_TEXT"), from));
    QCOMPARE(remote.typesSince(from),
             (QStringList{"THUMBNAIL_CHANGED", "VISIBLE_AREA_CHANGED", "SCALE_CHANGED", "IMAGE_INFO_TEXT"}));
    QCOMPARE(qvariant_cast<QPixmap>(remote.payload("THUMBNAIL_CHANGED", from)).size(), QSize(200, 133));
    JXImageManager &manager = window.imageManager();
    QCOMPARE(remote.payload("VISIBLE_AREA_CHANGED", from).toRectF(),
             manager.screenToImage(window.canvas()->visibleRect()));
    QCOMPARE(remote.payload("SCALE_CHANGED", from).toDouble(), manager.scale());
    QCOMPARE(remote.payload("IMAGE_INFO_TEXT", from).toString(), manager.imageInfoText());
}

void TileViewerRemoteTest::reportCarriesAPixelSize()
{
    TileViewer &window = startWall();
    Remote remote;
    QVERIFY(connectRemote(remote));
    // The first sample whose reader gives a physical pixel size.
    const char *candidates[] = {"lsm/test.lsm", "ome-tiff/6x4y1z1t3c8b-swatch.ome.tiff",
                                "psia/Park_20210916_034.tiff", "oib/test.oib", "nanoscope/kpg20080408.007"};
    for (const char *candidate : candidates) {
        const int from = remote.received.size();
        window.loadFile(QString::fromStdString(testDataPath(candidate)), -1);
        if (window.currentFile().isEmpty() || window.imageManager().isPixelSizeUnknown())
            continue;
        QVERIFY(remote.waitFor(QStringLiteral("PHYS_PIXEL_SIZE_UNIT"), from));
        const int burstAt = remote.find(QStringLiteral("CHANNELS_LIST"), from);
        const QStringList expected = kBurst + QStringList{"PHYS_PIXEL_SIZE_X", "PHYS_PIXEL_SIZE_UNIT"};
        QCOMPARE(remote.typesSince(burstAt).mid(0, expected.size()), expected);
        QCOMPARE(remote.payload("PHYS_PIXEL_SIZE_X", burstAt).toDouble(), window.imageManager().pixelSizeX(1));
        QCOMPARE(remote.payload("PHYS_PIXEL_SIZE_UNIT", burstAt).toString(), QStringLiteral("um"));
        return;
    }
    QSKIP("no sample file gives a physical pixel size with the readers of this build");
}

void TileViewerRemoteTest::scaleSteps()
{
    if (!QFile::exists(chelsea()))
        QSKIP("needs ../shared/testdata/bmp");
    TileViewer &window = startWall();
    Remote remote;
    QVERIFY(connectRemote(remote));
    QVERIFY(loadChelsea(remote));
    JXImageManager &manager = window.imageManager();

    struct Step
    {
        double value;
        int zoomAfter; // relative to the level before the step
        bool absolute;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Step steps[] = {
        {2.7, +1, false}, {-3, -1, false}, {-3, -1, false}, {0.5, 0, true},   {-0.5, 0, true},
        {nan, 0, false},  {inf, 0, false}, {-inf, 0, false}, {1e300, +1, false}, {-1e300, -1, false},
    };
    for (const Step &step : steps) {
        const int before = manager.zoomLevel();
        if (!std::isfinite(step.value))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("remote \"SCALE_CHANGED\" dropped"));
        remote.parser.sendScaleChanged(step.value);
        QVERIFY(remote.sync());
        QCOMPARE(manager.zoomLevel(), step.absolute ? step.zoomAfter : before + step.zoomAfter);
        QVERIFY(remote.isConnected());
    }
}

void TileViewerRemoteTest::refusedRequestsChangeNothing()
{
    if (!QFile::exists(chelsea()))
        QSKIP("needs ../shared/testdata/bmp");
    TileViewer &window = startWall();
    Remote remote;
    QVERIFY(connectRemote(remote));
    QVERIFY(loadChelsea(remote));
    JXImageManager &manager = window.imageManager();
    QCOMPARE(manager.channelNames().size(), 4); // "Hide" and C = 3 channels
    QCOMPARE(manager.generators().size(), 4);
    // Zoomed in far enough that the view can move.
    remote.parser.sendScaleChanged(1);
    remote.parser.sendScaleChanged(1);
    remote.parser.sendPositionChanged(QPointF(225, 150));
    QVERIFY(remote.sync());

    using Check = std::function<bool(TileViewer &, const QVariant &answer, const WallState &before)>;
    struct Row
    {
        const char *name;
        QString type;
        QVariant bad;
        // The valid request sent next, its answer and what it must do.
        QString goodType;
        QVariant good;
        QString answer;
        Check applied;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QVariantList sixItems = {2, 2, 2, 0, 0, 1};
    const Row rows[] = {
        {"red C + 1", "RED_CHANGED", qint32(4), "RED_CHANGED", qint32(3), "VISIBLE_AREA_CHANGED",
         [](TileViewer &w, const QVariant &, const WallState &) {
             return w.imageManager().displayChannel(JXImageManager::SlotRed) == 3;
         }},
        {"red -1", "RED_CHANGED", qint32(-1), "RED_CHANGED", qint32(0), "VISIBLE_AREA_CHANGED",
         [](TileViewer &w, const QVariant &, const WallState &) {
             return w.imageManager().displayChannel(JXImageManager::SlotRed) == 0;
         }},
        {"cyan C + 1", "CYAN_CHANGED", qint32(4), "CYAN_CHANGED", qint32(1), "VISIBLE_AREA_CHANGED",
         [](TileViewer &w, const QVariant &, const WallState &) {
             return w.imageManager().displayChannel(JXImageManager::SlotCyan) == 1;
         }},
        {"view colour component C + 1", "VIEW_CHAN_CHANGED", QVariant::fromValue(QColor(1, 4, 1)),
         "VIEW_CHAN_CHANGED", QVariant::fromValue(QColor(3, 2, 1)), "VISIBLE_AREA_CHANGED",
         [](TileViewer &w, const QVariant &, const WallState &) {
             JXImageManager &m = w.imageManager();
             return m.displayChannel(JXImageManager::SlotRed) == 3 && m.displayChannel(JXImageManager::SlotGreen) == 2
                    && m.displayChannel(JXImageManager::SlotBlue) == 1;
         }},
        {"five channels", "VIEW_CHANNELS_CHANGED", QVariantList{1, 1, 1, 1, 1}, "VIEW_CHANNELS_CHANGED", sixItems,
         "VISIBLE_AREA_CHANGED",
         [](TileViewer &w, const QVariant &, const WallState &) {
             return w.imageManager().displayChannel(JXImageManager::SlotBlue) == 2
                    && w.imageManager().displayChannel(JXImageManager::SlotCyan) == 1;
         }},
        {"six channels, one C + 1", "VIEW_CHANNELS_CHANGED", QVariantList{1, 1, 1, 4, 0, 0}, "VIEW_CHANNELS_CHANGED",
         QVariantList{1, 2, 3, 0, 0, 0}, "VISIBLE_AREA_CHANGED",
         [](TileViewer &w, const QVariant &, const WallState &) {
             return w.imageManager().displayChannel(JXImageManager::SlotRed) == 1
                    && w.imageManager().displayChannel(JXImageManager::SlotYellow) == 0;
         }},
        {"enhancement 4", "ENHANCEMENT_CHANGED", qint32(4), "ENHANCEMENT_CHANGED", qint32(2), "VISIBLE_AREA_CHANGED",
         [](TileViewer &w, const QVariant &, const WallState &) { return w.imageManager().currentGenerator == 2; }},
        {"enhancement -1", "ENHANCEMENT_CHANGED", qint32(-1), "ENHANCEMENT_CHANGED", qint32(0),
         "VISIBLE_AREA_CHANGED",
         [](TileViewer &w, const QVariant &, const WallState &) { return w.imageManager().currentGenerator == 0; }},
        {"page 1 of 1", "PAGE_CHANGED", qint32(1), "PAGE_CHANGED", qint32(0), "PAGE_CHANGED",
         [](TileViewer &w, const QVariant &answer, const WallState &) {
             return w.currentPage() == 0 && answer.toInt() == 0;
         }},
        // The stored size (the default) still makes the next thumbnail.
        {"thumbnail 0 x 5", "THUMB_SIZE_CHANGED", QSize(0, 5), "TRIG_ROT_180", QVariant(), "THUMBNAIL_CHANGED",
         [](TileViewer &, const QVariant &answer, const WallState &) {
             return qvariant_cast<QPixmap>(answer).size() == QSize(200, 133);
         }},
        {"position NaN", "POSITION_CHANGED", QPointF(nan, 10), "POSITION_CHANGED", QPointF(0, 0),
         "VISIBLE_AREA_CHANGED",
         [](TileViewer &w, const QVariant &, const WallState &) {
             return w.canvas()->scrollPosition() == QPointF(0, 0);
         }},
        {"zoom in at NaN", "ZOOM_IN_AT", QPointF(10, nan), "ZOOM_IN_AT", QPointF(10, 10), "SCALE_CHANGED",
         [](TileViewer &w, const QVariant &, const WallState &before) {
             return w.imageManager().zoomLevel() == before.zoom + 1;
         }},
        {"zoom out at infinity", "ZOOM_OUT_AT", QPointF(inf, 10), "ZOOM_OUT_AT", QPointF(1e300, -1e300),
         "SCALE_CHANGED",
         [](TileViewer &w, const QVariant &, const WallState &before) {
             return w.imageManager().zoomLevel() == before.zoom - 1;
         }},
        {"cursor NaN", "CURSOR_POSITION", QPointF(nan, nan), QString(), QVariant(), QString(), Check()},
    };

    for (const Row &row : rows) {
        const WallState before(window);
        const int from = remote.received.size();
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("remote \"%1\" dropped").arg(row.type)));
        remote.parser.sendGenericMessage(row.type, row.bad);
        QVERIFY2(remote.sync(), row.name);
        QVERIFY2(WallState(window) == before, row.name);
        QVERIFY2(remote.typesSince(from) == QStringList{"SHOW_SMOOTH_ZOOM"}, row.name);
        QVERIFY2(remote.isConnected(), row.name);
        if (row.goodType.isEmpty())
            continue;

        const int goodFrom = remote.received.size();
        remote.parser.sendGenericMessage(row.goodType, row.good);
        QVERIFY2(remote.waitFor(row.answer, goodFrom), row.name);
        QVERIFY2(row.applied(window, remote.payload(row.answer, goodFrom), before), row.name);
        QVERIFY2(remote.sync(), row.name);
    }
}

void TileViewerRemoteTest::imageFileLandsInTheDownloadFolder()
{
    if (!QFile::exists(chelsea()))
        QSKIP("needs ../shared/testdata/bmp");
    TileViewer &window = startWall();
    Remote remote;
    QVERIFY(connectRemote(remote));
    const QByteArray image = fileContent(chelsea());
    const QString first = QDir(m_download).filePath(QStringLiteral("x.bmp"));

    // Only the last component counts: the file lands in the download folder.
    int from = remote.received.size();
    remote.parser.sendGenericMessage(QStringLiteral("IMAGE_FILE"), fileBlob(QStringLiteral("../../x.bmp"), image));
    QVERIFY(remote.waitFor(QStringLiteral("PAGE_CHANGED"), from));
    QCOMPARE(window.currentFile(), first);
    QCOMPARE(fileContent(first), image);
    QCOMPARE(remote.payload("IMAGE_SIZE", from).toSize(), QSize(451, 300));

    // The name is taken: the next free numbered one, the first untouched.
    remote.parser.sendGenericMessage(QStringLiteral("IMAGE_FILE"),
                                     fileBlob(QStringLiteral("x.bmp"), QByteArray("not an image")));
    QVERIFY(remote.sync());
    QCOMPARE(fileContent(QDir(m_download).filePath(QStringLiteral("x-1.bmp"))), QByteArray("not an image"));
    QCOMPARE(fileContent(first), image);
    QCOMPARE(window.currentFile(), first);

    // Names that lead nowhere good, and a blob cut short, write nothing.
    const QStringList refused = {".profile", "..", ".", "", "dir/.bashrc", QStringLiteral("a") + QChar(0) + "b.bmp"};
    for (const QString &name : refused) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("remote \"IMAGE_FILE\" dropped"));
        remote.parser.sendGenericMessage(QStringLiteral("IMAGE_FILE"), fileBlob(name, image));
    }
    const QByteArray whole = fileBlob(QStringLiteral("cut.bmp"), image);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"IMAGE_FILE\" dropped"));
    remote.parser.sendGenericMessage(QStringLiteral("IMAGE_FILE"), whole.left(whole.size() - 100));
    QVERIFY(remote.sync());
    QCOMPARE(QDir(m_download).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"x-1.bmp", "x.bmp"}));
    QVERIFY(remote.isConnected());
}

void TileViewerRemoteTest::imageFileThatCannotBeWritten_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("folder");
    QTest::newRow("missing folder") << false << QString();
    // Permissions do not stop the superuser (CI runs as root): there the
    // read-only file system below stands for them.
    if (::geteuid() != 0)
        QTest::newRow("read-only folder") << true << QString();
    // Read-only even for a user that permissions do not stop.
    if (QFileInfo(QStringLiteral("/proc")).isDir())
        QTest::newRow("read-only file system") << false << QStringLiteral("/proc");
}

void TileViewerRemoteTest::imageFileThatCannotBeWritten()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, folder);
    if (folder.isEmpty())
        folder = m_dir.filePath(QStringLiteral("missing/folder"));
    if (readOnly) {
        folder = m_download;
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        if (QFileInfo(folder).isWritable() || ::access(QFile::encodeName(folder).constData(), W_OK) == 0) {
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSKIP("this user writes into read-only folders");
        }
    }
    TileViewer &window = startWall(folder);
    Remote remote;
    QVERIFY(connectRemote(remote));
    remote.parser.sendGenericMessage(QStringLiteral("IMAGE_FILE"),
                                     fileBlob(QStringLiteral("x.bmp"), QByteArray("content")));
    QVERIFY(remote.sync());
    if (readOnly)
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(bannersContaining(window, QStringLiteral("Cannot write x.bmp.")), 1);
    QVERIFY(window.currentFile().isEmpty());
    QVERIFY(!QFile::exists(QDir(folder).filePath(QStringLiteral("x.bmp"))));
}

void TileViewerRemoteTest::imageFileOverTheLimitDropsTheRemote()
{
    {
        QSettings settings = userSettings();
        settings.setValue(QStringLiteral("MaxImageFileSize"), 16);
    }
    TileViewer &window = startWall();
    Remote remote;
    QVERIFY(connectRemote(remote));

    // At the limit: stored.
    remote.parser.sendGenericMessage(QStringLiteral("IMAGE_FILE"), fileBlob(QStringLiteral("a.bin"), QByteArray(16, 'a')));
    QVERIFY(remote.sync());
    QCOMPARE(fileContent(QDir(m_download).filePath(QStringLiteral("a.bin"))), QByteArray(16, 'a'));

    // One byte over: refused by its head, the remote dropped, nothing stored.
    QSignalSpy left(&window.server(), &JXMessenger::disconnected);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("a file of 17 bytes is over the limit of 16 bytes"));
    remote.parser.sendGenericMessage(QStringLiteral("IMAGE_FILE"), fileBlob(QStringLiteral("b.bin"), QByteArray(17, 'b')));
    QVERIFY(left.wait(kWaitMs));
    QVERIFY(!QFile::exists(QDir(m_download).filePath(QStringLiteral("b.bin"))));
}

void TileViewerRemoteTest::localFileNameOnlyFromThisComputer()
{
    if (!QFile::exists(chelsea()))
        QSKIP("needs ../shared/testdata/bmp");
    TileViewer &window = startWall();
    {
        Remote remote;
        QVERIFY(connectRemote(remote, QStringLiteral("127.0.0.2")));
        const QTcpSocket *socket = window.server().socket();
        QVERIFY(socket);
        if (socket->peerAddress() == socket->localAddress())
            QSKIP("this system connects to 127.0.0.2 from 127.0.0.2");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("remote \"LOCAL_FILE_NAME\" dropped: peer not local"));
        remote.parser.sendLocalFileName(chelsea());
        QVERIFY(remote.sync());
        QVERIFY(window.currentFile().isEmpty());
        QCOMPARE(bannersContaining(window, QStringLiteral("Cannot load ")), 1);
        QSignalSpy left(&window.server(), &JXMessenger::disconnected);
        remote.client.abortConnection();
        QVERIFY(left.wait(kWaitMs));
    }

    Remote remote;
    QVERIFY(connectRemote(remote));
    // A FIFO would block the wall in its open.
    const QString fifo = m_dir.filePath(QStringLiteral("fifo.bmp"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("remote \"LOCAL_FILE_NAME\" dropped: no regular file"));
    remote.parser.sendLocalFileName(fifo);
    QVERIFY(remote.sync());
    QVERIFY(window.currentFile().isEmpty());

    // The kernel's interfaces pass for regular files (reading
    // /proc/kmsg blocks); a link or a ".." leads there as well.
    const QString link = m_dir.filePath(QStringLiteral("mem.bmp"));
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), link));
    const QStringList kernel = {QStringLiteral("/proc/self/mem"), QStringLiteral("/proc/kmsg"),
                                QStringLiteral("/proc/self/../self/status"), link,
                                QStringLiteral("/sys/kernel/uevent_seqnum")};
    int refused = 0;
    for (const QString &path : kernel) {
        if (!QFileInfo(path).isFile())
            continue; // not on this system
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("remote \"LOCAL_FILE_NAME\" dropped: a kernel interface, not a file"));
        remote.parser.sendLocalFileName(path);
        ++refused;
    }
    QVERIFY(refused >= 3);
    QVERIFY(remote.sync());
    QVERIFY(window.currentFile().isEmpty());

    // A NUL would cut the name to another one.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("remote \"LOCAL_FILE_NAME\" dropped: no usable file name"));
    remote.parser.sendLocalFileName(chelsea() + QChar(0) + QStringLiteral(".png"));
    QVERIFY(remote.sync());
    QVERIFY(window.currentFile().isEmpty());

    const int from = remote.received.size();
    remote.parser.sendLocalFileName(chelsea());
    QVERIFY(remote.waitFor(QStringLiteral("PAGE_CHANGED"), from));
    QCOMPARE(window.currentFile(), chelsea());
}

void TileViewerRemoteTest::localFileFlippedToAFifoNeverBlocks()
{
    const QString image = m_dir.filePath(QStringLiteral("flip.tif"));
    QVERIFY(writeTiffPages(image, 16, 16, 1, 1));
    const QString fifo = m_dir.filePath(QStringLiteral("flip.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Two names, asked for in turn, so that no request finds its file open
    // already.
    const QString links[2] = {m_dir.filePath(QStringLiteral("flip-a.tif")), m_dir.filePath(QStringLiteral("flip-b.tif"))};
    for (const QString &link : links)
        QVERIFY(QFile::link(image, link));
    TileViewer &window = startWall();
    Remote remote;
    QVERIFY(connectRemote(remote));

    // The peer points the links at the image and at the FIFO in turn, as
    // fast as it can, while its requests name them.
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::atomic<bool> hung{false};
    std::thread flipper([&] {
        const QByteArray targets[2] = {QFile::encodeName(image), QFile::encodeName(fifo)};
        const QByteArray staged = QFile::encodeName(m_dir.filePath(QStringLiteral("flip-staged")));
        for (unsigned i = 0; !stop; ++i) {
            const QByteArray name = QFile::encodeName(links[(i >> 1) & 1]);
            ::unlink(staged.constData());
            if (::symlink(targets[i & 1].constData(), staged.constData()) == 0)
                ::rename(staged.constData(), name.constData());
        }
    });
    // A wall stuck in the open of the FIFO is let go by a writer, so that
    // the test fails instead of hanging.
    std::thread watchdog([&] {
        int seen = -1;
        auto progressAt = std::chrono::steady_clock::now();
        while (!stop) {
            if (answered != seen) {
                seen = answered;
                progressAt = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - progressAt > kHangBound) {
                const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) {
                    hung = true;
                    ::close(writer);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (int i = 0; i < kFlipRequests && !hung; ++i) {
        remote.parser.sendLocalFileName(links[i & 1]);
        if (!remote.sync())
            break;
        ++answered;
    }
    stop = true;
    flipper.join();
    watchdog.join();

    QVERIFY(!hung);
    QCOMPARE(answered.load(), kFlipRequests);
    QVERIFY(remote.isConnected());
    // Left on the image, a link loads.
    QVERIFY(QFile::remove(links[0]) && QFile::link(image, links[0]));
    remote.parser.sendLocalFileName(links[0]);
    QVERIFY(remote.sync());
    QCOMPARE(window.currentFile(), links[0]);
    QCOMPARE(levelZeroSize(window.imageManager()), QSize(16, 16));
}

void TileViewerRemoteTest::pagesComeFromTheFileJudged()
{
    const QString first = m_dir.filePath(QStringLiteral("judged-first.tif"));
    const QString second = m_dir.filePath(QStringLiteral("judged-second.tif"));
    QVERIFY(writeTiffPages(first, 16, 16, 1, 3));
    QVERIFY(writeTiffPages(second, 24, 24, 1, 3));
    const QString link = m_dir.filePath(QStringLiteral("judged-link.tif"));
    QVERIFY(QFile::link(first, link));
    const QString broken = m_dir.filePath(QStringLiteral("judged-broken.tif"));
    QFile junk(broken);
    QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("not an image") > 0);
    junk.close();
    TileViewer &window = startWall();
    Remote remote;
    QVERIFY(connectRemote(remote));
    // The library's reason names the file, not the descriptor it was read
    // through.
    remote.parser.sendLocalFileName(broken);
    QVERIFY(remote.sync());
    QCOMPARE(bannersContaining(window, QStringLiteral("<br>judged-broken.tif: ")), 1);
    remote.parser.sendLocalFileName(link);
    QVERIFY(remote.sync());
    QCOMPARE(window.currentFile(), link);

    // The name leads to another file now, and the reading session is gone
    // (a load of the wall's own failed): a projection of the pages, and the
    // next page, are still the file's that was judged.
    QVERIFY(QFile::remove(link) && QFile::link(second, link));
    window.loadFile(broken, -1);
    QCOMPARE(window.currentFile(), link);
    remote.parser.sendProjectMax();
    QVERIFY(remote.sync());
    QCOMPARE(levelZeroSize(window.imageManager()), QSize(16, 16));
    QCOMPARE(window.imageManager().pyramid.imageAt(0).plane(0)[0], uint8_t(2 * 16 + 8)); // its last page's
    remote.parser.sendPageChanged(1);
    QVERIFY(remote.sync());
    QCOMPARE(window.currentPage(), 1);
    QCOMPARE(levelZeroSize(window.imageManager()), QSize(16, 16));
}

void TileViewerRemoteTest::requestsBehindALoadTakeEffectInOrder_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("duringWallLoad");
    QTest::newRow("file sent over") << "IMAGE_FILE" << QString() << false;
    QTest::newRow("file sent over during a load of the wall's") << "IMAGE_FILE" << QString() << true;
    QTest::newRow("local file") << "LOCAL_FILE_NAME" << QString() << false;
    QTest::newRow("local file during a load of the wall's") << "LOCAL_FILE_NAME" << QString() << true;
    // A tmpfs holds ordinary files.
    QTest::newRow("local file on a tmpfs") << "LOCAL_FILE_NAME" << QStringLiteral("/dev/shm") << false;
}

void TileViewerRemoteTest::requestsBehindALoadTakeEffectInOrder()
{
    QFETCH(QString, request);
    QFETCH(QString, folder);
    QFETCH(bool, duringWallLoad);
    QString source = m_dir.filePath(QStringLiteral("pages.tif"));
    std::unique_ptr<QTemporaryDir> elsewhere;
    if (!folder.isEmpty()) {
        if (!QFileInfo(folder).isDir())
            QSKIP("no such folder on this system");
        elsewhere = std::make_unique<QTemporaryDir>(folder + QStringLiteral("/wall-XXXXXX"));
        QVERIFY(elsewhere->isValid());
        source = elsewhere->filePath(QStringLiteral("pages.tif"));
    }
    QVERIFY(writeTiffPages(source, 24, 16, 3, 3));
    const QString wallsOwn = m_dir.filePath(QStringLiteral("own.tif"));
    QVERIFY(writeTiffPages(wallsOwn, 8, 8, 1, 1));
    TileViewer &window = startWall();
    Remote remote;
    QVERIFY(connectRemote(remote));

    // One burst: the file, then a page of it.
    const bool sentOver = request == QLatin1String("IMAGE_FILE");
    const QVariant payload = sentOver ? QVariant(fileBlob(QStringLiteral("pages.tif"), fileContent(source)))
                                      : QVariant(source);
    const int from = remote.received.size();
    remote.parser.sendGenericMessage(request, payload);
    remote.parser.sendPageChanged(2);
    if (duringWallLoad) {
        // The wall starts a load of its own with the burst waiting: its
        // events let the burst in while it runs.
        const qint64 burst = JXFrameCodec::encodeFrame(request, payload).size()
                             + JXFrameCodec::encodeFrame(QStringLiteral("PAGE_CHANGED"), qint32(2)).size();
        QVERIFY(waitForUnreadBytes(window.server().socket(), burst));
        window.loadFile(wallsOwn, -1);
    }
    QVERIFY(remote.sync());

    QCOMPARE(window.currentFile(), sentOver ? QDir(m_download).filePath(QStringLiteral("pages.tif")) : source);
    QCOMPARE(window.currentPage(), 2);
    QCOMPARE(levelZeroSize(window.imageManager()), QSize(24, 16));
    // The remote learnt the new file, then the page it asked for.
    QCOMPARE(remote.payloads(QStringLiteral("NUM_PAGES_CHANGED"), from).value(0).toInt(), 3);
    QCOMPARE(remote.payloads(QStringLiteral("PAGE_CHANGED"), from).last().toInt(), 2);
}

void TileViewerRemoteTest::closeWallAndSecondClient()
{
    TileViewer &window = startWall();
    Remote remote;
    QVERIFY(connectRemote(remote));

    // "AllowRemoteClose" is off by default: the wall stays.
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    remote.parser.sendCloseWall();
    QVERIFY(remote.sync());
    QVERIFY(quitting.isEmpty());
    QVERIFY(window.isVisible());

    // A second remote gets the refusal frame and is closed; no banner.
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, window.server().listener()->serverPort());
    QVERIFY(second.waitForConnected(kWaitMs));
    QByteArray bytes;
    QSignalSpy arrived(&second, &QIODevice::readyRead);
    while (bytes.size() < 109 && (second.bytesAvailable() > 0 || arrived.wait(kWaitMs)))
        bytes += second.readAll();
    QCOMPARE(bytes.size(), 109);
    QString type;
    QVariant payload;
    QVERIFY(JXFrameCodec::decodeBody(bytes.mid(4), &type, &payload));
    QCOMPARE(type, QStringLiteral("Not allowed to connect more than one client!!!"));
    QVERIFY(remote.sync());
    QCOMPARE(bannersContaining(window, QStringLiteral("Connected client from: ")), 1);
    QVERIFY(remote.isConnected());
}

void TileViewerRemoteTest::serverActionsFollowTheState()
{
    m_window = std::make_unique<TileViewer>();
    TileViewer &window = *m_window;
    QAction *start = findAction(window, "&Start server");
    QAction *stop = findAction(window, "&Stop server");
    QAction *drop = findAction(window, "&Disconnect client");
    auto states = [&] { return QList<bool>{start->isEnabled(), stop->isEnabled(), drop->isEnabled()}; };
    QCOMPARE(states(), (QList<bool>{true, false, false}));

    start->trigger();
    QCOMPARE(states(), (QList<bool>{false, true, false}));
    const quint16 port = window.server().listener()->serverPort();
    QVERIFY(port != 0);
    // Port 0 in the settings: the banner names the port the system chose.
    QCOMPARE(bannersContaining(window, QStringLiteral("Server started on port: %1").arg(port)), 1);

    Remote remote;
    QVERIFY(connectRemote(remote));
    QCOMPARE(states(), (QList<bool>{false, true, true}));

    // Stopping closes only the listening socket.
    stop->trigger();
    QCOMPARE(states(), (QList<bool>{true, false, true}));
    QCOMPARE(bannersContaining(window, QStringLiteral("Server stoped...")), 1);
    QVERIFY(remote.sync());

    QSignalSpy closed(&remote.client, &JXMessenger::disconnected);
    drop->trigger();
    QVERIFY(closed.wait(kWaitMs) || !remote.isConnected());
    QCOMPARE(states(), (QList<bool>{true, false, false}));
    QCOMPARE(bannersContaining(window, QStringLiteral("Client disconnected...")), 1);

    // A port taken by someone else: a warning, the actions as they were.
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::AnyIPv4, 0));
    {
        QSettings settings = userSettings();
        settings.setValue(QStringLiteral("ServerPort"), squatter.serverPort());
    }
    m_window = std::make_unique<TileViewer>();
    m_window->serverStart();
    QCOMPARE(bannersContaining(*m_window, QStringLiteral("Unable to start the server: ")), 1);
    QVERIFY(findAction(*m_window, "&Start server")->isEnabled());
    QVERIFY(!findAction(*m_window, "&Stop server")->isEnabled());
}

void TileViewerRemoteTest::fullVirtualScreenFromTheRemote()
{
    TileViewer &window = startWall();
    const QRect before = window.geometry();
    Remote remote;
    QVERIFY(connectRemote(remote));

    remote.parser.sendFullVirtualScreen();
    QVERIFY(remote.sync());
    QVERIFY(window.isFullVirtualScreen());
    QCOMPARE(window.frameGeometry(), QRect(0, 0, 2 * kScreenWidth, kScreenHeight));

    remote.parser.sendFullVirtualScreen();
    QVERIFY(remote.sync());
    QVERIFY(!window.isFullVirtualScreen());
    QCOMPARE(window.geometry(), before);
}

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString config = dir.filePath("screens.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(QStringLiteral(R"({ "screens": [
        { "name": "left", "x": 0, "y": 0, "width": %1, "height": %2 },
        { "name": "right", "x": %1, "y": 0, "width": %1, "height": %2 } ] })")
                   .arg(kScreenWidth)
                   .arg(kScreenHeight)
                   .toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    QApplication app(argc, argv);
    TileViewerRemoteTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tileviewer_remote_qtest.moc"
