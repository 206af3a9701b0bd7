// The histogram view: where the curve points lie with and without the log
// scale, the pens of two and of three histograms, the context menu's
// options, and histograms or widths that leave nothing to draw.
#include "dhistogramwidget.h"

#include <QAction>
#include <QtTest>

#include <memory>

namespace {

// At this width the curve runs from x = 10 to x = 265, so its 256 points lie one pixel apart and
// 20 pixels remain for the margins. The expected positions below depend on both sizes.
constexpr int kWidth = 276;
constexpr int kHeight = 122;

// A 256-bin 8-bit histogram with `count` in every bin.
DHistogram flatHistogram(DHistogram::Count count)
{
    DHistogram histogram(8, 1);
    for (int i = 0; i < 256; ++i)
        histogram.addBinCount(i, count);
    return histogram;
}

// Bins of 1000 with one bin of 100 (a tenth of the maximum) in the middle.
DHistogram histogramWithATenth()
{
    DHistogram histogram = flatHistogram(1000);
    // Bins can only be added to here, so the reduction is written as 0 - 900. If the count type is
    // unsigned the sum wraps back round to the same 1000 - 900 = 100.
    histogram.addBinCount(128, DHistogram::Count(0) - 900);
    return histogram;
}

} // namespace

class DHistogramWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init() and cleanup() around each test function and again around each data row,
    // so no row sees the settings of another.
    void init();
    void cleanup();

    // A slot ending in _data is not run as a test. It fills the table from which the test of the
    // same name is then run once per row.
    void curvesSpanTheWidthWhateverTheBins_data();
    void curvesSpanTheWidthWhateverTheBins();
    void logScaleLiftsSmallCounts_data();
    void logScaleLiftsSmallCounts();
    void pensOfTwoAndOfThreeHistograms();
    void contextMenuOptionsToggle();
    void nothingToDrawIsDefined_data();
    void nothingToDrawIsDefined();
    void hugeCountsKeepTheirShape();

private:
    std::unique_ptr<DHistogramWidget> m_view;
};

void DHistogramWidgetTest::init()
{
    m_view = std::make_unique<DHistogramWidget>();
    m_view->resize(kWidth, kHeight);
    m_view->show();
    // Painting and grabbing need a window that is really on screen. If this fails, QtTest skips
    // the test function itself.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void DHistogramWidgetTest::cleanup()
{
    // Deleting the view here keeps the old window from still being shown while init() builds and
    // shows the next one.
    m_view.reset();
}

void DHistogramWidgetTest::curvesSpanTheWidthWhateverTheBins_data()
{
    QTest::addColumn<int>("depth");
    QTest::newRow("256 bins") << 8;
    // 65536 bins have to be reduced to the same 256 points, 256 bins to a point.
    QTest::newRow("65536 bins") << 16;
}

void DHistogramWidgetTest::curvesSpanTheWidthWhateverTheBins()
{
    QFETCH(int, depth);
    DHistogram histogram(unsigned(depth), 1);
    // The counts cycle through 1 to 7, so no bin is empty and the largest count is never zero.
    for (int i = 0; i < histogram.numBins(); ++i)
        histogram.addBinCount(i, DHistogram::Count(i % 7 + 1));
    m_view->setHistograms(histogram, histogram);
    // There is one curve per histogram handed over, one from each argument. Checking the size
    // first also keeps first() off an empty list.
    QCOMPARE(m_view->curves().size(), 2);
    const QVector<QPoint> &curve = m_view->curves().first();
    QCOMPARE(curve.size(), 256);
    // 256 points one pixel apart starting at 10 end at 10 + 255 = 265.
    QCOMPARE(curve.first().x(), 10);
    QCOMPARE(curve.last().x(), 265);
}

void DHistogramWidgetTest::logScaleLiftsSmallCounts_data()
{
    QTest::addColumn<bool>("logScale");
    QTest::addColumn<double>("share");
    // ln(2) * 100 = 69 of ln(11) * 100 = 239 units.
    QTest::newRow("log") << true << 69.0 / 239.0;
    // On the linear scale the share is the plain ratio, 100 of 1000. The log row's 69 of 239 is
    // about 0.289, nearly three times as high.
    QTest::newRow("linear") << false << 0.1;
}

void DHistogramWidgetTest::logScaleLiftsSmallCounts()
{
    QFETCH(bool, logScale);
    QFETCH(double, share);
    // Interpolation is switched off so that neighbouring full bins cannot pull the value of the
    // single low bin upwards.
    m_view->setBcInterpolation(false);
    m_view->setLogScale(logScale);
    const DHistogram histogram = histogramWithATenth();
    m_view->setHistograms(histogram, histogram);
    const QVector<QPoint> &curve = m_view->curves().first();
    QCOMPARE(curve.size(), 256);
    // With as many points as bins, point 128 is bin 128's value.
    const int vm = m_view->verticalMargin();
    // Pixel rows count downwards, so the height is subtracted from the bottom, and int() cuts off
    // the fraction. With a margin of 10, for example, the linear share gives 122 - (10.2 + 10) =
    // 101.8, so 101, and the log share gives 82.
    QCOMPARE(curve[128].y(), int(kHeight - (share * (kHeight - 2 * vm) + vm)));
    // Bin 0 holds the maximum, a share of 1, for which the same formula leaves just the upper
    // margin.
    QCOMPARE(curve[0].y(), vm);
}

void DHistogramWidgetTest::pensOfTwoAndOfThreeHistograms()
{
    const DHistogram histogram = flatHistogram(5);
    m_view->setHistograms(histogram, histogram);
    QCOMPARE(m_view->pens().size(), 2);
    QCOMPARE(m_view->pens()[0].color(), m_view->palette().color(QPalette::Text));
    QCOMPARE(m_view->pens()[0].width(), 2);
    QCOMPARE(m_view->pens()[1].color(), m_view->palette().color(QPalette::Highlight));
    QCOMPARE(m_view->pens()[1].width(), 1);

    // Three histograms per argument make six curves. Their pens come in argument order, 0 to 2 for
    // the first three and 3 to 5 for the second, so index 3 below is the first pen of the second
    // group.
    const std::vector<DHistogram> rgb(3, histogram);
    m_view->setHistograms(rgb, rgb);
    QCOMPARE(m_view->pens().size(), 6);
    QCOMPARE(m_view->pens()[0].color(), QColor(255, 0, 0));
    QCOMPARE(m_view->pens()[1].color(), QColor(0, 255, 0));
    QCOMPARE(m_view->pens()[2].color(), QColor(0, 0, 255));
    QCOMPARE(m_view->pens()[3].color(), m_view->palette().color(QPalette::Highlight));

    // Two histograms show as a filled area under a line: the area takes
    // the palette's mid colour at the bottom of the view.
    m_view->setBcInterpolation(false);
    const DHistogram half = histogramWithATenth();
    m_view->setHistograms(half, half);
    const QImage picture = m_view->grab().toImage();
    // x = 100 is point 90, a full bin well away from the low bin at x = 138, so the filled area
    // certainly covers this pixel close to the bottom.
    QCOMPARE(picture.pixel(100, kHeight - 10), m_view->palette().color(QPalette::Mid).rgb());
}

void DHistogramWidgetTest::contextMenuOptionsToggle()
{
    const DHistogram histogram = histogramWithATenth();
    m_view->setBcInterpolation(false);
    m_view->setHistograms(histogram, histogram);
    // The log scale is on by default, as the single trigger below switches it off, so this is the
    // height with the log scale.
    const int logY = m_view->curves().first()[128].y();
    m_view->logScaleAction()->trigger();
    QVERIFY(!m_view->logScale());
    QVERIFY(!m_view->logScaleAction()->isChecked());
    // A larger y is lower on the screen: without the log scale the tenth drops from a share of
    // about 0.289 to 0.1. It also shows that the action recomputes the curves without another
    // setHistograms().
    QVERIFY(m_view->curves().first()[128].y() > logY);
    m_view->interpolationAction()->trigger();
    QVERIFY(m_view->bcInterpolation());
    QVERIFY(m_view->interpolationAction()->isChecked());
}

void DHistogramWidgetTest::nothingToDrawIsDefined_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<DHistogram::Count>("count");
    QTest::newRow("all bins zero") << kWidth << DHistogram::Count(0);
    // The margins take 20 pixels, so a width of 15 leaves -5 for the curve and a width of 20
    // leaves exactly 0. Both sides of that boundary are covered.
    QTest::newRow("15 px wide") << 15 << DHistogram::Count(3);
    QTest::newRow("20 px wide") << 20 << DHistogram::Count(3);
}

void DHistogramWidgetTest::nothingToDrawIsDefined()
{
    QFETCH(int, width);
    // QFETCH needs exactly the type given to addColumn, which is why the rows wrap their numbers
    // in DHistogram::Count.
    QFETCH(DHistogram::Count, count);
    m_view->resize(width, kHeight);
    const DHistogram histogram = flatHistogram(count);
    for (bool log : {true, false}) {
        m_view->setLogScale(log);
        m_view->setHistograms(histogram, histogram);
        // repaint() paints before it returns, so a division by a zero maximum or width would show
        // up inside this row.
        m_view->repaint();
        QCOMPARE(m_view->curves().size(), 2);
        // The curves remain in the list, one per histogram, but hold no points.
        QVERIFY(m_view->curves().first().isEmpty());
    }
}

void DHistogramWidgetTest::hugeCountsKeepTheirShape()
{
    // Bins are 64-bit: a count of 2^33 must not wrap to 0.
    DHistogram histogram = flatHistogram(DHistogram::Count(1) << 33);
    // Taking away 2^33 and adding 2^30 leaves 2^30 in bin 128, an eighth of the other bins.
    histogram.addBinCount(128, DHistogram::Count(0) - (DHistogram::Count(1) << 33) + (DHistogram::Count(1) << 30));
    m_view->setBcInterpolation(false);
    m_view->setLogScale(false);
    m_view->setHistograms(histogram, histogram);
    const std::vector<unsigned> &bins = m_view->histogramBins().first();
    // The reduced bins are 32-bit, where 2^33 does not fit. Dividing all of them by 4 gives 2^31
    // and 2^28, which keeps the ratio of 8 to 1.
    QCOMPARE(bins[0], 1u << 31);
    QCOMPARE(bins[128], 1u << 28);
    const QVector<QPoint> &curve = m_view->curves().first();
    const int vm = m_view->verticalMargin();
    QCOMPARE(curve[0].y(), vm);
    QCOMPARE(curve[128].y(), int(kHeight - (0.125 * (kHeight - 2 * vm) + vm)));
}

// The test class is declared in this source file, so its moc output has to be included below the
// class for Q_OBJECT to link.
QTEST_MAIN(DHistogramWidgetTest)
#include "dhistogramwidget_qtest.moc"
