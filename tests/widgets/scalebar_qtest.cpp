// Scale bar: placement, the drawing table (line, overflow dots, label),
// pixels as painted on screen and into an exported image, the repaint rules
// of its setters, its menu and custom-size dialog, and dragging.
#include "scalebar.h"

#include "overlaystyle.h"
#include "paintcounter.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QInputDialog>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// A middle grey, so that the white line, black dots and darkened panel can all be told from the
// ground.
const QColor kGround(128, 128, 128);

// Searches the bar's children at every depth and compares the whole text, so "1" does not find
// "10". Returns null when nothing matches.
QAction *findAction(const QWidget *bar, const QString &text)
{
    const auto actions = bar->findChildren<QAction *>();
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Names of a menu's entries in order; separators are empty, submenus are
// their title followed by their own entries in brackets.
QStringList menuEntries(const QMenu *menu)
{
    QStringList entries;
    const auto actions = menu->actions();
    for (const QAction *action : actions) {
        if (action->isSeparator())
            entries << QString();
        else if (action->menu())
            entries << action->text() + "[" + menuEntries(action->menu()).join(",") + "]";
        else
            entries << action->text();
    }
    return entries;
}

// The bar painted with drawBar over a grey image of the given size.
QImage paintedBar(DScaleBar *bar, QSize imageSize)
{
    QImage image(imageSize, QImage::Format_RGB32);
    image.fill(kGround);
    QPainter painter(&image);
    // The painter is not translated, so bar coordinates and image coordinates are the same for the
    // callers that read pixels.
    bar->drawBar(&painter);
    return image;
}

// The length a label states, in micrometres; 0 when it states none.
double labelMicrometres(const QString &label)
{
    // Accepts an optional "~ " and then a number and a unit. The number is any run without blanks,
    // so an exponent such as 1e+291 passes too.
    static const QRegularExpression pattern(QStringLiteral("^(?:~ )?(\\S+) (am|fm|pm|nm|um|mm|m|km)$"));
    const QRegularExpressionMatch match = pattern.match(label);
    if (!match.hasMatch())
        return 0;
    const QHash<QString, double> micrometres = {{"am", 1e-12}, {"fm", 1e-9}, {"pm", 1e-6}, {"nm", 1e-3},
                                                {"um", 1},     {"mm", 1e3},  {"m", 1e6},   {"km", 1e9}};
    // The parsed number times its unit's factor: "12.3 mm" gives 12.3 * 1000 = 12300.
    return match.captured(1).toDouble() * micrometres.value(match.captured(2));
}

// How many pixels of a row a white line on black covers, partly covered
// pixels counted by their share.
double coveredPixels(const QImage &image, int row)
{
    // Adding up shares keeps fractions of a pixel: a line that covers 33 pixels fully and the next
    // by a third measures about 33.33.
    double covered = 0;
    for (int x = 0; x < image.width(); ++x)
        covered += qGray(image.pixel(x, row)) / 255.0;
    return covered;
}

int brightPixels(const QImage &image, const QRect &area)
{
    // QRect's right and bottom are the last column and row inside it, hence the inclusive loops.
    // The area has to lie within the image.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            count += qGray(image.pixel(x, y)) > 200 ? 1 : 0;
    }
    return count;
}

} // namespace

class ScaleBarTest : public QObject
{
    Q_OBJECT

private slots:
    void showOver_data();
    void showOver();
    void windowWithoutParent();
    void layout_data();
    void layout();
    void overflowDots();
    void paintsLineAndPanel_data();
    void paintsLineAndPanel();
    void labelIsNeverCut_data();
    void labelIsNeverCut();
    void lineMeasuresItsLabel_data();
    void lineMeasuresItsLabel();
    void exportStaysInsideBar();
    void repaintRules();
    void menuActions_data();
    void menuActions();
    void contextMenu();
    void customSizeDialog();
    void mouseDrags_data();
    void mouseDrags();
    void hoverCursor_data();
    void hoverCursor();
};

void ScaleBarTest::showOver_data()
{
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QRect>("geometry");

    // The width is a fifth of the area's shorter side and the height half of that: 140 x 70. The
    // bar ends 40 pixels from the right and 10 from the bottom, so x is 1000 - 40 - 140 = 820 and
    // y is 700 - 10 - 70 = 620.
    QTest::newRow("1000 x 700") << QSize(1000, 700) << QPoint(0, 0) << QRect(820, 620, 140, 70);
    QTest::newRow("origin added") << QSize(1000, 700) << QPoint(30, 20) << QRect(850, 640, 140, 70);
    // The shorter side counts even when it is the height: 333 / 5 gives 66, and half of that is
    // 33.
    QTest::newRow("odd side") << QSize(999, 333) << QPoint(0, 0) << QRect(893, 290, 66, 33);
}

void ScaleBarTest::showOver()
{
    QFETCH(QSize, area);
    QFETCH(QPoint, origin);
    QFETCH(QRect, geometry);

    QWidget window;
    window.resize(1200, 900);
    auto *viewport = new QWidget(&window);
    // The viewport's offset of (7, 9) must not show up in the result; for a child bar only the
    // origin argument shifts the position.
    viewport->setGeometry(QRect(QPoint(7, 9), area));
    auto *bar = new DScaleBar(&window);
    window.show();
    QVERIFY(bar->isHidden());
    // Until a scale is set the bar counts as empty.
    QVERIFY(bar->isEmpty());

    bar->showOver(viewport, origin);
    QCOMPARE(bar->geometry(), geometry);
    QVERIFY(bar->isVisible());
    QVERIFY(!bar->isWindow());
    QVERIFY(bar->mask().isEmpty());
    QVERIFY(!bar->autoFillBackground());
}

void ScaleBarTest::windowWithoutParent()
{
    QWidget area;
    area.move(100, 50);
    area.resize(1000, 700);

    DScaleBar bar;
    QVERIFY(bar.isWindow());
    QCOMPARE(bar.windowTitle(), QStringLiteral("Scale bar"));
    QVERIFY(bar.windowFlags().testFlag(Qt::FramelessWindowHint));
    // Without mouse tracking Qt sends no move events while no button is held, and the cursor could
    // not change over the edges.
    QVERIFY(bar.hasMouseTracking());
    QCOMPARE(bar.cursor().shape(), Qt::PointingHandCursor);
    bar.showOver(&area, QPoint(0, 0));
    // The bar's place in the area plus the area's place on the screen: 100 + 820 = 920 and 50 +
    // 620 = 670.
    QCOMPARE(bar.geometry(), QRect(920, 670, 140, 70));
    QVERIFY(qAbs(bar.windowOpacity() - 0.7) < 0.01);
    QCOMPARE(bar.backgroundRole(), QPalette::Dark);
    QVERIFY(!bar.mask().contains(QPoint(0, 0)));
    QVERIFY(bar.mask().contains(QPoint(70, 35)));
}

void ScaleBarTest::layout_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("barSize");
    QTest::addColumn<bool>("hideNumber");
    QTest::addColumn<QLineF>("line");
    QTest::addColumn<bool>("overflow");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("fontPointSize"); // the largest: a quarter of the height

    const QSize bar(140, 70);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The line leaves a tenth of the width free on both sides, 14 to 126, and lies at 12 percent
    // of the width: 0.12 * 140 = 16.8.
    const QLineF automatic(14, 16.8, 126, 16.8);
    // An overflowing line runs to the bar's right edge and on.
    const QLineF overflowing(14, 16.8, 154, 16.8);

    // In automatic mode the label follows from the room: 112 pixels at 0.5 are 56 units. The font
    // starts from a quarter of the height, 70 / 4 cut to 17.
    QTest::newRow("automatic at 0.5") << bar << 0.5 << 0.0 << false << automatic << false << "56 um" << 17;
    QTest::newRow("automatic, number hidden") << bar << 0.5 << 0.0 << true << automatic << false << "" << 17;
    // With no scale the length is unknown, so the line is still drawn but gets no label.
    QTest::newRow("automatic, no scale") << bar << 0.0 << 0.0 << false << automatic << false << "" << 17;
    QTest::newRow("negative size is automatic") << bar << 0.5 << -3.0 << false << automatic << false << "56 um"
                                                << 17;
    // A fixed size sets the length: 10 / 0.3 is 33.3 pixels, laid out as 33, so the line ends at
    // 14 + 33 = 47. Labels of fixed sizes start with "~ ".
    QTest::newRow("10 at 0.3 is 33 pixels") << bar << 0.3 << 10.0 << false << QLineF(14, 16.8, 47, 16.8) << false
                                            << "~ 10 um" << 17;
    QTest::newRow("10 at 2 is 5 pixels") << bar << 2.0 << 10.0 << false << QLineF(14, 16.8, 19, 16.8) << false
                                         << "~ 10 um" << 17;
    QTest::newRow("2.5 keeps two decimals") << bar << 0.1 << 2.5 << false << QLineF(14, 16.8, 39, 16.8) << false
                                            << "~ 2.5 um" << 17;
    // Labels keep three significant digits, so 10.05 reads 10.1, while the line is 10 whole pixels
    // long.
    QTest::newRow("10.05 has three digits") << bar << 1.0 << 10.05 << false << QLineF(14, 16.8, 24, 16.8) << false
                                            << "~ 10.1 um" << 17;
    // A length equal to the room, 140 - 28 = 112, still fits; overflow starts above it.
    QTest::newRow("exactly the room") << bar << 1.0 << 112.0 << false << automatic << false << "~ 112 um" << 17;
    // 50 / 0.05 is 1000 pixels, far more than the 112 available.
    QTest::newRow("50 at 0.05 overflows") << bar << 0.05 << 50.0 << false << overflowing << true << "~ 50 um" << 17;
    // With a fixed size and no scale the length cannot be worked out, which is treated as overflow
    // without a label.
    QTest::newRow("fixed, no scale") << bar << 0.0 << 10.0 << false << overflowing << true << "" << 17;
    QTest::newRow("fixed, negative scale") << bar << -1.0 << 10.0 << false << overflowing << true << "" << 17;
    // The length here is about 5e301 pixels, far outside the range of an int, so it has to be
    // limited before it is turned into pixel positions.
    QTest::newRow("fixed, tiny scale") << bar << 1e-300 << 50.0 << false << overflowing << true << "~ 50 um" << 17;
    // This quotient is too large for a double and becomes infinite. The label depends on the size
    // alone: 1e300 um are 1e291 km.
    QTest::newRow("fixed, denormal scale") << bar << 4.9e-324 << 1e300 << false << overflowing << true
                                           << "~ 1e+291 km" << 17;
    QTest::newRow("infinite scale is unknown") << bar << inf << 10.0 << false << overflowing << true << "" << 17;
    QTest::newRow("NaN scale is unknown") << bar << nan << 0.0 << false << automatic << false << "" << 17;
    // A NaN size makes ordinary comparisons false, yet it has to end in automatic mode like zero
    // and negative sizes.
    QTest::newRow("NaN size is automatic") << bar << 0.5 << nan << false << automatic << false << "56 um" << 17;
    // A quarter of a height of 3 is cut to 0, so the font size is held at 1. The 8 pixels between
    // the margins at scale 1 give 8 um.
    QTest::newRow("tiny bar keeps a font") << QSize(10, 3) << 1.0 << 0.0 << false << QLineF(1, 1.2, 9, 1.2) << false
                                           << "8 um" << 1;
    // With no room at all, a size of 5 overflows, and the line shrinks to a point.
    QTest::newRow("empty bar") << QSize(0, 0) << 1.0 << 5.0 << false << QLineF(0, 0, 0, 0) << true << "~ 5 um" << 1;
}

void ScaleBarTest::layout()
{
    QFETCH(QSize, size);
    QFETCH(double, scale);
    QFETCH(double, barSize);
    QFETCH(bool, hideNumber);
    QFETCH(QLineF, line);
    QFETCH(bool, overflow);
    QFETCH(QString, label);
    QFETCH(int, fontPointSize);

    QWidget window;
    auto *bar = new DScaleBar(&window);
    bar->resize(size);
    bar->setScale(scale, QStringLiteral("um"));
    bar->setSize(barSize);
    bar->setHideNumber(hideNumber);

    const DScaleBarLayout layout = bar->barLayout();
    QCOMPARE(layout.line, line);
    QCOMPARE(layout.overflow, overflow);
    QCOMPARE(layout.label, label);
    // A quarter of the height, smaller only where the label would not fit
    // between the margins.
    const qreal room = size.width() - 2 * size.width() / 10.0;
    // Measured with the bar as the paint device, so the bar's own resolution applies.
    const auto advance = [&](int points) { return QFontMetricsF(overlayFont(points), bar).horizontalAdvance(label); };
    QVERIFY(layout.fontPointSize <= fontPointSize);
    // Together these checks pin the size without naming it, since fonts differ between systems: it
    // is either the full quarter or the largest that fits, as one point more would be too wide. At
    // 1 point the label may be wider than the room.
    QVERIFY(layout.fontPointSize == fontPointSize || advance(layout.fontPointSize + 1) > room);
    QVERIFY(layout.fontPointSize == 1 || advance(layout.fontPointSize) <= room);
    QCOMPARE(layout.penWidth, size.height() / 8.0);
    // For 140 x 70 the baseline starts at x = 14 and y = 26.25 + 28 = 54.25; the vertical place
    // depends on the width as well as the height.
    QCOMPARE(layout.labelOrigin, QPointF(size.width() / 10.0, 3 * size.height() / 8.0 + size.width() / 5.0));

    // Whatever the numbers, painting them is safe.
    paintedBar(bar, QSize(200, 100));
}

void ScaleBarTest::overflowDots()
{
    QWidget window;
    auto *bar = new DScaleBar(&window);
    bar->resize(140, 70);
    bar->setScale(0.05, QStringLiteral("um"));
    bar->setSize50();

    const DScaleBarLayout layout = bar->barLayout();
    QVERIFY(layout.overflow);
    // The three dots mark the line as longer than shown. They are 5 pixels apart on the line,
    // whose y of 16.8 is cut to 16.
    QCOMPARE(layout.dots[0], QPoint(120, 16));
    QCOMPARE(layout.dots[1], QPoint(125, 16));
    QCOMPARE(layout.dots[2], QPoint(130, 16));

    const QImage image = paintedBar(bar, QSize(140, 70));
    for (const QPoint &dot : layout.dots) {
        QCOMPARE(qGray(image.pixel(dot)), 0);                 // a black dot
        // Two pixels right of a dot lies the gap before the next, so the dots must be small enough
        // to stay separate.
        QCOMPARE(qGray(image.pixel(dot + QPoint(2, 0))), 255); // the white line between dots
    }
    QCOMPARE(qGray(image.pixel(139, 16)), 255); // the line runs to the edge
}

void ScaleBarTest::paintsLineAndPanel_data()
{
    QTest::addColumn<bool>("hideBackground");
    QTest::addColumn<int>("panel"); // grey of the panel over the grey ground

    // Black at alpha 100, painted at opacity 0.7, over 128.
    QTest::newRow("with background") << false << 93;
    QTest::newRow("background hidden") << true << 128;
}

void ScaleBarTest::paintsLineAndPanel()
{
    QFETCH(bool, hideBackground);
    QFETCH(int, panel);

    QWidget window;
    QPalette palette = window.palette();
    // The window gets the same grey as paintedBar's image, so one expected panel value serves both
    // pictures.
    palette.setColor(QPalette::Window, kGround);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(1000, 700);
    auto *bar = new DScaleBar(&window);
    bar->setScale(0.5, QStringLiteral("um"));
    bar->setHideBackground(hideBackground);
    bar->showOver(&window, QPoint(0, 0));

    // As painted on screen, and as painted into an exported image.
    const QImage screen = window.grab(bar->geometry()).toImage();
    const QImage exported = paintedBar(bar, bar->size());
    for (const QImage &image : {screen, exported}) {
        QCOMPARE(image.size(), QSize(140, 70));
        // The pen is 8.75 wide around y = 16.8, so row 16 lies fully inside the line and must be
        // pure white.
        QCOMPARE(qGray(image.pixel(70, 16)), 255);           // the line
        QCOMPARE(qGray(image.pixel(14, 16)), 255);           // its start
        // Two grey levels of slack allow for rounding when the translucent panel is blended.
        QVERIFY(qAbs(qGray(image.pixel(5, 16)) - panel) <= 2); // left of it
        QVERIFY(qAbs(qGray(image.pixel(70, 66)) - panel) <= 2); // below the label
    }

    // The label sits between the line and the bottom edge.
    const QRect labelArea(0, 25, 140, 35);
    QVERIFY(brightPixels(exported, labelArea) > 0);
    bar->setHideNumber(true);
    QCOMPARE(brightPixels(paintedBar(bar, bar->size()), labelArea), 0);

    // A dark line on the same ground shows that the drawing takes its colour from the setting.
    bar->setBrightColorBlack();
    QCOMPARE(qGray(paintedBar(bar, bar->size()).pixel(70, 16)), 0);
}

void ScaleBarTest::labelIsNeverCut_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("barSize");
    QTest::addColumn<QString>("label");

    // The bar over a 640 x 480 window's canvas is about 80 x 40.
    QTest::newRow("long number, small bar") << QSize(80, 40) << 183.6 << 0.0 << "11.8 mm";
    QTest::newRow("long number, usual bar") << QSize(140, 70) << 104.9 << 0.0 << "11.7 mm";
    QTest::newRow("AFM pixels") << QSize(140, 70) << 0.0026 << 0.0 << "291 nm";
    // 112 * 1.27e-12 um is about 1.42e-10 um, or 142 am, so the units have to reach down that far.
    QTest::newRow("tiny pixels") << QSize(140, 70) << 1.27e-12 << 0.0 << "142 am";
    // 9999.99 um are 9.99999 mm, which three digits round up to 10 mm.
    QTest::newRow("custom size, small bar") << QSize(66, 33) << 0.001 << 9999.99 << "~ 10 mm";
    QTest::newRow("huge custom size") << QSize(80, 40) << 1e-300 << 1e300 << "~ 1e+291 km";
}

void ScaleBarTest::labelIsNeverCut()
{
    QFETCH(QSize, size);
    QFETCH(double, scale);
    QFETCH(double, barSize);
    QFETCH(QString, label);

    QWidget window;
    auto *bar = new DScaleBar(&window);
    bar->resize(size);
    bar->setScale(scale, QStringLiteral("um"));
    bar->setSize(barSize);
    bar->setHideBackground(true);
    const DScaleBarLayout layout = bar->barLayout();
    QCOMPARE(layout.label, label);

    // Painted, the label ends a margin before the right edge: nothing of it
    // is cut off there, and it starts where the line does.
    const QImage image = paintedBar(bar, size);
    const int margin = size.width() / 10;
    // Measured a full pen width below the line's centre, although the line reaches only half of
    // that: for 80 x 40, 9.6 + 5 is cut to 14. An overflowing line that runs to the edge is thus
    // not counted as label.
    const int labelTop = int(layout.line.y1() + layout.penWidth);
    QVERIFY(brightPixels(image, QRect(0, labelTop, size.width(), size.height() - labelTop)) > 0);
    // The strip leaves out the first column of the margin as slack for antialiasing: at a width of
    // 80 it covers columns 73 to 79.
    QCOMPARE(brightPixels(image, QRect(size.width() - margin + 1, labelTop, margin - 1, size.height() - labelTop)),
             0);
}

void ScaleBarTest::lineMeasuresItsLabel_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("barSize");
    QTest::addColumn<QString>("label");

    QTest::newRow("1:8 on 1 um pixels") << QSize(84, 42) << 8.0 << 0.0 << "538 um";
    QTest::newRow("on the wall") << QSize(415, 207) << 0.17294 << 0.0 << "57.4 um";
    // The room of 332 pixels is 12346 um, but the label says 12.3 mm, which is 330.8 pixels. A
    // line filling the whole room would miss the one-pixel limit, so its length has to follow the
    // rounded label.
    QTest::newRow("rounded to three digits") << QSize(415, 207) << 37.186 << 0.0 << "12.3 mm";
    QTest::newRow("nanometres") << QSize(140, 70) << 0.0026 << 0.0 << "291 nm";
    QTest::newRow("large display") << QSize(432, 216) << 0.0503 << 0.0 << "17.4 um";
    QTest::newRow("fixed 10 at 0.3") << QSize(140, 70) << 0.3 << 10.0 << "~ 10 um";
    QTest::newRow("fixed 50 at 0.5") << QSize(140, 70) << 0.5 << 50.0 << "~ 50 um";
    // 1004.99 um is written as 1 mm, so the line has to be 1000 / 3.1 = 322.6 pixels long and not
    // 324.2.
    QTest::newRow("custom size written shorter") << QSize(415, 207) << 3.1 << 1004.99 << "~ 1 mm";
}

// A scale bar is a measure: its white line, on screen and as painted into an
// exported image, is as long as its label says, within one screen pixel.
void ScaleBarTest::lineMeasuresItsLabel()
{
    QFETCH(QSize, size);
    QFETCH(double, scale);
    QFETCH(double, barSize);
    QFETCH(QString, label);

    QWidget window;
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(size + QSize(40, 40));
    auto *bar = new DScaleBar(&window);
    bar->setGeometry(QRect(QPoint(20, 20), size));
    bar->setScale(scale, QStringLiteral("um"));
    bar->setSize(barSize);
    // coveredPixels adds up every grey value in the row, so the ground must be black and the panel
    // out of the way.
    bar->setHideBackground(true);
    bar->show();
    const DScaleBarLayout layout = bar->barLayout();
    QCOMPARE(layout.label, label);
    // The label turned back into pixels, the scale being micrometres per pixel: 538 / 8 = 67.25.
    const double expected = labelMicrometres(label) / scale;

    QImage exported(size, QImage::Format_RGB32);
    exported.fill(Qt::black);
    QPainter painter(&exported);
    bar->drawBar(&painter);
    // Painting on the image has to be finished before it is copied and read below.
    painter.end();
    const QImage screen = window.grab(bar->geometry()).toImage();
    // The row through the line's centre lies within the pen's width, so the sum along it is not
    // thinned by the line's upper or lower edge.
    const int row = int(layout.line.y1());
    for (const QImage &image : {exported, screen}) {
        const double measured = coveredPixels(image, row);
        QVERIFY2(std::abs(measured - expected) <= 1.0,
                 qPrintable(QStringLiteral("%1 pixels drawn for %2 pixels").arg(measured).arg(expected)));
    }
}

void ScaleBarTest::exportStaysInsideBar()
{
    QWidget window;
    auto *bar = new DScaleBar(&window);
    bar->resize(140, 70);
    bar->setScale(0.05, QStringLiteral("um"));
    // 50 at 0.05 overflows, so the line is laid out to x = 154 in a bar 140 wide and needs
    // clipping.
    bar->setSize(50);

    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(kGround);
    QPainter painter(&image);
    // The painter comes with a shift, an opacity and a pen of its own, as a caller painting an
    // export might leave it. drawBar must honour the shift and give the other two back unchanged.
    painter.translate(100, 50);
    painter.setOpacity(0.5);
    const QPen pen(Qt::red, 7);
    painter.setPen(pen);
    bar->drawBar(&painter);
    QCOMPARE(painter.opacity(), 0.5);
    QCOMPARE(painter.pen(), pen);
    // The clip that keeps the line inside the bar must be gone as well, or later painting by the
    // caller would be cut.
    QVERIFY(!painter.hasClipping());
    painter.end();

    // Pure white despite the caller's opacity of 0.5, so the line is drawn at an opacity of its
    // own.
    QCOMPARE(qGray(image.pixel(100 + 139, 50 + 16)), 255); // inside: the line
    // Column 150 lies between the bar's edge at 140 and the line's end at 154, so it would be
    // white without the clip.
    QCOMPARE(image.pixel(100 + 150, 50 + 16), kGround.rgb()); // beyond: untouched
    QCOMPARE(image.pixel(100 + 299, 50 + 16), kGround.rgb());
}

void ScaleBarTest::repaintRules()
{
    QWidget window;
    window.resize(1000, 700);
    auto *bar = new DScaleBar(&window);
    bar->setScale(0.5, QStringLiteral("um"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bar->showOver(&window, QPoint(0, 0));
    PaintCounter paints(bar);
    QTRY_VERIFY(paints.count() > 0);
    paints.settle();

    // New units alone schedule no repaint; they are stored and show up with the next one, such as
    // that of setScale below.
    bar->setUnits(QStringLiteral("nm"));
    bar->setUnits();
    bar->setUnits(QStringLiteral("mm"));
    PaintCounter::flush();
    QCOMPARE(paints.count(), 0);

    bar->setScale(0.25);
    PaintCounter::flush();
    QVERIFY(paints.count() > 0);
    QCOMPARE(bar->units(), QStringLiteral("mm"));
    // setScale without units keeps the mm set before: 112 * 0.25 = 28.
    QCOMPARE(bar->barLayout().label, QStringLiteral("28 mm"));

    // An empty unit string is treated like a missing one and leaves the units as they are.
    bar->setScale(0.25, QString());
    QCOMPARE(bar->units(), QStringLiteral("mm"));
    // Units are taken over even when the scale is not usable, while the bar goes back to being
    // empty.
    bar->setScale(-1, QStringLiteral("um"));
    QCOMPARE(bar->units(), QStringLiteral("um"));
    QVERIFY(bar->isEmpty());
}

void ScaleBarTest::menuActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<double>("barSize");
    QTest::addColumn<QColor>("color");

    const QColor white(255, 255, 255);
    QTest::newRow("Auto") << "Auto" << 0.0 << white;
    QTest::newRow("1") << "1" << 1.0 << white;
    QTest::newRow("5") << "5" << 5.0 << white;
    QTest::newRow("10") << "10" << 10.0 << white;
    QTest::newRow("20") << "20" << 20.0 << white;
    QTest::newRow("50") << "50" << 50.0 << white;
    // The colour entries must leave the size alone, so these rows expect the 7 set at the start of
    // the test.
    QTest::newRow("Gray") << "Gray" << 7.0 << QColor(128, 128, 128);
    QTest::newRow("Black") << "Black" << 7.0 << QColor(0, 0, 0);
}

void ScaleBarTest::menuActions()
{
    QFETCH(QString, action);
    QFETCH(double, barSize);
    QFETCH(QColor, color);

    DScaleBar bar;
    QCOMPARE(bar.barColor(), QColor(255, 255, 255));
    // No menu entry sets 7, so a size row can pass only if its action really changed the size.
    bar.setSize(7);
    // The action is found without opening the menu, so the bar has its actions from construction
    // on.
    QAction *entry = findAction(&bar, action);
    QVERIFY(entry);
    entry->trigger();
    QCOMPARE(bar.barSize(), barSize);
    QCOMPARE(bar.barColor(), color);
    // White is the starting colour and would prove nothing by itself, so it is triggered after
    // Black.
    if (action == QLatin1String("Black")) {
        findAction(&bar, QStringLiteral("White"))->trigger();
        QCOMPARE(bar.barColor(), QColor(255, 255, 255));
    }
}

void ScaleBarTest::contextMenu()
{
    QWidget window;
    window.resize(1000, 700);
    auto *bar = new DScaleBar(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bar->showOver(&window, QPoint(0, 0));

    // The toggles flip on every trigger and keep their check marks in step.
    QAction *hideValue = findAction(bar, QStringLiteral("Hide value"));
    QAction *hideBackground = findAction(bar, QStringLiteral("Hide background"));
    QVERIFY(hideValue && hideBackground);
    QVERIFY(hideValue->isCheckable() && !hideValue->isChecked());
    QVERIFY(hideBackground->isCheckable() && !hideBackground->isChecked());
    hideBackground->trigger();
    QVERIFY(bar->hideBackground() && hideBackground->isChecked());
    hideBackground->trigger();
    QVERIFY(!bar->hideBackground() && !hideBackground->isChecked());
    hideValue->trigger();
    QVERIFY(bar->hideNumber() && hideValue->isChecked());
    // The setter must update the check mark too, since a size or visibility can be changed from
    // code as well as from the menu.
    bar->setHideNumber(false);
    QVERIFY(!hideValue->isChecked());

    QStringList entries;
    // Opening the menu blocks sendEvent in a nested event loop. The zero timer is set beforehand
    // and fires inside that loop, where it reads the entries and closes the menu so that the test
    // can go on. With no popup, the list stays empty and the comparison fails.
    QTimer::singleShot(0, this, [&entries] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            entries = menuEntries(menu);
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), bar->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(bar, &event);
    // An empty string stands for a separator: one after Custom in the Value submenu and one before
    // the two toggles.
    QCOMPARE(entries, QStringList({"Value[Auto,Custom,,1,5,10,20,50]", "Bar color[White,Gray,Black]", "",
                                   "Hide value", "Hide background"}));
}

void ScaleBarTest::customSizeDialog()
{
    DScaleBar bar;
    bar.setSize(3);

    struct Answer
    {
        bool accept;
        double value;
        double expected;
    };
    // The order matters: the first answer is accepted and sets 12.5; the second types 40 but
    // cancels, so 12.5 must remain.
    for (const Answer answer : {Answer{true, 12.5, 12.5}, Answer{false, 40, 12.5}}) {
        QString title, label;
        double initial = -1;
        // setSizeManual blocks while its dialog is open, so the timer set here answers from inside
        // the dialog's event loop. Captured locals stay valid because the call returns before they
        // go out of scope.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            title = dialog->windowTitle();
            label = dialog->labelText();
            initial = dialog->doubleValue();
            QCOMPARE(dialog->doubleMinimum(), 0.0);
            QCOMPARE(dialog->doubleMaximum(), 10000.0);
            QCOMPARE(dialog->doubleDecimals(), 2);
            dialog->setDoubleValue(answer.value);
            if (answer.accept)
                dialog->accept();
            else
                dialog->reject();
        });
        // The dialog has to open with the current size, which is 3 in the first round and 12.5 in
        // the second.
        const double before = bar.barSize();
        bar.setSizeManual();
        QCOMPARE(title, QStringLiteral("Custom size"));
        QCOMPARE(label, QStringLiteral("Bar size (units):"));
        QCOMPARE(initial, before);
        QCOMPARE(bar.barSize(), answer.expected);
    }
}

void ScaleBarTest::mouseDrags_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QRect>("geometry"); // after moving the mouse by (15, 10)

    const QRect start(820, 620, 140, 70);
    // The mouse moves by (15, 10) in total, and a press inside carries the whole bar by that much.
    QTest::newRow("inside moves") << Qt::LeftButton << QPoint(50, 30) << int(DScaleBar::Moving)
                                  << int(Qt::SizeAllCursor) << start.translated(15, 10);
    // Row 65 is 5 pixels above the height of 70 and counts as the edge. The horizontal movement
    // counts too: the size becomes 155 x 80 although the bottom edge was grabbed.
    QTest::newRow("bottom edge resizes") << Qt::LeftButton << QPoint(50, 65) << int(DScaleBar::ResizingBottom)
                                         << int(Qt::SizeVerCursor) << QRect(820, 620, 155, 80);
    // The point lies within reach of both edges, and the bottom one wins.
    QTest::newRow("bottom-right corner is the bottom edge") << Qt::LeftButton << QPoint(138, 68)
                                                            << int(DScaleBar::ResizingBottom) << int(Qt::SizeVerCursor)
                                                            << QRect(820, 620, 155, 80);
    QTest::newRow("right edge resizes") << Qt::LeftButton << QPoint(135, 30) << int(DScaleBar::ResizingRight)
                                        << int(Qt::SizeHorCursor) << QRect(820, 620, 155, 80);
    // x = 134 is 6 pixels from the width of 140, just outside the edge zone that begins at 135.
    QTest::newRow("6 pixels from the right moves") << Qt::LeftButton << QPoint(134, 30) << int(DScaleBar::Moving)
                                                   << int(Qt::SizeAllCursor) << start.translated(15, 10);
    QTest::newRow("right button does nothing") << Qt::RightButton << QPoint(50, 30) << int(DScaleBar::NoDrag)
                                               << int(Qt::PointingHandCursor) << start;
}

void ScaleBarTest::mouseDrags()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(QPoint, press);
    QFETCH(int, mode);
    QFETCH(int, cursor);
    QFETCH(QRect, geometry);

    QWidget window;
    window.resize(1000, 700);
    auto *bar = new DScaleBar(&window);
    window.show();
    bar->showOver(&window, QPoint(0, 0));
    // Taken before the bar moves, so the screen positions of the later events do not shift with
    // it.
    const QPoint global = bar->mapToGlobal(press);

    QMouseEvent down(QEvent::MouseButtonPress, press, global, button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &down);
    QCOMPARE(bar->dragMode(), mode);
    QCOMPARE(int(bar->cursor().shape()), cursor);

    // Two steps: the second must be measured from the first.
    const QPoint half(5, 4);
    const QPoint rest(10, 6);
    QMouseEvent move1(QEvent::MouseMove, press + half, global + half, Qt::NoButton, button, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move1);
    QMouseEvent move2(QEvent::MouseMove, press + half + rest, global + half + rest, Qt::NoButton, button,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move2);
    QCOMPARE(bar->geometry(), geometry);

    QMouseEvent up(QEvent::MouseButtonRelease, press, global, button, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &up);
    // The release ends the drag and restores the pointing hand; for the right button nothing had
    // started, and the state simply stays.
    QCOMPARE(bar->dragMode(), int(DScaleBar::NoDrag));
    QCOMPARE(bar->cursor().shape(), Qt::PointingHandCursor);
}

void ScaleBarTest::hoverCursor_data()
{
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<int>("cursor");

    QTest::newRow("inside") << QPoint(50, 30) << int(Qt::PointingHandCursor);
    // Row 66 is 4 pixels from the bottom and column 137 below is 3 from the right, so both lie in
    // the zones where a press would resize.
    QTest::newRow("bottom edge") << QPoint(50, 66) << int(Qt::SizeVerCursor);
    QTest::newRow("right edge") << QPoint(137, 30) << int(Qt::SizeHorCursor);
}

void ScaleBarTest::hoverCursor()
{
    QFETCH(QPoint, position);
    QFETCH(int, cursor);

    QWidget window;
    window.resize(1000, 700);
    auto *bar = new DScaleBar(&window);
    bar->showOver(&window, QPoint(0, 0));
    // No button is held, so the move may change the cursor but must leave the geometry as it was.
    QMouseEvent move(QEvent::MouseMove, position, bar->mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move);
    QCOMPARE(int(bar->cursor().shape()), cursor);
    QCOMPARE(bar->geometry(), QRect(820, 620, 140, 70));
}

QTEST_MAIN(ScaleBarTest)
#include "scalebar_qtest.moc"
