// The parameter widget of the Brightness/Contrast modifier: two sliders,
// -100 .. 100, that edit the modifier's values through its setters. The
// modifier keeps the values; the widget keeps none of its own, so each
// slider move rebuilds the tables once (through the modifier's changed()).
#pragma once

#include <QPointer>
#include <QWidget>

class JXBrightnessContrastLutModifier;
class QSlider;

class JXBrightnessContrastWidget : public QWidget
{
    Q_OBJECT
public:
    // The sliders start at the modifier's values.
    explicit JXBrightnessContrastWidget(JXBrightnessContrastLutModifier *modifier, QWidget *parent = nullptr);

    QSlider *brightnessSlider() const { return m_brightnessSlider; }
    QSlider *contrastSlider() const { return m_contrastSlider; }

public slots:
    // Hands both slider values to the modifier, then reports paramsChanged.
    void onSliderChanged(int);

signals:
    // For observers only: the modifier has already reported the change, so
    // connecting this to a rebuild would rebuild twice.
    void paramsChanged();

private:
    QPointer<JXBrightnessContrastLutModifier> m_modifier;
    QSlider *m_brightnessSlider = nullptr;
    QSlider *m_contrastSlider = nullptr;
};
