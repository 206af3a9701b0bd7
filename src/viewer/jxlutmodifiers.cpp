// The three table modifiers of live enhancement. The arithmetic follows the
// display's long-standing rounding: single-precision factors and offsets,
// results clamped before truncation, so that neutral parameters leave every
// table exactly as it was.
#include "jxlutmodifiers.h"

#include <algorithm>
#include <cmath>

#include "imagebitmap.h"
#include "jxbrightnesscontrastwidget.h"
#include "jxlevelswidget.h"

namespace {

constexpr double kDefaultLowerBound = 0.0;
constexpr double kDefaultUpperBound = 255.0;

// Clamps to 0 .. levels - 1 first, so that the truncation is always defined
// (a NaN lands at 0).
unsigned char clampedLevel(float value, int levels)
{
    if (!(value >= 0.0f))
        return 0;
    if (value > static_cast<float>(levels - 1))
        return static_cast<unsigned char>(levels - 1);
    return static_cast<unsigned char>(static_cast<int>(value));
}

size_t channelCount(const JXHistogramList &histograms, const JXDisplayTableList &tables)
{
    return std::min(histograms.size(), tables.size());
}

} // namespace

DHistogram displayHistogram(const DHistogram &histogram, const JXDisplayTable &table)
{
    // What DLut::mapHistogram does with a byte table, without first building
    // a table of doubles and copying both histograms: this runs for every
    // channel at every slider move, and before every tile with dynamic
    // enhancement.
    DHistogram display(8, kov::PixelUnsigned);
    const std::vector<DHistogram::Count> &bins = histogram.bins();
    if (table.size() < bins.size())
        return display;
    for (size_t j = 0; j < bins.size(); ++j) {
        if (bins[j] != 0)
            display.addBinCount(table[j], bins[j]);
    }
    return display;
}

namespace {

// A parameter widget that no panel adopted would outlive its modifier.
template <typename Widget>
void deleteUnadopted(QPointer<Widget> &widget)
{
    if (widget && !widget->parent())
        delete widget.data();
}

} // namespace

// ---- Negative -----------------------------------------------------------------

JXNegativeLutModifier::JXNegativeLutModifier(QObject *parent) : JXLutModifier(parent)
{
}

void JXNegativeLutModifier::apply(JXHistogramList *histograms, JXDisplayTableList *tables)
{
    if (!histograms || !tables)
        return;
    const int top = levels() - 1;
    const size_t count = channelCount(*histograms, *tables);
    for (size_t i = 0; i < count; ++i) {
        for (unsigned char &entry : (*tables)[i])
            entry = static_cast<unsigned char>(top - entry);
    }
}

// ---- Brightness/Contrast --------------------------------------------------------

JXBrightnessContrastLutModifier::JXBrightnessContrastLutModifier(QObject *parent)
    : JXLutModifier(parent)
{
}

JXBrightnessContrastLutModifier::~JXBrightnessContrastLutModifier()
{
    deleteUnadopted(m_widget);
}

QWidget *JXBrightnessContrastLutModifier::controlsWidget()
{
    // The widget's paramsChanged() is not connected to onParamsChanged():
    // the setters it calls have reported the change already.
    if (!m_widget)
        m_widget = new JXBrightnessContrastWidget(this);
    return m_widget;
}

void JXBrightnessContrastLutModifier::setBrightness(int value)
{
    value = std::clamp(value, kMinValue, kMaxValue);
    if (value == m_brightness)
        return;
    m_brightness = value;
    onParamsChanged();
}

void JXBrightnessContrastLutModifier::setContrast(int value)
{
    value = std::clamp(value, kMinValue, kMaxValue);
    if (value == m_contrast)
        return;
    m_contrast = value;
    onParamsChanged();
}

void JXBrightnessContrastLutModifier::apply(JXHistogramList *histograms, JXDisplayTableList *tables)
{
    if (!histograms || !tables)
        return;
    const int L = levels();
    const double b = m_brightness / 100.0;
    const double c = m_contrast / 100.0;

    // The contrast factor is the same for every channel; only the brightness
    // shift depends on where the channel's display values lie.
    float v;
    float f;
    if (c > 0) {
        v = static_cast<float>((L / 2 - 1) * c);
        f = static_cast<float>((L - 1) / ((L - 1) - 2.0 * v));
    } else {
        v = static_cast<float>((L / 2) * -c);
        f = static_cast<float>((L - 2.0 * v) / (L - 1));
    }

    const size_t count = channelCount(*histograms, *tables);
    for (size_t i = 0; i < count; ++i) {
        JXDisplayTable &table = (*tables)[i];
        const DHistogram display = displayHistogram((*histograms)[i], table);
        float shift;
        if (b > 0)
            shift = static_cast<float>((L - 1 - display.firstNonZero()) * b);
        else
            shift = static_cast<float>(display.lastNonZero() * b);
        const float offset = c > 0 ? (shift - v) * f : f * shift + v;
        for (unsigned char &entry : table)
            entry = clampedLevel(entry * f + offset, L);
    }
}

// ---- Levels ------------------------------------------------------------------------

JXLevelsLutModifier::JXLevelsLutModifier(QObject *parent) : JXLutModifier(parent)
{
}

JXLevelsLutModifier::~JXLevelsLutModifier()
{
    deleteUnadopted(m_widget);
}

QWidget *JXLevelsLutModifier::controlsWidget()
{
    if (!m_widget)
        m_widget = new JXLevelsWidget(this);
    return m_widget;
}

void JXLevelsLutModifier::resizeChannels(int count)
{
    count = std::max(count, 0);
    m_histogramsBefore.resize(static_cast<size_t>(count));
    m_histogramsAfter.resize(static_cast<size_t>(count));
    const size_t ranges = static_cast<size_t>(count) + 1;
    if (m_lowerBounds.size() < ranges)
        m_lowerBounds.resize(ranges, kDefaultLowerBound);
    if (m_upperBounds.size() < ranges)
        m_upperBounds.resize(ranges, kDefaultUpperBound);
}

void JXLevelsLutModifier::setRangeIndex(int index)
{
    m_rangeIndex = std::max(index, 0);
}

double JXLevelsLutModifier::lowerBound(int channel) const
{
    const size_t own = static_cast<size_t>(channel) + 1;
    if (m_rangeIndex != 0 && channel >= 0 && own < m_lowerBounds.size())
        return m_lowerBounds[own];
    return m_lowerBounds[0];
}

double JXLevelsLutModifier::upperBound(int channel) const
{
    const size_t own = static_cast<size_t>(channel) + 1;
    if (m_rangeIndex != 0 && channel >= 0 && own < m_upperBounds.size())
        return m_upperBounds[own];
    return m_upperBounds[0];
}

void JXLevelsLutModifier::setRange(int index, double lower, double upper)
{
    if (index < 0)
        return;
    const size_t i = static_cast<size_t>(index);
    if (i >= m_lowerBounds.size())
        m_lowerBounds.resize(i + 1, kDefaultLowerBound);
    if (i >= m_upperBounds.size())
        m_upperBounds.resize(i + 1, kDefaultUpperBound);
    if (m_lowerBounds[i] == lower && m_upperBounds[i] == upper)
        return;
    m_lowerBounds[i] = lower;
    m_upperBounds[i] = upper;
    onParamsChanged();
}

void JXLevelsLutModifier::apply(JXHistogramList *histograms, JXDisplayTableList *tables)
{
    if (!histograms || !tables)
        return;
    const int L = levels();
    const size_t count = channelCount(*histograms, *tables);
    resizeChannels(static_cast<int>(histograms->size()));
    if (m_rangeIndex > static_cast<int>(histograms->size()))
        m_rangeIndex = 0;

    for (size_t i = 0; i < count; ++i)
        m_histogramsBefore[i] = displayHistogram((*histograms)[i], (*tables)[i]);

    for (size_t i = 0; i < count; ++i) {
        // Bounds outside the int range would make the truncation undefined;
        // no table reaches beyond 0 .. 255 anyway.
        const double lowerValue = std::clamp(lowerBound(static_cast<int>(i)), -1e9, 1e9);
        const double upperValue = std::clamp(upperBound(static_cast<int>(i)), -1e9, 1e9);
        const int lo = std::isnan(lowerValue) ? 0 : static_cast<int>(lowerValue);
        const int up = std::isnan(upperValue) ? L - 1 : static_cast<int>(upperValue);
        const double span = up - lo < 1 ? L : static_cast<double>(up - lo);
        for (unsigned char &entry : (*tables)[i])
            entry = clampedLevel(static_cast<float>((entry - lo) * static_cast<double>(L) / span), L);
    }

    for (size_t i = 0; i < count; ++i)
        m_histogramsAfter[i] = displayHistogram((*histograms)[i], (*tables)[i]);
    emit histogramsUpdated();
}
