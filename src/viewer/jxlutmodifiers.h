#pragma once
// The three table modifiers of live enhancement. The image manager applies
// the enabled ones in the order Negative, Brightness/Contrast, Levels, after
// the generator. Each changes the display values of table i for every
// channel i (L = 256 levels):
//   Negative             x -> L - 1 - x
//   Brightness/Contrast  x -> x * f + offset, with the shift and the factor
//                        taken from the channel's display histogram
//   Levels               x -> (x - lower) * L / (upper - lower)
// Results are clamped to 0 .. L - 1 and truncated.
//
// A modifier keeps its own parameters; a parameter widget edits them through
// the setters, each of which reports one `changed()` per real change.
//
// Brightness/Contrast and Levels make their parameter widget on the first
// controlsWidget() call and hand out the same one afterwards. Whoever shows
// it adopts it as a child; a widget nobody adopted goes with the modifier.
#include <QPointer>

#include <vector>

#include "jxliveenhancement.h"

class JXBrightnessContrastWidget;
class JXLevelsWidget;

class JXNegativeLutModifier : public JXLutModifier
{
    Q_OBJECT

public:
    explicit JXNegativeLutModifier(QObject *parent = nullptr);
    void apply(JXHistogramList *histograms, JXDisplayTableList *tables) override;
};

class JXBrightnessContrastLutModifier : public JXLutModifier
{
    Q_OBJECT

public:
    static constexpr int kMinValue = -100;
    static constexpr int kMaxValue = 100;

    explicit JXBrightnessContrastLutModifier(QObject *parent = nullptr);
    ~JXBrightnessContrastLutModifier() override;
    void apply(JXHistogramList *histograms, JXDisplayTableList *tables) override;
    QWidget *controlsWidget() override;

    // The slider values, -100 .. 100; 0 means no change.
    int brightness() const { return m_brightness; }
    int contrast() const { return m_contrast; }

public slots:
    // Clamped to -100 .. 100.
    void setBrightness(int value);
    void setContrast(int value);

private:
    int m_brightness = 0;
    int m_contrast = 0;
    QPointer<JXBrightnessContrastWidget> m_widget;
};

class JXLevelsLutModifier : public JXLutModifier
{
    Q_OBJECT

public:
    explicit JXLevelsLutModifier(QObject *parent = nullptr);
    ~JXLevelsLutModifier() override;
    // Before it changes the tables, a range index past the channels (the
    // widget showed a channel the new file does not have) falls back to 0
    // ("All"), as the widget's channel list does.
    void apply(JXHistogramList *histograms, JXDisplayTableList *tables) override;
    QWidget *controlsWidget() override;

    // Ranges: index 0 is the range of "All", index c + 1 the range of
    // channel c. New ranges are 0 .. 255; the lists never shrink, so a
    // channel's range survives loading another file.
    const std::vector<double> &lowerBounds() const { return m_lowerBounds; }
    const std::vector<double> &upperBounds() const { return m_upperBounds; }
    // Grows the ranges to `count` channels and sizes the display histograms.
    void resizeChannels(int count);
    // Which ranges apply: 0 ("All") gives every channel the "All" range, any
    // other index gives every channel its own range.
    int rangeIndex() const { return m_rangeIndex; }
    // Takes effect at the next apply; reports no change by itself.
    void setRangeIndex(int index);
    // The range that applies to the channel under the current range index.
    double lowerBound(int channel) const;
    double upperBound(int channel) const;

    // Display histograms of every channel before and after the last apply.
    const JXHistogramList &histogramsBefore() const { return m_histogramsBefore; }
    const JXHistogramList &histogramsAfter() const { return m_histogramsAfter; }

public slots:
    // Sets the range of index (0 "All", c + 1 channel c), growing the lists
    // when needed; a negative index is ignored.
    void setRange(int index, double lower, double upper);

signals:
    // Raised after every apply, once both display histogram lists are new.
    void histogramsUpdated();

private:
    std::vector<double> m_lowerBounds{0.0};
    std::vector<double> m_upperBounds{255.0};
    int m_rangeIndex = 0;
    JXHistogramList m_histogramsBefore;
    JXHistogramList m_histogramsAfter;
    QPointer<JXLevelsWidget> m_widget;
};

// What the display values of a channel look like: a 256-bin unsigned 8-bit
// histogram in which every bin j of the channel's histogram adds its count
// at bin table[j]. Empty (no counts) when the table is shorter than the bins.
DHistogram displayHistogram(const DHistogram &histogram, const JXDisplayTable &table);
