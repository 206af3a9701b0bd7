#pragma once
// Shared pieces of the image readers' fuzz entry points.
//
// The library's own limits let one plane reach 2 GiB, more than the fuzzer's
// memory cap: a hostile header would then stop the fuzzer as an "out of
// memory" instead of testing the reader's refusal. So every entry point gives
// its handles allocation hooks with a plane budget far below that, and the
// reader sees a refused allocation, which it must report like any other.
// After a read, every byte of every plane is read once, so a plane shorter
// than its description shows up under AddressSanitizer, and a read that
// answers success with a plane missing stops the run.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "codecio.h"
#include "dtagmap.h"
#include "imagebitmap.h"
#include "kovcodec.h"

namespace fuzz {

// Planes alive at once for one input; a few times the largest seed.
constexpr uint64_t kPlaneBudgetBytes = 64u << 20;
// Pages visited per input: enough for every directory-switching path, few
// enough that a file of thousands of tiny directories stays fast.
constexpr uint32_t kMaxPagesVisited = 48;

struct PlaneBudget {
    uint64_t used = 0;
    std::unordered_map<void *, uint64_t> blocks;
};

inline PlaneBudget &planeBudget()
{
    static PlaneBudget budget;
    return budget;
}

// Called at the start of every input: blocks freed behind the hooks' back
// (by the library's own freePlane) are forgotten here.
inline void resetPlaneBudget()
{
    planeBudget().used = 0;
    planeBudget().blocks.clear();
}

// Blocks come from malloc, so the library may free them with either its own
// release or the hook.
inline void *budgetAlloc(uint32_t size)
{
    PlaneBudget &budget = planeBudget();
    if (size == 0 || size > kPlaneBudgetBytes - budget.used)
        return nullptr;
    void *block = std::malloc(size);
    if (!block)
        return nullptr;
    budget.used += size;
    budget.blocks[block] = size;
    return block;
}

inline void *budgetFree(void *block)
{
    if (!block)
        return nullptr;
    PlaneBudget &budget = planeBudget();
    auto it = budget.blocks.find(block);
    if (it != budget.blocks.end()) {
        budget.used -= it->second;
        budget.blocks.erase(it);
    }
    std::free(block);
    return nullptr;
}

// Sinks for the callbacks: every text is read whole.
inline void progressSink(uint32_t, uint32_t, const char *text)
{
    volatile size_t n = text ? std::strlen(text) : 0;
    (void)n;
}

// KOV_FUZZ_VERBOSE=1 in the environment prints the reported errors.
inline int32_t errorSink(uint32_t code, const char *text)
{
    volatile size_t n = text ? std::strlen(text) : 0;
    (void)n;
    static const bool verbose = std::getenv("KOV_FUZZ_VERBOSE") != nullptr;
    if (verbose)
        std::fprintf(stderr, "error %u: %s\n", code, text ? text : "(null)");
    return 0;
}

inline void installHooks(CodecHandle *h)
{
    h->allocHook = budgetAlloc;
    h->freeHook = budgetFree;
    h->progress = progressSink;
    h->error = errorSink;
}

// Whether the described page fits the budget (and the library's limits).
inline bool pageFitsBudget(const ImageInfo &info)
{
    if (info.channels == 0 || !planeGeometryIsValid(info))
        return false;
    const uint64_t plane = planeSizeInBytes(info);
    return plane != 0 && plane <= kPlaneBudgetBytes / info.channels;
}

[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

// Reads every byte of every plane the bitmap holds. A read that answered 0
// must have delivered a plane for every channel. After a failure the record
// may still describe the refused page (even beyond the channels it can hold),
// but every plane it keeps must be as large as that description.
inline void touchPlanes(int result, const ImageBitmap &bitmap)
{
    const ImageInfo &info = bitmap.info;
    if (result == 0 && (info.channels == 0 || info.channels > kov::kMaxChannels))
        fail("a successful read with a channel count the record cannot hold");
    const uint64_t bytes = planeSizeInBytes(info);
    const uint32_t entries = info.channels < kov::kMaxChannels ? info.channels : kov::kMaxChannels;
    volatile uint64_t sink = 0;
    for (uint32_t c = 0; c < entries; ++c) {
        const auto *plane = static_cast<const uint8_t *>(bitmap.bits[c]);
        if (!plane) {
            if (result == 0)
                fail("a successful read left a plane missing");
            continue;
        }
        // Word by word (the fuzzer's comparison tracing makes a byte loop the
        // slowest part of a run); the last bytes one by one, so a plane one
        // byte short is still read past its end.
        uint64_t sum = 0;
        uint64_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, plane + i, 8);
            sum += word;
        }
        for (; i < bytes; ++i)
            sum += plane[i];
        sink = sink + sum;
    }
    (void)sink;
}

// Reads every value of an old-style tag list: count values of the type's size.
inline void touchTags(const CodecTagList *list)
{
    if (!list || list->count == 0)
        return;
    if (!list->items)
        fail("a tag list with entries but no array");
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        const CodecTag &tag = list->items[i];
        if (tag.group == CodecTagGroupHandOver)
            continue;
        uint64_t unit = 1;
        switch (tag.type) {
        case 3: case 8: unit = 2; break;
        case 4: case 9: case 11: unit = 4; break;
        case 5: case 10: case 12: unit = 8; break;
        default: unit = 1; break;
        }
        const uint64_t bytes = unit * tag.count;
        if (bytes == 0)
            continue;
        if (!tag.data)
            fail("a tag with values but no data");
        const auto *p = static_cast<const uint8_t *>(tag.data);
        for (uint64_t b = 0; b < bytes; ++b)
            sink = sink + p[b];
    }
    (void)sink;
}

inline void touchText(const std::string &text)
{
    volatile uint8_t sink = 0;
    for (char ch : text)
        sink = sink + static_cast<uint8_t>(ch);
    (void)sink;
}

inline void touchMap(const DTagMap &map)
{
    for (const auto &entry : map) {
        touchText(entry.first);
        touchText(entry.second);
    }
}

// A memory stream over the input, for handles the entry point makes itself.
struct InputStream {
    InputStream(const uint8_t *data, size_t size)
    {
        initMemoryStream(&memory, static_cast<uint32_t>(size), data);
    }
    ~InputStream() { releaseMemoryStream(&memory); }
    InputStream(const InputStream &) = delete;
    InputStream &operator=(const InputStream &) = delete;

    MemoryStream memory;
};

// The memory stream takes at most 4 GiB - 1 bytes; fuzz inputs are far smaller.
inline bool usableInput(size_t size)
{
    return size > 0 && size < UINT32_MAX;
}

} // namespace fuzz
