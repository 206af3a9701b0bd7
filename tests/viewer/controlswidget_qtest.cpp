// The controls panel inside the main window: what a load shows on it, the
// visibility boxes, the channels and enhancement it sets on the image, the
// scale title and the thumbnail steering the view, pages, the modifier
// boxes, its sizes and its place in the settings.
//
// The per-user settings file is redirected into a temporary folder.
#include "../support/testdata.h"
#include "canvastestsupport.h"
#include "controlsWidget.h"
#include "dgroupbox.h"
#include "dsubarealabel.h"
#include "tiffpages.h"
#include "tileviewer.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStyleOptionGroupBox>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Drives a real TileViewer and its control panel with mouse clicks, key presses and signals
// emitted by hand, then compares the panel's widgets with the window's image manager. The free
// helpers find widgets by object name, flatten recorded signals to integers and measure the
// contrast of grabbed pixels. A new window is built before each test or data row and torn down
// after it, while one temporary folder with settings and generated TIFFs lasts for the whole run.
// Tests that need a sample file skip when it cannot be loaded.
const char kChelsea[] = "bmp/chelsea.bmp";
const char kTwoPages[] = "tiff-misc/multipage_rgb.tif";
// The order red, green, blue, yellow, magenta, cyan is shared by both name arrays, by the
// arguments of channelsChanged and by the letters "rgbymc" in visibilityBoxes. An index found in
// one is used in the others, so they must be reordered together.
const char *const kCombos[] = {"redCombo", "greenCombo", "blueCombo", "yellowCombo", "magentaCombo", "cyanCombo"};
const char *const kChecks[] = {"redCheck", "greenCheck", "blueCheck", "yellowCheck", "magentaCheck", "cyanCheck"};

QString sampleFile(const char *relative)
{
    return QString::fromStdString(testDataPath(relative));
}

// Searches the whole tree below the panel by object name. A base class works as T too, so a
// DGroupBox is also found as QGroupBox or QWidget. The result is null when name or type does not
// match, and callers use it unchecked: renaming a widget in the form means renaming it here.
template <typename T>
T *part(const JXControlsWidget *panel, const char *name)
{
    return panel->findChild<T *>(QLatin1String(name));
}

// One index per colour in the order of kCombos. Index 0 is "Hide", so {1, 2, 3, 0, 0, 0} means
// channels 1 to 3 on red, green and blue, with the other three colours unused.
QList<int> comboIndices(const JXControlsWidget *panel)
{
    QList<int> indices;
    for (const char *name : kCombos)
        indices.append(part<QComboBox>(panel, name)->currentIndex());
    return indices;
}

// QSignalSpy keeps one emission as a list of variants. Turning it into integers lets it be
// compared directly with what comboIndices returns.
QList<int> signalIndices(const QList<QVariant> &arguments)
{
    QList<int> indices;
    for (const QVariant &value : arguments)
        indices.append(value.toInt());
    return indices;
}

QString groupTitle(const JXControlsWidget *panel, const char *name)
{
    return part<QGroupBox>(panel, name)->title();
}

// Relative luminance and contrast ratio as web accessibility guidelines
// define them: 4.5 is enough for text, 3 for the parts of a control.
double luminance(QRgb rgb)
{
    // Undoes the sRGB encoding of one 0 to 255 component: a straight line near black, a power
    // curve above it. A value of 128 gives c = 0.502 and about 0.216 of full light, which is why
    // components cannot simply be averaged.
    const auto linear = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

// The order of the two colours does not matter, as the lighter one goes on top. The result runs
// from 1 for equal colours to (1 + 0.05) / (0 + 0.05) = 21 for white against black.
double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The highest contrast of any pixel of the area against the ground.
double strongestContrast(const QImage &image, const QRect &area, QRgb ground)
{
    // 1 is the contrast of two equal colours, so an area that is empty or outside the image yields
    // 1 and fails the callers' minimum. Clipping to the image keeps pixel() within its valid
    // coordinates.
    double strongest = 1;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            strongest = std::max(strongest, contrast(image.pixel(x, y), ground));
    }
    return strongest;
}

// Looks at the window's direct children only, so actions owned by a menu or another child widget
// are not found. The text must match exactly; null is returned when there is none.
QAction *findAction(const TileViewer &window, const QString &text)
{
    const auto actions = window.findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly);
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// Qt Test runs the private slots in the order declared, feeds a test from the slot of the same
// name ending in "_data", and calls init() and cleanup() around each row. A new test therefore
// needs only a slot here and can count on a fresh window.
class ControlsWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formKeepsItsSizes();
    void loadFillsThePanel();
    void visibilityBoxes_data();
    void visibilityBoxes();
    void uncheckingRedRemovesRedFromThePicture();
    void enhancementChoice();
    void extraColours();
    void generatorParameterGroup();
    void zoomButtonsAndScaleTitle();
    void thumbnailSteersTheView();
    void pagesFollowTheLoads();
    void fewerPagesAskForNoPage();
    void pageKeysOnTheSlider_data();
    void pageKeysOnTheSlider();
    void modifierBoxes();
    void controlsActionAndRememberedPlace();
    void readableAtTheDefaultSize();

private:
    // Asks the current window each time rather than keeping a pointer, since
    // controlsActionAndRememberedPlace replaces the window halfway through.
    JXControlsWidget *panel() const { return m_window->controls(); }
    // Loads a sample file, or skips the test naming the folder.
    bool loadSample(const char *relative);

    // Declared before m_window, so it is destroyed after it: a window still open at the end can
    // write its settings before the folder is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<TileViewer> m_window;
};

void ControlsWidgetTest::initTestCase()
{
    // A failure here stops the whole run, which keeps the tests from falling back on the settings
    // of the person running them.
    QVERIFY(m_dir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config")));
    // setPath affects only QSettings objects made later, so this has to happen before the first
    // TileViewer exists. The system scope is redirected as well, as machine-wide values would
    // otherwise show through as defaults.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("user"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_dir.filePath("system"));
}

void ControlsWidgetTest::init()
{
    // Each test starts from the default settings and places.
    QVERIFY(QDir(m_dir.filePath("user")).removeRecursively());
    // Built after the settings folder is removed, so it cannot pick up sizes or places left by the
    // test before. Removing a folder that does not exist yet counts as success, which covers the
    // first test.
    m_window = std::make_unique<TileViewer>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->showControls();
    // The panel is a tool window of its own, so the main window being exposed says nothing about
    // it.
    QVERIFY(QTest::qWaitForWindowExposed(panel()));
    // Tall enough that the thumbnail is on screen and gets painted.
    panel()->resize(260, 780);
}

void ControlsWidgetTest::cleanup()
{
    // Runs after failed tests too. The window goes before the next init() clears the settings, so
    // whatever it saves on closing is wiped with them.
    m_window.reset();
    // Objects released with deleteLater() wait for an event loop that may not run between tests;
    // delivering those events now keeps them from living on into the next one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Does not skip by itself: the caller turns false into QSKIP, which must stand in the test
// function to leave it. False means that the file is absent or that the window did not take it as
// its current file.
bool ControlsWidgetTest::loadSample(const char *relative)
{
    const QString path = sampleFile(relative);
    if (!QFile::exists(path))
        return false;
    m_window->loadFile(path, -1);
    return m_window->currentFile() == path;
}

void ControlsWidgetTest::formKeepsItsSizes()
{
    QCOMPARE(panel()->objectName(), QStringLiteral("ControlWidget"));
    QVERIFY(panel()->windowFlags() & Qt::Tool);
    QCOMPARE(panel()->windowTitle(), QStringLiteral("Controls"));
    QVERIFY(panel()->font().bold());
    // Deliberately narrower than the panel allows. Qt limits a resize to the minimum size, so the
    // width must come out at 250 or more. The low height serves the check at the end of this test.
    panel()->resize(100, 200);
    QVERIFY(panel()->width() >= 250);

    const char *const groups[] = {"chanGroup", "enhanceGroup", "enhanceParamsGroup", "scaleGroup", "pagesGroup",
                                  "metaGroup"};
    // In the order of the groups array above, so the two must be changed together.
    const int minima[] = {110, 42, 24, 250, 68, 50};
    for (int i = 0; i < 6; ++i) {
        // The enhancement group is as high as its chooser needs, if more.
        const DGroupBox *group = part<DGroupBox>(panel(), groups[i]);
        if (i == 1)
            QCOMPARE(group->minimumHeight(), std::max(minima[i], group->minimumSizeHint().height()));
        else
            QCOMPARE(group->minimumHeight(), minima[i]);
    }
    QCOMPARE(part<DSubAreaLabel>(panel(), "thumbLabel")->size(), QSize(200, 200));
    // isHidden() tells whether the widget itself was hidden, whatever its parents' state;
    // !isVisible() would also hold for a widget inside a hidden parent.
    QVERIFY(part<QWidget>(panel(), "exChannelsWidget")->isHidden());
    QVERIFY(part<QWidget>(panel(), "enhanceParamsGroup")->isHidden());

    // Too short for its boxes, the panel scrolls instead of squeezing them.
    QCOMPARE(part<QGroupBox>(panel(), "scaleGroup")->height(), 250);
}

void ControlsWidgetTest::loadFillsThePanel()
{
    if (!loadSample(kChelsea))
        QSKIP("needs bmp/chelsea.bmp in the shared testdata folder");
    const QStringList names = m_window->imageManager().channelNames();
    // "Hide" and the three colour channels of the sample. "Hide" comes first, which is why index 0
    // in a combo means no channel.
    QCOMPARE(names.size(), 4);
    QCOMPARE(names.first(), QStringLiteral("Hide"));
    for (const char *name : kCombos) {
        const QComboBox *combo = part<QComboBox>(panel(), name);
        QCOMPARE(combo->count(), 4);
        QCOMPARE(combo->itemText(3), names[3]);
    }
    QCOMPARE(comboIndices(panel()), QList<int>({1, 2, 3, 0, 0, 0}));
    QCOMPARE(part<QComboBox>(panel(), "enhanceCombo")->count(), 4);

    // 451 x 300 fitted into 200 x 200.
    const DSubAreaLabel *thumb = panel()->thumbnail();
    // The width is the tighter side: 200 / 451 = 0.443, and 300 x 0.443 = 133.04, cut to 133.
    QCOMPARE(thumb->pixmap().size(), QSize(200, 133));
    QVERIFY(!thumb->frameRect().isEmpty());

    QCOMPARE(groupTitle(panel(), "pagesGroup"), QStringLiteral("Page 1/1"));
    // With a single page there is nowhere to go, so all three buttons are off.
    for (const char *name : {"pageZeroBtn", "pageMinsBtn", "pagePlusBtn"})
        QVERIFY(!part<QPushButton>(panel(), name)->isEnabled());

    const QTreeWidget *tree = part<QTreeWidget>(panel(), "metaEdit");
    QCOMPARE(tree->topLevelItemCount(), m_window->imageManager().metadata().size());
    QVERIFY(tree->topLevelItemCount() > 1);
    // Names must come in ascending order; equal neighbours are accepted.
    for (int i = 1; i < tree->topLevelItemCount(); ++i)
        QVERIFY(tree->topLevelItem(i - 1)->text(0) <= tree->topLevelItem(i)->text(0));
}

void ControlsWidgetTest::visibilityBoxes_data()
{
    // Steps: "-r" unchecks a colour's box, "+r" checks it, "r3" picks index
    // 3 in its combo as the user would. Every row starts with red at 2,
    // green at 1, blue at 3 and every box checked.
    QTest::addColumn<QStringList>("steps");
    // The number of channelsChanged signals the steps cause. A row with 0 leaves lastSignal empty,
    // and the test then does not look at it.
    QTest::addColumn<int>("emissions");
    QTest::addColumn<QList<int>>("lastSignal");
    QTest::addColumn<QList<int>>("combos");
    QTest::addColumn<QString>("unchecked"); // the colours whose box ends unchecked
    QTest::newRow("uncheck red") << QStringList{"-r"} << 1 << QList<int>{0, 1, 3, 0, 0, 0}
                                 << QList<int>{0, 1, 3, 0, 0, 0} << "r";
    // From {2, 1, 3}: "-r" gives {0, 1, 3}, "-g" gives {0, 0, 3}, "+r" gives {2, 0, 3}. Red
    // returns to 2, the channel it had before, not to a default, and green stays hidden.
    QTest::newRow("red, green off, red on") << QStringList{"-r", "-g", "+r"} << 3 << QList<int>{2, 0, 3, 0, 0, 0}
                                            << QList<int>{2, 0, 3, 0, 0, 0} << "g";
    // Yellow is at 0 already, so neither hiding nor showing it changes an index, and no signal may
    // go out.
    QTest::newRow("box of a hidden colour") << QStringList{"-y", "+y"} << 0 << QList<int>{}
                                            << QList<int>{2, 1, 3, 0, 0, 0} << "";
    // "r3" gives {3, 1, 3}, then green goes to 0 and back to 1. Red must keep the picked 3 rather
    // than fall back to its starting 2; that blue shows channel 3 as well is allowed.
    QTest::newRow("other box leaves a picked channel")
        << QStringList{"r3", "-g", "+g"} << 3 << QList<int>{3, 1, 3, 0, 0, 0} << QList<int>{3, 1, 3, 0, 0, 0} << "";
    // A pick in a combo is the box's business too: a channel picked while
    // hidden shows and ticks the box (ticking it again changes nothing), and
    // "Hide" picked unticks it, which then brings the channel back.
    QTest::newRow("picked while hidden, box ticked")
        << QStringList{"-b", "b1", "+b"} << 2 << QList<int>{2, 1, 1, 0, 0, 0} << QList<int>{2, 1, 1, 0, 0, 0} << "";
    QTest::newRow("Hide picked") << QStringList{"g0"} << 1 << QList<int>{2, 0, 3, 0, 0, 0}
                                 << QList<int>{2, 0, 3, 0, 0, 0} << "g";
    // Picking "Hide" gives {2, 1, 0} but must not overwrite the remembered channel: ticking the
    // box brings back 3, the last one that was visible.
    QTest::newRow("Hide picked, box restores")
        << QStringList{"b0", "+b"} << 2 << QList<int>{2, 1, 3, 0, 0, 0} << QList<int>{2, 1, 3, 0, 0, 0} << "";
}

void ControlsWidgetTest::visibilityBoxes()
{
    QFETCH(QStringList, steps);
    QFETCH(int, emissions);
    QFETCH(QList<int>, lastSignal);
    QFETCH(QList<int>, combos);
    QFETCH(QString, unchecked);
    if (!loadSample(kChelsea))
        QSKIP("needs bmp/chelsea.bmp in the shared testdata folder");
    // Done before the spy is made, so anything this setup emits is not counted among the row's
    // emissions.
    panel()->setChannels(m_window->imageManager().channelNames(), 2, 1, 3);
    QSignalSpy changes(panel(), &JXControlsWidget::channelsChanged);

    const QString colours = QStringLiteral("rgbymc");
    for (const QString &step : steps) {
        // Finds the colour letter on either side of the step: "-r" ends in a letter, so its last
        // character gives 0, while "b1" ends in a digit, so its first gives 2.
        const int colour = colours.indexOf(step.back().isDigit() ? step.front() : step.back());
        if (step.front() == '-' || step.front() == '+') {
            part<QCheckBox>(panel(), kChecks[colour])->setChecked(step.front() == '+');
        } else {
            QComboBox *combo = part<QComboBox>(panel(), kCombos[colour]);
            const int index = step.mid(1).toInt();
            // Setting the index from code does not emit activated(), which Qt sends only for a
            // user's choice. The test therefore emits it, after the index has changed, as in a
            // real pick.
            combo->setCurrentIndex(index);
            emit combo->activated(index);
        }
    }
    QCOMPARE(changes.count(), emissions);
    // last() may not be called on an empty spy, so rows without emissions leave it out. The
    // manager is likewise compared only when a signal could have carried the channels to it.
    if (emissions > 0)
        QCOMPARE(signalIndices(changes.last()), lastSignal);
    QCOMPARE(comboIndices(panel()), combos);
    if (emissions > 0) {
        for (int slot : {0, 1, 2})
            QCOMPARE(m_window->imageManager().displayChannel(slot), combos[slot]);
    }
    QString uncheckedNow;
    for (int colour = 0; colour < JXControlsWidget::kColours; ++colour) {
        if (!part<QCheckBox>(panel(), kChecks[colour])->isChecked())
            uncheckedNow += colours.at(colour);
    }
    QCOMPARE(uncheckedNow, unchecked);
}

void ControlsWidgetTest::uncheckingRedRemovesRedFromThePicture()
{
    if (!loadSample(kChelsea))
        QSKIP("needs bmp/chelsea.bmp in the shared testdata folder");
    JXImageManager &manager = m_window->imageManager();
    const QRect area(0, 0, 32, 32);
    // Renders again on each call, so a channel change shows, and reads the picture before the next
    // render. Only red is summed, the other components being free to stay as they are.
    auto redSum = [&] {
        const QImage *picture = manager.renderArea(area);
        qint64 sum = 0;
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x)
                sum += qRed(picture->pixel(x, y));
        }
        return sum;
    };
    // Without this, a picture that was black from the start would pass the final check for zero.
    QVERIFY(redSum() > 0);
    part<QCheckBox>(panel(), "redCheck")->click();
    QCOMPARE(manager.displayChannel(JXImageManager::SlotRed), 0);
    QCOMPARE(redSum(), 0);
}

void ControlsWidgetTest::enhancementChoice()
{
    if (!loadSample(kChelsea))
        QSKIP("needs bmp/chelsea.bmp in the shared testdata folder");
    JXImageManager &manager = m_window->imageManager();
    QComboBox *combo = part<QComboBox>(panel(), "enhanceCombo");
    combo->setCurrentIndex(3);
    emit combo->activated(3);
    QCOMPARE(manager.currentGenerator, 3);
    // No generator has parameters: the group stays hidden.
    QVERIFY(part<QWidget>(panel(), "enhanceParamsGroup")->isHidden());
    // The remote may send any integer.
    for (int index : {-1, 4, 1000})
        emit panel()->enhancementChanged(index);
    QCOMPARE(manager.currentGenerator, 3);
}

void ControlsWidgetTest::extraColours()
{
    QLabel *link = part<QLabel>(panel(), "moreChannelsLabel");
    QWidget *frame = part<QWidget>(panel(), "baseFrame");
    const int frameHeight = frame->minimumHeight();
    // The same link opens and closes the extra colours, so emitting its signal twice must bring
    // back the starting state. No image is needed for this.
    emit link->linkActivated(QStringLiteral("#"));
    QVERIFY(!part<QWidget>(panel(), "exChannelsWidget")->isHidden());
    QCOMPARE(part<QGroupBox>(panel(), "chanGroup")->minimumHeight(), 180);
    // The group grows from 110 to 180, and the frame around it must grow by the same 70 or the
    // boxes below would be squeezed.
    QCOMPARE(frame->minimumHeight(), frameHeight + 70);
    QVERIFY(link->text().contains(QStringLiteral("less...")));
    emit link->linkActivated(QStringLiteral("#"));
    QCOMPARE(part<QGroupBox>(panel(), "chanGroup")->minimumHeight(), 110);
    QCOMPARE(frame->minimumHeight(), frameHeight);
    QVERIFY(link->text().contains(QStringLiteral("more...")));
}

void ControlsWidgetTest::generatorParameterGroup()
{
    // No generator has parameters yet; a widget given to the panel shows in
    // the group, and the base frame grows by the group's height.
    QWidget *frame = part<QWidget>(panel(), "baseFrame");
    QWidget *group = part<QWidget>(panel(), "enhanceParamsGroup");
    const int frameHeight = frame->minimumHeight();
    auto *parameters = new QWidget;
    // The group takes its height from this minimum: the 60 set here comes back as the group's
    // minimum height and, with 5 more, as the growth of the frame.
    parameters->setMinimumSize(120, 60);
    panel()->setEnhancementControlsWidget(parameters);
    QVERIFY(!group->isHidden());
    QCOMPARE(group->minimumHeight(), 60);
    QCOMPARE(parameters->parentWidget(), group);
    QCOMPARE(frame->minimumHeight(), frameHeight + 60 + 5);
    // Null takes the widget out of use without deleting it, as the checks on it below rely on. It
    // stays a child of the group, which frees it in the end.
    panel()->setEnhancementControlsWidget(nullptr);
    QVERIFY(group->isHidden());
    QVERIFY(parameters->isHidden());
    QCOMPARE(frame->minimumHeight(), frameHeight);
}

void ControlsWidgetTest::zoomButtonsAndScaleTitle()
{
    if (!loadSample(kChelsea))
        QSKIP("needs bmp/chelsea.bmp in the shared testdata folder");
    QSignalSpy zooms(panel(), &JXControlsWidget::zoomChanged);
    auto press = [&](const char *name, int times) {
        for (int i = 0; i < times; ++i)
            QTest::mouseClick(part<QPushButton>(panel(), name), Qt::LeftButton);
    };
    press("zoom11Btn", 1);
    press("zoomOutBtn", 3);
    // Each press halves the scale: 1, 0.5, 0.25, 0.125. The title writes scales below 1 as 1:n and
    // magnifications as n:1, so two presses on zoom in from 1:1 give 4:1.
    QCOMPARE(m_window->imageManager().scale(), 0.125);
    QCOMPARE(groupTitle(panel(), "scaleGroup"), QStringLiteral("Scale: [1:8]"));
    press("zoom11Btn", 1);
    QCOMPARE(groupTitle(panel(), "scaleGroup"), QStringLiteral("Scale: [1:1]"));
    press("zoomInBtn", 2);
    QCOMPARE(groupTitle(panel(), "scaleGroup"), QStringLiteral("Scale: [4:1]"));
    // The seven presses emit 0, -1, -1, -1, 0, 1, 1. Positions 0, 1 and 5 pick one of each kind: 0
    // for 1:1, -1 for out, 1 for in.
    QCOMPARE(signalIndices({zooms.at(0).at(0), zooms.at(1).at(0), zooms.at(5).at(0)}), QList<int>({0, -1, 1}));
}

void ControlsWidgetTest::thumbnailSteersTheView()
{
    if (!loadSample(kChelsea))
        QSKIP("needs bmp/chelsea.bmp in the shared testdata folder");
    // Magnified, so that the view shows a part of the image.
    QTest::mouseClick(part<QPushButton>(panel(), "zoom11Btn"), Qt::LeftButton);
    QTest::mouseClick(part<QPushButton>(panel(), "zoomInBtn"), Qt::LeftButton);
    QTest::mouseClick(part<QPushButton>(panel(), "zoomInBtn"), Qt::LeftButton);
    DSubAreaLabel *thumb = panel()->thumbnail();
    const QRectF frame = thumb->frameRect();
    QVERIFY(!frame.isEmpty());
    // The thumbnail is 200 wide, so a frame below 150 leaves room to drag; a frame covering the
    // whole image could not follow the mouse.
    QVERIFY(frame.width() < 150);

    QSignalSpy moving(panel(), &JXControlsWidget::visCenterChanged);
    QSignalSpy chosen(panel(), &JXControlsWidget::visCenterSelected);
    // The drag begins inside the frame and ends where image point (100, 80) lies on the label. The
    // rectangle of no size is only a way to convert a single point.
    const QPoint start = frame.center().toPoint();
    const QPoint target = thumb->toLabel(QRectF(100, 80, 0, 0)).topLeft().toPoint();
    QTest::mousePress(thumb, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(thumb, target);
    QTest::mouseRelease(thumb, Qt::LeftButton, Qt::NoModifier, target);
    // One press, one move and one release make two visCenterChanged signals, for following along,
    // and a single visCenterSelected for the final choice.
    QCOMPARE(moving.count(), 2);
    QCOMPARE(chosen.count(), 1);
    // The wall centred on the point, and the frame followed.
    const QPointF centre = m_window->imageManager().screenToImage(m_window->canvas()->visibleCenter());
    // Converted back from the rounded label position instead of using (100, 80): one label pixel
    // spans about 2.3 image pixels, so rounding alone could exceed the tolerance of 1.
    const QPointF wanted = thumb->toImage(target);
    QVERIFY(qAbs(centre.x() - wanted.x()) <= 1 && qAbs(centre.y() - wanted.y()) <= 1);
    QVERIFY(qAbs(thumb->frameRect().center().x() - target.x()) <= 1);

    // An arrow key moves the view by a tenth of the frame.
    const QRectF before = thumb->frameRect();
    QTest::keyClick(thumb, Qt::Key_Right);
    QCOMPARE(chosen.count(), 2);
    QVERIFY(thumb->frameRect().center().x() > before.center().x());
}

void ControlsWidgetTest::pagesFollowTheLoads()
{
    if (!loadSample(kTwoPages))
        QSKIP("needs tiff-misc/multipage_rgb.tif in the shared testdata folder");
    const QString file = m_window->currentFile();
    QCOMPARE(groupTitle(panel(), "pagesGroup"), QStringLiteral("Page 1/2"));
    QSignalSpy pages(panel(), &JXControlsWidget::pageChanged);

    // "<" and "Initial" on page 0, ">" on the last page ask nothing.
    QTest::mouseClick(part<QPushButton>(panel(), "pageMinsBtn"), Qt::LeftButton);
    QTest::mouseClick(part<QPushButton>(panel(), "pageZeroBtn"), Qt::LeftButton);
    QCOMPARE(pages.count(), 0);
    QTest::mouseClick(part<QPushButton>(panel(), "pagePlusBtn"), Qt::LeftButton);
    // Loading page 1 also moves the slider to 1, and that must not come back as a second request.
    // Pages count from 0 in signals and from 1 in the group's title.
    QCOMPARE(pages.count(), 1);
    QCOMPARE(pages.at(0).at(0).toInt(), 1);
    QCOMPARE(m_window->currentPage(), 1);
    QCOMPARE(m_window->windowTitle(), file);
    QCOMPARE(groupTitle(panel(), "pagesGroup"), QStringLiteral("Page 2/2"));
    QCOMPARE(part<QSlider>(panel(), "horizontalSlider")->value(), 1);
    QTest::mouseClick(part<QPushButton>(panel(), "pagePlusBtn"), Qt::LeftButton);
    QCOMPARE(pages.count(), 1);

    // The slider asks too.
    part<QSlider>(panel(), "horizontalSlider")->setValue(0);
    QCOMPARE(pages.count(), 2);
    QCOMPARE(m_window->currentPage(), 0);
    QCOMPARE(groupTitle(panel(), "pagesGroup"), QStringLiteral("Page 1/2"));
}

void ControlsWidgetTest::fewerPagesAskForNoPage()
{
    // Checked up front, so that a later failure to load the sample counts as an error and not as a
    // reason to skip.
    if (!QFile::exists(sampleFile(kChelsea)))
        QSKIP("needs bmp/chelsea.bmp in the shared testdata folder");
    const QString tenPages = m_dir.filePath(QStringLiteral("ten.tif"));
    QVERIFY(writeTiffPages(tenPages, 64, 48, 1, 10));
    // The first load opens the file, the second goes to page 7, shown as 8. This puts the slider
    // well above the range it has after the next load.
    m_window->loadFile(tenPages, -1);
    m_window->loadFile(tenPages, 7);
    QCOMPARE(groupTitle(panel(), "pagesGroup"), QStringLiteral("Page 8/10"));

    QSignalSpy pages(panel(), &JXControlsWidget::pageChanged);
    QVERIFY(loadSample(kChelsea));
    // The slider's maximum drops from 9 to 0, which makes Qt pull its value from 7 to 0 and report
    // a change. Passed on, that would ask for a page of the file just opened.
    QCOMPARE(pages.count(), 0);
    QCOMPARE(m_window->currentPage(), 0);
    QCOMPARE(groupTitle(panel(), "pagesGroup"), QStringLiteral("Page 1/1"));
    QCOMPARE(part<QSlider>(panel(), "horizontalSlider")->maximum(), 0);
}

void ControlsWidgetTest::pageKeysOnTheSlider_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("page");

    const int down = Qt::Key_PageDown;
    const int up = Qt::Key_PageUp;
    // A plain QSlider would fail these rows: its Page Up adds a page step, 10 by default, and its
    // Page Down subtracts one. Page Down at 0 would stay there, and Page Up at 5 would go to 15.
    QTest::newRow("Page Down twice") << 0 << QList<int>{down, down} << 2;
    QTest::newRow("Page Up once") << 5 << QList<int>{up} << 4;
    QTest::newRow("down, down, up") << 0 << QList<int>{down, down, up} << 1;
    QTest::newRow("Page Up on the first page") << 0 << QList<int>{up} << 0;
    // The file has 25 pages, so 24 is the last one and the key must neither leave the range nor
    // wrap to the start.
    QTest::newRow("Page Down on the last page") << 24 << QList<int>{down} << 24;
}

// With the page slider focused, one press of Page Down shows the next page
// and one press of Page Up the one before, as on the main window.
void ControlsWidgetTest::pageKeysOnTheSlider()
{
    QFETCH(int, start);
    QFETCH(QList<int>, keys);
    QFETCH(int, page);

    // Written by the first row and reused by the others, as the temporary folder outlives the
    // single tests and init() clears only the settings in it.
    const QString file = m_dir.filePath(QStringLiteral("pages25.tif"));
    if (!QFile::exists(file))
        QVERIFY(writeTiffPages(file, 16, 12, 1, 25));
    m_window->loadFile(file, -1);
    m_window->loadFile(file, start);
    QCOMPARE(m_window->currentPage(), start);
    auto *slider = part<QSlider>(panel(), "horizontalSlider");
    slider->setFocus();
    for (int key : keys)
        QTest::keyClick(slider, Qt::Key(key));
    QCOMPARE(m_window->currentPage(), page);
    QCOMPARE(slider->value(), page);
    QCOMPARE(groupTitle(panel(), "pagesGroup"), QStringLiteral("Page %1/25").arg(page + 1));
}

void ControlsWidgetTest::modifierBoxes()
{
    const QList<DGroupBox *> boxes = panel()->modifierBoxes();
    QCOMPARE(boxes.size(), 3);
    QCOMPARE(boxes[0]->title(), QStringLiteral("Negative"));
    QCOMPARE(boxes[1]->title(), QStringLiteral("Brightness/Contrast"));
    QCOMPARE(boxes[2]->title(), QStringLiteral("Levels (Histogram adjustment)"));
    // The Negative box has the height of a shrunk box yet does not count as shrunk, unlike the
    // other two, so height alone does not tell the state.
    QVERIFY(!boxes[0]->isShrunk());
    QCOMPARE(boxes[0]->minimumHeight(), DGroupBox::kShrunkHeight);
    QVERIFY(boxes[1]->isShrunk());
    QVERIFY(boxes[2]->isShrunk());
    for (DGroupBox *box : boxes)
        QVERIFY(!box->isChecked());

    // Checking Levels enables it and expands its box to its widget's height.
    const QList<JXLutModifier *> &modifiers = m_window->imageManager().modifiers;
    // Box i belongs to modifier i of the image manager, so box 2 switches modifiers[2] and holds
    // its controls as a child.
    boxes[2]->setChecked(true);
    QVERIFY(modifiers[2]->isEnabled());
    QVERIFY(!boxes[2]->isShrunk());
    QCOMPARE(boxes[2]->minimumHeight(), modifiers[2]->controlsWidget()->minimumHeight() + 20);
    QCOMPARE(modifiers[2]->controlsWidget()->parentWidget(), boxes[2]);
    boxes[2]->setChecked(false);
    QVERIFY(!modifiers[2]->isEnabled());
    QVERIFY(boxes[2]->isShrunk());
}

void ControlsWidgetTest::controlsActionAndRememberedPlace()
{
    QAction *controls = findAction(*m_window, QStringLiteral("Controls"));
    QVERIFY(controls->isEnabled());
    QVERIFY(controls->isChecked());
    controls->trigger();
    QVERIFY(panel()->isHidden());
    QVERIFY(!controls->isChecked());
    controls->trigger();
    QVERIFY(!panel()->isHidden());

    panel()->resize(300, 500);
    // Read back rather than assumed to be 300 x 500, in case the resize was limited on the way.
    const QSize size = panel()->size();
    // The old window must be gone before the new one is built. Assigning make_unique directly
    // would construct the new window first, before the old one had closed and saved its settings.
    m_window.reset();
    m_window = std::make_unique<TileViewer>();
    // The panel was open when the old window closed, yet starts hidden: its size is remembered,
    // its visibility is not.
    QVERIFY(panel()->isHidden());
    QCOMPARE(panel()->size(), size);
    // Looked up again, because the earlier pointer belonged to the window that was destroyed.
    QVERIFY(!findAction(*m_window, QStringLiteral("Controls"))->isChecked());
}

void ControlsWidgetTest::readableAtTheDefaultSize()
{
    // The panel's default size; the form's dark palette.
    panel()->resize(640, 480);
    QVERIFY(QTest::qWaitForWindowExposed(panel()));

    // The chooser gets the height its text needs.
    const QComboBox *chooser = part<QComboBox>(panel(), "enhanceCombo");
    // Layout happens in the event loop, so the height is polled until it fits instead of being
    // read once.
    QTRY_VERIFY(chooser->height() >= chooser->sizeHint().height());

    // Unchecked boxes show on black: a grey box, not black on black. Of a
    // group box only the check box counts: its title is white anyway.
    const auto litPixels = [](QWidget *widget) {
        QRect area = widget->rect();
        if (auto *group = qobject_cast<QGroupBox *>(widget)) {
            // Asks the style where it draws the check box. The title and all three parts are
            // filled in because the style may place the box according to them; without the cut,
            // the white title alone would pass the count.
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.subControls = QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            area = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, group);
        }
        const QImage image = widget->grab(area).toImage();
        // Counts pixels brighter than 60 on the grey scale of 0 to 255. The check below needs more
        // than 20 of them, so a few stray bright pixels are not taken for a visible box.
        int lit = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                lit += qGray(image.pixel(x, y)) > 60 ? 1 : 0;
        }
        return lit;
    };
    QList<QWidget *> boxes;
    for (const char *name : kChecks)
        boxes.append(part<QCheckBox>(panel(), name));
    for (DGroupBox *box : panel()->modifierBoxes())
        boxes.append(box);
    for (QWidget *box : boxes) {
        if (auto *check = qobject_cast<QCheckBox *>(box))
            check->setChecked(false);
        // The failure message joins object name and title to tell which box it was; a plain check
        // box has no title property, which reads as an empty string.
        QVERIFY2(litPixels(box) > 20, qPrintable(box->objectName() + box->property("title").toString()));
    }

    // The "more..." link reads on black.
    QLabel *link = part<QLabel>(panel(), "moreChannelsLabel");
    const QImage linkImage = link->grab().toImage();
    // The top right corner stands for the link's ground. It has to be practically black first, as
    // a lighter ground would itself count as strong contrast in the next check.
    QVERIFY(contrast(linkImage.pixel(linkImage.width() - 1, 0), qRgb(0, 0, 0)) < 1.1);
    const double linkContrast = strongestContrast(linkImage, linkImage.rect(), qRgb(0, 0, 0));
    QVERIFY2(linkContrast >= 4.5, qPrintable(QString::number(linkContrast)));

    // On the first of several pages the slider's groove shows beside its
    // handle, which alone would look like an unchecked box.
    panel()->setNumPages(5);
    auto *slider = part<QSlider>(panel(), "horizontalSlider");
    QCOMPARE(slider->value(), 0);
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    // Position and value are both at the minimum, so the style places the handle at one end and
    // leaves the far half of the groove bare.
    option.sliderPosition = option.sliderValue = slider->value();
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    // The right half of the groove, well away from the handle.
    const QRect farGroove(std::max(handle.right() + 1, groove.center().x()), groove.top(),
                          groove.right() - groove.center().x(), groove.height());
    // An empty area would measure as contrast 1 and look like a groove that is too dark; this
    // tells a layout problem apart from a colour problem.
    QVERIFY(!farGroove.isEmpty());
    const double grooveContrast = strongestContrast(slider->grab().toImage(), farGroove, qRgb(0, 0, 0));
    QVERIFY2(grooveContrast >= 3, qPrintable(QString::number(grooveContrast)));

    // Headers light on dark.
    const QPalette header = part<QTreeWidget>(panel(), "metaEdit")->header()->palette();
    // The difference is signed, so dark text on a light header fails as well as text too close to
    // its ground.
    QVERIFY(qGray(header.color(QPalette::ButtonText).rgb()) - qGray(header.color(QPalette::Button).rgb()) > 100);

    // Names too long for their column are told apart by their tool tips.
    QHash<QString, QVariant> metadata;
    // Both names begin with "custom/Resolution of the" and differ only near the end, the part that
    // a narrow column cuts off. The values are an integer and a fraction, so both kinds pass
    // through the text conversion.
    metadata.insert(QStringLiteral("custom/Resolution of the second detector"), 1);
    metadata.insert(QStringLiteral("custom/Resolution of the first detector"), 2.5);
    panel()->setMetadata(metadata);
    const QTreeWidget *tree = part<QTreeWidget>(panel(), "metaEdit");
    QCOMPARE(tree->topLevelItemCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const QTreeWidgetItem *item = tree->topLevelItem(i);
        QCOMPARE(item->toolTip(0), item->text(0));
        QCOMPARE(item->toolTip(1), item->text(1));
    }
}

// Creates the QApplication that the widgets need and runs the slots. As the class is declared in a
// .cpp file, its generated meta-object code has to be included after it, below.
QTEST_MAIN(ControlsWidgetTest)
#include "controlswidget_qtest.moc"
