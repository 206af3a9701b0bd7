// The arrow button of the collapsible group box.
#include "dwidgettitlebutton.h"

#include <QEnterEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace {

// Room around the icon, on each side.
constexpr int kIconMargin = 2;

} // namespace

DWidgetTitleButton::DWidgetTitleButton(QWidget *parent) : QAbstractButton(parent)
{
    // A click on the arrow leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

QSize DWidgetTitleButton::sizeHint() const
{
    // The style must be applied before its metrics are read, as a layout may ask for the size
    // before the button is first shown.
    ensurePolished();
    int side = 2 * kIconMargin;
    if (!icon().isNull()) {
        const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
        // On a screen with ratio 2 the pixmap may hold 32 pixels for a 16-pixel icon; the
        // device-independent size brings it back to 16, so the side becomes 20.
        const QSize pm = icon().pixmap(iconSize).deviceIndependentSize().toSize();
        side += std::max(pm.width(), pm.height());
    }
    return QSize(side, side);
}

QSize DWidgetTitleButton::minimumSizeHint() const
{
    return sizeHint();
}

void DWidgetTitleButton::enterEvent(QEnterEvent *event)
{
    // The hover look is worked out in paintEvent from underMouse(), so entering only has to
    // request a repaint.
    if (isEnabled())
        update();
    QAbstractButton::enterEvent(event);
}

void DWidgetTitleButton::leaveEvent(QEvent *event)
{
    if (isEnabled())
        update();
    QAbstractButton::leaveEvent(event);
}

void DWidgetTitleButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);

    QStyleOption option;
    option.initFrom(this);
    option.state |= QStyle::State_AutoRaise;
    const bool hovered = underMouse();
    // A checked or pressed button does not rise under the mouse; its On or Sunken state shows
    // instead.
    if (isEnabled() && hovered && !isChecked() && !isDown())
        option.state |= QStyle::State_Raised;
    if (isChecked())
        option.state |= QStyle::State_On;
    if (isDown())
        option.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);

    QRect iconRect = rect().adjusted(kIconMargin, kIconMargin, -kIconMargin, -kIconMargin);
    if (isDown()) {
        iconRect.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, nullptr, this),
                           style()->pixelMetric(QStyle::PM_ButtonShiftVertical, nullptr, this));
    }
    // Disabled wins over hovering.
    const QIcon::Mode mode = !isEnabled() ? QIcon::Disabled : hovered ? QIcon::Active : QIcon::Normal;
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    // The icon's On picture follows the press, not the checked state.
    const QPixmap pm = icon().pixmap(QSize(iconSize, iconSize), devicePixelRatio(), mode,
                                     isDown() ? QIcon::On : QIcon::Off);
    style()->drawItemPixmap(&painter, iconRect, Qt::AlignCenter, pm);
}
