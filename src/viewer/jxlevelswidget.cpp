// The Levels parameter widget.
#include "jxlevelswidget.h"

#include "dhistogramwidget.h"
#include "drangeslider.h"
#include "jxlutmodifiers.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>

namespace {

constexpr int kMinimumHeight = 180;
constexpr int kSpacing = 0;
constexpr int kMargin = 6;
constexpr int kHistogramMinimumHeight = 100;
constexpr int kSliderHeight = 30;
constexpr int kSliderMaximumWidth = 16777215;
// Upper end of the slider's scale. With kRangeMin it is also the range shown or returned when
// there is no modifier or the modifier holds no bounds for an entry.
constexpr double kRangeMin = 0;
constexpr double kRangeMax = 255;

} // namespace

// Builds the layout, fills the channel list, shows the modifier's state, and only then connects
// the signals. A null modifier is accepted: the controls then show the full range and the
// histogram view is left unset.
JXLevelsWidget::JXLevelsWidget(JXLevelsLutModifier *modifier, QWidget *parent) : QWidget(parent), m_modifier(modifier)
{
    setMinimumSize(0, kMinimumHeight);
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(kSpacing);
    grid->setContentsMargins(kMargin, kMargin, kMargin, kMargin);

    auto *channelsLabel = new QLabel(QCoreApplication::translate("Form", "Channels:"), this);
    channelsLabel->setObjectName(QStringLiteral("channelsLabel"));
    m_channelsCombo = new QComboBox(this);
    m_channelsCombo->setObjectName(QStringLiteral("channelsCombo"));
    m_histogramView = new DHistogramWidget(this);
    m_histogramView->setObjectName(QStringLiteral("histogramView"));
    m_histogramView->setMinimumHeight(kHistogramMinimumHeight);
    m_slider = new DRangeSlider(this);
    m_slider->setObjectName(QStringLiteral("slider"));
    m_slider->setMinimumHeight(kSliderHeight);
    // Together with the equal minimum height this fixes the slider at 30 pixels high, while its
    // width stays free to grow.
    m_slider->setMaximumSize(kSliderMaximumWidth, kSliderHeight);
    m_slider->setRange(kRangeMin, kRangeMax);

    grid->addWidget(channelsLabel, 0, 0);
    grid->addWidget(m_channelsCombo, 0, 1);
    grid->addItem(new QSpacerItem(20, 4, QSizePolicy::Minimum, QSizePolicy::Fixed), 1, 0);
    grid->addWidget(m_histogramView, 2, 0, 1, 2);
    grid->addWidget(m_slider, 3, 0, 1, 2);

    // A widget made again for the same modifier shows the entry in force.
    const int inForce = m_modifier ? m_modifier->rangeIndex() : 0;
    m_channelsCombo->addItem(QStringLiteral("All"));
    updateChannelList(JXLiveEnhancement::sharedChannelNames);
    // The index was read before updateChannelList(), which has just set the modifier to entry 0.
    // It is put back in both places here; if the list is now too short for it, both stay on "All".
    if (inForce < m_channelsCombo->count()) {
        m_channelsCombo->setCurrentIndex(inForce);
        if (m_modifier)
            m_modifier->setRangeIndex(inForce);
    }
    showRange(m_channelsCombo->currentIndex());
    updateHistogramView();

    connect(m_slider, &DRangeSlider::valuesChanged, this, &JXLevelsWidget::onSliderChanged);
    // activated() comes only from a user's choice, not from setCurrentIndex(). Code that changes
    // the entry itself must therefore update the modifier and the slider on its own.
    connect(m_channelsCombo, qOverload<int>(&QComboBox::activated), this, &JXLevelsWidget::onComboChanged);
    if (m_modifier)
        connect(m_modifier, &JXLevelsLutModifier::histogramsUpdated, this, &JXLevelsWidget::onHistogramsUpdated);
}

// Rebuilds the entries as "All" plus one per channel, so entry n is channel n - 1; a null list
// leaves only "All". The selection is kept by position, not by name: entry 3 falls back to 0 when
// the new list has a single channel.
void JXLevelsWidget::updateChannelList(const QStringList *names)
{
    const QStringList listed = names ? *names : QStringList();
    // Must be read before clear(), which resets the current index to -1.
    const int remembered = m_channelsCombo->currentIndex();
    m_channelsCombo->clear();
    m_channelsCombo->addItem(QStringLiteral("All"));
    // "Hide" leads the published list; it means nothing here.
    for (int i = 1; i < listed.size(); ++i)
        m_channelsCombo->addItem(listed[i]);
    m_channelsCombo->setCurrentIndex(remembered >= 0 && remembered < m_channelsCombo->count() ? remembered : 0);
    m_listedNames = listed;
    if (m_modifier)
        m_modifier->setRangeIndex(m_channelsCombo->currentIndex());
}

void JXLevelsWidget::resizeChannels(int count)
{
    if (m_modifier)
        m_modifier->resizeChannels(count);
}

double JXLevelsWidget::lowerBound(int channel) const
{
    return m_modifier ? m_modifier->lowerBound(channel) : kRangeMin;
}

double JXLevelsWidget::upperBound(int channel) const
{
    return m_modifier ? m_modifier->upperBound(channel) : kRangeMax;
}

void JXLevelsWidget::showRange(int index)
{
    double lower = kRangeMin;
    double upper = kRangeMax;
    // The index is -1 when the combo has no current entry; it is ruled out before the cast to
    // size_t would turn it into a huge number.
    if (m_modifier && index >= 0) {
        const size_t i = size_t(index);
        if (i < m_modifier->lowerBounds().size() && i < m_modifier->upperBounds().size()) {
            lower = m_modifier->lowerBounds()[i];
            upper = m_modifier->upperBounds()[i];
        }
    }
    // The values are assigned as plain fields, so the positions and the repaint have to be
    // requested explicitly afterwards.
    m_slider->lowerValue = lower;
    m_slider->upperValue = upper;
    m_slider->updatePositions();
    m_slider->update();
}

void JXLevelsWidget::updateHistogramView()
{
    if (!m_modifier)
        return;
    const JXHistogramList &before = m_modifier->histogramsBefore();
    const JXHistogramList &after = m_modifier->histogramsAfter();
    // With either list empty the view keeps what it last showed.
    if (before.empty() || after.empty())
        return;
    const int index = m_channelsCombo->currentIndex();
    if (index <= 0) {
        m_histogramView->setHistograms(before, after);
        return;
    }
    // Entry 0 is "All", so entry 3 reads histogram 2. The size check covers a list of names longer
    // than the histograms at hand.
    const size_t channel = size_t(index - 1);
    if (channel < before.size() && channel < after.size())
        m_histogramView->setHistograms(before[channel], after[channel]);
}

void JXLevelsWidget::onSliderChanged()
{
    const int index = m_channelsCombo->currentIndex();
    // The bounds are stored before paramsChanged() goes out, so its receivers already find the new
    // range in the modifier.
    if (m_modifier && index >= 0)
        m_modifier->setRange(index, m_slider->lowerValue, m_slider->upperValue);
    emit paramsChanged();
}

void JXLevelsWidget::onComboChanged(int)
{
    const int index = m_channelsCombo->currentIndex();
    if (m_modifier)
        m_modifier->setRangeIndex(index);
    // Each entry has bounds of its own, so the slider moves to those of the new entry. No bounds
    // change here, and paramsChanged() is not emitted.
    showRange(index);
    updateHistogramView();
}

void JXLevelsWidget::onHistogramsUpdated()
{
    // This runs after every Levels apply, before every tile with dynamic
    // enhancement: the list is rebuilt only for another file's names.
    const QStringList *names = JXLiveEnhancement::sharedChannelNames;
    const QStringList current = names ? *names : QStringList();
    // The texts are compared, not the pointer: the image manager refills the same list object for
    // another image, so its address stays equal.
    if (current != m_listedNames) {
        const int before = m_channelsCombo->currentIndex();
        updateChannelList(names);
        const int index = m_channelsCombo->currentIndex();
        // The slider is reloaded only when the selection had to move, for example from entry 3 to
        // "All".
        if (index != before)
            showRange(index);
    }
    updateHistogramView();
}
