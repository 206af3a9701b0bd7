#include "elidedlabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace {

// Characters of the text that a field shows at the least (besides the
// ellipsis), so a squeezed field still tells what it is about.
constexpr int kMinimumShownCharacters = 6;

} // namespace

DElidedLabel::DElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

QString DElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize DElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const int width = metrics.horizontalAdvance(QString(kMinimumShownCharacters, QLatin1Char('x')) + QChar(0x2026));
    return QSize(width + 2 * margin(), QLabel::minimumSizeHint().height());
}

bool DElidedLabel::event(QEvent *event)
{
    // The tool tip always holds the whole text, however it was set.
    if (event->type() == QEvent::ToolTip && toolTip() != text())
        setToolTip(text());
    return QLabel::event(event);
}

void DElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}
