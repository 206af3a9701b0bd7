// The image manager's render: an area of the zoomed image through the
// display tables and the colour mix into 32-bit RGB rows, in bands on the
// render pools.
//
// Every area is clipped to the level (right and bottom edges included) and
// to the target image, whatever the caller asks: edge tiles, desktops
// smaller than a tile and thumbnails of any size never read past a plane or
// write past the target. Pixels of the target outside the clipped area keep
// their older content.
#include "jximagemanager.h"

#include <algorithm>
#include <cmath>

namespace {

// A request's extent along one axis (last - first + 1): 1 for an empty or
// inverted one, clipped to what lies between the origin and the end of the
// level and to the target.
uint32_t clippedExtent(int first, int last, uint64_t origin, uint64_t levelSize, int targetSize)
{
    const qint64 requested = qint64(last) - qint64(first) + 1;
    const uint64_t want = requested <= 0 ? 1 : uint64_t(requested);
    const uint64_t inside = origin < levelSize ? levelSize - origin : 0;
    return uint32_t(std::min({want, inside, uint64_t(std::max(targetSize, 0))}));
}

// The origin of a request; a negative one lies outside every level.
uint64_t requestOrigin(int position)
{
    return position < 0 ? UINT64_MAX : uint64_t(position);
}

} // namespace

void JXImageManager::setThreadCount(int threadCount)
{
    m_threadCount = std::max(1, threadCount);
}

QImage *JXImageManager::renderArea(QRect area)
{
    if (isEmpty()) {
        m_displayImage.fill(Qt::black);
        return &m_displayImage;
    }
    if (m_zoomLevel > 0)
        renderMagnifiedArea(area, m_displayImage);
    else
        renderLevelArea(pyramid.position(), area, m_displayImage, dynamicEnhancement);
    return &m_displayImage;
}

void JXImageManager::startRender(QImage &target, uint32_t height)
{
    // bits() detaches a shared image, so it is taken here, on the GUI
    // thread, once; the workers only see the row pointers.
    m_renderContext.target = target.bits();
    m_renderContext.targetStride = uint64_t(target.bytesPerLine());
    m_renderContext.height = height;
}

void JXImageManager::renderLevelArea(unsigned levelIndex, const QRect &area, QImage &target,
                                     bool enhance)
{
    if (target.isNull() || target.format() != QImage::Format_RGB32)
        return;
    const DImage &level = pyramid.imageAt(levelIndex);
    const uint64_t levelWidth = level.width();
    const uint64_t levelHeight = level.height();
    const uint64_t left = std::min(requestOrigin(area.left()), levelWidth);
    const uint64_t top = std::min(requestOrigin(area.top()), levelHeight);
    const uint32_t w = clippedExtent(area.left(), area.right(), left, levelWidth, target.width());
    const uint32_t h = clippedExtent(area.top(), area.bottom(), top, levelHeight, target.height());
    if (w == 0 || h == 0)
        return;

    if (enhance) {
        computeHistogram(QRect(int(left), int(top), int(w), int(h)), -int(levelIndex));
        updateLuts();
    }

    const int *map = m_channelMap.data();
    prepareRenderContext(m_renderContext, level, map, m_histograms, m_luts, w, m_renderScratch);
    setRenderOrigin(m_renderContext, uint32_t(left), uint32_t(top));
    startRender(target, h);
    m_renderThreads.setThreadCount(m_threadCount);
    m_renderThreads.render(m_renderContext);
}

void JXImageManager::renderMagnifiedArea(const QRect &area, QImage &target)
{
    if (target.isNull() || target.format() != QImage::Format_RGB32)
        return;
    const DImage &level = pyramid.imageAt(0);
    const float s = std::ldexp(1.0f, m_zoomLevel);
    // 2^z times a 32-bit size is exact in double.
    const uint64_t zoomedWidth = uint64_t(double(level.width()) * double(s));
    const uint64_t zoomedHeight = uint64_t(double(level.height()) * double(s));
    const uint64_t left = std::min(requestOrigin(area.left()), zoomedWidth);
    const uint64_t top = std::min(requestOrigin(area.top()), zoomedHeight);
    const uint32_t w = clippedExtent(area.left(), area.right(), left, zoomedWidth, target.width());
    const uint32_t h = clippedExtent(area.top(), area.bottom(), top, zoomedHeight, target.height());
    if (w == 0 || h == 0)
        return;

    if (dynamicEnhancement) {
        // The source rectangle under the area, rounded to the nearest
        // source pixel and kept inside level 0.
        const auto source = [s](uint64_t v, uint32_t limit) {
            const float x = std::floor(float(v) / s + 0.5f);
            return int(std::min<double>(double(limit), double(x)));
        };
        const uint32_t lastColumn = level.width() - 1;
        const uint32_t lastRow = level.height() - 1;
        computeHistogram(QRect(source(left, lastColumn), source(top, lastRow),
                               source(uint64_t(std::max(area.width(), 0)), lastColumn),
                               source(uint64_t(std::max(area.height(), 0)), lastRow)),
                         0);
        updateLuts();
    }

    const int *map = m_channelMap.data();
    prepareRenderContext(m_renderContext, level, map, m_histograms, m_luts, w, m_renderScratch);
    startRender(target, h);
    m_renderContext.left = left;
    m_renderContext.top = top;
    m_renderContext.zoomScale = s;
    m_renderContext.mode = smoothZoom ? 1 : 0;
    prepareMagnification(m_renderContext, m_renderScratch);
    m_interpThreads.setThreadCount(m_threadCount);
    m_interpThreads.render(m_renderContext);
}
