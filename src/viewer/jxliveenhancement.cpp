// The base classes of the enhancement steps.
#include "jxliveenhancement.h"

#include <QStringList>

const QStringList *JXLiveEnhancement::sharedChannelNames = nullptr;

JXLiveEnhancement::JXLiveEnhancement(QObject *parent) : QObject(parent)
{
}

JXLiveEnhancement::~JXLiveEnhancement() = default;

QWidget *JXLiveEnhancement::controlsWidget()
{
    return nullptr;
}

void JXLiveEnhancement::onParamsChanged()
{
    emit changed();
}

void JXLiveEnhancement::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    // Stored before the signal, so that a directly connected slot already reads the new flag.
    m_enabled = enabled;
    emit changed();
}

void JXLiveEnhancement::setChannelNames(const QStringList *names)
{
    // Static and only a pointer: a call on one step replaces the names for every step, and the
    // list must stay alive until another pointer, or null, is set.
    sharedChannelNames = names;
}

JXLutGenerator::JXLutGenerator(QObject *parent) : JXLiveEnhancement(parent)
{
}

void JXLutGenerator::apply(JXHistogramList *histograms, JXDisplayTableList *tables)
{
    if (!histograms || !tables)
        return;
    if (tables->size() < histograms->size())
        tables->resize(histograms->size());
    for (size_t i = 0; i < histograms->size(); ++i) {
        const size_t bins = static_cast<size_t>((*histograms)[i].numBins());
        // Growing from 256 to 65536 bins zeroes only the 65280 new entries; the first 256 keep
        // their old values until a generator overwrites them.
        if ((*tables)[i].size() < bins)
            (*tables)[i].resize(bins, 0);
    }
}

JXLutModifier::JXLutModifier(QObject *parent) : JXLiveEnhancement(parent)
{
}
