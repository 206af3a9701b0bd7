// The wall's state mirrored by the remote, against a stand-in wall: the
// channel choosers and their check boxes, pages, the scale title, the scale
// bar over the thumbnail, the progress circle and its throttle, the
// thumbnail's steering, and every check that drops a hostile message at its
// boundary (nothing changes, nothing is sent, the connection stays).
#include "remotetestsupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "dsubarealabel.h"
#include "jxmetadatahtml.h"
#include "jxshowntext.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>

using namespace remotetest;

namespace {

// The order matters: lists of indices read from the choosers follow it and are compared with the
// six values of VIEW_CHANNELS_CHANGED, red first, then green and blue.
const char *const kColourCombos[] = {"redCombo",    "greenCombo",   "blueCombo",
                                     "yellowCombo", "magentaCombo", "cyanCombo"};

QList<int> channelIndices(const QWidget &window)
{
    QList<int> indices;
    for (const char *name : kColourCombos)
        indices << child<QComboBox>(window, name)->currentIndex();
    return indices;
}

// Reads the latest VIEW_CHANNELS_CHANGED the wall received. A payload that is not a list gives an
// empty result, which fails the comparison with six indices.
QList<int> sentChannels(const StandInWall &wall)
{
    QList<int> indices;
    for (const QVariant &value : wall.lastPayload(QStringLiteral("VIEW_CHANNELS_CHANGED")).toList())
        indices << value.toInt();
    return indices;
}

QString groupTitle(const QWidget &window, const char *name)
{
    return child<QGroupBox>(window, name)->title();
}

QPixmap thumbnailOf(QSize size)
{
    QPixmap pixmap(size);
    // A new pixmap has undefined contents, so it is filled before it is sent.
    pixmap.fill(Qt::darkCyan);
    return pixmap;
}

// Everything a message of the wall can change, as text.
QString snapshot(const JXRemoteWidget &window)
{
    // The tests compare two of these texts. Numbers are written with six significant digits at
    // most, so a smaller change would go unnoticed.
    QStringList parts;
    for (const char *name : kColourCombos) {
        const QComboBox *combo = child<QComboBox>(window, name);
        // Index and entry count are both recorded: a replaced list shows up even where the chosen
        // index stays the same.
        parts << QStringLiteral("%1 %2/%3").arg(QLatin1String(name)).arg(combo->currentIndex()).arg(combo->count());
    }
    const QComboBox *enhance = child<QComboBox>(window, "enhanceCombo");
    parts << QStringLiteral("enhancement %1/%2").arg(enhance->currentIndex()).arg(enhance->count());
    const QSlider *slider = child<QSlider>(window, "horizontalSlider");
    parts << QStringLiteral("page %1/%2 slider %3..%4 at %5")
                 .arg(window.page())
                 .arg(window.pages())
                 .arg(slider->minimum())
                 .arg(slider->maximum())
                 .arg(slider->value());
    // The group titles are derived from the page and the scale, so a title that changed without
    // its value is noticed too.
    parts << groupTitle(window, "pagesGroup") << groupTitle(window, "scaleGroup");
    const DSubAreaLabel *thumb = child<DSubAreaLabel>(window, "thumbLabel");
    const QRectF area = thumb->subArea();
    parts << QStringLiteral("area %1 %2 %3 %4 scale %5 pixmap %6x%7")
                 .arg(area.x())
                 .arg(area.y())
                 .arg(area.width())
                 .arg(area.height())
                 .arg(thumb->scale())
                 .arg(thumb->pixmap().width())
                 .arg(thumb->pixmap().height());
    parts << QStringLiteral("pixel %1 bar %2").arg(window.physPixelSizeX()).arg(window.scaleBar()->scale());
    parts << window.statusLabel()->text() << child<QTextEdit>(window, "metaEdit")->toPlainText();
    return parts.join(QLatin1Char('\n'));
}

// `count` includes the leading "Hide" entry, so names(4) has three channels and the valid indices
// 0 to 3. `length` applies to the channel names alone.
QStringList names(int count, int length = 4)
{
    QStringList list{QStringLiteral("Hide")};
    while (list.size() < count)
        list << QString(length, QLatin1Char('c'));
    return list;
}

// Counts the paints of every progress circle.
class CirclePaints : public QObject
{
public:
    int count = 0;

protected:
    // Meant to be installed on the application, where it sees the events of all widgets. Returning
    // false passes each event on, so counting does not alter the painting.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<DProgressCircle *>(watched))
            ++count;
        return false;
    }
};

} // namespace

class RemoteMirrorTest : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase() runs once before all tests, while init() and cleanup() run around each test
    // and each data row.
    void initTestCase();
    void init();
    void cleanup();

    void channelListThenRed();
    void uncheckingHidesAndCheckingRestores();
    void uncheckingBlueHidesBlueOnly();
    void newListForgetsRememberedChannels();
    void choosingAChannelSendsAllSix();
    void pageButtonsAtTheEnds();
    void pageFromTheWallIsNotEchoed();
    void pageCounts();
    void sliderMoveAsksForThePage();
    void scaleTitle_data();
    void scaleTitle();
    void scaleBarUsesTheLongerSides();
    void progressIsThrottled();
    void progressWithoutStart();
    void thumbnailSteersTheWall();
    void zoomButtonsAndEnhancement();
    void wallSwitchesFollow();
    void hostileMessages_data();
    void hostileMessages();
    void metadataLoadsNoResource();
    void informationTextIsPlain();
    void textsAreBoundedByTheirPlace_data();
    void textsAreBoundedByTheirPlace();
    void reportLongerThanAWallSendsDropsTheConnection();
    void metadataKeptAsFarAsShownIsCounted();

private:
    // Replaces the wall and the window with a connected new pair. Tests that need other settings
    // call it again, which discards the pair from init().
    bool start(const QVariantMap &extra = {});
    // The image state a wall sends when a remote connects, and its answer
    // to the thumbnail size.
    void sendImageState();
    // `frames` has to match the number of messages `send` sends: callers with more than one
    // message pass their count.
    QStringList exchangeWith(const std::function<void(JXMessageParser &)> &send, int frames = 1)
    {
        return exchange(*m_window, *m_wall, send, frames);
    }

    // Members are destroyed in reverse order, so the window goes before the wall it talks to, and
    // the directory with the settings goes last.
    QTemporaryDir m_dir;
    std::unique_ptr<StandInWall> m_wall;
    std::unique_ptr<JXRemoteWidget> m_window;
};

void RemoteMirrorTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Both settings scopes are moved into the temporary directory before a window exists, so the
    // user's own configuration neither affects the tests nor is changed by them.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("config"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_dir.filePath("system"));
}

void RemoteMirrorTest::init()
{
    // If this fails, QtTest skips the test function, so the tests may rely on a connected window.
    QVERIFY(start());
}

void RemoteMirrorTest::cleanup()
{
    // The window is the client, so it goes first. Otherwise it would outlive its wall and see the
    // connection drop.
    m_window.reset();
    m_wall.reset();
}

bool RemoteMirrorTest::start(const QVariantMap &extra)
{
    m_window.reset();
    // The order of the steps matters: the settings are made from a wall that already listens, and
    // they are written before the window is built, so that it can read them.
    m_wall = std::make_unique<StandInWall>();
    if (!m_wall->isListening())
        return false;
    writeSettings(settingsFor(*m_wall, extra));
    m_window = std::make_unique<JXRemoteWidget>();
    m_window->show();
    // Label sizes are settled only once the window is shown, and the requested thumbnail size
    // depends on them.
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        return false;
    return connectWindow(*m_window, *m_wall);
}

void RemoteMirrorTest::sendImageState()
{
    const QSize asked = m_window->requestedThumbSize();
    // The thumbnail keeps the image's proportions inside the size asked for: 1000 x 800 in a
    // request of 300 x 300 gives 300 x 240.
    const QSize thumb = QSize(1000, 800).scaled(asked, Qt::KeepAspectRatio);
    // Lists and counts go before the choices that refer to them, because an index past the current
    // list or page count is dropped. The result is four channel entries, three enhancements and
    // five pages, on which the rows of hostileMessages() depend.
    const QStringList sent = exchangeWith(
        [&](JXMessageParser &wall) {
            wall.sendChannelsListChanged(names(4));
            wall.sendRedChanged(1);
            wall.sendGreenChanged(0);
            wall.sendBlueChanged(0);
            wall.sendEnhancementListChanged({"None", "Stretch", "Equalise"});
            wall.sendEnhancementChanged(1);
            wall.sendMetadataChanged(QStringLiteral("<b>objective</b> 40x"));
            wall.sendNumPagesChanged(5);
            wall.sendImageSizeChanged(QSize(1000, 800));
            wall.sendImageInfoText(QStringLiteral("1000 x 800, 3 channels"));
            wall.sendPhysPixelSizeX(0.5);
            wall.sendPhysPixelSizeUnit(QStringLiteral("um"));
            wall.sendThumbnailChanged(thumbnailOf(thumb));
            wall.sendVisibleAreaChanged(QRectF(100, 100, 400, 300));
            wall.sendScaleChanged(0.5);
            wall.sendPageChanged(2);
        },
        16);
    // Taking over the wall's state must not send it back.
    QCOMPARE(sent, QStringList());
    // The page was the last message, so seeing it applied means that the ones before were handled
    // too.
    QCOMPARE(m_window->page(), 2);
}

void RemoteMirrorTest::channelListThenRed()
{
    const QStringList sent = exchangeWith(
        [](JXMessageParser &wall) {
            wall.sendChannelsListChanged(names(4));
            wall.sendRedChanged(2);
        },
        2);
    QCOMPARE(sent, QStringList());
    // Colours the wall did not mention stay at index 0, the "Hide" entry.
    QCOMPARE(channelIndices(*m_window), (QList<int>{2, 0, 0, 0, 0, 0}));
    // The last of the six choosers stands for those that got no choice of their own: the list must
    // have reached it as well.
    QCOMPARE(child<QComboBox>(*m_window, "cyanCombo")->count(), 4);
}

void RemoteMirrorTest::uncheckingHidesAndCheckingRestores()
{
    exchangeWith(
        [](JXMessageParser &wall) {
            wall.sendChannelsListChanged(names(4));
            wall.sendRedChanged(2);
            wall.sendGreenChanged(1);
        },
        3);
    auto *red = child<QCheckBox>(*m_window, "redCheck");
    auto *green = child<QCheckBox>(*m_window, "greenCheck");

    // Unchecking sets the colour to entry 0 and sends all six choices: red goes from 2 to 0 while
    // green keeps its 1.
    QCOMPARE(sentBy(*m_window, *m_wall, [&] { red->setChecked(false); }),
             QStringList{"VIEW_CHANNELS_CHANGED"});
    QCOMPARE(sentChannels(*m_wall), (QList<int>{0, 1, 0, 0, 0, 0}));
    QCOMPARE(sentBy(*m_window, *m_wall, [&] { green->setChecked(false); }),
             QStringList{"VIEW_CHANNELS_CHANGED"});
    QCOMPARE(sentChannels(*m_wall), (QList<int>{0, 0, 0, 0, 0, 0}));
    // Checking red brings back its remembered 2. Green, which was hidden in between, must stay at
    // 0, so the memory is kept per colour.
    QCOMPARE(sentBy(*m_window, *m_wall, [&] { red->setChecked(true); }),
             QStringList{"VIEW_CHANNELS_CHANGED"});
    QCOMPARE(sentChannels(*m_wall), (QList<int>{2, 0, 0, 0, 0, 0}));
    QCOMPARE(channelIndices(*m_window), (QList<int>{2, 0, 0, 0, 0, 0}));
}

void RemoteMirrorTest::uncheckingBlueHidesBlueOnly()
{
    exchangeWith(
        [](JXMessageParser &wall) {
            // Three different indices are used so that a box tied to the wrong colour changes a
            // number that the comparison sees.
            wall.sendChannelsListChanged(names(4));
            wall.sendRedChanged(1);
            wall.sendGreenChanged(2);
            wall.sendBlueChanged(3);
        },
        4);
    QCOMPARE(sentBy(*m_window, *m_wall, [&] { child<QCheckBox>(*m_window, "blueCheck")->setChecked(false); }),
             QStringList{"VIEW_CHANNELS_CHANGED"});
    // Only the third value drops, from 3 to 0. The chooser and the message are checked separately,
    // since either could be wrong alone.
    QCOMPARE(channelIndices(*m_window), (QList<int>{1, 2, 0, 0, 0, 0}));
    QCOMPARE(sentChannels(*m_wall), (QList<int>{1, 2, 0, 0, 0, 0}));
    // A box whose colour shows nothing already sends nothing.
    QCOMPARE(sentBy(*m_window, *m_wall, [&] { child<QCheckBox>(*m_window, "cyanCheck")->setChecked(false); }),
             QStringList());
}

void RemoteMirrorTest::newListForgetsRememberedChannels()
{
    exchangeWith(
        [](JXMessageParser &wall) {
            wall.sendChannelsListChanged(names(4));
            // Index 3 is the last entry of this list and does not exist in the shorter one sent
            // next.
            wall.sendRedChanged(3);
        },
        2);
    auto *red = child<QCheckBox>(*m_window, "redCheck");
    // Hiding red makes the window remember index 3. What is sent here is not looked at, as the
    // earlier tests cover it.
    sentBy(*m_window, *m_wall, [&] { red->setChecked(false); });
    // The new list has the indices 0 to 2, so a remembered 3 would point past its end.
    exchangeWith([](JXMessageParser &wall) { wall.sendChannelsListChanged(names(3)); });
    // With nothing remembered, checking the box has no channel to restore and therefore sends
    // nothing.
    QCOMPARE(sentBy(*m_window, *m_wall, [&] { red->setChecked(true); }), QStringList());
    QCOMPARE(channelIndices(*m_window), (QList<int>{0, 0, 0, 0, 0, 0}));
}

void RemoteMirrorTest::choosingAChannelSendsAllSix()
{
    exchangeWith([](JXMessageParser &wall) { wall.sendChannelsListChanged(names(4)); });
    auto *green = child<QComboBox>(*m_window, "greenCombo");
    QSignalSpy requested(m_window.get(), &JXRemoteWidget::channelsChanged);
    // The key press changes the chooser as a user would, from entry 0 to 1. Changes that come from
    // the wall must stay silent, so this needs the user's path.
    QCOMPARE(sentBy(*m_window, *m_wall, [&] { QTest::keyClick(green, Qt::Key_Down); }),
             QStringList{"VIEW_CHANNELS_CHANGED"});
    QCOMPARE(sentChannels(*m_wall), (QList<int>{0, 1, 0, 0, 0, 0}));
    QCOMPARE(requested.count(), 1);
    // The signal carries the first three colours, red, green and blue, while the message to the
    // wall holds all six.
    QCOMPARE(requested.first(), (QVariantList{0, 1, 0}));
}

void RemoteMirrorTest::pageButtonsAtTheEnds()
{
    exchangeWith(
        [](JXMessageParser &wall) {
            wall.sendNumPagesChanged(5);
            wall.sendPageChanged(4);
        },
        2);
    // Pages count from 0 in messages and from 1 in the title, so page 4 of 5 reads "Page 5/5".
    QCOMPARE(groupTitle(*m_window, "pagesGroup"), QStringLiteral("Page 5/5"));
    auto click = [&](const char *name) {
        return sentBy(*m_window, *m_wall, [&] { QTest::mouseClick(child<QPushButton>(*m_window, name), Qt::LeftButton); });
    };
    // On the last page the next button asks for nothing, since page 5 would lie past the end.
    QCOMPARE(click("pagePlusBtn"), QStringList());
    QCOMPARE(click("pageMinsBtn"), QStringList{"PAGE_CHANGED"});
    QCOMPARE(m_wall->lastPayload(QStringLiteral("PAGE_CHANGED")).toInt(), 3);
    // The page shown changes only with the wall's answer.
    QCOMPARE(m_window->page(), 4);

    // The wall moves the page to 0 so that the other end can be tried: both the previous and the
    // first-page button must then stay silent.
    exchangeWith([](JXMessageParser &wall) { wall.sendPageChanged(0); });
    QCOMPARE(click("pageMinsBtn"), QStringList());
    QCOMPARE(click("pageZeroBtn"), QStringList());
    QCOMPARE(click("pagePlusBtn"), QStringList{"PAGE_CHANGED"});
    // The request is relative to the page the wall set last, 0 + 1 = 1, and not to the page that
    // was asked for before.
    QCOMPARE(m_wall->lastPayload(QStringLiteral("PAGE_CHANGED")).toInt(), 1);
}

void RemoteMirrorTest::pageFromTheWallIsNotEchoed()
{
    exchangeWith([](JXMessageParser &wall) { wall.sendNumPagesChanged(5); });
    // Setting the slider from a message must not look like a user's move, or wall and remote would
    // keep sending each other the page.
    QCOMPARE(exchangeWith([](JXMessageParser &wall) { wall.sendPageChanged(3); }), QStringList());
    QCOMPARE(m_window->page(), 3);
    // The slider, the title and page() are separate places for the same number, so all three are
    // compared.
    QCOMPARE(child<QSlider>(*m_window, "horizontalSlider")->value(), 3);
    QCOMPARE(groupTitle(*m_window, "pagesGroup"), QStringLiteral("Page 4/5"));
    // A new page count moves the slider back to 0, silently too.
    QCOMPARE(exchangeWith([](JXMessageParser &wall) { wall.sendNumPagesChanged(2); }), QStringList());
    QCOMPARE(m_window->page(), 0);
    QCOMPARE(child<QSlider>(*m_window, "horizontalSlider")->value(), 0);
}

void RemoteMirrorTest::pageCounts()
{
    // These four controls are switched together: on when there is more than one page, off for one
    // page or none.
    const char *const pageControls[] = {"horizontalSlider", "pageZeroBtn", "pageMinsBtn", "pagePlusBtn"};
    auto enabled = [&] {
        QList<bool> states;
        for (const char *name : pageControls)
            states << child<QWidget>(*m_window, name)->isEnabled();
        return states;
    };
    auto *slider = child<QSlider>(*m_window, "horizontalSlider");

    QCOMPARE(exchangeWith([](JXMessageParser &wall) { wall.sendNumPagesChanged(1); }), QStringList());
    // A single page leaves nothing to turn to, so the controls are off, yet the title still names
    // it.
    QCOMPARE(enabled(), (QList<bool>{false, false, false, false}));
    QCOMPARE(groupTitle(*m_window, "pagesGroup"), QStringLiteral("Page 1/1"));

    QCOMPARE(exchangeWith([](JXMessageParser &wall) { wall.sendNumPagesChanged(5); }), QStringList());
    QCOMPARE(enabled(), (QList<bool>{true, true, true, true}));
    // The slider counts from 0, so its maximum is the page count less one: 5 pages give 4.
    QCOMPARE(slider->maximum(), 4);
    QCOMPARE(groupTitle(*m_window, "pagesGroup"), QStringLiteral("Page 1/5"));

    // A wall without an image: no page to ask for, not even -1.
    QCOMPARE(exchangeWith([](JXMessageParser &wall) { wall.sendNumPagesChanged(0); }), QStringList());
    QCOMPARE(enabled(), (QList<bool>{false, false, false, false}));
    // Less one would give -1 for no pages, so the range has to stop at 0 to 0.
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), 0);
    // The slider clamps -1 to 0, where it already stands, so its value does not change and no
    // request goes out.
    QCOMPARE(sentBy(*m_window, *m_wall, [&] { slider->setValue(-1); }), QStringList());
}

void RemoteMirrorTest::sliderMoveAsksForThePage()
{
    exchangeWith([](JXMessageParser &wall) { wall.sendNumPagesChanged(5); });
    auto *slider = child<QSlider>(*m_window, "horizontalSlider");
    QSignalSpy requested(m_window.get(), &JXRemoteWidget::pageChanged);
    // Setting the value while no message from the wall is being applied counts as a move by the
    // user, so it must reach the wall.
    QCOMPARE(sentBy(*m_window, *m_wall, [&] { slider->setValue(3); }), QStringList{"PAGE_CHANGED"});
    QCOMPARE(m_wall->lastPayload(QStringLiteral("PAGE_CHANGED")).toInt(), 3);
    // One move gives one signal: a second would mean that the page was asked for twice.
    QCOMPARE(requested.count(), 1);
}

void RemoteMirrorTest::scaleTitle_data()
{
    // A scale below 1 is written as one to its inverse, 0.25 as 1:4, and one from 1 upwards as the
    // scale to one, 4.0 as 4:1.
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("title");
    QTest::newRow("quarter") << 0.25 << "Scale: [1:4]";
    QTest::newRow("one") << 1.0 << "Scale: [1:1]";
    QTest::newRow("four") << 4.0 << "Scale: [4:1]";
    // A third has no exact binary value, so this row checks that the inverse is shown as a plain
    // 3.
    QTest::newRow("a third") << 1.0 / 3.0 << "Scale: [1:3]";
}

void RemoteMirrorTest::scaleTitle()
{
    QFETCH(double, scale);
    QFETCH(QString, title);
    QCOMPARE(exchangeWith([&](JXMessageParser &wall) { wall.sendScaleChanged(scale); }), QStringList());
    QCOMPARE(groupTitle(*m_window, "scaleGroup"), title);
}

void RemoteMirrorTest::scaleBarUsesTheLongerSides()
{
    // The window from init() is replaced by one whose settings show the bar.
    QVERIFY(start({{QStringLiteral("ShowScaleBar"), true}}));
    const QSize asked = m_window->requestedThumbSize();
    // The thumbnails sent below are up to 300 pixels on either side. A label asking for less would
    // have them refused as too large, which would say nothing about the bar.
    QVERIFY2(asked.width() >= 300 && asked.height() >= 300, "the thumbnail label is too small for this test");
    auto *label = child<QWidget>(*m_window, "thumbLabel");
    // The label's rectangle is moved into the window's coordinates, the ones the bar's geometry is
    // compared in.
    auto barInsideLabel = [&] {
        const QRect labelRect(label->mapTo(m_window.get(), QPoint()), label->size());
        return labelRect.contains(m_window->scaleBar()->geometry());
    };
    // Half a unit per image pixel, and 1000 image pixels shown on 300 thumbnail pixels: one
    // thumbnail pixel covers about 1.667 units.
    const double expected = 0.5 * 1000 / 300;

    exchangeWith(
        [](JXMessageParser &wall) {
            wall.sendImageSizeChanged(QSize(1000, 667));
            wall.sendPhysPixelSizeX(0.5);
            wall.sendPhysPixelSizeUnit(QStringLiteral("um"));
            wall.sendThumbnailChanged(thumbnailOf(QSize(300, 200)));
        },
        4);
    // The longer sides give 1000 / 300 = 3.3333. The shorter ones would give 667 / 200 = 3.335, so
    // the exact comparison tells the two apart.
    QCOMPARE(m_window->thumbScaleFactor(), 1000.0 / 300.0);
    QCOMPARE(m_window->scaleBar()->scale(), expected);
    QCOMPARE(m_window->scaleBar()->units(), QStringLiteral("um"));
    QVERIFY(m_window->scaleBar()->isVisible());
    QVERIFY(barInsideLabel());

    // Turned by 90 degrees: the wall sends no new image size.
    exchangeWith([](JXMessageParser &wall) { wall.sendThumbnailChanged(thumbnailOf(QSize(200, 300))); });
    // The longer side is still 300 pixels, so the scale stays. Dividing width by width would give
    // 1000 / 200 = 5 and a bar scale of 2.5.
    QCOMPARE(m_window->scaleBar()->scale(), expected);
    QVERIFY(m_window->scaleBar()->isVisible());

    m_window->resize(m_window->size() + QSize(120, 90));
    // The layout follows a resize later through the event loop, so the check is repeated until it
    // holds or times out.
    QTRY_VERIFY(barInsideLabel());

    // An unknown pixel size hides the bar.
    exchangeWith([](JXMessageParser &wall) { wall.sendPhysPixelSizeX(0.0); });
    QVERIFY(!m_window->scaleBar()->isVisible());
    QCOMPARE(m_window->physPixelSizeX(), 0.0);
}

void RemoteMirrorTest::progressIsThrottled()
{
    CirclePaints paints;
    // Installed on the application, because the progress circle appears only while an operation
    // runs and cannot be watched beforehand.
    qApp->installEventFilter(&paints);
    exchangeWith([](JXMessageParser &wall) { wall.sendOperationStart(QStringLiteral("Processing...")); });
    QElapsedTimer elapsed;
    elapsed.start();
    // Counts the messages as they reach the client, so that the loop's end is not mistaken for the
    // arrival of the last one.
    QSignalSpy applied(&m_window->client(), &JXMessenger::message);
    // Twenty reports, from 0 to 95 percent, go out about 50 ms apart, four times as often as the
    // circle may be drawn.
    for (int percent = 0; percent < 100; percent += 5) {
        m_wall->parser.sendOperationProgress(percent);
        QTest::qWait(50);
    }
    QTRY_COMPARE(applied.count(), 20);
    // The time is read after the last report arrived, so it covers all the paints that were
    // counted.
    const qint64 ms = elapsed.elapsed();
    // The filter is a local object and is taken off before further events run, so later paints do
    // not enter the count.
    qApp->removeEventFilter(&paints);
    // No end was sent, so the circle must still be there.
    QVERIFY(m_window->progressCircle());
    // One draw at most every 200 ms: at most six in one second, and no
    // more than the time allowed however slow the machine was.
    QVERIFY2(paints.count >= 1, "the circle was never drawn");
    // The allowance grows with the measured time: 1000 ms at an interval of 200 gives 5, and one
    // more for the first draw makes 6.
    QVERIFY2(paints.count <= ms / JXRemoteWidget::kProgressIntervalMs + 1,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(paints.count).arg(ms)));
    QVERIFY(ms > 1000 || paints.count <= 6);
}

void RemoteMirrorTest::progressWithoutStart()
{
    // A remote that connects while the wall works sees no operation start.
    QTest::qWait(JXRemoteWidget::kProgressIntervalMs);
    // The report alone has to bring up the circle, and since it comes from the wall nothing is
    // sent in return.
    QCOMPARE(exchangeWith([](JXMessageParser &wall) { wall.sendOperationProgress(50); }), QStringList());
    QVERIFY(m_window->progressCircle());
    // Half of the work lights 6 segments.
    QCOMPARE(m_window->progressCircle()->litCount(), 6);
    // The zoom buttons are off while an operation runs, even if its start was never seen.
    QVERIFY(!child<QWidget>(*m_window, "zoomInBtn")->isEnabled());
    QCOMPARE(exchangeWith([](JXMessageParser &wall) { wall.sendOperationEnd(); }), QStringList());
    // The end removes the circle and gives the buttons back, whichever message had brought the
    // circle up.
    QVERIFY(!m_window->progressCircle());
    QVERIFY(child<QWidget>(*m_window, "zoomInBtn")->isEnabled());
    // An end without a start changes nothing more.
    QCOMPARE(exchangeWith([](JXMessageParser &wall) { wall.sendOperationEnd(); }), QStringList());
    QVERIFY(child<QWidget>(*m_window, "zoomInBtn")->isEnabled());
}

void RemoteMirrorTest::thumbnailSteersTheWall()
{
    // Steering needs an image size, a thumbnail and a visible area, since points on the label are
    // converted to image coordinates.
    sendImageState();
    auto *thumb = child<DSubAreaLabel>(*m_window, "thumbLabel");
    QCOMPARE(thumb->subArea(), QRectF(100, 100, 400, 300));
    QVERIFY(!thumb->pixmap().isNull());
    const QPointF offset = thumb->pixmapOffset();
    const double scale = thumb->scale();
    // The middle of the 1000 x 800 image as a point on the label: scaled down, then moved by the
    // place where the pixmap starts.
    const QPoint at = (offset + QPointF(500 * scale, 400 * scale)).toPoint();
    // Rounding to a whole pixel moved the point a little, so the expected position is computed
    // back from `at` and is not simply 500, 400.
    const QPointF imagePoint = thumb->toImage(at);

    QCOMPARE(sentBy(*m_window, *m_wall, [&] { QTest::mouseClick(thumb, Qt::LeftButton, {}, at); }),
             QStringList{"ZOOM_IN_AT"});
    QCOMPARE(m_wall->lastPayload(QStringLiteral("ZOOM_IN_AT")).toPointF(), imagePoint);
    QCOMPARE(sentBy(*m_window, *m_wall, [&] { QTest::mouseClick(thumb, Qt::RightButton, {}, at); }),
             QStringList{"ZOOM_OUT_AT"});
    // Left zooms in and right zooms out at the point. The middle button has no action and must
    // stay silent.
    QCOMPARE(sentBy(*m_window, *m_wall, [&] { QTest::mouseClick(thumb, Qt::MiddleButton, {}, at); }),
             QStringList());

    // The pointer moves to a place other than the clicks' so that a real move event arises.
    QCOMPARE(sentBy(*m_window, *m_wall, [&] { QTest::mouseMove(thumb, at + QPoint(3, 2)); }),
             QStringList{"CURSOR_POSITION"});
    const QPointF cursor = m_wall->lastPayload(QStringLiteral("CURSOR_POSITION")).toPointF();
    // The status line is compared with the position the wall received, so both have to come from
    // the same conversion.
    QCOMPARE(m_window->statusLabel()->text(), QStringLiteral("[%1,%2]").arg(cursor.x()).arg(cursor.y()));

    QSignalSpy centred(m_window.get(), &JXRemoteWidget::visCenterChanged);
    QCOMPARE(sentBy(*m_window, *m_wall, [&] { QTest::keyClick(thumb, Qt::Key_Right); }),
             QStringList{"POSITION_CHANGED"});
    QCOMPARE(centred.count(), 1);
    const QPointF centre = m_wall->lastPayload(QStringLiteral("POSITION_CHANGED")).toPointF();
    // The visible area starts at 100, 100 with a size of 400 x 300, so its centre is 300, 250. The
    // right arrow must raise x and leave y in place, apart from rounding.
    QVERIFY2(centre.x() > 300 && std::abs(centre.y() - 250) < 1,
             qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
}

void RemoteMirrorTest::zoomButtonsAndEnhancement()
{
    sendImageState();
    // The message carries a step and not a scale: 1 zooms in, -1 zooms out and 0 stands for the
    // 1:1 button.
    const std::pair<const char *, double> buttons[] = {{"zoomInBtn", 1.0}, {"zoomOutBtn", -1.0}, {"zoom11Btn", 0.0}};
    for (const auto &[name, step] : buttons) {
        QCOMPARE(sentBy(*m_window, *m_wall,
                        [&] { QTest::mouseClick(child<QPushButton>(*m_window, name), Qt::LeftButton); }),
                 QStringList{"SCALE_CHANGED"});
        QCOMPARE(m_wall->lastPayload(QStringLiteral("SCALE_CHANGED")).toDouble(), step);
    }
    auto *enhance = child<QComboBox>(*m_window, "enhanceCombo");
    // The wall chose entry 1 of three, so one press of the down key leads to 2, the last.
    QCOMPARE(enhance->currentIndex(), 1);
    QCOMPARE(sentBy(*m_window, *m_wall, [&] { QTest::keyClick(enhance, Qt::Key_Down); }),
             QStringList{"ENHANCEMENT_CHANGED"});
    QCOMPARE(m_wall->lastPayload(QStringLiteral("ENHANCEMENT_CHANGED")).toInt(), 2);
}

void RemoteMirrorTest::wallSwitchesFollow()
{
    auto *smooth = child<QAction>(*m_window, "actionUse_Smooth_Zoom");
    auto *dynamic = child<QAction>(*m_window, "actionUse_Dynamic_Enhancement");
    auto *scaleBar = child<QAction>(*m_window, "actionShowScaleBar");
    auto *metadata = child<QAction>(*m_window, "actionShowMetaData");
    // The starting marks are checked because the messages below set the opposite: without a known
    // start, a message that was ignored could pass.
    QVERIFY(scaleBar->isChecked());
    QVERIFY(!metadata->isChecked());
    // Check marks only: setting one sends nothing back.
    QCOMPARE(exchangeWith(
                 [](JXMessageParser &wall) {
                     wall.sendShowSmoothZoom(true);
                     wall.sendShowDynEnhance(true);
                     wall.sendShowScaleBar(false);
                     wall.sendShowMetadata(true);
                 },
                 4),
             QStringList());
    QVERIFY(smooth->isChecked());
    QVERIFY(dynamic->isChecked());
    QVERIFY(!scaleBar->isChecked());
    QVERIFY(metadata->isChecked());
    // One switch is also turned back off, so that a handler which can only set the mark would
    // fail.
    exchangeWith([](JXMessageParser &wall) { wall.sendShowSmoothZoom(false); });
    QVERIFY(!smooth->isChecked());
}

void RemoteMirrorTest::hostileMessages_data()
{
    // NaN compares false with any number, so a plain range check may let it through or not,
    // depending on how it is written. It therefore gets rows of its own.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariant>("payload");
    // True means that the snapshot must differ afterwards. An accepted value therefore has to be
    // unlike the one set by sendImageState(): red is sent as 3, not as the 1 it already has.
    QTest::addColumn<bool>("applied");

    // The bound is 512 channels and the "Hide" entry, 513 in all. Like most bounds here, it is
    // tried at its last allowed value and one past it.
    QTest::newRow("513 channel entries") << "CHANNELS_LIST" << QVariant(names(513)) << true;
    QTest::newRow("514 channel entries") << "CHANNELS_LIST" << QVariant(names(514)) << false;
    QTest::newRow("channel name of 1024") << "CHANNELS_LIST" << QVariant(names(2, 1024)) << true;
    QTest::newRow("channel name of 1025") << "CHANNELS_LIST" << QVariant(names(2, 1025)) << false;
    QTest::newRow("64 enhancements") << "ENHANCEMENT_LIST" << QVariant(names(64)) << true;
    QTest::newRow("65 enhancements") << "ENHANCEMENT_LIST" << QVariant(names(65)) << false;
    // The list in place has four entries, so 3 is the last valid index.
    QTest::newRow("red, last entry") << "RED_CHANGED" << QVariant(3) << true;
    QTest::newRow("red, past the list") << "RED_CHANGED" << QVariant(4) << false;
    QTest::newRow("red -1") << "RED_CHANGED" << QVariant(-1) << false;
    QTest::newRow("cyan, last entry") << "CYAN_CHANGED" << QVariant(3) << true;
    QTest::newRow("cyan, past the list") << "CYAN_CHANGED" << QVariant(4) << false;
    // Three enhancements are in place, which makes 2 the last valid index.
    QTest::newRow("enhancement, last") << "ENHANCEMENT_CHANGED" << QVariant(2) << true;
    QTest::newRow("enhancement, past the list") << "ENHANCEMENT_CHANGED" << QVariant(3) << false;
    QTest::newRow("enhancement -1") << "ENHANCEMENT_CHANGED" << QVariant(-1) << false;
    // Five pages counted from 0 end at page 4.
    QTest::newRow("last page") << "PAGE_CHANGED" << QVariant(4) << true;
    QTest::newRow("page past the end") << "PAGE_CHANGED" << QVariant(5) << false;
    QTest::newRow("page -1") << "PAGE_CHANGED" << QVariant(-1) << false;
    QTest::newRow("page INT_MAX") << "PAGE_CHANGED" << QVariant(std::numeric_limits<int>::max()) << false;
    // No pages and an empty image size are valid states of a wall without an image. Negative
    // values are not.
    QTest::newRow("no pages") << "NUM_PAGES_CHANGED" << QVariant(0) << true;
    QTest::newRow("-1 pages") << "NUM_PAGES_CHANGED" << QVariant(-1) << false;
    QTest::newRow("image 0 x 0") << "IMAGE_SIZE" << QVariant(QSize(0, 0)) << true;
    QTest::newRow("image -1 wide") << "IMAGE_SIZE" << QVariant(QSize(-1, 5)) << false;
    QTest::newRow("image -1 high") << "IMAGE_SIZE" << QVariant(QSize(5, -1)) << false;
    QTest::newRow("image size not a size") << "IMAGE_SIZE" << QVariant(QStringLiteral("big")) << false;
    QTest::newRow("finite area") << "VISIBLE_AREA_CHANGED" << QVariant(QRectF(0, 0, 10, 10)) << true;
    QTest::newRow("area at NaN") << "VISIBLE_AREA_CHANGED" << QVariant(QRectF(nan, 0, 10, 10)) << false;
    QTest::newRow("area of infinite width") << "VISIBLE_AREA_CHANGED" << QVariant(QRectF(0, 0, inf, 10)) << false;
    // There is no lower limit but zero: a tiny positive scale is accepted, while zero itself is
    // refused.
    QTest::newRow("small scale") << "SCALE_CHANGED" << QVariant(1e-6) << true;
    QTest::newRow("scale 0") << "SCALE_CHANGED" << QVariant(0.0) << false;
    QTest::newRow("scale -1") << "SCALE_CHANGED" << QVariant(-1.0) << false;
    QTest::newRow("scale NaN") << "SCALE_CHANGED" << QVariant(nan) << false;
    QTest::newRow("scale infinite") << "SCALE_CHANGED" << QVariant(inf) << false;
    // Zero and negative pixel sizes are accepted and mean that the size is not known. Values that
    // are not finite are dropped.
    QTest::newRow("pixel size 0, unknown") << "PHYS_PIXEL_SIZE_X" << QVariant(0.0) << true;
    QTest::newRow("pixel size -1, unknown") << "PHYS_PIXEL_SIZE_X" << QVariant(-1.0) << true;
    QTest::newRow("pixel size NaN") << "PHYS_PIXEL_SIZE_X" << QVariant(nan) << false;
    QTest::newRow("pixel size infinite") << "PHYS_PIXEL_SIZE_X" << QVariant(inf) << false;
    // Thumbnails: the payload is the difference to the size asked for.
    QTest::newRow("thumbnail as asked") << "THUMBNAIL_CHANGED" << QVariant(QSize(0, 0)) << true;
    // Each side is checked by itself: a single pixel more in either direction is refused.
    QTest::newRow("thumbnail 1 wider") << "THUMBNAIL_CHANGED" << QVariant(QSize(1, 0)) << false;
    QTest::newRow("thumbnail 1 higher") << "THUMBNAIL_CHANGED" << QVariant(QSize(0, 1)) << false;
}

void RemoteMirrorTest::hostileMessages()
{
    QFETCH(QString, type);
    QFETCH(QVariant, payload);
    QFETCH(bool, applied);
    // Each row starts from the same known state, because the valid indices depend on the lists and
    // counts sent here.
    sendImageState();
    // The size the window asks for is known only at run time, so the row holds a difference and
    // the pixmap is made here: asked + (1, 0) is one pixel too wide.
    if (type == QLatin1String("THUMBNAIL_CHANGED")) {
        const QSize asked = m_window->requestedThumbSize();
        payload = QVariant::fromValue(thumbnailOf(asked + payload.toSize()));
    }
    // Taken after the image state has settled and just before the message, so a difference can
    // come from that message alone.
    const QString before = snapshot(*m_window);
    // The generic sender takes any type name and payload, which lets a row send values that do not
    // fit the type, such as a text for an image size. Accepted or not, nothing may be sent back.
    QCOMPARE(exchangeWith([&](JXMessageParser &wall) { wall.sendGenericMessage(type, payload); }), QStringList());
    if (applied)
        QVERIFY(snapshot(*m_window) != before);
    else
        QCOMPARE(snapshot(*m_window), before);
    // A refused message is dropped by itself: the connection has to survive it.
    QVERIFY(isConnected(*m_window));
    // The choosers never show -1, so a later request cannot carry it.
    for (int index : channelIndices(*m_window))
        QVERIFY(index >= 0);
    QVERIFY(child<QSlider>(*m_window, "horizontalSlider")->minimum() == 0);
    // Channel names of 1024 characters are accepted, and they must not stretch the window beyond a
    // usable width.
    QVERIFY(m_window->minimumSizeHint().width() < 2000);
}

void RemoteMirrorTest::metadataLoadsNoResource()
{
    // The FIFO has no writer, so opening it for reading would wait without end and the exchange
    // below would not return.
    const QByteArray fifo = QFile::encodeName(m_dir.filePath("pipe"));
    QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
    const QString path = QFile::decodeName(fifo);
    // The first style sheet and image name the same file: once the style
    // sheet's lookup had stored an empty text for it, the image was read
    // from the disk.
    const QString html = QStringLiteral("<html><head><style>@import url(%1);</style>"
                                        "<link rel=\"stylesheet\" href=\"%1\"></head><body>"
                                        "<p>before</p><img src=\"%1\"><img src=\"%2\">"
                                        "<p style=\"background-image: url(%1)\">after</p></body></html>")
                             .arg(path, QUrl::fromLocalFile(path).toString());
    // Returns: a read of the FIFO would block for good.
    QCOMPARE(exchangeWith([&](JXMessageParser &wall) { wall.sendMetadataChanged(html); }), QStringList());
    // The text on both sides of the images has to appear: leaving out the resources must not lose
    // what surrounds them.
    const QString shown = child<QTextEdit>(*m_window, "metaEdit")->toPlainText();
    QVERIFY2(shown.contains(QStringLiteral("before")) && shown.contains(QStringLiteral("after")), qPrintable(shown));
    // repaint() paints at once, so a background image looked up only while drawing would be read
    // here, inside the test.
    child<QWidget>(*m_window, "metaEdit")->repaint();
}

void RemoteMirrorTest::informationTextIsPlain()
{
    // A label left to detect the format by itself could take this text for HTML, so it must appear
    // literally, with its tag.
    const QString text = QStringLiteral("<img src=\"/dev/zero\"> 8 bits");
    QCOMPARE(exchangeWith([&](JXMessageParser &wall) { wall.sendImageInfoText(text); }), QStringList());
    QCOMPARE(m_window->statusLabel()->text(), text);
    // The format is checked too, because text without tags would look right even in a label that
    // still interprets markup.
    QCOMPARE(m_window->statusLabel()->textFormat(), Qt::PlainText);
}

// The status line and the scale bar's unit show what their place can show,
// whatever the wall sends: the wall's own texts whole, longer ones cut at a
// character boundary and ended by an ellipsis.
void RemoteMirrorTest::textsAreBoundedByTheirPlace_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // Exactly as long as the bound, to show that the bound itself is still allowed.
    const QString info(JXRemoteWidget::kMaxInfoTextLength, QLatin1Char('i'));
    const QString ellipsis(QChar(0x2026));
    QTest::newRow("the wall's information")
        << "IMAGE_INFO_TEXT" << "[x:1000 y:800 z:1 t:1] chan: 3/8bit Unsigned"
        << "[x:1000 y:800 z:1 t:1] chan: 3/8bit Unsigned";
    QTest::newRow("information at its bound") << "IMAGE_INFO_TEXT" << info << info;
    // The ellipsis counts towards the bound: one character is given up for it, so the shown text
    // is as long as the bound and not longer.
    QTest::newRow("information a character longer")
        << "IMAGE_INFO_TEXT" << info + QLatin1Char('j') << info.chopped(1) + ellipsis;
    // A 2 MiB frame, as long as the frame bound lets a report be.
    QString mixed;
    // Ten characters from different scripts. One of them, 0x1F600, needs a surrogate pair, so a
    // round adds 11 units and the pairs fall at changing positions.
    const char32_t scripts[] = {U'A', 0x0627, 0x4E00, 0x0915, 0x0E01, 0x05D0, 0x0410, 0x1F600, 0x13A0, 0x1780};
    mixed.reserve(1 << 20);
    // The loop stops two units short of 1 Mi, so that a pair added last cannot go past it. At two
    // bytes a unit the text is just under 2 MiB.
    for (std::size_t i = 0; mixed.size() < (1 << 20) - 2; ++i) {
        const char32_t c = scripts[i % std::size(scripts)];
        if (QChar::requiresSurrogates(c))
            mixed += QChar(QChar::highSurrogate(c)), mixed += QChar(QChar::lowSurrogate(c));
        else
            mixed += QChar(char16_t(c));
    }
    // The expected text comes from the same function library the window can use, so this row shows
    // that the bound is applied. Length and whole characters are checked in the test itself.
    QTest::newRow("1 Mi characters of mixed scripts")
        << "IMAGE_INFO_TEXT" << mixed << JXShownText::oneLine(mixed, JXRemoteWidget::kMaxInfoTextLength);
    // The object and format characters vanish, while the line feed becomes a blank, so that the
    // status line stays one line.
    QTest::newRow("objects and format characters")
        << "IMAGE_INFO_TEXT" << QString::fromUtf16(u"8\uFFFC bit\u2066s\n\u202Eok") << "8 bits ok";
    QTest::newRow("the wall's unit") << "PHYS_PIXEL_SIZE_UNIT" << "um" << "um";
    const QString unit(JXRemoteWidget::kMaxUnitLength, QChar(0x00B5));
    // A unit as long as its bound is shown whole, as with the information text.
    QTest::newRow("unit at its bound") << "PHYS_PIXEL_SIZE_UNIT" << unit << unit;
    QTest::newRow("unit a character longer") << "PHYS_PIXEL_SIZE_UNIT" << unit + QLatin1Char('m')
                                             << unit.chopped(1) + ellipsis;
    // Characters that are left out must not use up the bound: the two letters after a million of
    // them still have to show.
    QTest::newRow("unit of 1 Mi objects, then its letters")
        << "PHYS_PIXEL_SIZE_UNIT" << QString(1 << 20, QChar(0xFFFC)) + QStringLiteral("nm") << "nm";
}

void RemoteMirrorTest::textsAreBoundedByTheirPlace()
{
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // The unit is shown by the scale bar, so the window is started with the bar switched on.
    QVERIFY(start({{QStringLiteral("ShowScaleBar"), true}}));
    QCOMPARE(exchangeWith([&](JXMessageParser &wall) { wall.sendGenericMessage(type, text); }), QStringList());
    const bool unit = type == QLatin1String("PHYS_PIXEL_SIZE_UNIT");
    // The type of the message decides which place is read: the bar for units, the status line for
    // the rest.
    const QString got = unit ? m_window->scaleBar()->units() : m_window->statusLabel()->text();
    QCOMPARE(got.size(), shown.size());
    // Compared after the sizes and without QCOMPARE, so that a failure does not print a very long
    // text.
    QVERIFY(got == shown);
    QVERIFY(got.size() <= (unit ? JXRemoteWidget::kMaxUnitLength : JXRemoteWidget::kMaxInfoTextLength));
    // A text that ends in a high surrogate would have been cut inside a pair.
    QVERIFY(got.isEmpty() || !got.back().isHighSurrogate());
    // Neither place may widen the window with its text.
    QVERIFY(m_window->minimumSizeHint().width() < 2000);
    QVERIFY(!m_window->grab().isNull());
    QVERIFY(isConnected(*m_window));
}

// A report no wall sends (16 Mi characters of image information, 32 MiB)
// is refused by its head: the remote drops the connection before taking
// the rest in, and shows nothing of it.
void RemoteMirrorTest::reportLongerThanAWallSendsDropsTheConnection()
{
    const QString before = m_window->statusLabel()->text();
    // The spy is set up before the report is sent, so that the disconnection cannot come before
    // it.
    QSignalSpy disconnected(&m_window->client(), &JXMessenger::disconnected);
    // Both warnings are announced beforehand. QtTest fails the test if an announced message does
    // not appear, so this also checks the reason for the dropped connection.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("longer than a wall sends"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused by its head, connection dropped"));
    // 16 << 20 is 16777216 characters, and at two bytes each they make 32 MiB.
    m_wall->parser.sendImageInfoText(QString(16 << 20, QLatin1Char('x')));
    QVERIFY(disconnected.wait(kWaitMs));
    // The status text must be the one from before, so no part of the refused report was shown.
    QCOMPARE(m_window->statusLabel()->text(), before);
    QVERIFY(!isConnected(*m_window));
}

// The client keeps no more of the metadata than the view reads; the view's
// note counts what the client dropped as well.
void RemoteMirrorTest::metadataKeptAsFarAsShownIsCounted()
{
    // The client's limit equals what the view reads, so nothing that the view could still show is
    // thrown away.
    QCOMPARE(m_window->client().metadataLimit(), qint64(JXMetadataHtml::kMaxHtmlChars));
    // A limit of 16 keeps "key: <b>value</b": 5 characters of key and blank, 3 for the tag, 5 for
    // the value and 3 of the closing tag.
    m_window->client().setMetadataLimit(16);
    // The whole HTML has 21 + 40 = 61 characters, so the note must count 61 - 16 = 45. The kept
    // part of the closing tag shows nothing and is not counted.
    const QString html = QStringLiteral("key: <b>value</b><br>") + QString(40, QLatin1Char('v'));
    QCOMPARE(exchangeWith([&](JXMessageParser &wall) { wall.sendMetadataChanged(html); }), QStringList());
    QCOMPARE(child<QTextEdit>(*m_window, "metaEdit")->toPlainText(),
             QStringLiteral("key: value\n[%1 more characters of the metadata are not shown]").arg(html.size() - 16));
    QVERIFY(isConnected(*m_window));
}

// As the test class is defined in this source file, the moc output that its slots need is included
// after it.
QTEST_MAIN(RemoteMirrorTest)
#include "remotemirror_qtest.moc"
