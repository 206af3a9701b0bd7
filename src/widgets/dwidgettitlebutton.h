// The small flat arrow button at the right end of a collapsible group box's
// title (DGroupBox). It draws only its icon on a tool-button panel that
// rises while the mouse is over it.
#ifndef DWIDGETTITLEBUTTON_H
#define DWIDGETTITLEBUTTON_H

#include <QAbstractButton>

class DWidgetTitleButton : public QAbstractButton
{
public:
    explicit DWidgetTitleButton(QWidget *parent = nullptr);

    // A square 4 pixels larger than the icon at the style's small icon size;
    // 4 x 4 without an icon.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

#endif
