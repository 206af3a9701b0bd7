// The two-handle range slider.
#include "drangeslider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPenWidth = 2;
// The upper value's text starts this far left of its handle's reach.
constexpr int kUpperTextOffset = 15;

} // namespace

DRangeSlider::DRangeSlider(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    m_leftX = m_handleSize;
    m_rightX = width() - m_handleSize;
    updatePositions();
}

void DRangeSlider::setIntegerLabels(bool on)
{
    m_integerLabels = on;
    update();
}

QString DRangeSlider::valueText(double value) const
{
    return QString::asprintf(m_integerLabels ? "%.0f" : "%.2f", value);
}

bool DRangeSlider::hasScale() const
{
    // The difference is tested for being finite because infinite or NaN limits, or two huge ones
    // whose difference overflows, differ from each other and would pass the first test.
    return m_rangeMax != m_rangeMin && std::isfinite(m_rangeMax - m_rangeMin) && m_rightX > m_leftX;
}

int DRangeSlider::positionOf(double value) const
{
    if (!hasScale())
        return m_leftX;
    // For the range 0 to 100 and a line from x = 10 to 210, the value 25 lands at 0.25 * 200 + 10
    // = 60, and valueAt(60) gives 25 again.
    const double x = (value - m_rangeMin) / (m_rangeMax - m_rangeMin) * (m_rightX - m_leftX) + m_leftX;
    // Values far outside the range (setSub does not clamp) must not overflow
    // the conversion; anything beyond the widget is off screen anyway.
    if (std::isnan(x))
        return m_leftX;
    const double limit = 1e6;
    return int(std::clamp(x, -limit, limit));
}

double DRangeSlider::valueAt(int x) const
{
    // Callers check hasScale() first, since a line without length would divide by zero. One pixel
    // is the finest step: 0.5 for a range of 100 over 200 pixels.
    return double(x - m_leftX) / (m_rightX - m_leftX) * (m_rangeMax - m_rangeMin) + m_rangeMin;
}

void DRangeSlider::updatePositions()
{
    m_lowerX = positionOf(lowerValue);
    m_upperX = positionOf(upperValue);
}

void DRangeSlider::setRange(double min, double max)
{
    // Both handles go to the ends, so a narrower selection has to be set with setSub() after this
    // call.
    m_rangeMin = lowerValue = min;
    m_rangeMax = upperValue = max;
    updatePositions();
    update();
}

void DRangeSlider::setSub(double lower, double upper)
{
    lowerValue = lower;
    upperValue = upper;
    updatePositions();
    update();
}

void DRangeSlider::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The values stay and the positions are derived from them afresh, so repeated resizing does
    // not add up rounding errors.
    m_leftX = m_handleSize;
    m_lineY = int(m_handleSize * 0.5 + 2);
    m_rightX = width() - m_handleSize;
    updatePositions();
    repaint();
}

void DRangeSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QBrush(palette().color(QPalette::Text)), kPenWidth, Qt::SolidLine, Qt::SquareCap,
                        Qt::RoundJoin));
    painter.drawLine(m_leftX, m_lineY, m_rightX, m_lineY);

    const double s = m_handleSize;
    auto handle = [&](int x, const QColor &fill) {
        const QPolygonF triangle({QPointF(x - s / 2, m_lineY + s / 2), QPointF(x, m_lineY - s / 2),
                                  QPointF(x + s / 2, m_lineY + s / 2)});
        painter.setBrush(fill);
        painter.drawPolygon(triangle);
    };
    // The lower handle is drawn first, so the upper one covers it where they overlap.
    handle(m_lowerX, palette().color(QPalette::Dark));
    handle(m_upperX, palette().color(QPalette::Base));

    // The texts keep fixed places near the ends of the line and do not follow the handles; with
    // the line at y = 7 their baseline is at 27.
    const int textY = m_lineY + 2 * m_handleSize;
    painter.drawText(QPoint(m_leftX + m_handleSize, textY), valueText(lowerValue));
    painter.drawText(QPoint(m_rightX - m_handleSize - kUpperTextOffset, textY), valueText(upperValue));
}

void DRangeSlider::mousePressEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    m_lastMousePosition = p;
    m_dragHandle = NoHandle;
    // With the line at y = 7, a press at y = 12 or above takes the nearer handle at whatever
    // distance along x; a press lower down, on the texts, takes none. The handle does not jump to
    // the pointer, as only later movement shifts it.
    if (p.y() - m_lineY <= m_handleSize / 2) {
        // Ties take the lower handle.
        m_dragHandle = std::abs(p.x() - m_upperX) < std::abs(p.x() - m_lowerX) ? UpperHandle : LowerHandle;
    }
    event->accept();
}

void DRangeSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragHandle == NoHandle) {
        event->accept();
        return;
    }
    const QPoint p = event->position().toPoint();
    const int dx = p.x() - m_lastMousePosition.x();
    // The bounds keep the handles from swapping. They cross when the handles
    // stand closer than one pixel (an empty range, setSub(0, 0)): the handle
    // then stays where it is.
    if (m_dragHandle == LowerHandle) {
        const int lo = m_leftX;
        const int hi = m_upperX - 1;
        // std::clamp is undefined when the lower bound exceeds the upper: with both handles at
        // leftX = 10, hi is 9 and lo is 10.
        if (lo <= hi)
            m_lowerX = std::clamp(m_lowerX + dx, lo, hi);
    } else {
        const int lo = m_lowerX + 1;
        const int hi = m_rightX;
        if (lo <= hi)
            m_upperX = std::clamp(m_upperX + dx, lo, hi);
    }

    if (hasScale()) {
        // Both values are read back from whole pixels, so the handle at rest is rounded as well:
        // an upper value of 70.3 on a line from 10 to 210 stands at x = 150 and becomes 70 once
        // the lower handle is dragged.
        const double lower = valueAt(m_lowerX);
        const double upper = valueAt(m_upperX);
        if (lower != lowerValue || upper != upperValue) {
            // Stored before the signals, because slots of valuesChanged() read the members. If
            // such a slot rewrites them, rangeChanged() carries the rewritten values.
            lowerValue = lower;
            upperValue = upper;
            emit valuesChanged();
            emit rangeChanged(lowerValue, upperValue);
            emit sliderChanged(this);
        }
    }
    // Comes after the signals, so it also shows what a slot wrote to the values and positions.
    repaint();
    m_lastMousePosition = p;
    event->accept();
}

void DRangeSlider::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragHandle = NoHandle;
    event->accept();
}
