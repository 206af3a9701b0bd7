// The name of a slider's axis with its position, "Z 3/5", beside the slider:
// positions count from 1 and the label shows and hides with the slider, so
// the caller sets up nothing but the slider.
#ifndef DSLIDERLABEL_H
#define DSLIDERLABEL_H

#include <QLabel>

class QSlider;

class DSliderLabel : public QLabel
{
    Q_OBJECT
public:
    // The label follows the slider from here on; it takes the slider's
    // visibility only once both have a parent shown.
    DSliderLabel(const QString &axis, QSlider *slider, QWidget *parent);

    // "<axis> <value + 1>/<maximum + 1>".
    void updateText();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_axis;
    QSlider *m_slider;
};

#endif
