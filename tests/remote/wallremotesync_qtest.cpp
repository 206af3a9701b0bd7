// The wall and the remote side by side in one process, connected over
// 127.0.0.1: after a change made on either side, each state the protocol
// carries reads the same on the wall (its image manager, its controls panel,
// its switches) and on the remote's window, and the side that applies a
// state it received sends nothing back. The visibility boxes of the channels
// follow the channels, and a modifier of the tables (Negative) shows on both
// thumbnails.
//
// The wall shows a generated three-channel TIFF of three pages, 96 x 64,
// whose samples vary with the position, the channel and the page, so that
// another channel or enhancement shows as another thumbnail.
#include "controlsWidget.h"
#include "dgroupbox.h"
#include "dsubarealabel.h"
#include "remotetestsupport.h"
#include "tileviewer.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QTemporaryDir>
#include <QtTest>

#include <tiffio.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace remotetest;

namespace {

constexpr uint32_t kWidth = 96;
constexpr uint32_t kHeight = 64;
constexpr int kPages = 3;

bool writeGradientPages(const QString &path)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    bool ok = true;
    std::vector<uint8_t> row(kWidth);
    for (int page = 0; page < kPages && ok; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        for (uint16_t c = 0; c < 3 && ok; ++c) {
            for (uint32_t y = 0; y < kHeight && ok; ++y) {
                for (uint32_t x = 0; x < kWidth; ++x)
                    row[x] = uint8_t(c == 0 ? x * 2 + page * 20 : c == 1 ? y * 3 : (x + y) * (page + 1));
                ok = TIFFWriteScanline(tif, row.data(), y, c) >= 0;
            }
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

QSettings wallSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kelvanor"), QStringLiteral("Orbany"));
}

QAction *wallAction(const TileViewer &wall, const QString &text)
{
    const auto actions = wall.findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly);
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// A choice of the user's: the combo's index, then the signal a pick raises.
void pick(QComboBox *combo, int index)
{
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

QImage imageOf(const QWidget &window, const char *label)
{
    return child<DSubAreaLabel>(window, label)->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage imageOf(const DSubAreaLabel *label)
{
    return label->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
}

// How far the smooth scaling of a thumbnail may round a sample (up to 2 at
// a steep edge).
constexpr int kScalingRounding = 3;

// Each sample of after is 255 minus the one of before, give or take the
// rounding.
bool isNegativeOf(const QImage &after, const QImage &before)
{
    if (after.size() != before.size() || after.isNull())
        return false;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            const QRgb a = after.pixel(x, y);
            const QRgb b = before.pixel(x, y);
            for (int sum : {qRed(a) + qRed(b), qGreen(a) + qGreen(b), qBlue(a) + qBlue(b)}) {
                if (std::abs(sum - 255) > kScalingRounding)
                    return false;
            }
        }
    }
    return true;
}

const char *const kCombos[] = {"redCombo", "greenCombo", "blueCombo", "yellowCombo", "magentaCombo", "cyanCombo"};
const char *const kChecks[] = {"redCheck", "greenCheck", "blueCheck", "yellowCheck", "magentaCheck", "cyanCheck"};

} // namespace

class WallRemoteSyncTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void channelsFollowEitherSide();
    void enhancementFollowsEitherSide();
    void viewChangesKeepTheRemotesFrame_data();
    void viewChangesKeepTheRemotesFrame();
    void switchesFollowEitherSide_data();
    void switchesFollowEitherSide();
    void visibilityBoxesFollowEitherSide();
    void negativeShowsOnBothThumbnails();

private:
    bool startBoth();
    // Waits until the remote has received these types, in this order,
    // since message `from`.
    bool remoteReceives(const QStringList &types, int from);
    QStringList remoteReceivedSince(int from) const;
    QRectF wallVisibleArea() const;
    // What the wall makes for the remote's thumbnail size now.
    QImage wallThumbnail();
    void compareViews();
    // Every colour's channel and visibility box, on the panel and on the
    // remote.
    void compareChannelRows();

    QTemporaryDir m_dir;
    QString m_image;
    std::unique_ptr<TileViewer> m_wall;
    std::unique_ptr<JXRemoteWidget> m_remote;
    // What the remote received, and what it sent, in order.
    QList<Message> m_received;
    QStringList m_sent;
};

void WallRemoteSyncTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("config"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_dir.filePath("system"));
    m_image = m_dir.filePath(QStringLiteral("pages.tif"));
    QVERIFY(writeGradientPages(m_image));
}

void WallRemoteSyncTest::init()
{
    QSettings settings = wallSettings();
    settings.clear();
    settings.setValue(QStringLiteral("ServerPort"), 0);
    settings.setValue(QStringLiteral("AllowSavePosition"), false);
    settings.sync();
    m_received.clear();
    m_sent.clear();
}

void WallRemoteSyncTest::cleanup()
{
    m_remote.reset();
    m_wall.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool WallRemoteSyncTest::startBoth()
{
    m_wall = std::make_unique<TileViewer>();
    m_wall->resize(400, 300);
    m_wall->show();
    m_wall->serverStart();
    m_wall->loadFile(m_image, -1);
    const quint16 port = m_wall->server().listener()->serverPort();
    if (port == 0 || m_wall->currentFile() != m_image)
        return false;
    writeSettings({{QStringLiteral("ServerName"), QStringLiteral("127.0.0.1")}, {QStringLiteral("ServerPort"), port}});
    m_remote = std::make_unique<JXRemoteWidget>();
    QObject::connect(&m_remote->client(), &JXMessenger::message, m_remote.get(),
                     [this](const QString &type, const QVariant &payload) { m_received.append({type, payload}); });
    QObject::connect(m_remote->parser(), &JXMessageParser::rawMessage, m_remote.get(),
                     [this](const QString &type) { m_sent.append(type); });
    m_remote->show();
    m_remote->clientConnect();
    // The image report, then the answer to the thumbnail size.
    return remoteReceives({"IMAGE_INFO_TEXT", "THUMBNAIL_CHANGED", "SCALE_CHANGED"}, 0);
}

QStringList WallRemoteSyncTest::remoteReceivedSince(int from) const
{
    QStringList types;
    for (int i = from; i < m_received.size(); ++i)
        types << m_received.at(i).first;
    return types;
}

bool WallRemoteSyncTest::remoteReceives(const QStringList &types, int from)
{
    QSignalSpy arrived(&m_remote->client(), &JXMessenger::message);
    for (;;) {
        int at = from;
        int found = 0;
        for (; at < m_received.size() && found < types.size(); ++at)
            found += m_received.at(at).first == types.at(found) ? 1 : 0;
        if (found == types.size())
            return true;
        if (!arrived.wait(kWaitMs))
            return false;
    }
}

QImage WallRemoteSyncTest::wallThumbnail()
{
    return m_wall->imageManager()
        .makeThumbnail(m_remote->requestedThumbSize())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QRectF WallRemoteSyncTest::wallVisibleArea() const
{
    return m_wall->imageManager().screenToImage(m_wall->canvas()->visibleRect());
}

// The view as the wall has it, on the panel and on the remote: page, scale
// title, the frame on each thumbnail, and the remote's information line.
void WallRemoteSyncTest::compareViews()
{
    const QRectF area = wallVisibleArea();
    QVERIFY(!area.isEmpty());
    QCOMPARE(child<DSubAreaLabel>(*m_remote, "thumbLabel")->subArea(), area);
    QCOMPARE(m_wall->controls()->thumbnail()->subArea(), area);
    QCOMPARE(m_remote->page(), m_wall->currentPage());
    QCOMPARE(m_wall->controls()->page(), m_wall->currentPage());
    QCOMPARE(child<QGroupBox>(*m_remote, "scaleGroup")->title(),
             m_wall->controls()->findChild<QGroupBox *>(QStringLiteral("scaleGroup"))->title());
    QCOMPARE(m_remote->statusLabel()->text(), m_wall->imageManager().imageInfoText());
}

void WallRemoteSyncTest::compareChannelRows()
{
    const JXControlsWidget *panel = m_wall->controls();
    for (int colour = 0; colour < JXControlsWidget::kColours; ++colour) {
        QCOMPARE(child<QComboBox>(*m_remote, kCombos[colour])->currentIndex(),
                 panel->channelCombo(colour)->currentIndex());
        QVERIFY2(child<QCheckBox>(*m_remote, kChecks[colour])->isChecked() == panel->channelCheck(colour)->isChecked(),
                 kChecks[colour]);
        QCOMPARE(m_wall->imageManager().displayChannel(displaySlotOfColour(colour)),
                 panel->channelCombo(colour)->currentIndex());
    }
}

void WallRemoteSyncTest::channelsFollowEitherSide()
{
    QVERIFY(startBoth());
    JXImageManager &manager = m_wall->imageManager();
    JXControlsWidget *panel = m_wall->controls();
    QCOMPARE(manager.channelNames().size(), 4);

    // From the remote: the wall shows it, its panel too, and the remote gets
    // a thumbnail in the new colours (and its frame back) but no channel
    // report it would echo.
    const QImage before = imageOf(*m_remote, "thumbLabel");
    int from = m_received.size();
    m_sent.clear();
    pick(child<QComboBox>(*m_remote, "redCombo"), 3);
    QVERIFY(remoteReceives({"THUMBNAIL_CHANGED", "VISIBLE_AREA_CHANGED", "SCALE_CHANGED"}, from));
    QCOMPARE(manager.displayChannel(JXImageManager::SlotRed), 3);
    QCOMPARE(panel->channelCombo(0)->currentIndex(), 3);
    QVERIFY(imageOf(*m_remote, "thumbLabel") != before);
    QCOMPARE(imageOf(*m_remote, "thumbLabel"), wallThumbnail());
    QCOMPARE(child<DSubAreaLabel>(*m_remote, "thumbLabel")->subArea(), wallVisibleArea());
    QCOMPARE(m_sent, QStringList{"VIEW_CHANNELS_CHANGED"});
    QVERIFY(!remoteReceivedSince(from).contains(QStringLiteral("RED_CHANGED")));

    // From the panel: its next change keeps the remote's red, and the remote
    // shows all six without answering.
    from = m_received.size();
    m_sent.clear();
    pick(panel->channelCombo(1), 0);
    QCOMPARE(manager.displayChannel(JXImageManager::SlotRed), 3);
    QCOMPARE(manager.displayChannel(JXImageManager::SlotGreen), 0);
    QVERIFY(remoteReceives({"THUMBNAIL_CHANGED", "VISIBLE_AREA_CHANGED", "RED_CHANGED", "GREEN_CHANGED",
                            "BLUE_CHANGED", "YELLOW_CHANGED", "MAGENTA_CHANGED", "CYAN_CHANGED"},
                           from));
    for (int colour = 0; colour < JXControlsWidget::kColours; ++colour)
        QCOMPARE(child<QComboBox>(*m_remote, kCombos[colour])->currentIndex(),
                 panel->channelCombo(colour)->currentIndex());
    QCOMPARE(imageOf(*m_remote, "thumbLabel"), wallThumbnail());
    QCOMPARE(m_sent, QStringList());
}

void WallRemoteSyncTest::enhancementFollowsEitherSide()
{
    QVERIFY(startBoth());
    JXImageManager &manager = m_wall->imageManager();
    auto *panelCombo = m_wall->controls()->findChild<QComboBox *>(QStringLiteral("enhanceCombo"));
    auto *remoteCombo = child<QComboBox>(*m_remote, "enhanceCombo");
    QVERIFY(panelCombo->count() >= 3);

    int from = m_received.size();
    m_sent.clear();
    pick(panelCombo, 2);
    QVERIFY(remoteReceives({"THUMBNAIL_CHANGED", "ENHANCEMENT_CHANGED"}, from));
    QCOMPARE(manager.currentGenerator, 2);
    QCOMPARE(remoteCombo->currentIndex(), 2);
    QCOMPARE(m_sent, QStringList());

    from = m_received.size();
    m_sent.clear();
    pick(remoteCombo, 1);
    QVERIFY(remoteReceives({"THUMBNAIL_CHANGED", "VISIBLE_AREA_CHANGED", "SCALE_CHANGED"}, from));
    QCOMPARE(manager.currentGenerator, 1);
    QCOMPARE(panelCombo->currentIndex(), 1);
    QCOMPARE(m_sent, QStringList{"ENHANCEMENT_CHANGED"});
    QVERIFY(!remoteReceivedSince(from).contains(QStringLiteral("ENHANCEMENT_CHANGED")));
}

void WallRemoteSyncTest::viewChangesKeepTheRemotesFrame_data()
{
    using Change = std::function<void(TileViewer &, JXRemoteWidget &)>;
    QTest::addColumn<Change>("change");
    // What the remote receives, in this order, once the change is made.
    QTest::addColumn<QStringList>("answer");
    // What the remote sends: its request, if it made the change.
    QTest::addColumn<QStringList>("requests");
    // A new thumbnail clears the remote's frame until the visible area
    // follows it; a page has its own information line.
    const QStringList page{"PAGE_CHANGED", "IMAGE_INFO_TEXT", "THUMBNAIL_CHANGED", "VISIBLE_AREA_CHANGED"};
    const QStringList zoom{"VISIBLE_AREA_CHANGED", "SCALE_CHANGED"};
    QTest::newRow("page from the remote") << Change([](TileViewer &, JXRemoteWidget &r) { r.onNextPageReleased(); })
                                          << page << QStringList{"PAGE_CHANGED"};
    QTest::newRow("page from the panel")
        << Change([](TileViewer &w, JXRemoteWidget &) { w.controls()->onNextPageReleased(); }) << page
        << QStringList();
    QTest::newRow("zoom from the remote") << Change([](TileViewer &, JXRemoteWidget &r) { r.onZoomInReleased(); })
                                          << zoom << QStringList{"SCALE_CHANGED"};
    QTest::newRow("zoom from the panel")
        << Change([](TileViewer &w, JXRemoteWidget &) { w.controls()->onZoomOutReleased(); }) << zoom
        << QStringList();
    // The sides swap: the size comes before the thumbnail it belongs to.
    QTest::newRow("quarter turn from the remote")
        << Change([](TileViewer &, JXRemoteWidget &r) { child<QAction>(r, "actionRotate_Right")->trigger(); })
        << QStringList{"IMAGE_SIZE", "IMAGE_INFO_TEXT", "THUMBNAIL_CHANGED", "VISIBLE_AREA_CHANGED"}
        << QStringList{"TRIG_ROT_RIGHT"};
    QTest::newRow("half turn from the wall")
        << Change([](TileViewer &w, JXRemoteWidget &) { wallAction(w, QStringLiteral("Rotate 180 deg"))->trigger(); })
        << QStringList{"THUMBNAIL_CHANGED", "VISIBLE_AREA_CHANGED"} << QStringList();
}

void WallRemoteSyncTest::viewChangesKeepTheRemotesFrame()
{
    using Change = std::function<void(TileViewer &, JXRemoteWidget &)>;
    QFETCH(Change, change);
    QFETCH(QStringList, answer);
    QFETCH(QStringList, requests);
    QVERIFY(startBoth());
    compareViews();

    const int from = m_received.size();
    m_sent.clear();
    change(*m_wall, *m_remote);
    QVERIFY2(remoteReceives(answer, from), qPrintable(remoteReceivedSince(from).join(QLatin1Char(' '))));
    compareViews();
    // The last size the remote was told is the wall's.
    QSize told;
    for (const Message &message : std::as_const(m_received)) {
        if (message.first == QLatin1String("IMAGE_SIZE"))
            told = message.second.toSize();
    }
    QCOMPARE(told, levelZeroSize(m_wall->imageManager()));
    // Nothing the wall reported went back.
    QCOMPARE(m_sent, requests);
}

void WallRemoteSyncTest::switchesFollowEitherSide_data()
{
    QTest::addColumn<QString>("wallText");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("remoteAction");
    QTest::addColumn<QString>("report");
    // The opposite of the wall's default and of the remote's mark at start.
    QTest::addColumn<bool>("initial");
    // A trigger from the remote is answered with the new state; a state the
    // remote sets itself is taken and not sent back.
    QTest::addColumn<bool>("answered");
    QTest::newRow("smooth zoom") << "Use smooth zoom"
                                 << "UseSmoothZoom"
                                 << "actionUse_Smooth_Zoom"
                                 << "SHOW_SMOOTH_ZOOM" << true << true;
    QTest::newRow("dynamic enhancement") << "Use dynamic enhancement (Only visible area)"
                                         << "UseDynamicEnhancement"
                                         << "actionUse_Dynamic_Enhancement"
                                         << "SHOW_DYN_ENHANCE" << true << true;
    QTest::newRow("scale bar") << "Scale bar"
                               << "ShowScaleBar"
                               << "actionShowScaleBar"
                               << "SHOW_SCALEBAR" << false << false;
    QTest::newRow("metadata bar") << "Metadata bar"
                                  << "ShowMetadataBar"
                                  << "actionShowMetaData"
                                  << "SHOW_METADATA" << true << false;
}

void WallRemoteSyncTest::switchesFollowEitherSide()
{
    QFETCH(QString, wallText);
    QFETCH(QString, setting);
    QFETCH(QString, remoteAction);
    QFETCH(QString, report);
    QFETCH(bool, initial);
    QFETCH(bool, answered);
    {
        QSettings settings = wallSettings();
        settings.setValue(setting, initial);
    }
    QVERIFY(startBoth());
    QAction *wallSwitch = wallAction(*m_wall, wallText);
    auto *mark = m_remote->findChild<QAction *>(remoteAction);
    QVERIFY(wallSwitch && mark);

    // A connection shows the wall's state.
    QCOMPARE(wallSwitch->isChecked(), initial);
    QCOMPARE(mark->isChecked(), initial);

    // From the wall: reported, and taken without an answer.
    int from = m_received.size();
    m_sent.clear();
    wallSwitch->trigger();
    QVERIFY(remoteReceives({report}, from));
    QCOMPARE(m_wall->setting(setting).toBool(), !initial);
    QCOMPARE(mark->isChecked(), !initial);
    QCOMPARE(m_sent, QStringList());

    // From the remote. The thumbnail size asked again marks the end of what
    // the wall sent in answer.
    from = m_received.size();
    mark->trigger();
    m_remote->parser()->sendThumbSizeChanged(m_remote->requestedThumbSize());
    QVERIFY(remoteReceives({"IMAGE_INFO_TEXT"}, from));
    QCOMPARE(m_wall->setting(setting).toBool(), initial);
    QCOMPARE(wallSwitch->isChecked(), initial);
    QCOMPARE(mark->isChecked(), initial);
    QCOMPARE(remoteReceivedSince(from).contains(report), answered);
}

void WallRemoteSyncTest::visibilityBoxesFollowEitherSide()
{
    QVERIFY(startBoth());
    JXControlsWidget *panel = m_wall->controls();
    const int blue = panel->channelCombo(2)->currentIndex();
    const int green = panel->channelCombo(1)->currentIndex();
    QVERIFY(blue > 0 && green > 0);
    compareChannelRows();

    // Unticked on the remote: the wall hides blue, and its box is unticked.
    int from = m_received.size();
    m_sent.clear();
    child<QCheckBox>(*m_remote, "blueCheck")->setChecked(false);
    QVERIFY(remoteReceives({"THUMBNAIL_CHANGED", "VISIBLE_AREA_CHANGED"}, from));
    QCOMPARE(m_sent, QStringList{"VIEW_CHANNELS_CHANGED"});
    QCOMPARE(panel->channelCombo(2)->currentIndex(), 0);
    QVERIFY(!panel->channelCheck(2)->isChecked());
    compareChannelRows();

    // Ticked on the wall: the channel it showed comes back, on the remote
    // too, which sends nothing back.
    from = m_received.size();
    m_sent.clear();
    panel->channelCheck(2)->setChecked(true);
    QVERIFY(remoteReceives({"THUMBNAIL_CHANGED", "CYAN_CHANGED"}, from));
    QCOMPARE(panel->channelCombo(2)->currentIndex(), blue);
    compareChannelRows();
    QCOMPARE(m_sent, QStringList());

    // Unticked on the wall, ticked again on the remote: the remote remembers
    // what the wall's colour showed.
    from = m_received.size();
    panel->channelCheck(1)->setChecked(false);
    QVERIFY(remoteReceives({"THUMBNAIL_CHANGED", "CYAN_CHANGED"}, from));
    QVERIFY(!child<QCheckBox>(*m_remote, "greenCheck")->isChecked());
    compareChannelRows();
    from = m_received.size();
    child<QCheckBox>(*m_remote, "greenCheck")->setChecked(true);
    QVERIFY(remoteReceives({"THUMBNAIL_CHANGED", "VISIBLE_AREA_CHANGED"}, from));
    QCOMPARE(panel->channelCombo(1)->currentIndex(), green);
    compareChannelRows();

    // "Hide" picked on either side is the same as the box unticked; a
    // channel picked ticks it again.
    from = m_received.size();
    pick(child<QComboBox>(*m_remote, "greenCombo"), 0);
    QVERIFY(remoteReceives({"THUMBNAIL_CHANGED", "VISIBLE_AREA_CHANGED"}, from));
    QVERIFY(!child<QCheckBox>(*m_remote, "greenCheck")->isChecked());
    compareChannelRows();
    from = m_received.size();
    pick(panel->channelCombo(1), 2);
    QVERIFY(remoteReceives({"THUMBNAIL_CHANGED", "CYAN_CHANGED"}, from));
    QVERIFY(panel->channelCheck(1)->isChecked());
    compareChannelRows();

    // The file again, with a box unticked: its default channels show, so
    // every box that shows one is ticked, on both sides.
    child<QCheckBox>(*m_remote, "redCheck")->setChecked(false);
    QTRY_VERIFY(!panel->channelCheck(0)->isChecked());
    from = m_received.size();
    m_wall->loadFile(m_image, -1);
    QVERIFY(remoteReceives({"CHANNELS_LIST", "CYAN_CHANGED", "THUMBNAIL_CHANGED"}, from));
    QVERIFY(panel->channelCheck(0)->isChecked());
    QVERIFY(panel->channelCombo(0)->currentIndex() > 0);
    compareChannelRows();
}

void WallRemoteSyncTest::negativeShowsOnBothThumbnails()
{
    QVERIFY(startBoth());
    DSubAreaLabel *panelThumbnail = m_wall->controls()->thumbnail();
    const QImage panelBefore = imageOf(panelThumbnail);
    const QImage remoteBefore = imageOf(*m_remote, "thumbLabel");
    DGroupBox *negative = nullptr;
    for (DGroupBox *box : m_wall->controls()->modifierBoxes()) {
        if (box->title() == QLatin1String("Negative"))
            negative = box;
    }
    QVERIFY(negative && !negative->isChecked());

    const int from = m_received.size();
    m_sent.clear();
    negative->setChecked(true);
    QVERIFY(remoteReceives({"THUMBNAIL_CHANGED", "VISIBLE_AREA_CHANGED"}, from));
    QVERIFY(isNegativeOf(imageOf(panelThumbnail), panelBefore));
    QVERIFY(isNegativeOf(imageOf(*m_remote, "thumbLabel"), remoteBefore));
    QCOMPARE(imageOf(*m_remote, "thumbLabel"), wallThumbnail());
    // The remote's frame comes back with the new thumbnail.
    QCOMPARE(child<DSubAreaLabel>(*m_remote, "thumbLabel")->subArea(), wallVisibleArea());
    QCOMPARE(m_sent, QStringList());
}

QTEST_MAIN(WallRemoteSyncTest)
#include "wallremotesync_qtest.moc"
