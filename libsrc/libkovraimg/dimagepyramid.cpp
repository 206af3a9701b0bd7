// DImagePyramid: building the half-size levels and choosing a level for a
// target size.

#include "dimagepyramid.h"

#include <algorithm>
#include <cstdio>

namespace {

// ceil(log2(side)): the number of halvings from `side` down to one pixel,
// counted in integers so that a side of 0 or 1 needs no logarithm.
uint32_t halvingsToOnePixel(uint32_t side)
{
    uint32_t halvings = 0;
    while (halvings < 32 && (uint64_t(1) << halvings) < side)
        ++halvings;
    return halvings;
}

uint32_t smallerSide(const DImage &image)
{
    return std::min(image.width(), image.height());
}

} // namespace

DImagePyramid::DImagePyramid()
{
    init();
}

DImagePyramid::~DImagePyramid()
{
    clear();
}

void DImagePyramid::init()
{
    DImageStack::init();
    m_minLevelWidth = kMinLevelSide;
    m_minLevelHeight = kMinLevelSide;
}

void DImagePyramid::createFrom(const DImage &image)
{
    // The image may be one of our own levels, which clear() destroys.
    const DImage source(image);
    m_busy = true;
    try {
        m_pages.clear();
        m_pages.push_back(source);
        m_position = 0;
        const uint32_t total = halvingsToOnePixel(smallerSide(source));
        int level = 1;
        while (!m_pages.empty() && smallerSide(m_pages.back()) > m_minLevelWidth) {
            if (progressProc) {
                char text[64];
                std::snprintf(text, sizeof text, "Constructing pyramid, level %d", level);
                progressProc(static_cast<uint32_t>(level), total, text);
                // The callback may run user-interface code; a clear() there
                // leaves nothing to halve.
                if (m_pages.empty())
                    break;
            }
            DImage half = m_pages.back().halfSize();
            m_pages.push_back(half);
            ++level;
        }
    } catch (...) {
        // A level that cannot be stored ends the build with the levels made.
    }
    m_busy = false;
}

bool DImagePyramid::fromFile(const std::string &fileName, int page)
{
    m_position = 0;
    clear();
    DImage image;
    if (!image.read(fileName, page))
        return false;
    createFrom(image);
    return true;
}

unsigned int DImagePyramid::coarsestLevelCovering(unsigned int width, unsigned int height) const
{
    if (m_busy)
        return 0;
    for (size_t level = m_pages.size(); level-- > 1;) {
        const DImage &candidate = m_pages[level];
        if (candidate.width() >= width || candidate.height() >= height)
            return static_cast<unsigned int>(level);
    }
    return 0;
}

unsigned int DImagePyramid::largestLevelInside(unsigned int width, unsigned int height) const
{
    if (m_busy || m_pages.size() < 2)
        return 0;
    for (size_t level = m_pages.size() - 1; level-- > 0;) {
        const DImage &candidate = m_pages[level];
        if (candidate.width() > width || candidate.height() > height)
            return static_cast<unsigned int>(level + 1);
    }
    return 0;
}
