// The worker pool: threads started on first use and kept for the life of
// the process, a queue of pieces of work, and bands claimed from a piece
// by whichever thread comes first.

#include "kovparallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// A band below this much work (samples or bytes) costs more to hand out
// than to make.
constexpr uint64_t kDefaultMinimumBandWork = 256u * 1024u;
// The most threads a pool starts, whatever the machine says.
constexpr unsigned kMaxPoolThreads = 256;

std::atomic<unsigned> g_threads{0};
std::atomic<uint64_t> g_minimumBandWork{0};

unsigned machineThreads()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return std::min<unsigned>(static_cast<unsigned>(count), kMaxPoolThreads);
    }
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return std::clamp(count, 1u, kMaxPoolThreads);
}

// One piece of work: bands are claimed through `next`, and the caller waits
// for `done` to reach the count. Shared with the workers, which may still
// hold it (and find nothing left to claim) after the caller has returned.
struct Piece {
    const std::function<void(uint32_t)> *make = nullptr;
    uint32_t bands = 0;
    unsigned helpersWanted = 0;
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> done{0};
    std::atomic<unsigned> helpers{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    std::condition_variable finished;

    // Makes bands until none is left to claim.
    void work()
    {
        for (;;) {
            const uint32_t band = next.fetch_add(1, std::memory_order_relaxed);
            if (band >= bands)
                return;
            try {
                (*make)(band);
            } catch (...) {
                failed.store(true, std::memory_order_relaxed);
            }
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == bands) {
                std::lock_guard<std::mutex> guard(lock);
                finished.notify_all();
            }
        }
    }
};

class Pool {
public:
    explicit Pool(unsigned workers)
    {
        for (unsigned i = 0; i < workers; ++i) {
            try {
                m_workers.emplace_back([this] { serve(); });
            } catch (...) {
                break;   // fewer workers; the callers make the rest
            }
        }
    }

    size_t workerCount() const { return m_workers.size(); }

    // Queues the piece for up to piece->helpersWanted workers.
    bool offer(const std::shared_ptr<Piece> &piece)
    {
        try {
            std::lock_guard<std::mutex> guard(m_lock);
            m_queue.push_back(piece);
        } catch (...) {
            return false;
        }
        for (unsigned i = 0; i < piece->helpersWanted; ++i)
            m_wake.notify_one();
        return true;
    }

    void withdraw(const std::shared_ptr<Piece> &piece)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), piece), m_queue.end());
    }

private:
    void serve()
    {
        for (;;) {
            std::shared_ptr<Piece> piece;
            unsigned helper = 0;
            {
                std::unique_lock<std::mutex> guard(m_lock);
                m_wake.wait(guard, [this] { return !m_queue.empty(); });
                piece = m_queue.front();
                helper = piece->helpers.fetch_add(1) + 1;
                // Enough helpers, or nothing left to claim: the next worker
                // looks at the next piece.
                if (helper >= piece->helpersWanted
                    || piece->next.load(std::memory_order_relaxed) >= piece->bands)
                    m_queue.pop_front();
            }
            if (helper <= piece->helpersWanted)
                piece->work();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Piece>> m_queue;
    std::vector<std::thread> m_workers;
};

// Started on first use with every processor but the caller's; never
// destroyed, so that no worker is joined during static destruction.
Pool *pool()
{
    static Pool *instance = [] {
        const unsigned threads = machineThreads();
        return threads > 1 ? new (std::nothrow) Pool(threads - 1) : nullptr;
    }();
    return instance;
}

} // namespace

namespace kov {

ParallelConfig parallelConfig()
{
    ParallelConfig config;
    config.threads = g_threads.load();
    config.minimumBandWork = g_minimumBandWork.load();
    return config;
}

void setParallelConfig(const ParallelConfig &config)
{
    g_threads.store(config.threads);
    g_minimumBandWork.store(config.minimumBandWork);
}

unsigned parallelThreads()
{
    // Asked for on every piece of work, also of tiny pages: the system is
    // asked once.
    static const unsigned machine = machineThreads();
    const unsigned configured = g_threads.load();
    return configured != 0 ? std::min(configured, kMaxPoolThreads) : machine;
}

uint32_t bandCount(uint64_t work, uint64_t items)
{
    const unsigned threads = parallelThreads();
    uint64_t minimum = g_minimumBandWork.load();
    if (minimum == 0)
        minimum = kDefaultMinimumBandWork;
    if (threads <= 1 || items <= 1 || work / 2 < minimum)
        return 1;
    return static_cast<uint32_t>(std::min<uint64_t>({threads, items, work / minimum}));
}

bool runBands(uint32_t bands, const std::function<void(uint32_t band)> &make)
{
    if (bands == 0)
        return true;
    const unsigned threads = parallelThreads();
    Pool *workers = threads > 1 && bands > 1 ? pool() : nullptr;
    if (!workers || workers->workerCount() == 0) {
        bool ok = true;
        for (uint32_t band = 0; band < bands; ++band) {
            try {
                make(band);
            } catch (...) {
                ok = false;
            }
        }
        return ok;
    }

    std::shared_ptr<Piece> piece;
    try {
        piece = std::make_shared<Piece>();
    } catch (...) {
        return false;
    }
    piece->make = &make;
    piece->bands = bands;
    piece->helpersWanted = static_cast<unsigned>(
        std::min<uint64_t>({uint64_t(threads) - 1, uint64_t(bands) - 1, workers->workerCount()}));
    const bool offered = workers->offer(piece);
    piece->work();
    {
        std::unique_lock<std::mutex> guard(piece->lock);
        piece->finished.wait(guard, [&] { return piece->done.load() == piece->bands; });
    }
    if (offered)
        workers->withdraw(piece);
    return !piece->failed.load();
}

} // namespace kov
