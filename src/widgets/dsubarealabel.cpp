// The thumbnail with the visible-area frame.
#include "dsubarealabel.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>

#include <algorithm>

namespace {

constexpr qreal kFramePenWidth = 4;
constexpr qreal kHaloPenWidth = 2;
constexpr qreal kDragPenWidth = 4;
// An arrow key moves the frame by this share of its width or height.
constexpr qreal kKeyStepDivisor = 10;

QPen framePen(const QColor &colour, qreal width, Qt::PenStyle style)
{
    return QPen(QBrush(colour), width, style, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace

DSubAreaLabel::DSubAreaLabel(QWidget *parent) : QLabel(parent)
{
    setFocus(Qt::OtherFocusReason);
    // Without tracking, moves would arrive only while a button is held, and cursorPositionChanged
    // would stay silent between drags.
    setAttribute(Qt::WA_MouseTracking);
}

void DSubAreaLabel::updatePixmapOffset()
{
    const QPixmap pm = pixmap();
    if (pm.isNull()) {
        m_pixmapOffset = QPointF(0, 0);
        return;
    }
    // A 160-pixel-wide pixmap in a 200-pixel-wide label gives x = 20; a label smaller than the
    // pixmap gives a negative offset.
    m_pixmapOffset = QPointF((width() - pm.width()) / 2.0, (height() - pm.height()) / 2.0);
}

QPointF DSubAreaLabel::toImage(QPointF labelPoint) const
{
    // With scale 0.05 and offset 20, label x 50 becomes image x 600. Nothing is clamped: points
    // beside the thumbnail give negative values or values beyond the image.
    return QPointF((labelPoint.x() - m_pixmapOffset.x()) / m_scale, (labelPoint.y() - m_pixmapOffset.y()) / m_scale);
}

QRectF DSubAreaLabel::toLabel(const QRectF &imageRect) const
{
    return QRectF(imageRect.x() * m_scale + m_pixmapOffset.x(), imageRect.y() * m_scale + m_pixmapOffset.y(),
                  imageRect.width() * m_scale, imageRect.height() * m_scale);
}

void DSubAreaLabel::setImageArea(QSize imageSize, QRectF area)
{
    m_imageSize = imageSize;
    const QPixmap pm = pixmap();
    // Comparing the longer sides gives one scale for both axes: a 200 x 100 thumbnail of a 4000 x
    // 2000 image gives 0.05.
    const int imageSide = std::max(imageSize.width(), imageSize.height());
    // A wall without image reports 0 x 0; dividing by it would give an
    // infinite scale.
    if (pm.isNull() || imageSide <= 0)
        m_scale = 1.0;
    else
        m_scale = double(std::max(pm.width(), pm.height())) / imageSide;
    updatePixmapOffset();
    m_subArea = area;
    // The frame of the former image no longer means anything.
    m_frameRect = QRectF();
    // repaint() paints before it returns, so paintEvent sees the cleared flag and skips the frame.
    // With update() the painting would come after the flag is restored.
    const bool show = m_showSubArea;
    m_showSubArea = false;
    repaint();
    m_showSubArea = show;
}

void DSubAreaLabel::setSubArea(QRectF area)
{
    m_subArea = area;
    repaint();
}

void DSubAreaLabel::setShowSubArea(bool show)
{
    m_showSubArea = show;
    repaint();
}

void DSubAreaLabel::onGraphicsLayerChanged(const QRegion &)
{
    update();
}

void DSubAreaLabel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    // The negated comparisons also turn away NaN sizes. Returning here leaves m_frameRect as it
    // was, so the mouse and key handlers go on using the last painted frame.
    if (!m_showSubArea || !hasImage() || !(m_subArea.width() > 0) || !(m_subArea.height() > 0))
        return;

    // The label may have been resized since setImageArea, so the offset is taken afresh before the
    // frame is placed.
    updatePixmapOffset();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);

    m_frameRect = toLabel(m_subArea);
    painter.setPen(framePen(Qt::red, kFramePenWidth, Qt::SolidLine));
    painter.drawRect(m_frameRect);
    // The red line reaches 2 pixels to either side of the frame's edge. This one, centred 1 pixel
    // further out and 2 wide, covers the red line's outer half and leaves the inner half red.
    painter.setPen(framePen(Qt::yellow, kHaloPenWidth, Qt::SolidLine));
    painter.drawRect(m_frameRect.adjusted(-1, -1, 1, 1));

    if (m_pressed) {
        painter.setPen(framePen(Qt::yellow, kDragPenWidth, Qt::DotLine));
        painter.drawRect(m_dragRect);
    }
}

void DSubAreaLabel::mousePressEvent(QMouseEvent *event)
{
    m_pressed = true;
    m_moved = false;
    const QPointF p = event->position();
    // The dotted frame takes the size of the last painted solid one, centred on the press.
    m_dragRect = QRectF(p.x() - m_frameRect.width() / 2, p.y() - m_frameRect.height() / 2, m_frameRect.width(),
                        m_frameRect.height());
    event->accept();
}

void DSubAreaLabel::mouseMoveEvent(QMouseEvent *event)
{
    // Moves without a button set this too, but each press clears it, so at the release it tells of
    // moves since the press. There is no threshold: a single move event makes a drag.
    m_moved = true;
    const QPointF p = event->position();
    if (m_pressed) {
        setCursor(Qt::SizeAllCursor);
        emit areaPositionChanged(toImage(p));
        setFocus(Qt::OtherFocusReason);
        m_dragRect.moveCenter(p);
        update();
    }
    emit cursorPositionChanged(toImage(p));
    event->accept();
}

void DSubAreaLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // Cleared before the signals go out, so a receiver that calls setSubArea at once repaints
    // without the dotted frame.
    m_pressed = false;
    unsetCursor();
    const QPointF centre = toImage(event->position());
    if (m_moved) {
        emit areaPositionChanged(centre);
        setFocus(Qt::OtherFocusReason);
        emit areaPositionSelected(centre);
        update();
    } else {
        emit toolButtonPressed(centre, event->button());
    }
    event->accept();
}

void DSubAreaLabel::enterEvent(QEnterEvent *event)
{
    // Ends a drag whose release never reached the label; otherwise plain moves would go on
    // emitting areaPositionChanged.
    m_pressed = false;
    QLabel::enterEvent(event);
}

void DSubAreaLabel::keyPressEvent(QKeyEvent *event)
{
    // Steps are taken in label pixels and converted at the end: a frame 80 wide moves by 8, which
    // is 160 image pixels at scale 0.05. m_frameRect itself stays put, so a second key press
    // before the next paint starts from the same centre.
    QPointF centre = m_frameRect.center();
    switch (event->key()) {
    case Qt::Key_Left:
        centre.rx() -= m_frameRect.width() / kKeyStepDivisor;
        break;
    case Qt::Key_Right:
        centre.rx() += m_frameRect.width() / kKeyStepDivisor;
        break;
    case Qt::Key_Up:
        centre.ry() -= m_frameRect.height() / kKeyStepDivisor;
        break;
    case Qt::Key_Down:
        centre.ry() += m_frameRect.height() / kKeyStepDivisor;
        break;
    default:
        // Other keys are left to the parent widget.
        event->ignore();
        return;
    }
    // Before any frame was painted there is no centre to move from.
    if (!m_frameRect.isEmpty())
        emit areaPositionSelected(toImage(centre));
    event->accept();
}

void DSubAreaLabel::keyReleaseEvent(QKeyEvent *event)
{
    event->accept();
}
