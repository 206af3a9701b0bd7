// The parameter widget of the Levels modifier: a channel list ("All", then
// one entry per channel), a histogram view of the chosen entry's display
// values before (filled) and after (line) the Levels change, and a
// two-handle slider for the entry's range.
//
// The modifier keeps the ranges, the range index and the display
// histograms; the widget edits them through its setters and keeps no copy.
// It refreshes on the modifier's histogramsUpdated() (after every Levels
// apply): the channel list only when the names changed, the histograms
// every time. The modifier's range index always equals the list's index,
// also when a new file without the chosen channel sends the list back to
// "All".
//
// Switching the list only shows the entry's range and histograms: the
// tables follow the new entry at the next change of a parameter.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class DHistogramWidget;
class DRangeSlider;
class JXLevelsLutModifier;
class QComboBox;

class JXLevelsWidget : public QWidget
{
    Q_OBJECT
public:
    explicit JXLevelsWidget(JXLevelsLutModifier *modifier, QWidget *parent = nullptr);

    QComboBox *channelsCombo() const { return m_channelsCombo; }
    DHistogramWidget *histogramView() const { return m_histogramView; }
    DRangeSlider *slider() const { return m_slider; }

    // Refills the list from the names ("Hide" first, as the image manager
    // publishes them; "Hide" is left out). The entry shown stays, or the
    // list returns to "All" when it no longer exists, and the modifier's
    // range index follows. A null list leaves "All" alone. Emits nothing.
    void updateChannelList(const QStringList *names);
    // Sizes the modifier's per-channel state for `count` channels.
    void resizeChannels(int count);
    // The range that applies to the channel under the list's entry.
    double lowerBound(int channel) const;
    double upperBound(int channel) const;
    // Shows the histograms of the current entry: every channel for "All".
    void updateHistogramView();

public slots:
    // The slider moved: the current entry's range becomes its values.
    void onSliderChanged();
    // The user chose an entry: its range and histograms are shown.
    void onComboChanged(int);
    // After a Levels apply.
    void onHistogramsUpdated();

signals:
    // For observers only: the modifier has already reported the change.
    void paramsChanged();

private:
    // Puts the range of list entry `index` on the slider.
    void showRange(int index);

    QPointer<JXLevelsLutModifier> m_modifier;
    QComboBox *m_channelsCombo = nullptr;
    DHistogramWidget *m_histogramView = nullptr;
    DRangeSlider *m_slider = nullptr;
    // The names the list was last filled from ("Hide" included).
    QStringList m_listedNames;
};
