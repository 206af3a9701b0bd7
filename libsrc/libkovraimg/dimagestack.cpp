// DImageStack: construction, navigation, page access and the operations
// applied to every page. Files are in dimagestack_file.cpp, regions, slices,
// projections and histograms in dimagestack_region.cpp.

#include "dimagestack.h"

#include <new>

#include "dhistogramlist.h"

namespace {

// Replaces every page by op(page), reporting (index, count, text) first when
// a text is given. The count is read again after each report: the callback
// may run user-interface code that changes the stack.
template <typename Op>
void forEachPage(std::vector<DImage> &pages, const DImageStack &stack, const char *text, Op op)
{
    // Pages are addressed by index because a callback that adds or removes pages can reallocate
    // the vector, which would invalidate an iterator or a held reference. The busy flag is not set
    // here, so the callback can still read the stack and sees pages before i already replaced.
    for (size_t i = 0; i < pages.size(); ++i) {
        if (text && stack.progressProc)
            stack.progressProc(static_cast<uint32_t>(i), static_cast<uint32_t>(pages.size()), text);
        // With 3 pages and i = 2, a clear() inside the callback leaves size 0, and pages[2] would
        // be out of range.
        if (i >= pages.size())
            break;
        op(pages[i]);
    }
}

} // namespace

// ---- construction ----------------------------------------------------------------------------

DImageStack::DImageStack()
{
    init();
}

DImageStack::DImageStack(const char *fileName, unsigned int maxWidth, unsigned int maxHeight,
                         int channel)
    : DImageStack()
{
    // Constructing a std::string from a null pointer is undefined, so null becomes an empty name.
    // The delegated constructor has just cleared the callbacks, so no errorProc can hear a failure
    // here; the caller has to look at the page count.
    load(fileName ? std::string(fileName) : std::string(), maxWidth, maxHeight, channel);
}

DImageStack::DImageStack(const std::string &fileName, unsigned int maxWidth,
                         unsigned int maxHeight, int channel)
    : DImageStack()
{
    load(fileName, maxWidth, maxHeight, channel);
}

DImageStack::~DImageStack() = default;

// Pages and tags are left alone, so calling this on a filled stack only rewinds it and detaches
// its callbacks. It is not virtual: the base constructor runs this version even for a derived
// class.
void DImageStack::init()
{
    m_position = 0;
    m_busy = false;
    progressProc = nullptr;
    errorProc = nullptr;
    testAbortProc = nullptr;
}

DImageStack DImageStack::deepCopy() const
{
    try {
        // The member-wise copy still shares bitmaps with this stack; the loop then gives each page
        // its own. Position, busy flag and callbacks come along too.
        DImageStack copy(*this);
        for (DImage &page : copy.m_pages)
            page = page.deepCopy();
        return copy;
    } catch (const std::bad_alloc &) {
        // A half-separated copy is dropped, so the caller never gets a stack that shares some of
        // its pages.
        return DImageStack();
    }
}

// ---- callbacks --------------------------------------------------------------------------------

void DImageStack::reportProgress(uint32_t done, uint32_t total, const char *text) const
{
    if (progressProc)
        progressProc(done, total, text);
}

bool DImageStack::abortRequested() const
{
    // Without a callback the answer is false, so the work runs to its end.
    return testAbortProc && testAbortProc() != 0;
}

// ---- navigation ---------------------------------------------------------------------------------

bool DImageStack::first()
{
    if (m_busy)
        return false;
    m_position = 0;
    return true;
}

bool DImageStack::previous()
{
    if (m_busy || m_position == 0)
        return false;
    --m_position;
    return true;
}

bool DImageStack::next()
{
    // The sum is formed in 64 bits because last() on an empty stack leaves the position at
    // 4294967295; in 32 bits, adding 1 would wrap to 0 and pass the test once pages exist.
    if (m_busy || uint64_t(m_position) + 1 >= m_pages.size())
        return false;
    ++m_position;
    return true;
}

bool DImageStack::last()
{
    if (m_busy)
        return false;
    // Without pages the subtraction wraps to 4294967295, an index that imageAt answers with the
    // empty image.
    m_position = static_cast<uint32_t>(m_pages.size() - 1);
    return true;
}

bool DImageStack::setPosition(unsigned int index)
{
    if (m_busy || index >= m_pages.size())
        return false;
    m_position = index;
    return true;
}

// ---- access ------------------------------------------------------------------------------------

DImage &DImageStack::imageAt(unsigned int index)
{
    // The returned reference is valid only until the page list changes; clear, appendPage or
    // setPageCount can invalidate it.
    if (m_busy || index >= m_pages.size())
        return m_emptyImage;
    return m_pages[index];
}

const DImage &DImageStack::imageAt(unsigned int index) const
{
    if (m_busy || index >= m_pages.size())
        return m_emptyImage;
    return m_pages[index];
}

bool DImageStack::isEmpty() const
{
    // The order matters: page 0 may be touched only after the list is known not to be empty.
    return m_busy || m_pages.empty() || m_pages[0].isEmpty();
}

// Since the position stays, image() can answer the empty image after a refill: at position 3,
// clearing and appending one page leaves index 3 out of range until first() or setPosition(0).
void DImageStack::clear()
{
    m_pages.clear();
}

void DImageStack::appendPage(const DImage &page)
{
    // push_back leaves the list as it was when it throws, so a failed append shows only in an
    // unchanged size().
    try {
        m_pages.push_back(page);
    } catch (const std::bad_alloc &) {
    }
}

void DImageStack::setPageCount(unsigned int count)
{
    if (count <= m_pages.size()) {
        m_pages.resize(count);
        return;
    }
    try {
        // Reserving first means a failure to grow the list itself happens before any page is
        // added.
        m_pages.reserve(count);
        if (m_pages.empty()) {
            m_pages.resize(count);
            return;
        }
        // Each new page is copied from the original last page: going from 2 pages to 5 appends
        // three separate copies of page 1.
        const DImage last = m_pages.back();
        while (m_pages.size() < count)
            m_pages.push_back(last.deepCopy());
    } catch (const std::bad_alloc &) {
    }
}

unsigned int DImageStack::width() const
{
    // This and the other geometry getters read the list directly, so unlike imageAt they still
    // answer for page 0 while the stack is busy.
    return m_pages.empty() ? 0 : m_pages[0].width();
}

unsigned int DImageStack::height() const
{
    return m_pages.empty() ? 0 : m_pages[0].height();
}

unsigned int DImageStack::depth() const
{
    return m_pages.empty() ? 0 : m_pages[0].depth();
}

unsigned int DImageStack::channels() const
{
    return m_pages.empty() ? 0 : m_pages[0].channels();
}

unsigned int DImageStack::pixelType() const
{
    return m_pages.empty() ? 1 : m_pages[0].pixelType();
}

bool DImageStack::pagesMatchPageZero(bool samples) const
{
    if (m_pages.empty())
        return true;
    const DImage &first = m_pages[0];
    for (const DImage &page : m_pages) {
        if (page.width() != first.width() || page.height() != first.height())
            return false;
        // Pixel type is not compared; a caller that depends on it must check it separately.
        if (samples && (page.channels() != first.channels() || page.depth() != first.depth()))
            return false;
    }
    return true;
}

// ---- operations on every page ------------------------------------------------------------------

void DImageStack::convertDepth(unsigned int depth, int generator, bool perPage,
                               unsigned int pixelType)
{
    // Converting per page gives each page its own mapping, so equal samples on two pages may come
    // out different. The other path uses one set of tables for all pages, which keeps them
    // comparable.
    if (perPage) {
        forEachPage(m_pages, *this, "Converting depth", [&](DImage &page) {
            page = page.convertDepth(depth, generator, pixelType);
        });
        return;
    }
    if (m_pages.empty())
        return;
    try {
        DHistogramList inputs;
        // Counting must finish before applyLuts starts, because that replaces the pages the
        // histograms are taken from.
        histogramsFromStack(inputs, *this);
        // This reference serves only to describe the outputs; it must not be used after applyLuts,
        // whose callback may change the list.
        const DImage &first = m_pages[0];
        const DHistogramList outputs(static_cast<int>(first.channels()), depth,
                                     pixelType != 0 ? pixelType : first.pixelType());
        DLutList luts;
        luts.init(inputs, outputs, generator);
        applyLuts(luts);
    } catch (const std::bad_alloc &) {
    }
}

void DImageStack::convertDepth(unsigned int depth, bool perPage)
{
    convertDepth(depth, 1, perPage, 1);
}

void DImageStack::applyLuts(const DLutList &luts)
{
    // The tables are captured by reference, which is enough because forEachPage finishes before
    // this returns.
    forEachPage(m_pages, *this, "Converting depth",
                [&](DImage &page) { page = page.applyLuts(luts); });
}

void DImageStack::ensureTypedDepth()
{
    // With a null text no callback runs, so the list cannot change during this loop.
    forEachPage(m_pages, *this, nullptr, [](DImage &page) { page = page.ensureTypedDepth(); });
}

void DImageStack::negative()
{
    forEachPage(m_pages, *this, nullptr, [](DImage &page) { page = page.negative(); });
}

void DImageStack::clearPalettes()
{
    // The page is edited in place rather than replaced by a result.
    forEachPage(m_pages, *this, nullptr, [](DImage &page) { page.setPaletteSize(0); });
}

void DImageStack::rotate(double angle)
{
    forEachPage(m_pages, *this, "Rotate", [&](DImage &page) { page = page.rotate(angle); });
}

void DImageStack::remapChannels(const std::vector<int> &map)
{
    forEachPage(m_pages, *this, nullptr, [&](DImage &page) { page.remapChannels(map); });
}
