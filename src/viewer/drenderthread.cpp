// Render contexts, band split and the persistent worker pools.
#include "drenderthread.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>

#include "dhistogram.h"
#include "dimage.h"

namespace {

// The largest table any sample type indexes (unsigned 16-bit samples).
constexpr uint32_t kMaxTableEntries = 65536;
// Small areas cost less on the calling thread than a hand-over.
constexpr uint32_t kMaxCallingThreadWidth = 64;
constexpr uint32_t kMaxCallingThreadRows = 32;
// A pool never holds more workers than this, whatever it is asked for.
constexpr int kMaxThreads = 256;
// Samples of the zero row beyond the area's width: the smooth magnifier's
// taps reach one column past the centre on both sides.
constexpr uint64_t kZeroRowSlack = 4;

} // namespace

// ---- scratch ---------------------------------------------------------------------

const uint8_t *zeroDisplayTable()
{
    // Built on the first call and never changed afterwards, so contexts and workers can share the
    // pointer for the rest of the run.
    static const std::vector<uint8_t> zeros(kMaxTableEntries, 0);
    return zeros.data();
}

const uint8_t *DRenderScratch::zeroRow(uint64_t bytes)
{
    // The minimum keeps the vector non-empty, so the returned pointer is valid even for a request
    // of 0 bytes.
    bytes = std::max<uint64_t>(bytes, 8);
    // The row only grows. Growing may move the buffer, which leaves contexts prepared earlier from
    // this scratch with a stale pointer.
    if (m_zeroRow.size() < bytes)
        m_zeroRow.assign(bytes, 0);
    return m_zeroRow.data();
}

const uint8_t *DRenderScratch::paddedTable(const std::vector<unsigned char> &table,
                                           uint32_t entries)
{
    if (table.size() >= entries)
        return table.data();
    auto copy = std::make_unique<std::vector<uint8_t>>(table.begin(), table.end());
    // Samples past the end of the table then show 0: with 200 entries padded to 256, the 8-bit
    // samples 200 to 255 read zeros.
    copy->resize(entries, 0);
    m_padded.push_back(std::move(copy));
    // The bytes stay where they are when m_padded grows, so tables already handed to other slots
    // of the context remain valid.
    return m_padded.back()->data();
}

// Frees the padded copies, so a context that points into them must not be rendered afterwards. The
// zero row is kept for reuse.
void DRenderScratch::reset()
{
    m_padded.clear();
}

// ---- context ---------------------------------------------------------------------

uint32_t requiredTableEntries(uint32_t depth, uint32_t pixelType)
{
    if (pixelType == 1 && depth == 8)
        return 256;
    if (pixelType == 1 && depth == 16)
        return 65536;
    // One entry is enough because these types clamp their index to tableSizes - 1 rather than
    // index by the raw sample.
    return 1;
}

// Call this before setRenderOrigin or prepareMagnification, since it resets the row pointers and
// the column taps. It leaves target, height and zoom fields as they were, so the caller sets
// those.
void prepareRenderContext(DRenderContext &context, const DImage &level, const int *channelMap,
                          const std::vector<DHistogram> &histograms,
                          const std::vector<std::vector<unsigned char>> &tables, uint32_t width,
                          DRenderScratch &scratch)
{
    // Drops the padded tables of the previous render, so one scratch serves one prepared context
    // at a time.
    scratch.reset();
    const ImageBitmap *bitmap = level.bitmap();
    const uint32_t channels = level.channels();
    context.levelWidth = level.width();
    context.levelHeight = level.height();
    context.depth = level.depth();
    context.pixelType = level.pixelType();
    context.extendedColours = false;
    context.nearestColumns = nullptr;
    context.smoothColumns = nullptr;

    context.width = width;

    const uint64_t stride = level.bytesPerLine();
    // Slots that are off read the area's width from the row's start; the
    // magnifiers read at most width / scale + 3 source columns.
    const uint64_t sampleBytes = std::max<uint32_t>(1, (context.depth + 7) / 8);
    // For example, a width of 100 with 16-bit samples asks for (100 + 4) * 2 = 208 bytes.
    const uint8_t *zero = scratch.zeroRow((uint64_t(width) + kZeroRowSlack) * sampleBytes);
    const uint32_t required = requiredTableEntries(context.depth, context.pixelType);
    const bool convertible = bitmap && hasConverter(context.depth, context.pixelType);

    for (int k = 0; k < kDisplaySlots; ++k) {
        const int ch = channelMap ? channelMap[k] : -1;
        // The order matters: ch is tested for sign and range before it indexes the planes and
        // tables. A level without a bitmap or converter turns every slot off.
        const bool on = convertible && k != kUnusedSlot && ch >= 0 && uint32_t(ch) < channels
                        && bitmap->bits[ch] && size_t(ch) < tables.size() && !tables[ch].empty();
        context.slotOn[k] = on;
        if (!on) {
            context.rows[k] = zero;
            context.strides[k] = 0;
            context.tables[k] = zeroDisplayTable();
            context.tableSizes[k] = kMaxTableEntries;
            context.scale[k] = 1.0;
            context.offset[k] = 0.0;
            continue;
        }
        const std::vector<unsigned char> &table = tables[size_t(ch)];
        context.rows[k] = static_cast<const uint8_t *>(bitmap->bits[ch]);
        context.strides[k] = stride;
        context.tables[k] = scratch.paddedTable(table, required);
        const size_t entries = std::min<size_t>(table.size(), kMaxTableEntries);
        // Gives the clamp limit: a float channel with 300 entries gets 300, so its last index is
        // 299, while a 16-bit channel with 1000 entries gets the padded size of 65536.
        context.tableSizes[k] = std::max(required, uint32_t(entries));
        const bool hasHistogram = size_t(ch) < histograms.size();
        context.scale[k] = hasHistogram ? histograms[size_t(ch)].scale() : 1.0;
        context.offset[k] = hasHistogram ? histograms[size_t(ch)].offset() : 0.0;
        if (k >= 4)
            context.extendedColours = true;
    }
}

// Advances the pointers in place, so call it once per prepared context; a second call would add to
// the first. Magnified renders skip it because their kernels work out rows and columns from the
// plane's start.
void setRenderOrigin(DRenderContext &context, uint32_t left, uint32_t top)
{
    const uint64_t columnBytes = (uint64_t(left) * context.depth + 7) / 8;
    for (int k = 0; k < kDisplaySlots; ++k)
        if (context.slotOn[k])
            context.rows[k] += uint64_t(top) * context.strides[k] + columnBytes;
}

// ---- bands -----------------------------------------------------------------------

std::vector<DRenderBand> renderBands(uint32_t rows, int threads)
{
    std::vector<DRenderBand> bands;
    if (rows == 0)
        return bands;
    threads = std::max(1, threads);
    // Rounding up can leave threads without a band: 5 rows on 4 threads give bands of 2 rows, so
    // [0, 2), [2, 4) and [4, 5).
    const uint32_t band = static_cast<uint32_t>(std::ceil(double(rows) / double(threads)));
    uint32_t first = 0;
    for (int j = 0; j < threads && first < rows; ++j) {
        // The sum is taken in 64 bits so that it cannot wrap before it is cut to the row count.
        const uint32_t end = std::min<uint64_t>(uint64_t(first) + band, rows);
        bands.push_back({first, end});
        first = end;
    }
    return bands;
}

bool rendersOnCallingThread(uint32_t width, uint32_t rows, int threads)
{
    return threads < 2 || width <= kMaxCallingThreadWidth || rows <= kMaxCallingThreadRows;
}

// ---- workers ---------------------------------------------------------------------

DRenderThread::DRenderThread()
    : DRenderThread(renderRows)
{
}

DRenderThread::DRenderThread(DRenderKernel kernel)
    : m_kernel(kernel)
    , m_thread([this] { run(); })
{
}

DRenderThread::~DRenderThread()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_workDone.wait(lock, [this] { return !m_pending; });
        m_quit = true;
    }
    m_workReady.notify_one();
    m_thread.join();
}

// Blocks while an earlier band is still pending, so its context and row range are not overwritten.
void DRenderThread::start(const DRenderContext *context, uint32_t firstRow, uint32_t endRow)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_workDone.wait(lock, [this] { return !m_pending; });
        m_context = context;
        m_firstRow = firstRow;
        m_endRow = endRow;
        m_pending = true;
    }
    m_workReady.notify_one();
}

void DRenderThread::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_workDone.wait(lock, [this] { return !m_pending; });
}

void DRenderThread::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_workReady.wait(lock, [this] { return m_pending || m_quit; });
        // Pending work is tested before quitting, so a band already handed over is still rendered.
        if (!m_pending)
            return;
        // Copied under the lock, since the mutex is released while the kernel runs.
        const DRenderContext *context = m_context;
        const uint32_t first = m_firstRow;
        const uint32_t end = m_endRow;
        lock.unlock();
        if (context)
            m_kernel(*context, first, end);
        // Clearing m_pending under the mutex makes the band's pixels visible to whoever returns
        // from wait().
        lock.lock();
        m_pending = false;
        m_context = nullptr;
        // start(), wait() and the destructor can all be sleeping on this condition.
        m_workDone.notify_all();
    }
}

DRenderThreadInterp::DRenderThreadInterp()
    : DRenderThread(renderRowsMagnified)
{
}

// ---- pool ------------------------------------------------------------------------

DRenderPool::DRenderPool(Kind kind, int threadCount)
    : m_kind(kind)
    , m_threadCount(std::clamp(threadCount, 1, kMaxThreads))
{
}

DRenderPool::~DRenderPool() = default;

void DRenderPool::setThreadCount(int threadCount)
{
    threadCount = std::clamp(threadCount, 1, kMaxThreads);
    if (threadCount == m_threadCount)
        return;
    // Destroying the workers joins their threads; the next render that needs workers makes new
    // ones.
    m_threads.clear();
    m_threadCount = threadCount;
}

void DRenderPool::render(const DRenderContext &context)
{
    const DRenderKernel kernel = m_kind == Scaled ? renderRows : renderRowsMagnified;
    const uint32_t rows = context.height;
    if (rows == 0 || context.width == 0)
        return;
    if (rendersOnCallingThread(context.width, rows, m_threadCount)) {
        kernel(context, 0, rows);
        return;
    }
    const std::vector<DRenderBand> bands = renderBands(rows, m_threadCount);
    // If a thread cannot be made, the workers that exist are kept and used, and a later render
    // tries again to add the rest.
    try {
        while (m_threads.size() < bands.size()) {
            if (m_kind == Scaled)
                m_threads.push_back(std::make_unique<DRenderThread>());
            else
                m_threads.push_back(std::make_unique<DRenderThreadInterp>());
        }
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
    // Bands beyond the workers that could be made run here.
    const size_t started = std::min(bands.size(), m_threads.size());
    for (size_t j = 0; j < started; ++j)
        m_threads[j]->start(&context, bands[j].firstRow, bands[j].endRow);
    // Runs after the hand-over so that this thread works alongside the pool: with 8 bands and 5
    // workers, it renders bands 5 to 7.
    for (size_t j = started; j < bands.size(); ++j)
        kernel(context, bands[j].firstRow, bands[j].endRow);
    // The workers hold a pointer to the caller's context, so returning before they finish could
    // leave them reading a dead object.
    for (size_t j = 0; j < started; ++j)
        m_threads[j]->wait();
}
