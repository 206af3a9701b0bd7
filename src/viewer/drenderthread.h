#pragma once
// Pixel conversion of the display engine and the thread pools that run it.
//
// A render turns a rectangle of one pyramid level (or of level 0, magnified)
// into 32-bit RGB pixels 0xFF000000 | R << 16 | G << 8 | B. Each of the seven
// display slots (0 red, 1 green, 2 blue, 3 unused, 4 yellow, 5 magenta,
// 6 cyan) reads one image channel; a sample becomes a table index (directly
// for unsigned 8- and 16-bit samples, through the channel histogram's offset
// and scale for every other type), and the slot's display table gives its
// byte. Yellow, magenta and cyan mix into red/green, red/blue and green/blue
// by taking the maximum.
//
// The kernels read nothing but a DRenderContext: a plain snapshot of plane
// pointers, strides, tables, the area and the target rows, filled on the GUI
// thread before any worker starts and only read afterwards. Each worker
// writes a disjoint band of target rows, so the pool takes no lock around the
// pixels; the hand-over of the context and the wait for the bands are the
// only synchronisation.
//
// The pool keeps its threads alive between renders: a wall repaints tiles of
// 1024 x 1024 pixels, and starting and joining a thread per band costs more
// than the band's work.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class DHistogram;
class DImage;

constexpr int kDisplaySlots = 7;
// The slot without colour; never read.
constexpr int kUnusedSlot = 3;

// Source column taps of one output column of a smooth magnification.
struct DSmoothColumn {
    uint32_t previous;
    uint32_t centre;
    uint32_t next;
    float weightPrevious;
    float weightCentre;
    float weightNext;
};

struct DRenderContext {
    // Sources, per slot. For a render at scale 1 or below `rows` points at
    // the area's first sample (row top, column left); for a magnified one at
    // the start of the plane. A slot that is off reads a row of zeros with
    // stride 0 through an all-zero table, so it gives 0 without a branch.
    const uint8_t *rows[kDisplaySlots] = {};
    uint64_t strides[kDisplaySlots] = {};
    bool slotOn[kDisplaySlots] = {};
    const uint8_t *tables[kDisplaySlots] = {};
    // Entries of each table; indexes are clamped to the last one.
    uint32_t tableSizes[kDisplaySlots] = {};
    // The histogram of the slot's channel maps a sample v to the index
    // (v - offset) * scale; scale 1 and offset 0 for a slot that is off.
    double scale[kDisplaySlots] = {1, 1, 1, 1, 1, 1, 1};
    double offset[kDisplaySlots] = {};
    // Yellow, magenta or cyan is on: the pixel takes the maximum rule.
    bool extendedColours = false;

    // The level read: its size, bits per sample and pixel type (1 unsigned,
    // 2 signed, 3 float). Pairs without a converter leave the target alone.
    uint32_t levelWidth = 0;
    uint32_t levelHeight = 0;
    uint32_t depth = 0;
    uint32_t pixelType = 1;

    // Target: the pixel at (0, 0) of the area and the bytes between rows.
    uint8_t *target = nullptr;
    uint64_t targetStride = 0;
    // Size of the area in pixels; already clipped to level and target. The
    // zero row of slots that are off holds `width` samples (and a few more
    // for the magnifiers' edge taps), so the width is set when the context
    // is prepared.
    uint32_t width = 0;
    uint32_t height = 0;

    // Magnification: area origin in the zoomed image, the scale 2^z and the
    // filter (0 nearest, 1 smooth; anything else writes nothing). The column
    // taps are precomputed once per render by prepareMagnification.
    uint64_t top = 0;
    uint64_t left = 0;
    float zoomScale = 1.0f;
    int mode = 0;
    const uint32_t *nearestColumns = nullptr;
    const DSmoothColumn *smoothColumns = nullptr;
};

// Buffers that a context points into and that outlive each render: the
// zero row of slots that are off and padded copies of tables that are
// shorter than the samples can index. Owned by the caller (GUI thread).
class DRenderScratch {
public:
    // At least `bytes` zero bytes; valid until a longer row is asked for.
    const uint8_t *zeroRow(uint64_t bytes);
    // The table with at least `entries` entries: itself when long enough,
    // else a copy padded with zeros, kept until reset().
    const uint8_t *paddedTable(const std::vector<unsigned char> &table, uint32_t entries);
    void reset();

    std::vector<uint32_t> nearestColumns;
    std::vector<DSmoothColumn> smoothColumns;

private:
    std::vector<uint8_t> m_zeroRow;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> m_padded;
};

// A table of 65536 zeros: the table of every slot that is off.
const uint8_t *zeroDisplayTable();

// Entries that the samples of a level can index: 256 for unsigned 8-bit,
// 65536 for unsigned 16-bit samples, 1 for the types that go through
// offset and scale (which clamp to the table's last entry).
uint32_t requiredTableEntries(uint32_t depth, uint32_t pixelType);
// True when the kernels convert this (depth, pixel type) pair.
bool hasConverter(uint32_t depth, uint32_t pixelType);

// Fills the per-slot sources, tables, scales and offsets of the context for
// a level, the seven-slot channel map (-1 = off), the channel histograms and
// the display tables, and sets the area's width (pixels per target row). A
// slot naming a channel that the level, the histograms or the tables lack
// shows 0, as does every slot of a level without samples. Rows point at the
// start of each plane; setRenderOrigin moves them to an area.
void prepareRenderContext(DRenderContext &context, const DImage &level, const int *channelMap,
                          const std::vector<DHistogram> &histograms,
                          const std::vector<std::vector<unsigned char>> &tables, uint32_t width,
                          DRenderScratch &scratch);
// Moves every slot that is on to column `left` of row `top` of its plane.
void setRenderOrigin(DRenderContext &context, uint32_t left, uint32_t top);
// Precomputes the column taps of a magnified render of the context's area.
void prepareMagnification(DRenderContext &context, DRenderScratch &scratch);

// The table index of a sample v that goes through the histogram's offset
// and scale: (v - offset) * scale in double, then single precision; below
// 0 or not a number gives 0, above `last` gives last, else truncated.
uint32_t displayTableIndex(double v, double offset, double scale, uint32_t last);

// Rows [first, end) of the area at scale 1 or below.
void renderRows(const DRenderContext &context, uint32_t first, uint32_t end);
// Rows [first, end) of a magnified area.
void renderRowsMagnified(const DRenderContext &context, uint32_t first, uint32_t end);

// One band of rows, [firstRow, endRow).
struct DRenderBand {
    uint32_t firstRow;
    uint32_t endRow;
};
// Consecutive bands of ceil(rows / threads) rows, at most one per thread;
// the last band is shorter when the rows do not divide. Empty for no rows.
std::vector<DRenderBand> renderBands(uint32_t rows, int threads);
// Areas narrower than 65 pixels or at most 32 rows high, and pools of fewer
// than two threads, render on the calling thread.
bool rendersOnCallingThread(uint32_t width, uint32_t rows, int threads);

using DRenderKernel = void (*)(const DRenderContext &, uint32_t, uint32_t);

// A worker that lives as long as the object and renders one band per
// start() with its kernel.
class DRenderThread {
public:
    DRenderThread();
    DRenderThread(const DRenderThread &) = delete;
    DRenderThread &operator=(const DRenderThread &) = delete;
    // Waits for a pending band, then ends the thread.
    virtual ~DRenderThread();

    // Hands the worker rows [firstRow, endRow) of the context; returns at
    // once. The context must stay unchanged until wait() returns.
    void start(const DRenderContext *context, uint32_t firstRow, uint32_t endRow);
    // Returns once the band of the last start() is done; at once when none
    // is pending.
    void wait();

protected:
    explicit DRenderThread(DRenderKernel kernel);

private:
    void run();

    DRenderKernel m_kernel;
    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_workDone;
    const DRenderContext *m_context = nullptr;
    uint32_t m_firstRow = 0;
    uint32_t m_endRow = 0;
    bool m_pending = false;
    bool m_quit = false;
    std::thread m_thread;  // last: starts once the fields above exist
};

// The worker of magnified renders.
class DRenderThreadInterp : public DRenderThread {
public:
    DRenderThreadInterp();
};

// One pool of workers of one kind. Threads are made on first use, so a
// pool of one thread (or an unused pool) costs nothing.
class DRenderPool {
public:
    enum Kind { Scaled, Magnified };

    explicit DRenderPool(Kind kind, int threadCount = 1);
    DRenderPool(const DRenderPool &) = delete;
    DRenderPool &operator=(const DRenderPool &) = delete;
    ~DRenderPool();

    int threadCount() const { return m_threadCount; }
    // Between renders only; a new count ends the old workers. At least 1.
    void setThreadCount(int threadCount);
    // Renders rows [0, context.height) of the context: on the calling thread
    // for small areas, else band j on worker j; returns once every band is
    // done.
    void render(const DRenderContext &context);

private:
    Kind m_kind;
    int m_threadCount;
    std::vector<std::unique_ptr<DRenderThread>> m_threads;
};
