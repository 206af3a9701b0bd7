// A small overlay panel that floats over the image area (a translucent dark
// rounded rectangle the user can drag), and the metadata bar built on it,
// which shows the image's metadata as plain text.
#ifndef METADATABAR_H
#define METADATABAR_H

#include <QColor>
#include <QPoint>
#include <QString>
#include <QWidget>

class DBarWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DBarWidget(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // True when the bar has nothing to show; the owner keeps it hidden then.
    virtual bool isEmpty() const;

    QColor textColor() const { return m_textColor; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    // The panel, drawn only when the bar has a parent; a bar without one shows
    // its window background instead.
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    // Text is drawn light on the dark panel.
    QColor m_textColor = QColor(255, 255, 255);
    QColor m_backgroundColor = QColor(0, 0, 0);

private:
    QPoint m_pressPosition;
    bool m_dragging = false;
};

class DMetaDataBar : public DBarWidget
{
    Q_OBJECT
public:
    explicit DMetaDataBar(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    bool isEmpty() const override;
    // A quarter of the area's width, seven tenths of its height, 40 pixels
    // from the area's right and top edges (origin: the area's origin in the
    // parent's coordinates); shows the bar. A bar the user dragged goes back.
    void showOver(QWidget *area, QPoint origin);

    QString metadata() const { return m_metadata; }
    // The text as painted at the bar's present size: the lines that fit
    // whole, each one that is wider than the bar ending in an ellipsis where
    // the bar ends.
    QString shownText() const;
    // Size of the text font at the bar's current size, at least 1.
    int fontPointSize() const;

    // The metadata text arrives as HTML; line-breaking tags become line
    // feeds and simple tags are dropped. Tags with attributes and entities
    // stay as they are.
    static QString htmlToPlainText(const QString &html);

public slots:
    // Neither repaints by itself.
    void setMetadata(const QString &html);
    void setMetadata();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF textRect() const;

    QString m_metadata;
};

#endif
