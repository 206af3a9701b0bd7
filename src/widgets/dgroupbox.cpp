// The collapsible group box.
#include "dgroupbox.h"

#include "dwidgettitlebutton.h"

#include <QStyle>

DGroupBox::DGroupBox(QWidget *parent) : QGroupBox(parent)
{
    m_titleButton = new DWidgetTitleButton(this);
    connect(m_titleButton, &QAbstractButton::clicked, this, &DGroupBox::toggleShrink);
    connect(this, &QGroupBox::toggled, this, &DGroupBox::onToggled);
    setMinimumHeight(kShrunkHeight);
    // Runs while m_expandedMinimumHeight still holds its initial 20, so a new box starts expanded
    // with limits 20 and 1000000; no owner can be connected yet to hear the signal.
    setShrunk(false);
    m_expandedMinimumHeight = minimumHeight();
}

void DGroupBox::setShrunk(bool shrink)
{
    // A box shrunk by its arrow and then unchecked is shrunk twice: the
    // second time must not remember the shrunk height, or it would expand
    // squeezed to it.
    const bool wasShrunk = m_shrunk;
    m_shrunk = shrink;
    if (shrink) {
        m_titleButton->setIcon(style()->standardIcon(QStyle::SP_ArrowDown, nullptr, this));
        if (!wasShrunk)
            m_expandedMinimumHeight = minimumHeight();
        // Equal limits pin the height, so a layout can neither stretch nor squeeze the shrunk box.
        setMinimumHeight(kShrunkHeight);
        setMaximumHeight(kShrunkHeight);
    } else {
        m_titleButton->setIcon(style()->standardIcon(QStyle::SP_ArrowUp, nullptr, this));
        // Raised before the minimum: restoring a minimum of 150 first would leave it above the
        // shrunk maximum of 20.
        setMaximumHeight(kExpandedMaximumHeight);
        setMinimumHeight(m_expandedMinimumHeight);
    }
    // Emitted after both limits are set, so a slot that lays out again reads the new ones; it is
    // emitted even when the state was the same.
    emit resizedMinimum();
    m_titleButton->resize(m_titleButton->sizeHint());
}

void DGroupBox::toggleShrink()
{
    setShrunk(!m_shrunk);
}

void DGroupBox::onToggled(bool checked)
{
    // Checking a box that is already expanded must not reach setShrunk(false), which would put the
    // remembered minimum back over one set since.
    if (!checked)
        setShrunk(true);
    else if (m_shrunk)
        setShrunk(false);
}

void DGroupBox::placeButton()
{
    m_titleButton->move(width() - m_titleButton->width() - kButtonRightMargin, m_titleButton->y());
}

void DGroupBox::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    placeButton();
}

void DGroupBox::showEvent(QShowEvent *event)
{
    QGroupBox::showEvent(event);
    placeButton();
}
