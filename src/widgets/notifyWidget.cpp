#include "notifyWidget.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>

#include <algorithm>

namespace {

const int kBannerHeight = 80;
const int kWindowBannerWidth = 640;
const int kTextPointSize = 14;
const int kFrameLineWidth = 2;
const int kCrossSide = 40;
const int kCrossRightMargin = 60;
const int kCrossTop = 20;
const int kCrossPenWidth = 3;

// A long text shrinks down to this size before it is cut; the tool tip
// always holds all of it.
const int kSmallestTextPointSize = 9;
// Room kept between the text and the icon or the cross.
const int kTextGap = 4;

const QColor kLabelBackground(255, 255, 225);
const QColor kLabelFrame(255, 204, 102);
const QColor kCrossColor(255, 204, 102);

// The standard message-box icon of a kind; kinds are numbered like
// QMessageBox::Icon (4 is the question icon), and any other number has none.
QPixmap kindIcon(int kind, const QWidget *widget)
{
    QStyle::StandardPixmap standard;
    switch (kind) {
    case QMessageBox::Information:
        standard = QStyle::SP_MessageBoxInformation;
        break;
    case QMessageBox::Warning:
        standard = QStyle::SP_MessageBoxWarning;
        break;
    case QMessageBox::Critical:
        standard = QStyle::SP_MessageBoxCritical;
        break;
    case QMessageBox::Question:
        standard = QStyle::SP_MessageBoxQuestion;
        break;
    default:
        return QPixmap();
    }
    const QStyle *style = widget->style();
    const int side = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, widget);
    return style->standardIcon(standard, nullptr, widget).pixmap(QSize(side, side), widget->devicePixelRatioF());
}

// The banner's text laid out in a given width: centred, wrapped between
// words and, where a word (a file's path) is longer than the width, within
// it, so that no line runs out of the banner.
void layoutBannerText(QTextDocument &document, const QString &html, const QFont &font, qreal width)
{
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    document.setHtml(html);
    document.setTextWidth(width);
}

// The largest point size, from the label's own down to the smallest, at
// which the text fits the room; the smallest when none does.
int fittedPointSize(const QString &html, QFont font, QSizeF room)
{
    for (int size = font.pointSize(); size > kSmallestTextPointSize; --size) {
        font.setPointSize(size);
        QTextDocument document;
        layoutBannerText(document, html, font, room.width());
        if (document.size().height() <= room.height())
            return size;
    }
    return kSmallestTextPointSize;
}

// The text label: the frame and ground of a QLabel, the text painted as
// layoutBannerText lays it out inside the contents rectangle, vertically
// centred, and clipped there when even the smallest size does not fit.
class DBannerText : public QLabel
{
public:
    using QLabel::QLabel;

    // The text's room: the contents less what the icon and the cross take.
    // Contents margins would move the frame in with the text.
    void setTextMargins(const QMargins &margins) { m_textMargins = margins; }
    QRect textRoom() const { return contentsRect().marginsRemoved(m_textMargins); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        drawFrame(&painter);
        const QRectF room = textRoom();
        QTextDocument document;
        layoutBannerText(document, text(), font(), room.width());
        const qreal top = room.top() + std::max(0.0, (room.height() - document.size().height()) / 2);
        painter.setClipRect(room);
        painter.translate(room.left(), top);
        document.drawContents(&painter);
    }

private:
    QMargins m_textMargins;
};

void showBanner(const QString &text, int kind, int msec, QWidget *parent, Qt::WindowFlags flags)
{
    auto *banner = new DNotificationWidget(text, kind, parent, flags);
    // The banner is the timer's context: a banner closed earlier by its cross
    // takes the pending timeout with it.
    QTimer::singleShot(msec, banner, &QWidget::close);
    banner->show();
}

} // namespace

DPictureButton::DPictureButton(QWidget *parent)
    : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void DPictureButton::setPicture(const QPicture &picture)
{
    m_picture = picture;
    update();
}

void DPictureButton::mousePressEvent(QMouseEvent *)
{
    emit clicked(false);
}

void DPictureButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPicture(0, 0, m_picture);
}

DNotificationWidget::DNotificationWidget(const QString &text, int kind, QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    if (parent) {
        resize(parent->width(), kBannerHeight);
        move(0, parent->height() - kBannerHeight);
    } else {
        resize(kWindowBannerWidth, kBannerHeight);
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            // x is counted from 0 rather than from the area's left edge, the
            // same convention the settings store uses to centre new windows.
            const QRect area = screen->availableGeometry();
            move(area.right() - area.left() - (kWindowBannerWidth - 1), area.bottom() - (kBannerHeight - 1));
        }
    }
    setAttribute(Qt::WA_DeleteOnClose);

    auto *textLabel = new DBannerText(this);
    m_textLabel = textLabel;
    m_textLabel->setFrameShape(QFrame::Box);
    m_textLabel->setFrameShadow(QFrame::Plain);
    m_textLabel->setLineWidth(kFrameLineWidth);
    m_textLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_textLabel->setTextFormat(Qt::RichText);
    m_textLabel->setText(tr("<font color='%1'>%2</font>").arg(kindColor(kind)).arg(text));
    m_textLabel->setGeometry(0, 0, width(), height());
    QFont font = m_textLabel->font();
    font.setPointSize(kTextPointSize);
    m_textLabel->setFont(font);
    QPalette palette = m_textLabel->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(kLabelBackground));
    // WindowText colours the frame line; the text has its own colour.
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(kLabelFrame));
    m_textLabel->setPalette(palette);
    m_textLabel->setAutoFillBackground(true);

    // Created after the text label, so it lies above it.
    const QPixmap icon = kindIcon(kind, this);
    m_iconLabel = new QLabel(this);
    m_iconLabel->setGeometry(0, 0, 2 * static_cast<int>(icon.deviceIndependentSize().width()), height());
    m_iconLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_iconLabel->setPixmap(icon);

    m_closeButton = new DPictureButton(this);
    m_closeButton->setGeometry(width() - kCrossRightMargin, kCrossTop, kCrossSide, kCrossSide);
    m_closeButton->setPicture(closeCrossPicture(kCrossSide, kCrossSide));
    connect(m_closeButton, &DPictureButton::clicked, this, &QWidget::close);

    // The frame spans the banner; the text keeps clear of the icon and the
    // cross, wraps, and shrinks when it is long (a library's message about
    // a cut file at the default window width). All of it is in the tool tip.
    textLabel->setTextMargins(QMargins(m_iconLabel->width() + kTextGap, 0, kCrossRightMargin + kTextGap, 0));
    const QRect room = textLabel->textRoom();
    font.setPointSize(fittedPointSize(m_textLabel->text(), font, room.size()));
    m_textLabel->setFont(font);
    m_textLabel->setToolTip(m_textLabel->text());
}

QString DNotificationWidget::kindColor(int kind)
{
    switch (kind) {
    case Warning:
        return QStringLiteral("#FF8000");
    case Error:
        return QStringLiteral("#FF0000");
    default:
        return QStringLiteral("#666666");
    }
}

QPicture DNotificationWidget::closeCrossPicture(int w, int h)
{
    QPicture picture;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QBrush(kCrossColor), kCrossPenWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawEllipse(3, 3, w - 6, h - 6);
    // Two lines through the centre, turned by 45 degrees into an X; the
    // translation brings the turned lines' crossing back to the circle's centre.
    painter.translate(w / 2, 1.5 - h / 4);
    painter.rotate(45);
    painter.drawLine(3, h / 2, w - 3, h / 2);
    painter.drawLine(w / 2, 3, w / 2, h - 3);
    painter.end();
    return picture;
}

void showInfoNotification(const QString &text, int msec, QWidget *parent, Qt::WindowFlags flags)
{
    showBanner(text, DNotificationWidget::Information, msec, parent, flags);
}

void showWarningNotification(const QString &text, int msec, QWidget *parent, Qt::WindowFlags flags)
{
    showBanner(text, DNotificationWidget::Warning, msec, parent, flags);
}

void showErrorNotification(const QString &text, int msec, QWidget *parent, Qt::WindowFlags flags)
{
    showBanner(text, DNotificationWidget::Error, msec, parent, flags);
}
