// The collapsible group box: shrinking and expanding by every road, the
// remembered height, and the place of its arrow button.
#include "dgroupbox.h"
#include "dwidgettitlebutton.h"

#include <QSignalSpy>
#include <QtTest>

class DGroupBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void newBoxIsExpanded();
    void shrinkingKeepsTheHeightToRestore();
    void shrinkingTwiceKeepsTheFirstHeight();
    void checkBoxShrinksAndExpands();
    void buttonSitsAtTheRightEnd();
};

// A new box counts as expanded although its minimum is already the shrunk height; the maximum is
// what leaves it room to grow.
void DGroupBoxTest::newBoxIsExpanded()
{
    DGroupBox box;
    QVERIFY(!box.isShrunk());
    QCOMPARE(box.minimumHeight(), DGroupBox::kShrunkHeight);
    QCOMPARE(box.maximumHeight(), DGroupBox::kExpandedMaximumHeight);
    QCOMPARE(box.titleButton()->focusPolicy(), Qt::NoFocus);
}

void DGroupBoxTest::shrinkingKeepsTheHeightToRestore()
{
    DGroupBox box;
    box.setMinimumHeight(120);
    // Made after setMinimumHeight(), so it counts just the shrinking and the expanding, one signal
    // each.
    QSignalSpy resized(&box, &DGroupBox::resizedMinimum);

    box.setShrunk(true);
    // Minimum and maximum are both set to 20, which pins the height so that a layout cannot
    // stretch the shrunk box.
    QCOMPARE(box.minimumHeight(), 20);
    QCOMPARE(box.maximumHeight(), 20);
    QCOMPARE(resized.count(), 1);

    box.titleButton()->click();
    QVERIFY(!box.isShrunk());
    QCOMPARE(box.minimumHeight(), 120);
    QCOMPARE(box.maximumHeight(), 1000000);
    QCOMPARE(resized.count(), 2);
}

void DGroupBoxTest::shrinkingTwiceKeepsTheFirstHeight()
{
    // A box shrunk by its arrow and then unchecked must not expand squeezed.
    DGroupBox box;
    box.setMinimumHeight(120);
    box.setShrunk(true);
    box.setShrunk(true);
    // The second call finds a minimum of 20; were that recorded as the height to restore, the box
    // would expand to 20 instead of 120.
    QCOMPARE(box.expandedMinimumHeight(), 120);
    box.setShrunk(false);
    QCOMPARE(box.minimumHeight(), 120);
}

void DGroupBoxTest::checkBoxShrinksAndExpands()
{
    DGroupBox box;
    box.setCheckable(true);
    box.setMinimumHeight(120);
    QSignalSpy resized(&box, &DGroupBox::resizedMinimum);

    box.setChecked(true); // already checked and expanded: nothing
    QCOMPARE(resized.count(), 0);
    box.setChecked(false);
    QVERIFY(box.isShrunk());
    box.setChecked(true);
    QVERIFY(!box.isShrunk());
    QCOMPARE(box.minimumHeight(), 120);

    // Shrunk by the arrow, then unchecked: shrunk twice.
    box.titleButton()->click();
    box.setChecked(false);
    box.setChecked(true);
    QVERIFY(!box.isShrunk());
    QCOMPARE(box.minimumHeight(), 120);
    // One signal for each of the five steps after the first setChecked(true): uncheck, check,
    // arrow, uncheck, check. Shrinking a box that is already shrunk therefore still emits.
    QCOMPARE(resized.count(), 5);
}

void DGroupBoxTest::buttonSitsAtTheRightEnd()
{
    DGroupBox box;
    box.resize(300, 100);
    box.show();
    // A hidden widget gets its resize event only when it is shown, so the button's place is
    // checked after that.
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.titleButton()->width(), 20);
    // 300 wide, less the button's 20 and a margin of 10 at the right, gives 270.
    QCOMPARE(box.titleButton()->x(), 270);
    QCOMPARE(box.titleButton()->y(), 0);
}

QTEST_MAIN(DGroupBoxTest)
#include "dgroupbox_qtest.moc"
