/*
 * Keeps the label's text in step with a slider through its value and range signals, while an event
 * filter on the slider copies its showing and hiding to the label.
 */
#include "dsliderlabel.h"

#include <QEvent>
#include <QSlider>

DSliderLabel::DSliderLabel(const QString &axis, QSlider *slider, QWidget *parent)
    : QLabel(parent), m_axis(axis), m_slider(slider)
{
    setAlignment(Qt::AlignCenter);
    setToolTip(slider->toolTip());
    connect(slider, &QSlider::valueChanged, this, &DSliderLabel::updateText);
    connect(slider, &QSlider::rangeChanged, this, &DSliderLabel::updateText);
    slider->installEventFilter(this);
    // A slider waiting in a window that is not open yet is not hidden, though it is not visible
    // either.
    setVisible(!slider->isHidden());
    updateText();
}

void DSliderLabel::updateText()
{
    // Widening comes before the + 1, so a maximum at the int limit cannot overflow.
    setText(QStringLiteral("%1 %2/%3").arg(m_axis).arg(qint64(m_slider->value()) + 1).arg(qint64(m_slider->maximum()) + 1));
}

bool DSliderLabel::eventFilter(QObject *watched, QEvent *event)
{
    // ShowToParent and HideToParent come with every setVisible of the
    // slider, whether or not its window shows.
    if (watched == m_slider) {
        if (event->type() == QEvent::ShowToParent)
            show();
        else if (event->type() == QEvent::HideToParent)
            hide();
    }
    return QLabel::eventFilter(watched, event);
}
