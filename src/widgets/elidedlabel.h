// A status-bar field whose text is cut in the middle ("[x:8192 ... 3/1]")
// when the field is narrower than the text, instead of being cut at the
// field's end or overlapping its neighbour. text() stays the whole text,
// which the field's tool tip shows. The field asks for little width of its
// own, so several of them share a narrow status bar.
#ifndef ELIDEDLABEL_H
#define ELIDEDLABEL_H

#include <QLabel>

class DElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit DElidedLabel(QWidget *parent = nullptr);

    // The text as painted in the field's present width.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

#endif
