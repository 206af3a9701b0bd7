// The thumbnail with the visible-area frame: the mapping between label and
// image points, the frame, clicks, drags, arrow keys, and a wall without
// image.
#include "dsubarealabel.h"

#include <QPixmap>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// A 200 x 100 thumbnail of a 4000 x 2000 image in a 220 x 220 label: scale
// 0.05, the thumbnail at (10, 60).
const QSize kImage(4000, 2000);
// Its centre is image point (2000, 1000), which lies at (110, 110) in the label. The clicks, drags
// and arrow keys below start from there.
const QRectF kVisibleArea(1000, 500, 2000, 1000);

// Gives the first argument of the i-th recorded signal, which is the image point in all signals
// read this way.
QPointF pointArg(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(0).toPointF();
}

} // namespace

class DSubAreaLabelTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void frameFollowsTheImageMapping();
    void setImageAreaPaintsWithoutTheFrame();
    void clickReportsOnlyTheClickedPoint();
    void dragReportsEveryMoveAndOneSelection();
    void moveWithoutButtonReportsOnlyTheCursor();
    void arrowKeysStepByATenthOfTheFrame_data();
    void arrowKeysStepByATenthOfTheFrame();
    void arrowKeysBeforeAnyFrameEmitNothing();
    void imageWithoutSizeHasNoFrame();

private:
    std::unique_ptr<DSubAreaLabel> m_label;
};

void DSubAreaLabelTest::init()
{
    m_label = std::make_unique<DSubAreaLabel>();
    // The fixed size keeps the thumbnail's offset at the numbers above, whatever size the pixmap
    // would suggest.
    m_label->setFixedSize(220, 220);
    QPixmap pixmap(200, 100);
    pixmap.fill(Qt::darkGray);
    m_label->setPixmap(pixmap);
    m_label->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_label.get()));
    // The order matters: setImageArea() leaves the label without a frame, so the visible area has
    // to be set after it.
    m_label->setImageArea(kImage, QRectF());
    m_label->setSubArea(kVisibleArea);
}

void DSubAreaLabelTest::cleanup()
{
    m_label.reset();
}

void DSubAreaLabelTest::frameFollowsTheImageMapping()
{
    // 200 / 4000 = 0.05, and the thumbnail is centred: (220 - 200) / 2 = 10 and (220 - 100) / 2 =
    // 60.
    QCOMPARE(m_label->scale(), 0.05);
    QCOMPARE(m_label->pixmapOffset(), QPointF(10, 60));
    // The frame's left edge is 10 + 1000 * 0.05 = 60 and its top is 60 + 500 * 0.05 = 85. Its size
    // is 2000 * 0.05 by 1000 * 0.05.
    QCOMPARE(m_label->frameRect(), QRectF(60, 85, 100, 50));
    // The way back takes the offset off first: (110 - 10) / 0.05 = 2000 and (110 - 60) / 0.05 =
    // 1000.
    QCOMPARE(m_label->toImage(QPointF(110, 110)), QPointF(2000, 1000));
}

void DSubAreaLabelTest::setImageAreaPaintsWithoutTheFrame()
{
    // Even with an area passed in, the frame stays empty until setSubArea() is called.
    m_label->setImageArea(kImage, kVisibleArea);
    // Painted at once, without the frame, and the flag is back as it was.
    QVERIFY(m_label->frameRect().isEmpty());
    QVERIFY(m_label->showSubArea());
    m_label->setSubArea(kVisibleArea);
    QCOMPARE(m_label->frameRect(), QRectF(60, 85, 100, 50));
}

void DSubAreaLabelTest::clickReportsOnlyTheClickedPoint()
{
    QSignalSpy clicks(m_label.get(), &DSubAreaLabel::toolButtonPressed);
    QSignalSpy selections(m_label.get(), &DSubAreaLabel::areaPositionSelected);
    QSignalSpy moves(m_label.get(), &DSubAreaLabel::areaPositionChanged);
    QTest::mousePress(m_label.get(), Qt::RightButton, Qt::NoModifier, QPoint(110, 110));
    // Releasing on the spot of the press makes it a click, which must not also count as choosing a
    // new area.
    QTest::mouseRelease(m_label.get(), Qt::RightButton, Qt::NoModifier, QPoint(110, 110));
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(pointArg(clicks, 0), QPointF(2000, 1000));
    QCOMPARE(clicks.at(0).at(1).value<Qt::MouseButton>(), Qt::RightButton);
    QCOMPARE(selections.count(), 0);
    QCOMPARE(moves.count(), 0);
}

void DSubAreaLabelTest::dragReportsEveryMoveAndOneSelection()
{
    QSignalSpy moves(m_label.get(), &DSubAreaLabel::areaPositionChanged);
    QSignalSpy selections(m_label.get(), &DSubAreaLabel::areaPositionSelected);
    QSignalSpy clicks(m_label.get(), &DSubAreaLabel::toolButtonPressed);
    // The press is on the frame's centre, so the cursor and the centre of the dragged frame stay
    // on the same image point throughout.
    QTest::mousePress(m_label.get(), Qt::LeftButton, Qt::NoModifier, QPoint(110, 110));
    QTest::mouseMove(m_label.get(), QPoint(115, 110));
    QTest::mouseMove(m_label.get(), QPoint(120, 112));
    QCOMPARE(moves.count(), 2);
    // (120 - 10) / 0.05 = 2200 and (112 - 60) / 0.05 = 1040.
    QCOMPARE(pointArg(moves, 1), QPointF(2200, 1040));
    // The release lies further on than the last move, so it reports one more change before the
    // selection: (130 - 10) / 0.05 = 2400.
    QTest::mouseRelease(m_label.get(), Qt::LeftButton, Qt::NoModifier, QPoint(130, 110));
    QCOMPARE(moves.count(), 3);
    QCOMPARE(selections.count(), 1);
    QCOMPARE(pointArg(selections, 0), QPointF(2400, 1000));
    QCOMPARE(clicks.count(), 0);
    // The solid frame waits for the owner's new area.
    QCOMPARE(m_label->subArea(), kVisibleArea);
}

void DSubAreaLabelTest::moveWithoutButtonReportsOnlyTheCursor()
{
    QSignalSpy cursor(m_label.get(), &DSubAreaLabel::cursorPositionChanged);
    QSignalSpy moves(m_label.get(), &DSubAreaLabel::areaPositionChanged);
    QTest::mouseMove(m_label.get(), QPoint(60, 85));
    // The move may be delivered later through the event loop, so the check is repeated until it
    // has arrived.
    QTRY_VERIFY(cursor.count() >= 1);
    // The last report is taken because the real mouse pointer may have caused earlier ones. (60 -
    // 10) / 0.05 = 1000 and (85 - 60) / 0.05 = 500.
    QCOMPARE(pointArg(cursor, cursor.count() - 1), QPointF(1000, 500));
    QCOMPARE(moves.count(), 0);
}

void DSubAreaLabelTest::arrowKeysStepByATenthOfTheFrame_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QPointF>("expected");
    // The steps are a tenth of the visible area, 200 across and 100 down, from its centre (2000,
    // 1000). Image rows count downwards, so up makes y smaller.
    QTest::newRow("right") << int(Qt::Key_Right) << QPointF(2200, 1000);
    QTest::newRow("left") << int(Qt::Key_Left) << QPointF(1800, 1000);
    QTest::newRow("up") << int(Qt::Key_Up) << QPointF(2000, 900);
    QTest::newRow("down") << int(Qt::Key_Down) << QPointF(2000, 1100);
}

void DSubAreaLabelTest::arrowKeysStepByATenthOfTheFrame()
{
    QFETCH(int, key);
    QFETCH(QPointF, expected);
    QSignalSpy selections(m_label.get(), &DSubAreaLabel::areaPositionSelected);
    QTest::keyClick(m_label.get(), Qt::Key(key));
    QCOMPARE(selections.count(), 1);
    QCOMPARE(pointArg(selections, 0), expected);

    // Other keys go to the parent.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // The event is sent by hand because keyClick() does not show whether it was accepted. An
    // ignored key event is what Qt passes on to a parent.
    QCoreApplication::sendEvent(m_label.get(), &other);
    QVERIFY(!other.isAccepted());
    QCOMPARE(selections.count(), 1);
}

void DSubAreaLabelTest::arrowKeysBeforeAnyFrameEmitNothing()
{
    // Setting the image again takes away the frame that init() had set, so the key has nothing to
    // step from.
    m_label->setImageArea(kImage, QRectF());
    QSignalSpy selections(m_label.get(), &DSubAreaLabel::areaPositionSelected);
    QTest::keyClick(m_label.get(), Qt::Key_Right);
    QCOMPARE(selections.count(), 0);
}

void DSubAreaLabelTest::imageWithoutSizeHasNoFrame()
{
    // A remote told "IMAGE_SIZE" 0 x 0 by a wall without image.
    m_label->setImageArea(QSize(0, 0), QRectF());
    // There is no width to divide by, so the scale falls back to 1 and stays usable as a divisor.
    QCOMPARE(m_label->scale(), 1.0);
    m_label->setSubArea(kVisibleArea);
    // An area alone is not enough: without an image size it gives no frame, and the key below has
    // nothing to move.
    QVERIFY(m_label->frameRect().isEmpty());
    QSignalSpy selections(m_label.get(), &DSubAreaLabel::areaPositionSelected);
    QTest::keyClick(m_label.get(), Qt::Key_Left);
    QCOMPARE(selections.count(), 0);
}

QTEST_MAIN(DSubAreaLabelTest)
#include "dsubarealabel_qtest.moc"
