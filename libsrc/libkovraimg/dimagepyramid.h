#pragma once
// DImagePyramid: an image at full resolution and ever smaller copies of it,
// each made by 2 x 2 averaging of the one before, so that a very large image
// can be shown at any zoom from a level of suitable size. The levels are the
// pages of the stack: level 0 is the image itself (sharing its bitmap),
// level k + 1 is DImage::halfSize of level k, and the stack's position is
// the current level. The display engine builds one from every page it shows;
// DImage::resampleViaPyramid makes the same levels, only as far down as its
// target needs, and picks one by coarsestLevelCovering's rule.
//
// While the levels are built the pyramid is busy: level access answers the
// empty image, moves between levels refuse and the level queries answer 0.

#include <cstdint>
#include <string>

#include "dimage.h"
#include "dimagestack.h"

class DImagePyramid : public DImageStack {
public:
    // The build stops once the smaller side of the last level is this or less.
    static constexpr uint32_t kMinLevelSide = 50;

    DImagePyramid();
    ~DImagePyramid() override;

    // DImageStack::init, then both minimum sizes back to kMinLevelSide.
    void init();

    // Removes the old levels and builds new ones from the image: level 0 is
    // the image, then half-size levels while the smaller side of the last
    // one is above the minimum level width. Each new level is reported
    // through progressProc as (level from 1, ceil(log2 of level 0's smaller
    // side), "Constructing pyramid, level %d") before it is made. Level 0
    // becomes current. The build cannot be cancelled. An image whose smaller
    // side is already at most the minimum (an empty image too) gives one
    // level and no report; a level that cannot be allocated is an empty
    // image and ends the build.
    void createFrom(const DImage &image);
    // Removes the levels, reads the page (DImage::read) and builds from it.
    // False, leaving no levels, when the page cannot be read.
    bool fromFile(const std::string &fileName, int page = 0);

    // The smallest level at least `width` wide or at least `height` tall,
    // searched from the smallest level up to level 1; 0 when none of them
    // qualifies or while busy.
    unsigned int coarsestLevelCovering(unsigned int width, unsigned int height) const;
    // The largest level that fits inside width x height: searching from the
    // second-smallest level towards level 0, the level after the first one
    // that is wider or taller; the smallest level when none fits; 0 when all
    // fit, with fewer than 2 levels, or while busy.
    unsigned int largestLevelInside(unsigned int width, unsigned int height) const;

    uint32_t minLevelWidth() const { return m_minLevelWidth; }
    // Kept beside the width; the build looks at the smaller side only.
    uint32_t minLevelHeight() const { return m_minLevelHeight; }

private:
    uint32_t m_minLevelWidth = kMinLevelSide;
    uint32_t m_minLevelHeight = kMinLevelSide;
};
