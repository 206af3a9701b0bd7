#pragma once
// Whether a large block of planes should be advised as transparent huge
// pages. With huge pages, filling a new plane costs one fault per 2 MiB
// instead of one per 4 KiB, which halves the time of a large read; but
// where the system must first compact memory to find a free 2 MiB block,
// each such fault can stall for longer than all the small faults together.
// So the advice is given only when the system has the blocks free, with
// room to spare, or when its settings make a fault take a small page rather
// than wait.

#include <cstdint>
#include <string>

namespace kov {
namespace detail {

// The decision on the system's own texts: `enabled` and `defrag` as read
// from /sys/kernel/mm/transparent_hugepage/ (the choice in brackets counts),
// `buddyinfo` as read from /proc/buddyinfo, and the huge page's size in
// bytes. Returns the huge page's size when a block of `bytes` should be
// advised (and so placed on that boundary), 0 otherwise.
uint64_t hugePageAdviceFor(const std::string &enabled, const std::string &defrag,
                           const std::string &buddyinfo, uint64_t hugePageBytes, uint64_t bytes);

// The same decision on this machine now: the settings are read once per
// process, the free blocks at every call.
uint64_t hugePageAdviceFor(uint64_t bytes);

} // namespace detail
} // namespace kov
