// Progress circle: percent to lit strokes, repaints only when a stroke
// changes, placement over an area, and the strokes as painted.
#include "progresscircle.h"

#include "paintcounter.h"

#include <QtTest>

class ProgressCircleTest : public QObject
{
    Q_OBJECT

private slots:
    void litStrokes_data();
    void litStrokes();
    void repaintsOnlyWhenAStrokeChanges();
    void textFollowsProgress();
    void showCentered_data();
    void showCentered();
    void windowWithoutParent();
    void paintsLitAndUnlitStrokes();
};

void ProgressCircleTest::litStrokes_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("lit");

    // The count is percent * 12 / 100, rounded to the nearest whole number and kept from 0 to 12:
    // 4 gives 0.48 and no stroke, 5 gives 0.6 and one, 45 gives 5.4 and five.
    QTest::newRow("below 0") << -5 << 0;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("4 rounds down") << 4 << 0;
    QTest::newRow("5 rounds up") << 5 << 1;
    QTest::newRow("45") << 45 << 5;
    QTest::newRow("46") << 46 << 6;
    QTest::newRow("50") << 50 << 6;
    QTest::newRow("95") << 95 << 11;
    QTest::newRow("96") << 96 << 12;
    QTest::newRow("100") << 100 << 12;
    QTest::newRow("above 100") << 250 << 12;
    // The percentage has to be limited before it is multiplied by 12, since that product would
    // overflow an int.
    QTest::newRow("int minimum") << std::numeric_limits<int>::min() << 0;
}

void ProgressCircleTest::litStrokes()
{
    QFETCH(int, percent);
    QFETCH(int, lit);

    DProgressCircle circle;
    // Starting from a full circle makes a stroke that fails to go dark show up in the rows below
    // 96.
    circle.setProgress(100);
    circle.setProgress(percent);
    QCOMPARE(circle.litCount(), lit);
    // A lit stroke has level 255 and an unlit one 70; strokes light up in index order from 0.
    QVector<uchar> expected(12, 70);
    std::fill(expected.begin(), expected.begin() + lit, uchar(255));
    QCOMPARE(circle.levels(), expected);
}

void ProgressCircleTest::repaintsOnlyWhenAStrokeChanges()
{
    QWidget window;
    window.resize(1000, 700);
    auto *circle = new DProgressCircle(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(circle->isHidden());
    circle->showCentered(&window, QPoint(0, 0));
    // The counter is attached after showCentered. The first paint is awaited and then cleared by
    // settle(), so that it is not mistaken for one caused by setProgress.
    PaintCounter paints(circle);
    QTRY_VERIFY(paints.count() > 0);
    paints.settle();

    // From 0 to 4 percent no stroke lights up, and the text changes each time: neither may
    // schedule a repaint.
    for (int percent = 0; percent <= 4; ++percent) {
        circle->setProgress(percent, QStringLiteral("text %1").arg(percent));
        PaintCounter::flush();
    }
    circle->setText(QStringLiteral("x"));
    circle->setText();
    PaintCounter::flush();
    QCOMPARE(paints.count(), 0);

    circle->setProgress(5);
    PaintCounter::flush();
    QVERIFY(paints.count() > 0);

    paints.settle();
    // 12 percent is 1.44 strokes, which rounds to the one already lit at 5 percent.
    circle->setProgress(12); // still one stroke
    PaintCounter::flush();
    QCOMPARE(paints.count(), 0);
}

void ProgressCircleTest::textFollowsProgress()
{
    DProgressCircle circle;
    circle.setText(QStringLiteral("Loading"));
    QCOMPARE(circle.text(), QStringLiteral("Loading"));
    // Called without a text, setProgress clears the one set before.
    circle.setProgress(30);
    QCOMPARE(circle.text(), QString());
    circle.setProgress(30, QStringLiteral("30 %"));
    QCOMPARE(circle.text(), QStringLiteral("30 %"));
    circle.setText();
    QCOMPARE(circle.text(), QString());
}

void ProgressCircleTest::showCentered_data()
{
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QRect>("geometry");

    // The side is a fifth of the area's shorter side, 700 / 5 = 140, and the circle is centred:
    // (1000 - 140) / 2 = 430 and (700 - 140) / 2 = 280.
    QTest::newRow("1000 x 700") << QSize(1000, 700) << QPoint(0, 0) << QRect(430, 280, 140, 140);
    QTest::newRow("origin added") << QSize(1000, 700) << QPoint(30, 20) << QRect(460, 300, 140, 140);
    // Divisions drop the fraction: 333 / 5 gives 66, then (333 - 66) / 2 gives 133 and (999 - 66)
    // / 2 gives 466.
    QTest::newRow("odd sizes") << QSize(333, 999) << QPoint(0, 0) << QRect(133, 466, 66, 66);
    QTest::newRow("tiny area") << QSize(4, 4) << QPoint(0, 0) << QRect(2, 2, 0, 0);
}

void ProgressCircleTest::showCentered()
{
    QFETCH(QSize, area);
    QFETCH(QPoint, origin);
    QFETCH(QRect, geometry);

    QWidget window;
    window.resize(area);
    auto *circle = new DProgressCircle(&window);
    // Progress and text are set first to show that showCentered resets both, so a caller has to
    // set them after showing the circle.
    circle->setProgress(50, QStringLiteral("half"));
    circle->showCentered(&window, origin);

    QCOMPARE(circle->geometry(), geometry);
    QCOMPARE(circle->litCount(), 0);
    QCOMPARE(circle->text(), QString());
    // isVisible() would be false here because the window itself is not shown; isHidden() tells
    // just whether the circle was hidden explicitly.
    QVERIFY(!circle->isHidden());
    QVERIFY(!circle->isWindow());
    QVERIFY(circle->mask().isEmpty());
    QVERIFY(!circle->autoFillBackground());
}

void ProgressCircleTest::windowWithoutParent()
{
    QWidget area;
    area.move(100, 50);
    area.resize(1000, 700);

    DProgressCircle circle;
    QVERIFY(circle.isWindow());
    QCOMPARE(circle.windowTitle(), QStringLiteral("Progress"));
    QVERIFY(circle.windowFlags().testFlag(Qt::FramelessWindowHint));
    circle.showCentered(&area, QPoint(5, 5));
    // On the screen, the area's position, the centring offset and the origin add up: 100 + 430 + 5
    // = 535 and 50 + 280 + 5 = 335.
    QCOMPARE(circle.geometry(), QRect(535, 335, 140, 140));
    QVERIFY(qAbs(circle.windowOpacity() - 0.7) < 0.01);
    QCOMPARE(circle.palette().color(QPalette::Dark), QColor(Qt::black));
    QCOMPARE(circle.backgroundRole(), QPalette::Dark);
    // Rounded: the corner is cut off, the middle and the edges' centres stay.
    QVERIFY(!circle.mask().contains(QPoint(0, 0)));
    QVERIFY(circle.mask().contains(QPoint(70, 70)));
    QVERIFY(circle.mask().contains(QPoint(70, 0)));
}

void ProgressCircleTest::paintsLitAndUnlitStrokes()
{
    QWidget window;
    window.resize(1000, 700);
    auto *circle = new DProgressCircle(&window);
    circle->showCentered(&window, QPoint(0, 0));
    circle->setProgress(25); // strokes 0, 1 and 2: 12, 1 and 2 o'clock
    const QImage image = circle->grab().toImage();
    QCOMPARE(image.size(), QSize(140, 140));

    // The strokes run from 35 to 52.5 pixels out from the centre (70, 70).
    const auto grey = [&](int x, int y) { return qGray(image.pixel(x, y)); };
    // The sampled points lie about 44 pixels from the centre, midway along the strokes, so their
    // antialiased ends do not affect the exact comparison.
    QCOMPARE(grey(69, 26), 255);  // 12 o'clock
    QCOMPARE(grey(91, 32), 255);  // 1 o'clock
    QCOMPARE(grey(108, 48), 255); // 2 o'clock
    QCOMPARE(grey(113, 69), 70);  // 3 o'clock
    QCOMPARE(grey(69, 113), 70);  // 6 o'clock
    QCOMPARE(grey(26, 69), 70);   // 9 o'clock
}

QTEST_MAIN(ProgressCircleTest)
#include "progresscircle_qtest.moc"
