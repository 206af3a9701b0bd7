// The canvas's mouse, wheel and key handling, and its cursors.
//
// A press and release without movement is a click (left zooms in, right
// zooms out about the clicked point); any movement in between turns it into
// a drag that pans the view and repaints everything on release.
#include "scrollImageView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWheelEvent>

namespace {

constexpr int kLargeCursorSide = 128;
constexpr QPoint kLargeArrowHotSpot(9, 8);
constexpr QPoint kLargeDragHotSpot(64, 64);
constexpr int kOutlineWidth = 4;
// A wheel notch is 120 eighths of a degree; the pan step is the delta in
// degrees.
constexpr int kWheelDeltaPerPixel = 8;
// An arrow key moves the view by this fraction of the visible extent.
constexpr double kKeyStepFraction = 10.0;

QPixmap cursorPixmap(const QPainterPath &shape)
{
    QPixmap pixmap(kLargeCursorSide, kLargeCursorSide);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, kOutlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::white);
    painter.drawPath(shape);
    return pixmap;
}

} // namespace

QCursor DScrollImageView::makeLargeArrowCursor()
{
    // An arrow pointing to the upper left, its tip on the hot spot.
    const QPolygonF arrow({QPointF(9, 8), QPointF(9, 104), QPointF(33, 81), QPointF(51, 119), QPointF(68, 111),
                           QPointF(50, 74), QPointF(84, 74), QPointF(9, 8)});
    QPainterPath path;
    path.addPolygon(arrow);
    return QCursor(cursorPixmap(path), kLargeArrowHotSpot.x(), kLargeArrowHotSpot.y());
}

QCursor DScrollImageView::makeLargeDragCursor()
{
    // A cross with an arrow head at each end, centred on the hot spot.
    const double c = kLargeDragHotSpot.x();
    const double shaft = 8;  // half the shaft's thickness
    const double reach = 40; // where the shaft meets a head
    const double head = 22;  // half a head's width
    const double tip = 60;   // distance of a tip from the centre
    const QPolygonF cross({QPointF(c - shaft, c - reach), QPointF(c - head, c - reach), QPointF(c, c - tip),
                           QPointF(c + head, c - reach), QPointF(c + shaft, c - reach), QPointF(c + shaft, c - shaft),
                           QPointF(c + reach, c - shaft), QPointF(c + reach, c - head), QPointF(c + tip, c),
                           QPointF(c + reach, c + head), QPointF(c + reach, c + shaft), QPointF(c + shaft, c + shaft),
                           QPointF(c + shaft, c + reach), QPointF(c + head, c + reach), QPointF(c, c + tip),
                           QPointF(c - head, c + reach), QPointF(c - shaft, c + reach), QPointF(c - shaft, c + shaft),
                           QPointF(c - reach, c + shaft), QPointF(c - reach, c + head), QPointF(c - tip, c),
                           QPointF(c - reach, c - head), QPointF(c - reach, c - shaft), QPointF(c - shaft, c - shaft),
                           QPointF(c - shaft, c - reach)});
    QPainterPath path;
    path.addPolygon(cross);
    return QCursor(cursorPixmap(path), kLargeDragHotSpot.x(), kLargeDragHotSpot.y());
}

void DScrollImageView::onSetViewCursor(JXCursorShape shape)
{
    m_cursorShape = shape;
    if (shape == Qt::ArrowCursor) {
        if (m_useLargeCursors)
            surface->setCursor(m_largeArrowCursor);
        else
            surface->unsetCursor();
    } else if (shape == Qt::SizeAllCursor) {
        surface->setCursor(m_useLargeCursors ? m_largeDragCursor : QCursor(Qt::SizeAllCursor));
    } else if (shape >= 0 && shape <= Qt::LastCursor) {
        surface->setCursor(QCursor(shape));
    }
}

void DScrollImageView::setLargeCursors(bool on)
{
    m_useLargeCursors = on;
    onSetViewCursor(m_cursorShape);
}

QPoint DScrollImageView::canvasPosition(QPointF widgetPosition) const
{
    return surface->mapFrom(this, widgetPosition.toPoint());
}

void DScrollImageView::mousePressEvent(QMouseEvent *event)
{
    setFocus();
    m_lastMousePos = canvasPosition(event->position());
    m_pressed = true;
    m_pressedButton = int(event->button());
    onSetViewCursor(Qt::SizeAllCursor);
    event->accept();
}

void DScrollImageView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint position = canvasPosition(event->position());
    if (!m_cursorTimer.isValid() || m_cursorTimer.elapsed() > kCursorReportMs) {
        emit cursorMoved((m_scrollPos + QPointF(position)).toPoint() - imageOffset);
        m_cursorTimer.start();
    }
    if (m_pressed) {
        scrollTo(m_scrollPos - QPointF(position - m_lastMousePos), false);
        m_pressedButton = 0;
        m_lastMousePos = position;
    }
    event->accept();
}

void DScrollImageView::mouseReleaseEvent(QMouseEvent *event)
{
    setFocus();
    const bool wasPressed = m_pressed;
    m_pressed = false;
    onSetViewCursor(Qt::ArrowCursor);
    const QPointF center = m_scrollPos + QPointF(canvasPosition(event->position()));
    // pressedButton is kept, so the release after a double click (which
    // arrives as a second press) acts like the first.
    if (m_pressedButton == Qt::LeftButton)
        emit zoomChangeRequest(1, false, center);
    else if (m_pressedButton == Qt::RightButton)
        emit zoomChangeRequest(-1, false, center);
    else if (wasPressed)
        updateScreen();
    event->accept();
}

void DScrollImageView::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    const QPointF position = QPointF(canvasPosition(event->position()));
    if (delta.y() != 0) {
        if (wheelToPan) {
            scrollTo(m_scrollPos + QPointF(0, -(delta.y() / kWheelDeltaPerPixel)), false);
        } else {
            // Turned toward the user (negative) zooms in.
            emit zoomChangeRequest(delta.y() < 0 ? 1 : -1, false, m_scrollPos + position);
        }
    }
    if (delta.x() != 0)
        scrollTo(m_scrollPos + QPointF(-(delta.x() / kWheelDeltaPerPixel), 0), false);
    event->accept();
}

void DScrollImageView::stepView(int dx, int dy)
{
    const QRectF visible = visibleRect();
    scrollTo(m_scrollPos + QPointF(visible.width() / kKeyStepFraction * dx, visible.height() / kKeyStepFraction * dy),
             false);
}

void DScrollImageView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        stepView(-1, 0);
        break;
    case Qt::Key_Up:
        stepView(0, -1);
        break;
    case Qt::Key_Right:
        stepView(1, 0);
        break;
    case Qt::Key_Down:
        stepView(0, 1);
        break;
    default:
        if (viewer)
            viewer->viewKeyPressed(event);
        else
            event->ignore();
        return;
    }
    event->accept();
}

void DScrollImageView::keyReleaseEvent(QKeyEvent *event)
{
    if (viewer)
        viewer->viewKeyReleased(event);
    else
        event->ignore();
}
