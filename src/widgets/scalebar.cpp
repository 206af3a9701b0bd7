/*
 * Draws a measuring line with its length as a label, and lets the user drag, resize and configure
 * it. The setters and menu actions only change state; the geometry is worked out anew from the
 * size, scale, units and chosen length each time the bar is drawn. The widget's own painting goes
 * through the same drawing method that accepts a caller's painter, so both give the same picture.
 * A chosen length of 0 means automatic, where the line fills the bar and the label follows; with a
 * fixed length the line follows the label.
 */
#include "scalebar.h"

#include "lengthtext.h"
#include "overlaystyle.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QInputDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const qreal kPanelOpacity = 0.7;
const int kPanelAlpha = 100;
// Relative roundness along the bar's longer side; the shorter side gets as
// much more as makes the corners circular.
const qreal kPanelRound = 8;
const qreal kMaxRound = 100;
const qreal kWindowRound = 8;
const qreal kDotPenWidth = 3;
// Grab margin, in pixels, of the edges that resize the bar.
const int kEdgeGrab = 5;
// The bar takes this fraction of the area's smaller side, and keeps this
// distance from the area's right and bottom edges.
const qreal kAreaDivisor = 5.0;
const int kRightMargin = 40;
const int kBottomMargin = 10;
const double kCustomSizeMax = 10000;
const int kCustomSizeDecimals = 2;

Qt::CursorShape pressCursor(DScaleBar::DragMode mode)
{
    switch (mode) {
    case DScaleBar::ResizingBottom:
        return Qt::SizeVerCursor;
    case DScaleBar::ResizingRight:
        return Qt::SizeHorCursor;
    default:
        return Qt::SizeAllCursor;
    }
}

// Differs from the pressed cursors only away from the edges, where a hand invites the grab.
Qt::CursorShape hoverCursor(DScaleBar::DragMode mode)
{
    switch (mode) {
    case DScaleBar::ResizingBottom:
        return Qt::SizeVerCursor;
    case DScaleBar::ResizingRight:
        return Qt::SizeHorCursor;
    default:
        return Qt::PointingHandCursor;
    }
}

} // namespace

DScaleBar::DScaleBar(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::FramelessWindowHint)
{
    // Without tracking, move events arrive only while a button is held, and the cursor could not
    // change over the edges.
    setMouseTracking(true);
    setWindowTitle(tr("Scale bar"));
    prepareOverlay(this);

    // The actions are made once and kept, so the check marks last from one opening of the context
    // menu to the next.
    m_actionHideNumber = addMenuAction(tr("Hide value"), &DScaleBar::triggerHideNumber);
    m_actionHideNumber->setCheckable(true);
    m_actionHideBackground = addMenuAction(tr("Hide background"), &DScaleBar::triggerHideBackground);
    m_actionHideBackground->setCheckable(true);
    m_actionAuto = addMenuAction(tr("Auto"), &DScaleBar::setSize0);
    m_action1 = addMenuAction(tr("1"), &DScaleBar::setSize1);
    m_action5 = addMenuAction(tr("5"), &DScaleBar::setSize5);
    m_action10 = addMenuAction(tr("10"), &DScaleBar::setSize10);
    m_action20 = addMenuAction(tr("20"), &DScaleBar::setSize20);
    m_action50 = addMenuAction(tr("50"), &DScaleBar::setSize50);
    m_actionCustom = addMenuAction(tr("Custom"), &DScaleBar::setSizeManual);
    m_actionWhite = addMenuAction(tr("White"), &DScaleBar::setBrightColorWhite);
    m_actionGray = addMenuAction(tr("Gray"), &DScaleBar::setBrightColorGray);
    m_actionBlack = addMenuAction(tr("Black"), &DScaleBar::setBrightColorBlack);

    setCursor(Qt::PointingHandCursor);
    update();
}

QAction *DScaleBar::addMenuAction(const QString &text, void (DScaleBar::*slot)())
{
    auto *action = new QAction(text, this);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

bool DScaleBar::isEmpty() const
{
    // Without a positive scale no pixel has a length, so there is nothing to measure.
    return m_scale <= 0;
}

void DScaleBar::showOver(QWidget *area, QPoint origin)
{
    if (!area)
        return;
    const int side = static_cast<int>(std::min(area->width(), area->height()) / kAreaDivisor);
    resize(side, side / 2);
    const QPoint offset(area->width() - width() - kRightMargin, area->height() - height() - kBottomMargin);
    if (parentWidget())
        move(origin + offset);
    else
        move(origin + area->pos() + offset);
    show();
}

void DScaleBar::setScale(double scale, const QString &units)
{
    // The scale may come from the other program over the network.
    m_scale = std::isfinite(scale) ? scale : 0;
    // Empty units keep the ones already set, which lets the scale change alone; setUnits() is the
    // way to clear them.
    if (!units.isEmpty())
        m_units = units;
    update();
}

void DScaleBar::setScale(double scale)
{
    setScale(scale, QString());
}

void DScaleBar::setUnits(const QString &units)
{
    // Does not ask for a repaint; the new units appear when the bar is next drawn.
    m_units = units;
}

void DScaleBar::setUnits()
{
    m_units.clear();
}

// Everything is derived from the current size, so nothing needs updating after a resize. A bar of
// 200 x 100 has a margin of 20, the line at y 24 with a width of 12.5, the label's baseline at y
// 77.5 and a font of at most 25 points.
DScaleBarLayout DScaleBar::barLayout() const
{
    DScaleBarLayout layout;
    const qreal w = width();
    const qreal h = height();
    const qreal longest = std::max(w, h);
    const qreal margin = w / 10;
    const qreal y = 1.2 * margin;
    layout.penWidth = h / 8;

    layout.panel = parentWidget() && !m_hideBackground;
    layout.panelRect = panelRect(this);
    const qreal shortest = std::min(w, h);
    // Relative roundness is a percentage of half a side. At 200 x 100 the long side has 8 % of 100
    // and the short one 16 % of 50, both 8 pixels. The limit of 100 is the most that a relative
    // radius can be, and a side of 0 takes it without dividing.
    const qreal longRound =
        shortest > 0 ? std::min(kMaxRound, std::trunc(longest / shortest * kPanelRound)) : kMaxRound;
    layout.panelXRound = w >= h ? kPanelRound : longRound;
    layout.panelYRound = w >= h ? longRound : kPanelRound;

    // The represented length in the caller's units. The label rounds it to
    // three digits, and a measuring line is as long as its label says: the
    // line is drawn for the written length. A fixed one is only about as
    // long as the line, which is whole pixels.
    double length = 0;
    QString approximately;
    const qreal room = longest - 2 * margin;
    if (m_barSize <= 0) {
        // With 160 pixels of room and a scale of 73.4375 um the length is 11750 um, which reads
        // 11.8 mm. The line is therefore 11800 / 73.4375, about 160.7 pixels, slightly more than
        // the room.
        length = room * m_scale;
        const double written = writtenLength(length, m_units);
        // Without a positive scale there is nothing to divide by, and the line simply fills the
        // room.
        const qreal pixels = m_scale > 0 && std::isfinite(written) ? written / m_scale : room;
        layout.line = QLineF(margin, y, margin + pixels, y);
    } else {
        // Without a known scale, or beyond what a double holds, the length
        // is unbounded; it is never turned into an int.
        double pixels = std::numeric_limits<double>::infinity();
        if (m_scale > 0)
            pixels = std::trunc(writtenLength(m_barSize, m_units) / m_scale);
        layout.overflow = room < pixels;
        // Past the right edge nothing more shows; the line stops there.
        layout.line = QLineF(margin, y, margin + std::min(pixels, longest), y);
        const int right = static_cast<int>(longest);
        const int dotY = static_cast<int>(y);
        layout.dots[0] = QPoint(right - 20, dotY);
        layout.dots[1] = QPoint(right - 15, dotY);
        layout.dots[2] = QPoint(right - 10, dotY);
        length = m_barSize;
        approximately = QStringLiteral("~ ");
    }

    // The unit follows the length (11750 um reads 11.8 mm), and the font
    // shrinks until the label fits between the margins: a cut unit misleads.
    if (m_scale > 0 && !m_hideNumber)
        layout.label = approximately + readableLength(length, m_units);
    layout.labelOrigin = QPointF(margin, 3 * layout.penWidth + 2 * margin);
    const qreal labelRoom = w - 2 * margin;
    // Starts at a quarter of the height and goes down a point at a time. It stops at 1 even if the
    // label is still too wide, so the loop ends for every width.
    int pointSize = std::max(1, static_cast<int>(2 * layout.penWidth));
    while (pointSize > 1 && !layout.label.isEmpty() &&
           QFontMetricsF(overlayFont(pointSize), this).horizontalAdvance(layout.label) > labelRoom)
        --pointSize;
    layout.fontPointSize = pointSize;
    return layout;
}

// Paints at the painter's current origin, so a caller can place the bar by translating first. The
// painter's state is saved and restored around the drawing, and a null painter is ignored.
void DScaleBar::drawBar(QPainter *painter)
{
    if (!painter)
        return;
    const DScaleBarLayout layout = barLayout();
    // The clip is intersected with the one the caller may have set, and the restore at the end
    // brings that one back.
    painter->save();
    // An overflowing line would otherwise run on across an exported image.
    painter->setClipRect(rect(), Qt::IntersectClip);
    painter->setRenderHint(QPainter::Antialiasing);

    if (layout.panel) {
        painter->setOpacity(kPanelOpacity);
        QColor panel = m_backgroundColor;
        panel.setAlpha(kPanelAlpha);
        painter->setPen(QPen(panel, 0));
        painter->setBrush(panel);
        painter->drawRoundedRect(layout.panelRect, layout.panelXRound, layout.panelYRound, Qt::RelativeSize);
    }

    painter->setOpacity(1);
    // Flat ends: a square cap would lengthen the line by its width, and the
    // line is a measure.
    painter->setPen(QPen(QBrush(m_barColor), layout.penWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    painter->drawLine(layout.line);
    if (layout.overflow) {
        // The dots mark a length that does not fit. They come after the line, which would
        // otherwise cover them where it passes through.
        painter->setPen(QPen(QBrush(m_backgroundColor), kDotPenWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (const QPoint &dot : layout.dots)
            painter->drawPoint(dot);
    }

    if (!layout.label.isEmpty()) {
        painter->setPen(m_barColor);
        painter->setFont(overlayFont(layout.fontPointSize));
        painter->drawText(layout.labelOrigin, layout.label);
    }
    painter->restore();
}

void DScaleBar::setSize(double size)
{
    // Sizes are in the units of the scale. A size that is not finite falls back to 0, the
    // automatic length, and barLayout treats negative sizes the same way.
    m_barSize = std::isfinite(size) ? size : 0;
    update();
}

void DScaleBar::setHideNumber(bool hide)
{
    m_hideNumber = hide;
    // Keeps the menu's check mark right when the value is set from code. setChecked does not emit
    // triggered, so this does not call triggerHideNumber again.
    m_actionHideNumber->setChecked(hide);
    update();
}

void DScaleBar::triggerHideNumber()
{
    // The click has already toggled the action's own check mark; the flag is flipped separately
    // and then written back to the action, so the two agree.
    setHideNumber(!m_hideNumber);
}

void DScaleBar::setHideBackground(bool hide)
{
    m_hideBackground = hide;
    m_actionHideBackground->setChecked(hide);
    update();
}

void DScaleBar::triggerHideBackground()
{
    setHideBackground(!m_hideBackground);
}

void DScaleBar::setSize0()
{
    setSize(0);
}

void DScaleBar::setSize1()
{
    setSize(1);
}

void DScaleBar::setSize5()
{
    setSize(5);
}

void DScaleBar::setSize10()
{
    setSize(10);
}

void DScaleBar::setSize20()
{
    setSize(20);
}

void DScaleBar::setSize50()
{
    setSize(50);
}

void DScaleBar::setSizeManual()
{
    bool ok = false;
    // The dialog starts from the present size and accepts 0, which switches back to the automatic
    // length. Cancelling leaves ok false and the size as it was.
    const double size = QInputDialog::getDouble(this, tr("Custom size"), tr("Bar size (units):"), m_barSize, 0,
                                                kCustomSizeMax, kCustomSizeDecimals, &ok);
    if (ok)
        setSize(size);
}

void DScaleBar::setBrightColorBlack()
{
    setBrightColor(QColor(0, 0, 0));
}

void DScaleBar::setBrightColorGray()
{
    setBrightColor(QColor(128, 128, 128));
}

void DScaleBar::setBrightColorWhite()
{
    setBrightColor(QColor(255, 255, 255));
}

void DScaleBar::setBrightColor(const QColor &color)
{
    // Colours both the line and the label; the panel and the overflow dots have the background
    // colour.
    m_barColor = color;
    update();
}

DScaleBar::DragMode DScaleBar::dragModeAt(QPoint pos) const
{
    // The bottom edge is tested first, so the bottom right corner counts as bottom. On a bar of
    // 200 x 100 that edge starts at y 95, and the right one at x 195.
    if (height() - pos.y() <= kEdgeGrab)
        return ResizingBottom;
    if (width() - pos.x() > kEdgeGrab)
        return Moving;
    return ResizingRight;
}

void DScaleBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Global coordinates, because the bar moves under the mouse: a position relative to the bar
    // would shift with each move and spoil the next difference.
    m_lastGlobalPosition = event->globalPosition().toPoint();
    const DragMode mode = dragModeAt(event->position().toPoint());
    m_dragMode = mode;
    setCursor(pressCursor(mode));
}

void DScaleBar::mouseMoveEvent(QMouseEvent *event)
{
    // With no drag under way, a move only updates the cursor to show what a press here would do.
    if (m_dragMode == NoDrag) {
        setCursor(hoverCursor(dragModeAt(event->position().toPoint())));
        return;
    }
    const QPoint global = event->globalPosition().toPoint();
    const QPoint delta = global - m_lastGlobalPosition;
    if (m_dragMode == Moving)
        move(pos() + delta);
    else
        resize(width() + delta.x(), height() + delta.y());
    // Each event adds just the step since the one before; keeping the press position instead would
    // add the whole distance again every time.
    m_lastGlobalPosition = global;
}

void DScaleBar::mouseReleaseEvent(QMouseEvent *)
{
    // Letting go of any button ends the drag, and later moves go back to choosing hover cursors.
    m_dragMode = NoDrag;
    setCursor(Qt::PointingHandCursor);
}

void DScaleBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawBar(&painter);
}

void DScaleBar::resizeEvent(QResizeEvent *)
{
    // The mask is made for one size, so a parentless bar needs a new one whenever the user drags
    // an edge.
    applyRoundedMask(this, kWindowRound, kWindowRound);
}

void DScaleBar::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu and its submenus last for this call only. The actions belong to the bar, so they
    // outlive the menu and can be added again next time.
    QMenu menu(this);
    QMenu *value = menu.addMenu(QStringLiteral("Value"));
    value->addAction(m_actionAuto);
    value->addAction(m_actionCustom);
    value->addSeparator();
    value->addAction(m_action1);
    value->addAction(m_action5);
    value->addAction(m_action10);
    value->addAction(m_action20);
    value->addAction(m_action50);
    QMenu *color = menu.addMenu(QStringLiteral("Bar color"));
    color->addAction(m_actionWhite);
    color->addAction(m_actionGray);
    color->addAction(m_actionBlack);
    menu.addSeparator();
    menu.addAction(m_actionHideNumber);
    menu.addAction(m_actionHideBackground);
    // Blocks until the menu closes; the chosen action runs its slot through the connection made in
    // addMenuAction, so the result needs no handling here.
    menu.exec(event->globalPos());
}
