// The histogram view.
#include "dhistogramwidget.h"

#include "dinterpolation.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The log transform: trunc(ln(v / max * kLogSpread + 1) * kLogUnits).
constexpr double kLogSpread = 10.0;
// The logarithm runs from 0 to ln 11 = 2.397; times 100 it keeps two decimals through the
// truncation, so the tallest bin becomes 239.
constexpr double kLogUnits = 100.0;
constexpr int kBaseLineWidth = 2;
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);

QPen curvePen(const QColor &colour, int width)
{
    return QPen(QBrush(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin);
}

// The bins as unsigned counts. A count that does not fit (bins are 64-bit)
// would wrap in a cast: every bin of the histogram is divided by the same
// power of two instead, which keeps the curve's shape.
std::vector<unsigned> narrowedBins(const DHistogram &histogram)
{
    const std::vector<DHistogram::Count> &bins = histogram.bins();
    DHistogram::Count largest = 0;
    for (DHistogram::Count count : bins)
        largest = std::max(largest, count);
    int shift = 0;
    // A largest count of 2^33 needs a shift of 2, because 2^32 is still one too many for 32 bits;
    // counts below 4 in that histogram then become 0.
    while ((largest >> shift) > DHistogram::Count(UINT_MAX))
        ++shift;
    std::vector<unsigned> out(bins.size());
    for (size_t i = 0; i < bins.size(); ++i)
        out[i] = unsigned(bins[i] >> shift);
    return out;
}

} // namespace

DHistogramWidget::DHistogramWidget(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    m_logScaleAction = new QAction(tr("Log scale"), this);
    m_logScaleAction->setCheckable(true);
    m_logScaleAction->setChecked(m_logScale);
    // Connected to triggered and not toggled: setLogScale() calls setChecked(), which emits
    // toggled on a change and would flip the option a second time.
    connect(m_logScaleAction, &QAction::triggered, this, &DHistogramWidget::triggerLogScale);
    m_interpolationAction = new QAction(tr("Cubic Interpolation"), this);
    m_interpolationAction->setCheckable(true);
    m_interpolationAction->setChecked(m_bcInterpolation);
    connect(m_interpolationAction, &QAction::triggered, this, &DHistogramWidget::triggerBcInterpolation);
    m_repaintTimer = new QTimer(this);
    m_repaintTimer->setSingleShot(true);
    connect(m_repaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void DHistogramWidget::scheduleRepaint()
{
    // Marked even when a repaint is already pending, so that this repaint draws the latest bins
    // rather than those that started the timer.
    m_curvesDirty = true;
    if (m_repaintTimer->isActive())
        return;
    // Before the first paint the clock is invalid and the interval counts as passed. Later, bins
    // set 30 ms after a paint start the timer with the remaining 70 ms.
    const qint64 since = m_sinceLastPaint.isValid() ? m_sinceLastPaint.elapsed() : kMinRepaintIntervalMs;
    if (since >= kMinRepaintIntervalMs)
        update();
    else
        m_repaintTimer->start(int(kMinRepaintIntervalMs - since));
}

void DHistogramWidget::addBins(const DHistogram &histogram, const QPen &pen)
{
    // Bins and pens grow in step: paintEvent() takes the pen for a curve by the same index.
    m_histogramBins.append(narrowedBins(histogram));
    m_pens.append(pen);
}

void DHistogramWidget::setHistograms(const DHistogram &first, const DHistogram &second)
{
    m_histogramBins.clear();
    m_pens.clear();
    // The pen is one pixel wider than the second curve's, which is drawn over it. Pens keep the
    // colours of this moment, so a palette change shows in them only when histograms are set
    // again.
    addBins(first, curvePen(palette().color(QPalette::Text), m_lineWidth + 1));
    addBins(second, curvePen(palette().color(QPalette::Highlight), m_lineWidth));
    scheduleRepaint();
}

void DHistogramWidget::setHistograms(const std::vector<DHistogram> &first, const std::vector<DHistogram> &second)
{
    m_histogramBins.clear();
    m_pens.clear();
    const QColor text = palette().color(QPalette::Text);
    const QColor highlight = palette().color(QPalette::Highlight);
    // With one or two histograms in first the text colour serves them all, and a fourth or later
    // one returns to it. One histogram in each list makes two curves, which paintEvent() draws as
    // area and line just like the other overload.
    const bool coloured = first.size() > 2;
    for (size_t i = 0; i < first.size(); ++i) {
        QColor colour = text;
        if (coloured && i < 3)
            colour = i == 0 ? kRed : i == 1 ? kGreen : kBlue;
        addBins(first[i], curvePen(colour, m_lineWidth + 1));
    }
    for (const DHistogram &histogram : second)
        addBins(histogram, curvePen(highlight, m_lineWidth));
    scheduleRepaint();
}

const QVector<QVector<QPoint>> &DHistogramWidget::curves() const
{
    if (m_curvesDirty)
        rebuildCurves();
    return m_curves;
}

void DHistogramWidget::rebuildCurves() const
{
    m_curvesDirty = false;
    const int w = width();
    const int h = height();
    const int hm = m_horizontalMargin;
    const int vm = m_verticalMargin;
    // One value per pixel column between the margins: a width of 256 with margins of 10 gives 236
    // points, at x from 10 to 245.
    const int n = w - 2 * hm;

    m_curves.clear();
    m_curves.reserve(m_histogramBins.size());
    for (const std::vector<unsigned> &bins : std::as_const(m_histogramBins)) {
        QVector<QPoint> curve;
        // A view too narrow for a point draws nothing.
        if (n > 0) {
            std::vector<unsigned> values = m_bcInterpolation ? resampleCubic(bins, unsigned(n))
                                                             : resampleNearest(bins, unsigned(n));
            unsigned largest = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
            if (largest > 0 && m_logScale) {
                // Dividing by the largest value as it was before the loop keeps the ratio within 0
                // to 1. A bin at half the maximum becomes trunc(100 * ln 6) = 179 of 239, about
                // three quarters of the height, and one at a hundredth becomes 9.
                for (unsigned &v : values)
                    v = unsigned(std::log(double(v) / largest * kLogSpread + 1.0) * kLogUnits);
                // The scaled values need their own maximum as divisor, or the curve would no
                // longer reach the top margin.
                largest = *std::max_element(values.begin(), values.end());
            }
            // A histogram without counts has no scale: no curve.
            if (largest > 0 && values.size() == size_t(n)) {
                curve.reserve(n);
                for (int j = 0; j < n; ++j) {
                    // Widget y grows downwards, hence the subtraction. With a height of 100 and a
                    // margin of 1, the largest value lands at y = 1 and a zero at y = 99.
                    const double y = h - (double(values[size_t(j)]) / largest * (h - 2 * vm) + vm);
                    curve.append(QPoint(j + hm, int(y)));
                }
            }
        }
        // Appended even when empty, so that curve i still belongs to pen i and the count of curves
        // stays that of the histograms.
        m_curves.append(curve);
    }
}

void DHistogramWidget::refresh()
{
    // The bins are unchanged, but the curves depend on both options. The repaint is immediate and
    // does not wait for the interval that scheduleRepaint() keeps.
    m_curvesDirty = true;
    repaint();
}

void DHistogramWidget::setLogScale(bool on)
{
    m_logScale = on;
    m_logScaleAction->setChecked(on);
    refresh();
}

void DHistogramWidget::triggerLogScale()
{
    setLogScale(!m_logScale);
}

void DHistogramWidget::setBcInterpolation(bool on)
{
    m_bcInterpolation = on;
    m_interpolationAction->setChecked(on);
    refresh();
}

void DHistogramWidget::triggerBcInterpolation()
{
    setBcInterpolation(!m_bcInterpolation);
}

void DHistogramWidget::paintEvent(QPaintEvent *)
{
    const int w = width();
    const int h = height();
    const int hm = m_horizontalMargin;
    // Started before the drawing, so the time spent on stroking counts towards the interval;
    // paints from other causes, such as a resize, restart it too.
    m_sinceLastPaint.start();
    const QVector<QVector<QPoint>> &shown = curves();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QColor mid = palette().color(QPalette::Mid);
    painter.setPen(QPen(QBrush(mid), kBaseLineWidth));
    painter.drawLine(hm, h, w - hm, h);

    // Counts empty curves as well: with two histograms the first remains the area even if the
    // second has no counts.
    const bool filled = shown.size() == 2;
    for (int i = 0; i < shown.size(); ++i) {
        const QVector<QPoint> &curve = shown[i];
        if (curve.isEmpty())
            continue;
        QPainterPath path(curve.first());
        for (const QPoint &p : curve)
            path.lineTo(p);
        if (filled && i == 0) {
            // The outline goes down to the height at which a zero count is drawn, back along it
            // and up to the start, so the filled area stands on the curve's own zero line.
            const int bottom = h - m_verticalMargin;
            path.lineTo(curve.last().x(), bottom);
            path.lineTo(curve.first().x(), bottom);
            path.lineTo(curve.first());
            painter.setBrush(mid);
        } else {
            // The painter keeps its brush between curves; without this the line after the area
            // would be filled too.
            painter.setBrush(Qt::NoBrush);
        }
        painter.setPen(m_pens.value(i));
        painter.drawPath(path);
    }
}

void DHistogramWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Marking is enough here: the curves are rebuilt by the paint that follows, or earlier if
    // curves() is called.
    m_curvesDirty = true;
}

void DHistogramWidget::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    // The menu only borrows the actions, which belong to the view, so they outlive this local menu
    // and keep their check marks.
    menu.addAction(m_logScaleAction);
    menu.addAction(m_interpolationAction);
    menu.exec(event->globalPos());
}

// Presses, moves and releases over the view are taken, so they do not reach
// the parent (the controls panel would start moving its window).
void DHistogramWidget::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void DHistogramWidget::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void DHistogramWidget::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}
