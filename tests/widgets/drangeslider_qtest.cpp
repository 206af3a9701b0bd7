// The range slider: handle positions and values, dragging within the
// limits, presses away from the line, the silent slots, and ranges or
// widths that leave no scale.
#include "drangeslider.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

class DRangeSliderTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void handlesMapTheRange();
    void dragsMoveTheNearerHandleWithinItsLimits();
    void handlesNeverCross();
    void pressFarBelowTheLineMovesNothing();
    void slotsEmitNothing();
    void rangesWithoutScaleStayDefined_data();
    void rangesWithoutScaleStayDefined();

private:
    // Drags from one x to another along the line.
    void drag(int fromX, int toX, int y = -1);

    std::unique_ptr<DRangeSlider> m_slider;
};

void DRangeSliderTest::init()
{
    m_slider = std::make_unique<DRangeSlider>();
    // A width of 276 puts 256 pixels between the two end positions, 10 and 266, so a value is (x -
    // 10) / 256 of the range.
    m_slider->resize(276, 30);
    m_slider->setRange(0, 255);
    m_slider->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_slider.get()));
}

void DRangeSliderTest::cleanup()
{
    m_slider.reset();
}

void DRangeSliderTest::drag(int fromX, int toX, int y)
{
    // A negative y, the default, stands for the height of the line itself, which is known only
    // once the slider exists.
    if (y < 0)
        y = m_slider->lineY();
    QTest::mousePress(m_slider.get(), Qt::LeftButton, Qt::NoModifier, QPoint(fromX, y));
    QTest::mouseMove(m_slider.get(), QPoint(toX, y));
    QTest::mouseRelease(m_slider.get(), Qt::LeftButton, Qt::NoModifier, QPoint(toX, y));
}

void DRangeSliderTest::handlesMapTheRange()
{
    QCOMPARE(m_slider->leftX(), 10);
    QCOMPARE(m_slider->rightX(), 266);
    QCOMPARE(m_slider->lowerX(), 10);
    QCOMPARE(m_slider->upperX(), 266);
    QCOMPARE(m_slider->lineY(), 7);

    // The spy is made after init() has set the range, so it counts nothing but the drag.
    QSignalSpy values(m_slider.get(), &DRangeSlider::valuesChanged);
    drag(10, 138);
    // Press, move and release together report one change, not one per event.
    QCOMPARE(values.count(), 1);
    // 128 of 256 pixels is half the range: 255 / 2 = 127.5. The integer label rounds this up to
    // 128, while the value itself keeps its fraction.
    QCOMPARE(m_slider->lowerValue, 127.5);
    QCOMPARE(m_slider->valueText(m_slider->lowerValue), QStringLiteral("128"));
    m_slider->setIntegerLabels(false);
    QCOMPARE(m_slider->valueText(m_slider->lowerValue), QStringLiteral("127.50"));
}

void DRangeSliderTest::dragsMoveTheNearerHandleWithinItsLimits()
{
    QSignalSpy values(m_slider.get(), &DRangeSlider::valuesChanged);
    QSignalSpy ranges(m_slider.get(), &DRangeSlider::rangeChanged);
    QSignalSpy sliders(m_slider.get(), &DRangeSlider::sliderChanged);
    // The press is 6 pixels left of the upper handle, and that distance is kept: the handle moves
    // by -60 from 266 to 206 and does not jump to the cursor at 200.
    drag(260, 200);
    QCOMPARE(m_slider->upperX(), 206);
    QCOMPARE(m_slider->lowerValue, 0.0);
    QCOMPARE(values.count(), 1);
    QCOMPARE(ranges.count(), 1);
    // The second argument of rangeChanged is the upper value.
    QCOMPARE(ranges.at(0).at(1).toDouble(), m_slider->upperValue);
    QCOMPARE(sliders.count(), 1);
    // The signal carries the slider itself, so one receiver can tell several sliders apart.
    QCOMPARE(sliders.at(0).at(0).value<const DRangeSlider *>(), m_slider.get());

    // Against its limit the lower handle stays and nothing is reported.
    drag(12, 0);
    QCOMPARE(m_slider->lowerX(), 10);
    QCOMPARE(values.count(), 1);
}

void DRangeSliderTest::handlesNeverCross()
{
    // The lower handle stops one pixel short of the upper one, 266 - 1 = 265, however far the
    // cursor goes.
    drag(10, 400);
    QCOMPARE(m_slider->lowerX(), 265);
    // This builds on the drag above. With the lower handle at 265, the upper one is already at its
    // own limit of 265 + 1 and cannot move left.
    drag(266, 0);
    QCOMPARE(m_slider->upperX(), 266);
    QVERIFY(m_slider->lowerValue < m_slider->upperValue);
}

void DRangeSliderTest::pressFarBelowTheLineMovesNothing()
{
    QSignalSpy values(m_slider.get(), &DRangeSlider::valuesChanged);
    // A press counts up to 5 pixels below the line, and 6 is the first that misses. The miss has
    // to come first, since the second drag moves the handle away from 10.
    drag(10, 100, m_slider->lineY() + 6);
    QCOMPARE(m_slider->lowerX(), 10);
    QCOMPARE(values.count(), 0);
    drag(10, 100, m_slider->lineY() + 5);
    QCOMPARE(m_slider->lowerX(), 100);
    QCOMPARE(values.count(), 1);
}

void DRangeSliderTest::slotsEmitNothing()
{
    QSignalSpy values(m_slider.get(), &DRangeSlider::valuesChanged);
    QSignalSpy ranges(m_slider.get(), &DRangeSlider::rangeChanged);
    m_slider->setRange(0, 100);
    m_slider->setSub(25, 75);
    // 25 of 100 is 64 of 256 pixels, so 10 + 64 = 74. 75 of 100 is 192 pixels, so 202.
    QCOMPARE(m_slider->lowerX(), 74);
    QCOMPARE(m_slider->upperX(), 202);
    // Because the setters stay silent, a receiver of valuesChanged may call setSub() without
    // starting a loop.
    QCOMPARE(values.count(), 0);
    QCOMPARE(ranges.count(), 0);
}

void DRangeSliderTest::rangesWithoutScaleStayDefined_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    // With min equal to max, mapping a value to a position would divide by zero.
    QTest::newRow("empty range") << 276 << 5.0 << 5.0 << 5.0 << 5.0;
    QTest::newRow("15 px wide") << 15 << 0.0 << 255.0 << 0.0 << 255.0;
    QTest::newRow("handles on one spot") << 276 << 0.0 << 0.0 << 0.0 << 0.0;
    // This range does have a scale, but positions computed from such values do not fit an int. The
    // row has no expected positions and just has to get through the drags and the repaint.
    QTest::newRow("values far outside") << 276 << 0.0 << 1.0 << -1e300 << 1e300;
}

void DRangeSliderTest::rangesWithoutScaleStayDefined()
{
    QFETCH(int, width);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, lower);
    QFETCH(double, upper);
    m_slider->resize(width, 30);
    m_slider->setRange(min, max);
    m_slider->setSub(lower, upper);
    // Without a scale both handles rest at the left end, whatever their values are.
    if (min == max || width < 2 * m_slider->handleSize()) {
        QCOMPARE(m_slider->lowerX(), m_slider->leftX());
        QCOMPARE(m_slider->upperX(), m_slider->leftX());
    }
    // Made after setRange() and setSub(), so that only the two drags can be counted.
    QSignalSpy values(m_slider.get(), &DRangeSlider::valuesChanged);
    drag(m_slider->lowerX(), m_slider->lowerX() + 50);
    drag(m_slider->upperX(), m_slider->upperX() - 50);
    m_slider->repaint();
    if (min == max || width < 2 * m_slider->handleSize()) {
        QCOMPARE(values.count(), 0);
        // The values must come through the drags exactly as set, and not be recomputed from
        // positions that mean nothing here.
        QCOMPARE(m_slider->lowerValue, lower);
        QCOMPARE(m_slider->upperValue, upper);
    }
}

QTEST_MAIN(DRangeSliderTest)
#include "drangeslider_qtest.moc"
