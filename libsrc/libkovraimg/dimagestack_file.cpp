// DImageStack::load and DImageStack::save: every page of a file through a
// temporary metadata session, and every page into one multi-page file
// through the format manager's write session.

#include "dimagestack.h"

#include <cstdint>
#include <memory>
#include <new>

#include "dstring.h"
#include "formats/metadatasession.h"

namespace {

constexpr ResampleMethod kLoadShrinkMethod = 2;  // bicubic

// Sets the busy flag for the lifetime of the guard, so it is cleared on
// every way out, early returns and caught exceptions included.
class BusyGuard {
public:
    explicit BusyGuard(bool &flag) : m_flag(flag) { m_flag = true; }
    ~BusyGuard() { m_flag = false; }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

private:
    bool &m_flag;
};

// True when the page exceeds a maximum that is set (non-zero).
bool exceedsMaximum(const DImage &page, unsigned int maxWidth, unsigned int maxHeight)
{
    return (maxWidth != 0 && page.width() > maxWidth) || (maxHeight != 0 && page.height() > maxHeight);
}

// Writers that describe the whole stack (OME-TIFF, OME-XML) take its Z and T
// sizes from the first page. A page read from such a file carries the
// file's sizes; a stack built in memory has pages of 1 x 1, which would
// describe N pages as one. When the first page's sizes do not count the
// pages, the writer gets a shallow copy (the same planes) that describes
// the pages as a time series.
ImageBitmap *describedFirstPage(ImageBitmap *first, size_t pages,
                                std::unique_ptr<ImageBitmap> &copy)
{
    const uint64_t described = static_cast<uint64_t>(first->info.zsize) * first->info.tsize;
    if (described == pages || pages > UINT32_MAX)
        return first;
    copy = std::make_unique<ImageBitmap>(*first);
    copy->info.zsize = 1;
    copy->info.tsize = static_cast<uint32_t>(pages);
    return copy.get();
}

// Tells the owner why a load gives no stack, prefixed with the file's name
// as the format manager's messages are.
void reportLoadFailure(ErrorProc errorProc, const std::string &fileName, const std::string &text)
{
    if (!errorProc)
        return;
    try {
        errorProc(1, (fileName + ": " + text).c_str());
    } catch (...) {
        // Without memory for the text the load still fails, only unexplained.
    }
}

} // namespace

bool DImageStack::load(const std::string &fileName, unsigned int maxWidth, unsigned int maxHeight,
                       int channel)
{
    BusyGuard busy(m_busy);
    m_pages.clear();
    m_tags.clear();
    m_position = 0;

    bool opened = false;
    bool failed = false;
    bool aborted = false;
    uint32_t count = 0;
    try {
        MetadataSession session;
        // The format manager's and the codec's messages reach the owner too.
        session.error = errorProc;
        if (session.startReading(fileName) != 0) {
            session.endSession();
            return false;
        }
        opened = true;
        count = session.sessionPageCount();
        if (count == 0)
            reportLoadFailure(errorProc, fileName, "the file holds no image");
        for (uint32_t i = 0; i < count; ++i) {
            reportProgress(i + 1, count, "Loading stack");
            if (abortRequested()) {
                aborted = true;
                break;
            }
            DImage page;
            if (!page.bitmap() || session.readPage(page.bitmap(), i) != 0)
                break;
            if (channel >= 0) {
                // A channel the page does not have would come back as a
                // zero plane: a stack of black pages is no answer.
                if (static_cast<unsigned int>(channel) >= page.channels()) {
                    reportLoadFailure(errorProc, fileName,
                                      DString::format("page %u has %u channels; channel %d was asked for", i,
                                                      page.channels(), channel));
                    failed = true;
                    break;
                }
                page.keepChannel(channel);
            }
            if (exceedsMaximum(page, maxWidth, maxHeight)) {
                // Packed samples are not resampled; widen them first so the
                // shrunk page holds the picture and not zeros.
                page = page.ensureTypedDepth().resample(maxWidth, maxHeight, kLoadShrinkMethod,
                                                        true);
            }
            m_pages.push_back(page);
            if (i == 0) {
                session.parsePageMetadata(0);
                m_tags = session.metadata();
            }
        }
        session.endSession();
    } catch (...) {
        // An allocation failure ends the loop like an unreadable page.
    }
    if (opened && !failed && m_pages.empty()) {
        // No image is no stack, whatever stopped the loop before page 0.
        if (aborted)
            reportLoadFailure(errorProc, fileName, "loading was aborted before the first page");
        else if (count != 0)
            reportLoadFailure(errorProc, fileName, "page 0 cannot be read");
        failed = true;
    }
    if (failed) {
        m_pages.clear();
        m_tags.clear();
        return false;
    }
    return opened;
}

bool DImageStack::save(const std::string &fileName, const std::string &formatName)
{
    BusyGuard busy(m_busy);
    if (m_pages.empty())
        return false;
    try {
        MetadataSession session;
        if (!session.canWriteMultiPage(formatName.c_str()))
            return false;
        if (session.startWriteSession(fileName.c_str(), formatName.c_str(), nullptr) != 0) {
            session.endSession();
            return false;
        }
        bool written = true;
        // The count is read again after each report: the callback may run
        // user-interface code that changes the stack.
        for (size_t i = 0; written && i < m_pages.size(); ++i) {
            reportProgress(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(m_pages.size()),
                           "Writing stack");
            if (abortRequested() || i >= m_pages.size()) {
                written = false;
                break;
            }
            ImageBitmap *bitmap = m_pages[i].bitmap();
            std::unique_ptr<ImageBitmap> described;
            if (bitmap && i == 0)
                bitmap = describedFirstPage(bitmap, m_pages.size(), described);
            written = bitmap && session.writePage(bitmap, static_cast<uint32_t>(i)) == 0;
        }
        session.endSession();
        return written;
    } catch (...) {
        return false;
    }
}
