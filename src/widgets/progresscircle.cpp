/*
 * Turns a percentage into a ring of grey levels and paints it. Setting the progress fills the
 * level list and asks for a repaint when the number of lit strokes changes; painting later reads
 * only that list and the stored text. Showing the circle sizes and places it first, then resets
 * it, so a new operation does not start with the strokes of the last one.
 */
#include "progresscircle.h"

#include "overlaystyle.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The drawing works in a square of this many units, scaled to the widget.
const qreal kDrawingUnits = 200.0;
const qreal kStrokeInner = 50.0;
const qreal kStrokeOuter = 75.0;
const qreal kStrokeWidth = 14.0;
const qreal kStrokeStepDegrees = 30.0;
const int kTextPointSize = 40;
const QRectF kTextRect(-15, -15, 30, 30);

const qreal kPanelOpacity = 0.8;
const int kPanelAlpha = 200;
const qreal kPanelRound = 8;
const qreal kWindowRound = 20;
// The circle takes this fraction of the area's smaller side.
const qreal kAreaDivisor = 5.0;

} // namespace

DProgressCircle::DProgressCircle(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::FramelessWindowHint), m_levels(kStrokes, kUnlitLevel)
{
    setWindowTitle(tr("Progress"));
    prepareOverlay(this);
    setAttribute(Qt::WA_StaticContents);
}

void DProgressCircle::setProgress(int percent, const QString &text)
{
    percent = std::clamp(percent, 0, 100);
    // Adding 0.5 before the floor rounds to the nearest stroke: 4 % gives 0.98 and lights none, 5
    // % gives 1.1 and lights one, 96 % gives 12.02 and lights all. The clamp above keeps the count
    // within 0 to 12, so the second fill cannot run past the list.
    const int lit = static_cast<int>(std::floor(percent / 100.0 * kStrokes + 0.5));
    std::fill(m_levels.begin(), m_levels.end(), kUnlitLevel);
    std::fill(m_levels.begin(), m_levels.begin() + lit, kLitLevel);
    m_text = text;
    // Progress arrives far more often than a stroke changes; the text alone
    // is not worth a repaint.
    if (lit != m_litCount) {
        update();
        m_litCount = lit;
    }
}

void DProgressCircle::setProgress(int percent)
{
    // Drops any text set earlier, as the other overload stores whatever text it is given.
    setProgress(percent, QString());
}

void DProgressCircle::setText(const QString &text)
{
    m_text = text;
}

void DProgressCircle::setText()
{
    m_text.clear();
}

void DProgressCircle::showCentered(QWidget *area, QPoint origin)
{
    if (!area)
        return;
    const int side = static_cast<int>(std::min(area->width(), area->height()) / kAreaDivisor);
    resize(side, side);
    const int dx = static_cast<int>(area->width() * 0.5 - side * 0.5);
    const int dy = static_cast<int>(area->height() * 0.5 - side * 0.5);
    if (parentWidget())
        move(origin.x() + dx, origin.y() + dy);
    else
        move(origin.x() + area->x() + dx, origin.y() + area->y() + dy);
    setProgress(0, QString());
    show();
}

void DProgressCircle::resizeEvent(QResizeEvent *)
{
    applyRoundedMask(this, kWindowRound, kWindowRound);
}

void DProgressCircle::paintEvent(QPaintEvent *)
{
    const qreal side = std::min(width(), height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (parentWidget()) {
        painter.setOpacity(kPanelOpacity);
        const QColor panel(0, 0, 0, kPanelAlpha);
        painter.setPen(panel);
        painter.setBrush(panel);
        painter.drawRoundedRect(panelRect(this), kPanelRound, kPanelRound, Qt::RelativeSize);
    }

    painter.setOpacity(1);
    painter.translate(width() * 0.5, height() * 0.5);
    // One factor for both axes keeps the ring round in a widget that is not square. At 100 x 100
    // pixels it is 0.5, so a stroke runs from 25 to 37.5 pixels off the centre.
    painter.scale(side / kDrawingUnits, side / kDrawingUnits);
    // Stroke 0 points to 12 o'clock.
    painter.rotate(-90);
    for (int i = 0; i < kStrokes; ++i) {
        const int v = m_levels[i];
        painter.setPen(QPen(QBrush(QColor(v, v, v)), kStrokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(QPointF(kStrokeInner, 0), QPointF(kStrokeOuter, 0));
        painter.rotate(kStrokeStepDegrees);
    }

    if (!m_text.isEmpty()) {
        // Twelve turns of 30 degrees make a full circle, which leaves the painter at the starting
        // -90; this turn sets the text upright.
        painter.rotate(90);
        painter.setPen(QColor(255, 255, 255));
        painter.setFont(overlayFont(kTextPointSize));
        painter.drawText(kTextRect, Qt::AlignCenter, m_text);
    }
}
