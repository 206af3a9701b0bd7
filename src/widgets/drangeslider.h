// A horizontal slider with two triangular handles over a range of real
// numbers: the lower and the upper value of a sub-range. The user drags the
// handles; the two slots set the range and the values without a signal.
//
// Handle positions and values follow each other:
//   x = trunc((value - rangeMin) / (rangeMax - rangeMin) * (rightX - leftX) + leftX)
//   value = (x - leftX) / (rightX - leftX) * (rangeMax - rangeMin) + rangeMin
// An empty range (rangeMax == rangeMin) or a slider too narrow for a line
// puts both handles at leftX, and dragging then changes nothing.
#ifndef DRANGESLIDER_H
#define DRANGESLIDER_H

#include <QPoint>
#include <QWidget>

class DRangeSlider : public QWidget
{
    Q_OBJECT
public:
    explicit DRangeSlider(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    double rangeMin() const { return m_rangeMin; }
    double rangeMax() const { return m_rangeMax; }
    // The values are written "%.0f" with integer labels, else "%.2f".
    bool integerLabels() const { return m_integerLabels; }
    void setIntegerLabels(bool on);
    int handleSize() const { return m_handleSize; }
    int lineY() const { return m_lineY; }
    int lowerX() const { return m_lowerX; }
    int upperX() const { return m_upperX; }
    int leftX() const { return m_leftX; }
    int rightX() const { return m_rightX; }
    // How a value is written under its handle.
    QString valueText(double value) const;

    // Recomputes the handle positions from the values; no repaint, no
    // signal.
    void updatePositions();

    // The chosen sub-range. Owners read them after valuesChanged() and may
    // write them, followed by updatePositions() and a repaint, to show
    // another range.
    double lowerValue = 0;
    double upperValue = 100;

public slots:
    // rangeMin = lowerValue = min, rangeMax = upperValue = max.
    void setRange(double min, double max);
    // The values as given, not clamped.
    void setSub(double lower, double upper);

signals:
    // The user moved a handle and a value changed; then rangeChanged with
    // the new values, then sliderChanged.
    void valuesChanged();
    void rangeChanged(double _min, double _max);
    void sliderChanged(const DRangeSlider *slider);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum DragHandle { NoHandle = 0, LowerHandle = 1, UpperHandle = 2 };

    // False when the range or the line has no length: no position can be
    // turned into a value.
    bool hasScale() const;
    int positionOf(double value) const;
    double valueAt(int x) const;

    double m_rangeMin = 0;
    double m_rangeMax = 100;
    bool m_integerLabels = true;
    int m_handleSize = 10;
    int m_lineY = 7;
    int m_lowerX = 10;
    int m_upperX = 10;
    int m_leftX = 10;
    int m_rightX = 10;
    QPoint m_lastMousePosition{0, 0};
    DragHandle m_dragHandle = NoHandle;
};

#endif
