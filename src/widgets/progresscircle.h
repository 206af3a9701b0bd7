// Progress of a long operation as a ring of twelve strokes like a clock face,
// of which a share proportional to the progress is lit, with an optional short
// text in the middle. Created hidden; the owner shows it with showCentered and
// hides it when the operation ends.
#ifndef PROGRESSCIRCLE_H
#define PROGRESSCIRCLE_H

#include <QPoint>
#include <QString>
#include <QVector>
#include <QWidget>

class DProgressCircle : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kStrokes = 12;
    static constexpr uchar kLitLevel = 255;
    static constexpr uchar kUnlitLevel = 70;

    explicit DProgressCircle(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // Sizes the circle to a fifth of the area's smaller side, centres it over
    // the area (origin: the area's origin in the parent's coordinates), resets
    // it to 0 % without text and shows it.
    void showCentered(QWidget *area, QPoint origin);

    // Grey level of each stroke, stroke 0 at 12 o'clock, then clockwise.
    const QVector<uchar> &levels() const { return m_levels; }
    int litCount() const { return m_litCount; }
    QString text() const { return m_text; }

public slots:
    // Lights round(percent / 100 x 12) strokes, percent clamped to 0..100, and
    // stores the text. Repaints only when the number of lit strokes changed.
    void setProgress(int percent, const QString &text);
    void setProgress(int percent);
    // Neither repaints.
    void setText(const QString &text);
    void setText();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QVector<uchar> m_levels;
    QString m_text;
    int m_litCount = 0;
};

#endif
