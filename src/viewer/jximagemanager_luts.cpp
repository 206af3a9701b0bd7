// The image manager's histograms and display tables: counting the samples
// of a pyramid level, and rebuilding the tables through the current
// generator and the enabled modifiers.
#include "jximagemanager.h"

#include <algorithm>

#include "dlut.h"

namespace {

// Display tables have 2^8 levels.
constexpr unsigned kDisplayLevels = 256;

// Byte offset of a column in a row of `depth`-bit samples: ceil(depth * x / 8).
quint64 columnOffset(unsigned depth, quint64 column)
{
    return (static_cast<quint64>(depth) * column + 7) / 8;
}

} // namespace

void JXImageManager::computeHistogram(QRect area, int zoom)
{
    const int level = -std::clamp(zoom, -kMaxPyramidLevel, 0);
    const DImage &image = pyramid.imageAt(static_cast<unsigned>(level));
    const quint64 width = image.width();
    const quint64 height = image.height();
    const unsigned channels = image.channels();
    const unsigned depth = image.depth();
    const unsigned pixelType = image.pixelType();
    // Packed samples (1, 4, 12 bits) are widened before they reach a level;
    // should one appear, it is not read as if it were a typed array.
    const bool readable = !image.hasPackedDepth();

    m_histograms.resize(channels);

    if (area.width() == 0 || area.height() == 0) {
        for (unsigned c = 0; c < channels; ++c) {
            const uint8_t *plane = image.plane(static_cast<int>(c));
            if (readable && plane) {
                m_histograms[c].compute(depth, plane, width * height, pixelType);
            } else {
                m_histograms[c].init(depth, pixelType);
                m_histograms[c].clear();
            }
        }
        return;
    }

    // Only the part of the area that lies inside the level is counted.
    const qint64 firstColumn = std::max<qint64>(area.left(), 0);
    const qint64 lastColumn = std::min<qint64>(area.right(), qint64(width) - 1);
    const qint64 firstRow = std::max<qint64>(area.top(), 0);
    const qint64 lastRow = std::min<qint64>(area.bottom(), qint64(height) - 1);
    if (channels == 0 || !readable || lastColumn < firstColumn || lastRow < firstRow)
        return;

    const quint64 columns = static_cast<quint64>(lastColumn - firstColumn + 1);
    const quint64 stride = image.bytesPerLine();
    const quint64 skip = columnOffset(depth, static_cast<quint64>(firstColumn));
    for (unsigned c = 0; c < channels; ++c) {
        DHistogram &histogram = m_histograms[c];
        histogram.init(depth, pixelType);
        histogram.clear();
        const uint8_t *plane = image.plane(static_cast<int>(c));
        if (!plane)
            continue;
        // The data range of the whole area first, so that every row is
        // counted over the same bins.
        for (qint64 y = firstRow; y <= lastRow; ++y)
            histogram.updateDataRange(plane + quint64(y) * stride + skip, columns);
        for (qint64 y = firstRow; y <= lastRow; ++y)
            histogram.addData(plane + quint64(y) * stride + skip, columns);
    }
}

void JXImageManager::updateLuts()
{
    if (pyramid.isEmpty())
        return;
    const int channels = channelCount();
    if (channels <= 0)
        return;
    // Histograms of another image (a rebuild that was not followed by a
    // count) would give tables that do not match the channels.
    if (m_histograms.size() != static_cast<size_t>(channels))
        computeHistogram(QRect(), 0);
    if (m_histograms.size() != static_cast<size_t>(channels))
        return;

    m_luts.resize(static_cast<size_t>(channels) + 1);
    const size_t bins = static_cast<size_t>(m_histograms[0].numBins());
    for (std::vector<unsigned char> &table : m_luts)
        table.resize(bins, 0);

    // The table of slots that are off: their zero samples must show black.
    fillLinearFullRange(m_histograms[0], m_luts[static_cast<size_t>(channels)], kDisplayLevels);

    if (currentGenerator < 0 || currentGenerator >= m_generators.size())
        currentGenerator = 0;
    m_generators[currentGenerator]->apply(&m_histograms, &m_luts);

    for (JXLutModifier *modifier : std::as_const(modifiers)) {
        if (modifier && modifier->isEnabled())
            modifier->apply(&m_histograms, &m_luts);
    }
}

void JXImageManager::setEnhancement(int index)
{
    // The remote can send any integer.
    if (index < 0 || index >= m_generators.size())
        return;
    currentGenerator = index;
    updateLuts();
}

QStringList JXImageManager::enhancementNames() const
{
    QStringList names;
    for (const JXLutGenerator *generator : m_generators)
        names << generator->name();
    return names;
}

void JXImageManager::onLutsChanged()
{
    updateLuts();
    emit repaintRequired();
}
