// Decoding the strips or tiles of one directory on the library's worker
// pool.
//
// A libtiff handle keeps one file position and one decoder state, so it
// cannot serve two threads. Every worker that makes a band of chunks
// therefore takes a handle of its own from a small set: the codec's own
// handle first, then handles opened again on the same open file (through
// /proc/self/fd, so that a file renamed or replaced since it was opened is
// never mixed in) and opened at the same directory. A handle that cannot
// be had makes the worker wait for one that is in use, so the set never
// fails a page that one handle could read.
//
// The calling thread alone reports progress and polls the abort test, once
// per band of chunks, between bands; a chunk that fails fails the page, and
// the lowest failing chunk is the one reported, as a one-thread loop would.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "codecio.h"
#include "kovparallel.h"
#include "tiffinternal.h"

namespace {

// The most row pieces one read of a tile hands to the system at once.
constexpr size_t kMaxReadPieces = 1024;

// Compressions whose decoding depends only on the directory's fields, so a
// second handle on the directory decodes exactly as the first. Others (JPEG
// with its colour mode, the log-luminance formats, ...) set pseudo-fields on
// the codec's handle and stay on it.
bool decodesAlike(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
        return true;
    default:
        return false;
    }
}

// A second descriptor on the file behind the handle, with a position of its
// own; -1 when there is none to be had.
int reopenDescriptor(TIFF *tif)
{
#if defined(__linux__)
    const int fd = TIFFFileno(tif);
    if (fd < 0)
        return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int again = ::open(path, O_RDONLY | O_CLOEXEC);
    if (again < 0)
        return -1;
    struct stat first;
    struct stat second;
    if (fstat(fd, &first) != 0 || fstat(again, &second) != 0 || first.st_dev != second.st_dev
        || first.st_ino != second.st_ino) {
        ::close(again);
        return -1;
    }
    return again;
#else
    (void)tif;
    return -1;
#endif
}

class HandleSet {
public:
    struct Entry {
        TIFF *tif = nullptr;
        std::string ownError;
        std::string *error = nullptr;
        bool owned = false;
    };

    HandleSet(TiffCodecState &state, uint64_t directoryOffset)
        : m_state(state), m_directoryOffset(directoryOffset)
    {
        auto main = std::make_unique<Entry>();
        main->tif = state.tif;
        main->error = &state.libtiffError;
        m_free.push_back(main.get());
        m_all.push_back(std::move(main));
    }

    ~HandleSet()
    {
        for (const auto &entry : m_all)
            if (entry->owned)
                tiffCloseFile(entry->tif);
    }

    Entry *acquire()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_free.empty() && !m_openFailed) {
            guard.unlock();
            std::unique_ptr<Entry> opened = open();
            guard.lock();
            if (opened) {
                Entry *entry = opened.get();
                m_all.push_back(std::move(opened));
                return entry;
            }
            m_openFailed = true;
        }
        m_released.wait(guard, [this] { return !m_free.empty(); });
        Entry *entry = m_free.back();
        m_free.pop_back();
        return entry;
    }

    void release(Entry *entry)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_free.push_back(entry);
        }
        m_released.notify_one();
    }

private:
    // Null when the file cannot be opened again at the same directory.
    std::unique_ptr<Entry> open()
    try {
        auto entry = std::make_unique<Entry>();
        const int fd = reopenDescriptor(m_state.tif);
        if (fd < 0)
            return nullptr;
        // Opened at the directory itself: moving a handle there by offset
        // would make libtiff walk the chain up to it first.
        entry->tif = tiffOpenDescriptorAt(fd, TIFFFileName(m_state.tif), m_directoryOffset, &entry->ownError);
        if (!entry->tif)
            return nullptr;
        entry->owned = true;
        entry->error = &entry->ownError;
        entry->ownError.clear();
        return entry;
    } catch (...) {
        return nullptr;
    }

    TiffCodecState &m_state;
    const uint64_t m_directoryOffset;
    std::mutex m_lock;
    std::condition_variable m_released;
    std::vector<Entry *> m_free;
    std::vector<std::unique_ptr<Entry>> m_all;
    bool m_openFailed = false;
};

} // namespace

bool tiffCanDecodeInParallel(const TiffCodecState &state, const CodecHandle *h)
{
    return state.tif && h && !CodecHandle::hasReadProcedures(h) && state.currentDirectory >= 0
           && static_cast<uint64_t>(state.currentDirectory) < state.directoryOffsets.size()
           && state.fields.decoding == TiffDecoding::Samples && decodesAlike(state.fields.compression)
           && TIFFFileno(state.tif) >= 0;
}

TiffChunkResult decodeTiffChunks(TiffCodecState &state, CodecHandle *h, const TiffChunkPlan &plan,
                                 const TiffChunkDecoder &decode)
{
    TiffChunkResult result;
    if (plan.chunks == 0)
        return result;
    const uint64_t perBand = std::max<uint64_t>(plan.chunksPerBand, 1);
    std::unique_ptr<HandleSet> handles;
    try {
        handles = std::make_unique<HandleSet>(
            state, state.directoryOffsets[static_cast<size_t>(state.currentDirectory)]);
    } catch (...) {
        result.failed = true;
        result.chunk = 0;
        return result;
    }

    std::mutex messageLock;
    uint64_t messageChunk = UINT64_MAX;
    std::string message;
    for (uint64_t first = 0; first < plan.chunks; first += perBand) {
        const uint64_t last = std::min(plan.chunks, first + perBand);
        plan.report(first);
        if (CodecHandle::abortRequested(h) == 1) {
            result.aborted = true;
            result.chunk = first;
            break;
        }
        const uint64_t count = last - first;
        const uint32_t bands = static_cast<uint32_t>(std::min<uint64_t>(count, kov::parallelThreads()));
        std::atomic<uint64_t> lowestFailure{UINT64_MAX};
        const bool ran = kov::runBands(bands, [&](uint32_t band) {
            HandleSet::Entry *entry = handles->acquire();
            const uint64_t begin = first + kov::bandBegin(band, bands, count);
            const uint64_t end = first + kov::bandEnd(band, bands, count);
            for (uint64_t chunk = begin; chunk < end; ++chunk) {
                const bool decoded = decode(entry->tif, *entry->error, chunk);
                if (!entry->error->empty()) {
                    // libtiff's message (an error, or a premature end it
                    // filled in) is the page's if its chunk comes first.
                    std::lock_guard<std::mutex> guard(messageLock);
                    if (chunk < messageChunk) {
                        messageChunk = chunk;
                        message = *entry->error;
                    }
                    entry->error->clear();
                }
                if (decoded)
                    continue;
                uint64_t lowest = lowestFailure.load();
                while (chunk < lowest && !lowestFailure.compare_exchange_weak(lowest, chunk)) {
                }
                break;
            }
            handles->release(entry);
        });
        if (!ran || lowestFailure.load() != UINT64_MAX) {
            result.failed = true;
            result.chunk = ran ? lowestFailure.load() : first;
            break;
        }
    }
    // As on one handle: the first message in chunk order is kept, and the
    // page reader fails a page that left one.
    if (state.libtiffError.empty())
        state.libtiffError = message;
    return result;
}

bool tiffTilesReadRaw(const TiffCodecState &state, const CodecHandle *h, TIFF *tif, uint32_t depth)
{
    // A caller's stream has no descriptor of its own, whatever libtiff keeps.
    if (!h || CodecHandle::hasReadProcedures(h))
        return false;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    return state.fields.compression == COMPRESSION_NONE && depth % 8 == 0
           && (depth == 8 || !TIFFIsByteSwapped(tif)) && fillOrder == FILLORDER_MSB2LSB
           && TIFFFileno(tif) >= 0;
}

int readRawTileRows(TIFF *tif, uint32_t tile, uint64_t tileRowBytes, uint32_t rows, uint8_t *first,
                    uint64_t stride, uint64_t copyBytes)
{
    const int fd = TIFFFileno(tif);
    const uint64_t offset = TIFFGetStrileOffset(tif, tile);
    const uint64_t stored = TIFFGetStrileByteCount(tif, tile);
    const uint64_t needed = uint64_t(rows) * tileRowBytes;
    const uint64_t fileSize = tiffFileSize(tif);
    uint64_t end = 0;
    if (fd < 0 || rows == 0 || copyBytes > tileRowBytes || stored < needed || offset == 0
        || !checkedAdd(offset, needed, &end) || end > fileSize)
        return 0;
    // The columns of a tile that lie beyond the page go to one scrap row.
    std::unique_ptr<uint8_t[]> scrap;
    if (copyBytes < tileRowBytes) {
        scrap.reset(new (std::nothrow) uint8_t[static_cast<size_t>(tileRowBytes - copyBytes)]);
        if (!scrap)
            return 0;
    }
    std::vector<iovec> pieces;
    pieces.reserve(kMaxReadPieces);
    uint64_t position = offset;
    for (uint32_t row = 0; row < rows;) {
        pieces.clear();
        uint64_t bytes = 0;
        for (; row < rows && pieces.size() + 2 <= kMaxReadPieces; ++row) {
            pieces.push_back({first + row * stride, static_cast<size_t>(copyBytes)});
            if (scrap)
                pieces.push_back({scrap.get(), static_cast<size_t>(tileRowBytes - copyBytes)});
            bytes += tileRowBytes;
        }
        // A short read is a file cut under the reader: the tile fails.
        size_t done = 0;
        while (done < bytes) {
            size_t skip = done;
            size_t index = 0;
            while (skip >= pieces[index].iov_len) {
                skip -= pieces[index].iov_len;
                ++index;
            }
            iovec head = pieces[index];
            pieces[index].iov_base = static_cast<uint8_t *>(head.iov_base) + skip;
            pieces[index].iov_len -= skip;
            const ssize_t got = ::preadv(fd, pieces.data() + index, static_cast<int>(pieces.size() - index),
                                         static_cast<off_t>(position + done));
            pieces[index] = head;
            if (got <= 0)
                return -1;
            done += static_cast<size_t>(got);
        }
        position += bytes;
    }
    return 1;
}
