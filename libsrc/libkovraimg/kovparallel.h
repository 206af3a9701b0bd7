#pragma once
// The image library's one pool of worker threads, sized by the machine, and
// the rule that splits a piece of work into bands for it.
//
// Work is cut into bands that write disjoint parts of the result and read
// only what no band writes, so the result is the same whichever thread
// makes which band and in whatever order: each band computes exactly what
// the one-thread loop computes for its rows. The calling thread makes bands
// too and returns only when every band is made, so a band may itself split
// its work (a pool thread that waits for nothing cannot deadlock the pool).
// Progress, abort and callbacks stay with the caller, between bands.

#include <cstdint>
#include <functional>

namespace kov {

// How many threads work on one piece of work (the caller included), and the
// least work, in samples or bytes as each caller counts it, that a band is
// given. threads 0 means the machine's processor count; 1 makes every piece
// run on the calling thread alone, which is what the tests compare against.
struct ParallelConfig {
    unsigned threads = 0;
    uint64_t minimumBandWork = 0;   // 0 means the library's default
};

ParallelConfig parallelConfig();
// For tests and benchmarks; takes effect for work started afterwards.
void setParallelConfig(const ParallelConfig &config);

// The threads one piece of work may use: the configured count, or the
// processors this process may run on.
unsigned parallelThreads();

// The number of bands for `work` units spread over `items` rows (or tiles,
// or strips): 1 when the work is below two bands' minimum or only one thread
// is allowed, otherwise as many as the threads, never more than the items
// nor than the work allows.
uint32_t bandCount(uint64_t work, uint64_t items);

// Items [first, last) of band b of n over `items`: contiguous, in order,
// as even as the division allows; empty when n exceeds the items.
inline uint64_t bandBegin(uint32_t band, uint32_t bands, uint64_t items)
{
    return items * band / bands;
}
inline uint64_t bandEnd(uint32_t band, uint32_t bands, uint64_t items)
{
    return items * (uint64_t(band) + 1) / bands;
}

// Calls make(band) once for every band 0 ... bands - 1, on the pool and the
// calling thread, and returns when all have returned. Without a pool (one
// thread allowed, or no worker could be started) every band is made on the
// calling thread, in order. False when any call threw (the exception goes
// no further) or memory for the piece of work ran out; true otherwise.
bool runBands(uint32_t bands, const std::function<void(uint32_t band)> &make);

} // namespace kov
