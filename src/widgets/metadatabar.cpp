#include "metadatabar.h"

#include "overlaystyle.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>
#include <QVector>

#include <algorithm>

namespace {

const qreal kPanelOpacity = 0.7;
const int kPanelAlpha = 100;
const qreal kPanelRound = 4;
const qreal kWindowRound = 8;
const int kTextMargin = 10;
// The font grows with the bar: one point per this many pixels of its longer side.
const qreal kFontDivisor = 50.0;
const int kAreaMargin = 40;

struct TagReplacement
{
    const char *pattern;
    const char *replacement;
};

// Applied in this order: opening headings before the generic tag rules, which
// would otherwise drop them without their line feeds.
const TagReplacement kTagReplacements[] = {
    {"<\\s*br\\s*>", "\n"},
    {"<\\s*br\\s*/>", "\n"},
    {"</\\s*[pP]\\s*>", "\n"},
    {"<\\s*[hH]\\d\\s*>", "\n\n"},
    {"</\\s*[hH]\\d\\s*>", "\n"},
    {"<\\w+>", ""},
    {"</\\w+>", ""},
};

} // namespace

DBarWidget::DBarWidget(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::FramelessWindowHint)
{
    prepareOverlay(this);
}

bool DBarWidget::isEmpty() const
{
    return true;
}

void DBarWidget::mousePressEvent(QMouseEvent *event)
{
    m_dragging = true;
    m_pressPosition = event->position().toPoint();
}

void DBarWidget::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
}

void DBarWidget::mouseMoveEvent(QMouseEvent *event)
{
    // Keeps the grabbed point under the mouse.
    if (m_dragging)
        move(pos() + event->position().toPoint() - m_pressPosition);
}

void DBarWidget::paintEvent(QPaintEvent *)
{
    if (!parentWidget())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(kPanelOpacity);
    painter.setPen(QPen(Qt::black, 0));
    QColor panel = m_backgroundColor;
    panel.setAlpha(kPanelAlpha);
    painter.setBrush(panel);
    painter.drawRoundedRect(panelRect(this), kPanelRound, kPanelRound, Qt::RelativeSize);
}

void DBarWidget::resizeEvent(QResizeEvent *)
{
    applyRoundedMask(this, kWindowRound, kWindowRound);
}

DMetaDataBar::DMetaDataBar(QWidget *parent, Qt::WindowFlags flags)
    : DBarWidget(parent, flags)
{
}

bool DMetaDataBar::isEmpty() const
{
    return m_metadata.isEmpty();
}

QString DMetaDataBar::htmlToPlainText(const QString &html)
{
    // Unicode properties keep \w and \d matching letters and digits of every
    // script, not only ASCII ones.
    static const QVector<QRegularExpression> patterns = [] {
        QVector<QRegularExpression> list;
        for (const TagReplacement &tag : kTagReplacements)
            list.append(QRegularExpression(QString::fromLatin1(tag.pattern),
                                           QRegularExpression::UseUnicodePropertiesOption));
        return list;
    }();

    QString text = html;
    for (int i = 0; i < patterns.size(); ++i)
        text.replace(patterns[i], QString::fromLatin1(kTagReplacements[i].replacement));
    return text;
}

void DMetaDataBar::setMetadata(const QString &html)
{
    m_metadata = htmlToPlainText(html);
}

void DMetaDataBar::setMetadata()
{
    m_metadata.clear();
}

void DMetaDataBar::showOver(QWidget *area, QPoint origin)
{
    if (!area)
        return;
    resize(static_cast<int>(area->width() * 2.5 / 10), static_cast<int>(area->height() * 7.0 / 10));
    const QPoint offset(area->width() - width() - kAreaMargin, kAreaMargin);
    if (parentWidget())
        move(origin + offset);
    else
        move(origin + area->pos() + offset);
    show();
}

int DMetaDataBar::fontPointSize() const
{
    return std::max(1, static_cast<int>(std::max(width(), height()) / kFontDivisor));
}

QRectF DMetaDataBar::textRect() const
{
    return QRectF(kTextMargin, kTextMargin, std::max(0, width() - 2 * kTextMargin),
                  std::max(0, height() - 2 * kTextMargin));
}

QString DMetaDataBar::shownText() const
{
    // Long values (a file path, an objective's name) would run out of the
    // panel's right edge and simply stop there, and a line that only partly
    // fits below the others would show the tops of its letters.
    const QFontMetricsF metrics(overlayFont(fontPointSize()), this);
    const QRectF area = textRect();
    // Lines are set a line spacing apart, the first without the leading.
    const qsizetype fitting = qsizetype((area.height() + metrics.leading()) / metrics.lineSpacing());
    QStringList lines = m_metadata.split(QLatin1Char('\n')).mid(0, std::max<qsizetype>(fitting, 0));
    for (QString &line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, area.width());
    return lines.join(QLatin1Char('\n'));
}

void DMetaDataBar::paintEvent(QPaintEvent *event)
{
    DBarWidget::paintEvent(event);
    if (m_metadata.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1);
    painter.setPen(m_textColor);
    painter.setFont(overlayFont(fontPointSize()));
    painter.drawText(textRect(), Qt::AlignLeft, shownText());
}
