#pragma once
// DImageStack: an ordered list of DImage pages with a current position,
// the metadata of the whole stack and the library's callback trio. It loads
// every page of a multi-page file, writes all pages to one file, and applies
// the image operations to every page; it also cuts regions in three
// dimensions, slices across the pages, projects them and counts histograms
// over all of them. DImagePyramid (dimagepyramid.h) uses the pages as its
// levels.
//
// The busy flag is set only while a load, a save or a pyramid build runs,
// and cleared on every way out of them. Their progress callback may let the
// user interface run; whatever runs then finds the stack busy: navigation
// refuses, access answers the stack's empty image and isEmpty answers true.
// The flag is no lock: stacks are used on the GUI thread only.
//
// Pages of one stack normally share one geometry, but a stack loaded from a
// file may hold pages of mixed sizes. Operations that combine pages
// (regions in Z, slices, the resize along Z) refuse such a stack instead of
// reading past a smaller page; per-page operations work page by page.
//
// Nothing is thrown out of any member; allocation failures give empty
// images, empty stacks or false.

#include <cstdint>
#include <string>
#include <vector>

#include "dimage.h"
#include "dtagmap.h"
#include "kovcodec.h"

class DHistogramList;
class DLutList;

class DImageStack {
public:
    // ---- construction (dimagestack.cpp) -------------------------------------------

    // No pages, empty tags, position 0, not busy, no callbacks.
    DImageStack();
    // As the default constructor, then load(fileName, maxWidth, maxHeight,
    // channel).
    explicit DImageStack(const char *fileName, unsigned int maxWidth = 0,
                         unsigned int maxHeight = 0, int channel = -1);
    explicit DImageStack(const std::string &fileName, unsigned int maxWidth = 0,
                         unsigned int maxHeight = 0, int channel = -1);
    // Copies the page list (pages share their bitmaps), the tags, the empty
    // image, position, busy flag and callbacks.
    DImageStack(const DImageStack &other) = default;
    DImageStack &operator=(const DImageStack &other) = default;
    virtual ~DImageStack();

    // Position 0, not busy, all three callbacks cleared.
    void init();
    // A copy whose every page has planes of its own (DImage::deepCopy).
    DImageStack deepCopy() const;

    // ---- files (dimagestack_file.cpp) -------------------------------------------------

    // Replaces the pages by every page of the file, reported as "Loading
    // stack" (page from 1, page count). channel >= 0 keeps only that channel
    // of each page; a non-zero maxWidth / maxHeight shrinks each page that
    // exceeds it, bicubic and keeping the aspect ratio (a maximum of 0
    // follows from the other side). The stack's tags become the metadata of
    // the file's first page. A non-zero abort answer or an unreadable page
    // ends the loop with the pages read so far, and the load still succeeds
    // when that is at least one page. False, with no pages, when the file
    // cannot be opened, holds no image, gives no page (page 0 unreadable, an
    // abort before it) or a page lacks the channel asked for; the reason
    // goes to errorProc, with the format manager's and the codec's messages.
    virtual bool load(const std::string &fileName, unsigned int maxWidth, unsigned int maxHeight,
                      int channel);
    // Writes every page (samples only, no tags) to one file of a format that
    // can hold several pages, reported as "Writing stack". False when the
    // stack has no pages, the format cannot write several pages, the file
    // cannot be opened for writing, a page cannot be written or the abort
    // test answers non-zero; the file may then hold the pages written before.
    virtual bool save(const std::string &fileName, const std::string &formatName);

    // ---- navigation: false, changing nothing, while busy (dimagestack.cpp) --------------

    bool first();
    // The display engine's name for first().
    bool toFirst() { return first(); }
    // False at position 0.
    bool previous();
    // False at the last page (and without pages).
    bool next();
    // Position = page count - 1; without pages there is then no current page.
    bool last();
    // False when index is not below the page count.
    bool setPosition(unsigned int index);

    unsigned int position() const { return m_position; }
    bool isBusy() const { return m_busy; }
    // The page count.
    unsigned int size() const { return static_cast<unsigned int>(m_pages.size()); }

    // ---- access --------------------------------------------------------------------------

    // The page, or the stack's empty image when the index is not below the
    // page count or the stack is busy.
    DImage &imageAt(unsigned int index);
    const DImage &imageAt(unsigned int index) const;
    // imageAt(position()).
    DImage &image() { return imageAt(m_position); }
    const DImage &image() const { return imageAt(m_position); }
    // True without pages, while busy, or when page 0 has no plane 0.
    bool isEmpty() const;
    // Removes every page; position and tags stay.
    void clear();
    // Appends the page (sharing its bitmap).
    void appendPage(const DImage &page);
    // Equal count: nothing; smaller: the pages from `count` on are removed;
    // larger: independent copies of the last page are appended (default
    // images when there are no pages). Pages whose copy cannot be allocated
    // are empty images.
    void setPageCount(unsigned int count);

    // Geometry of page 0; 0 (pixel type 1) without pages.
    unsigned int width() const;
    unsigned int height() const;
    unsigned int depth() const;
    unsigned int channels() const;
    unsigned int pixelType() const;

    DTagMap &tags() { return m_tags; }
    const DTagMap &tags() const { return m_tags; }

    // ---- operations on every page (dimagestack.cpp) -------------------------------------
    // Each page is replaced by the result of the page operation by
    // assignment, so a page keeps its own tags when the result has none.
    // Progress (page index from 0, page count) where a text is named.

    // perPage: every page converted with its own histograms ("Converting
    // depth"). Otherwise one set of tables from the histograms of the whole
    // stack (pixelType 0 keeps page 0's) through applyLuts.
    void convertDepth(unsigned int depth, int generator, bool perPage, unsigned int pixelType);
    // Generator 1 (data range), unsigned samples.
    void convertDepth(unsigned int depth, bool perPage);
    // "Converting depth".
    void applyLuts(const DLutList &luts);
    void ensureTypedDepth();
    void negative();
    // Palette size 0 on every page, in place.
    void clearPalettes();
    // "Rotate".
    void rotate(double angle);
    // In place, see DImage::remapChannels.
    void remapChannels(const std::vector<int> &map);

    // ---- regions, slices, projections (dimagestack_region.cpp) ----------------------------

    // In place: keeps pages z .. z + depth - 1, each cut to the rectangle
    // ("ROI"). Positions beyond page 0's size become 0; width, height and
    // depth of 0 mean "to the end"; larger ones are cut to what is there.
    // False, changing nothing, when the stack is empty or busy or a page's
    // width or height differs from page 0's.
    bool roi(unsigned int x, unsigned int y, unsigned int z, unsigned int width,
             unsigned int height, unsigned int depth);
    // A new stack holding the region; values are rounded to the nearest
    // integer and clamped to the stack (a width, height or depth of 0 stays
    // 0). No tags, no callbacks, position 0. The whole stack gives
    // deepCopy(). An empty stack, or one whose pages differ in width or
    // height, gives an empty stack.
    DImageStack roiCopy(double x, double y, double z, double width, double height,
                        double depth) const;
    // Page 0's width x page count: row i is row `row` of page i, channel by
    // channel. Empty for a row beyond page 0 or pages of mixed geometry.
    DImage xzSlice(unsigned int row) const;
    // Page 0's height x page count: row i is column `column` of page i, top
    // to bottom becoming left to right. Empty for a column beyond page 0,
    // pages of mixed geometry and packed (1-, 4-, 12-bit) samples.
    DImage yzSlice(unsigned int column) const;
    // A new image: page 0 with the per-sample maximum (minimum) of all
    // pages; pages that differ from page 0 in geometry or type are skipped.
    // Empty without pages.
    DImage maxProjection() const;
    DImage minProjection() const;

    // ---- resizing (dimage_pyramid.cpp) --------------------------------------------------------

    // X/Y: when width or height is non-zero and they differ from page 0's,
    // every page becomes DImage::resampleViaPyramid of itself ("Interpolating
    // X/Y"). Z: a non-zero page count that differs from the current one
    // resamples every XZ slice along Z to that many rows ("Interpolating
    // Z"); pages of mixed geometry leave the page count unchanged.
    void resize(unsigned int width, unsigned int height, unsigned int pageCount,
                ResampleMethod method, bool keepAspect);

    // ---- callbacks: set directly by the owner; init clears them ---------------------------

    ProgressProc progressProc = nullptr;
    // Hears why a load failed ("<file>: <reason>").
    ErrorProc errorProc = nullptr;
    // A non-zero answer stops a load or a save.
    TestAbortProc testAbortProc = nullptr;

protected:
    void reportProgress(uint32_t done, uint32_t total, const char *text) const;
    bool abortRequested() const;
    // True when every page has page 0's width and height (and, with
    // `samples`, its channels and depth); true without pages.
    bool pagesMatchPageZero(bool samples) const;

    std::vector<DImage> m_pages;
    DTagMap m_tags;
    DImage m_emptyImage;
    uint32_t m_position = 0;
    bool m_busy = false;
};

// The stack's per-channel histograms, one per channel of page 0, each of
// page 0's depth and pixel type: the data range over all pages first, then
// the counts. Pages are read through imageAt, so a busy stack contributes
// nothing; a page of another depth or pixel type, or without the channel,
// contributes nothing to that histogram. With a mask, only samples whose
// mask byte is above 128 count; the mask plane of channel c is plane c of
// the mask (its last plane when it has fewer), of the mask image or of the
// mask stack's page with the page's index. A mask must be 8-bit with one
// channel or at least as many as page 0, and have each page's width and
// height; a mask stack must also have at least as many pages. For any
// other mask the list is left untouched and the result is false.
bool histogramsFromStack(DHistogramList &list, const DImageStack &stack);
bool histogramsFromStack(DHistogramList &list, const DImageStack &stack, const DImage &mask);
bool histogramsFromStack(DHistogramList &list, const DImageStack &stack, const DImageStack &mask);
