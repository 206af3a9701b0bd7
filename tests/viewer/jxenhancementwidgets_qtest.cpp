// The parameter widgets of Brightness/Contrast and Levels: one widget per
// modifier whoever asks, one rebuild per move, the Levels channel list and
// ranges, and who deletes a widget.
#include "../support/testdata.h"
#include "dhistogramwidget.h"
#include "drangeslider.h"
#include "jxbrightnesscontrastwidget.h"
#include "jximagemanager.h"
#include "jxlevelswidget.h"
#include "tiffpages.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Each test asks a modifier of a new JXImageManager for its controls widget, moves the widget's
// controls and checks what arrives in the modifier, the lookup tables and the repaint signal.
// Modifiers are reached by their place in the manager's list, and the images are small TIFFs
// written on demand or one shared sample. A widget starts without an owner: most tests hand it to
// a local panel, which is destroyed when the test returns, before cleanup() destroys the manager
// and its modifiers. The slots share only the temporary folder and the member that holds the
// current manager.
const char kChelsea[] = "bmp/chelsea.bmp";

QStringList comboEntries(const QComboBox *combo)
{
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i)
        entries.append(combo->itemText(i));
    return entries;
}

} // namespace

// QtTest runs the test slots on one object and calls init() and cleanup() around each of them, so
// m_dir lasts for the whole run while m_manager is replaced for every test.
class JXEnhancementWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void oneWidgetPerModifierAndOneRebuildPerMove();
    void levelsRangesFollowTheChannelList();
    void levelsListShowsTheChannelNames();
    void levelsListFallsBackToAllForFewerChannels();
    void widgetsNobodyAdoptedGoWithTheModifier();

private:
    JXBrightnessContrastLutModifier *brightnessContrast() const;
    JXLevelsLutModifier *levels() const;
    QString rgbFile();

    QTemporaryDir m_dir;
    std::unique_ptr<JXImageManager> m_manager;
};

void JXEnhancementWidgetsTest::init()
{
    // A failed check in init() keeps QtTest from running the test function itself.
    QVERIFY(m_dir.isValid());
    m_manager = std::make_unique<JXImageManager>();
}

void JXEnhancementWidgetsTest::cleanup()
{
    // By now the test's local panels are gone, so adopted widgets have been deleted before their
    // modifiers.
    m_manager.reset();
}

JXBrightnessContrastLutModifier *JXEnhancementWidgetsTest::brightnessContrast() const
{
    // The cast ties the position to the type: it yields null if another kind of modifier stands at
    // index 1.
    return qobject_cast<JXBrightnessContrastLutModifier *>(m_manager->modifiers[1]);
}

JXLevelsLutModifier *JXEnhancementWidgetsTest::levels() const
{
    return qobject_cast<JXLevelsLutModifier *>(m_manager->modifiers[2]);
}

QString JXEnhancementWidgetsTest::rgbFile()
{
    const QString path = m_dir.filePath(QStringLiteral("rgb.tif"));
    // The folder outlives a single test, so the first caller writes the file and later ones reuse
    // it.
    if (!QFile::exists(path))
        writeTiffPages(path, 48, 32, 3, 1);
    return path;
}

void JXEnhancementWidgetsTest::oneWidgetPerModifierAndOneRebuildPerMove()
{
    QVERIFY(m_manager->loadImage(rgbFile(), -1));
    JXBrightnessContrastLutModifier *modifier = brightnessContrast();
    QWidget *first = modifier->controlsWidget();
    QVERIFY(first);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(modifier->controlsWidget(), first);
    QWidget panel;
    // From here the panel owns the widget and deletes it at the end of the function.
    first->setParent(&panel);
    auto *widget = qobject_cast<JXBrightnessContrastWidget *>(first);
    QVERIFY(widget);
    QCOMPARE(widget->brightnessSlider()->value(), 0);

    // Enabled before the tables are copied and the spies attached, so that only the slider moves
    // below are counted and compared.
    modifier->setEnabled(true);
    const std::vector<std::vector<unsigned char>> before = m_manager->luts();
    QSignalSpy repaints(m_manager.get(), &JXImageManager::repaintRequired);
    QSignalSpy params(widget, &JXBrightnessContrastWidget::paramsChanged);
    // QSlider signals only a real change of value; the step from 0 to 10 is one move and must give
    // one repaint.
    widget->brightnessSlider()->setValue(10);
    QCOMPARE(repaints.count(), 1);
    QCOMPARE(params.count(), 1);
    QCOMPARE(modifier->brightness(), 10);
    QVERIFY(m_manager->luts() != before);
    widget->contrastSlider()->setValue(-20);
    // The spy keeps counting: one repaint for brightness and one for contrast make 2.
    QCOMPARE(repaints.count(), 2);
    QCOMPARE(modifier->contrast(), -20);
}

void JXEnhancementWidgetsTest::levelsRangesFollowTheChannelList()
{
    QVERIFY(m_manager->loadImage(rgbFile(), -1));
    JXLevelsLutModifier *modifier = levels();
    QWidget panel;
    auto *widget = qobject_cast<JXLevelsWidget *>(modifier->controlsWidget());
    QVERIFY(widget);
    widget->setParent(&panel);
    modifier->setEnabled(true);
    // Six curves with "All" chosen for the three channels; the count falls to two once a single
    // channel is picked.
    QCOMPARE(widget->histogramView()->curves().size(), 6);

    // "All" at 20 .. 200: one rebuild, the "All" range only.
    QSignalSpy repaints(m_manager.get(), &JXImageManager::repaintRequired);
    // Assigning the fields emits nothing, so both ends are set first and valuesChanged is then
    // emitted once by hand, as one move.
    widget->slider()->lowerValue = 20;
    widget->slider()->upperValue = 200;
    emit widget->slider()->valuesChanged();
    QCOMPARE(repaints.count(), 1);
    QCOMPARE(modifier->lowerBounds()[0], 20.0);
    QCOMPARE(modifier->upperBounds()[0], 200.0);
    // Index 0 holds the range of "All" and index 1 that of channel 1, which must stay at its full
    // 0 .. 255.
    QCOMPARE(modifier->lowerBounds()[1], 0.0);

    // Channel 1 shows its own range; the tables wait for the next change.
    const std::vector<std::vector<unsigned char>> tables = m_manager->luts();
    widget->channelsCombo()->setCurrentIndex(1);
    // QComboBox emits activated only when a user picks an entry, not from setCurrentIndex, so the
    // test emits it itself.
    emit widget->channelsCombo()->activated(1);
    QCOMPARE(widget->slider()->lowerValue, 0.0);
    QCOMPARE(widget->slider()->upperValue, 255.0);
    QCOMPARE(modifier->rangeIndex(), 1);
    QCOMPARE(m_manager->luts(), tables);
    QCOMPARE(repaints.count(), 1);
    QCOMPARE(widget->histogramView()->curves().size(), 2);

    // Back to "All": its range again.
    widget->channelsCombo()->setCurrentIndex(0);
    emit widget->channelsCombo()->activated(0);
    QCOMPARE(widget->slider()->lowerValue, 20.0);
    QCOMPARE(widget->slider()->upperValue, 200.0);
}

void JXEnhancementWidgetsTest::levelsListShowsTheChannelNames()
{
    const QString chelsea = QString::fromStdString(testDataPath(kChelsea));
    if (!QFile::exists(chelsea))
        QSKIP("needs bmp/chelsea.bmp in the shared testdata folder");
    // Made before any file: the list fills when Levels first applies.
    QWidget panel;
    auto *widget = qobject_cast<JXLevelsWidget *>(levels()->controlsWidget());
    widget->setParent(&panel);
    // With no image there is one entry only.
    QCOMPARE(widget->channelsCombo()->count(), 1);
    // Levels is switched on before the load so that it is applied during the load and fills the
    // list.
    levels()->setEnabled(true);
    QVERIFY(m_manager->loadImage(chelsea, -1));
    const QStringList names = m_manager->channelNames();
    QCOMPARE(names.size(), 4);
    // names[0] is the entry that stands for no channel; the Levels list has "All" in its place,
    // followed by the three real names.
    QCOMPARE(comboEntries(widget->channelsCombo()), QStringList({"All", names[1], names[2], names[3]}));
}

void JXEnhancementWidgetsTest::levelsListFallsBackToAllForFewerChannels()
{
    const QString grey = m_dir.filePath(QStringLiteral("grey.tif"));
    QVERIFY(writeTiffPages(grey, 40, 30, 1, 1));
    QVERIFY(m_manager->loadImage(rgbFile(), -1));
    QWidget panel;
    auto *widget = qobject_cast<JXLevelsWidget *>(levels()->controlsWidget());
    widget->setParent(&panel);
    levels()->setEnabled(true);

    // Index 3 is the last channel of the RGB file and does not exist in the grey one.
    widget->channelsCombo()->setCurrentIndex(3);
    emit widget->channelsCombo()->activated(3);
    QCOMPARE(levels()->rangeIndex(), 3);
    QVERIFY(m_manager->loadImage(grey, -1));
    // "All" and the single grey channel. List and modifier must both return to 0, or the slider
    // would edit the range of an absent channel.
    QCOMPARE(widget->channelsCombo()->count(), 2);
    QCOMPARE(widget->channelsCombo()->currentIndex(), 0);
    QCOMPARE(levels()->rangeIndex(), 0);

    // A file with the channel again keeps the list where it is.
    widget->channelsCombo()->setCurrentIndex(1);
    emit widget->channelsCombo()->activated(1);
    QVERIFY(m_manager->loadImage(rgbFile(), -1));
    QCOMPARE(widget->channelsCombo()->count(), 4);
    QCOMPARE(widget->channelsCombo()->currentIndex(), 1);
    QCOMPARE(levels()->rangeIndex(), 1);
}

void JXEnhancementWidgetsTest::widgetsNobodyAdoptedGoWithTheModifier()
{
    // LeakSanitizer reports the widgets if the modifiers leave them behind;
    // an adopted one goes with its panel, before the modifier, and is not
    // deleted twice.
    QPointer<QWidget> loose = brightnessContrast()->controlsWidget();
    // On the heap, so that the test decides when the panel dies.
    auto panel = std::make_unique<QWidget>();
    // QPointer turns null when its widget is deleted, which makes each deletion visible without
    // touching freed memory.
    QPointer<QWidget> adopted = levels()->controlsWidget();
    adopted->setParent(panel.get());
    panel.reset();
    QVERIFY(adopted.isNull());
    QVERIFY(!loose.isNull());
    m_manager.reset();
    QVERIFY(loose.isNull());
}

// The widgets need the QApplication this macro creates. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(JXEnhancementWidgetsTest)
#include "jxenhancementwidgets_qtest.moc"
