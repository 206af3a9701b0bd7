// Handle helpers, the process-wide codec allocation pair, texts handed to
// callers, byte swapping by TIFF type, clamps and old-style tag lists.

#include "codecio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "dstring.h"

namespace {

// The callbacks of the TIFF handle opened last. The image library runs on
// the GUI thread only, so this is not synchronised.
CodecCallbacks g_codecCallbacks = {nullptr, nullptr, nullptr, nullptr, nullptr};

// Every block of codecAllocate starts with this prefix, which remembers how
// to release it. 16 bytes keep the payload as aligned as the allocator's.
struct alignas(16) CodecBlockPrefix {
    FreeHook freeHook;  // null: the C allocator made the block
};
static_assert(sizeof(CodecBlockPrefix) == 16, "the prefix keeps 16-byte alignment");

// TIFF 6.0 field types that swapByTiffType converts.
constexpr uint32_t kTiffShort = 3;
constexpr uint32_t kTiffLong = 4;
constexpr uint32_t kTiffRational = 5;
constexpr uint32_t kTiffSShort = 8;
constexpr uint32_t kTiffSLong = 9;
constexpr uint32_t kTiffFloat = 11;
constexpr uint32_t kTiffDouble = 12;

} // namespace

// ---- handles ---------------------------------------------------------------------

CodecHandle initCodecHandle()
{
    CodecHandle h;
    // Zeroing leaves every hook, stream and name null, which the helpers below take as "not
    // supplied".
    std::memset(&h, 0, sizeof h);
    h.size = sizeof(CodecHandle);
    return h;
}

void CodecHandle::reportProgress(const CodecHandle *h, uint32_t done, uint32_t total, const char *text)
{
    if (h && h->progress)
        h->progress(done, total, text);
}

// Returns the callback's own answer, or 0 if there is no handle or no error callback.
int32_t CodecHandle::reportError(const CodecHandle *h, uint32_t code, const char *text)
{
    return h && h->error ? h->error(code, text) : 0;
}

// Without a handle or callback the answer is 0, so work goes on.
int32_t CodecHandle::abortRequested(const CodecHandle *h)
{
    return h && h->testAbort ? h->testAbort() : 0;
}

// The block's contents are not initialised, and the result may be null. Pair it with release on
// the same handle: each function looks only at its own hook, so a handle should carry both hooks
// or neither.
void *CodecHandle::allocate(const CodecHandle *h, uint32_t size)
{
    if (h && h->allocHook)
        return h->allocHook(size);
    return new (std::nothrow) uint8_t[size];
}

// Returns what the hook returns, or null after the built-in delete, so a caller can assign the
// result back to its pointer.
void *CodecHandle::release(const CodecHandle *h, void *block)
{
    if (h && h->freeHook)
        return h->freeHook(block);
    delete[] static_cast<uint8_t *>(block);
    return nullptr;
}

bool CodecHandle::hasReadProcedures(const CodecHandle *h)
{
    return h && h->stream && h->read && h->seek;
}

// Writing also needs seek and flush, so a handle with only a write procedure does not qualify.
bool CodecHandle::hasWriteProcedures(const CodecHandle *h)
{
    return h && h->stream && h->write && h->seek && h->flush;
}

// The planes go into the handle's own image; a null handle, info or image gives 1.
int CodecHandle::allocImage(CodecHandle *h, const ImageInfo *info)
{
    return h ? allocBitmapFromInfo(h, info, h->image) : 1;
}

// Mode 0 reads and mode 1 writes. A complete set of caller procedures wins over fileName, and then
// nothing is opened. Other modes fail before fopen, so they cannot truncate a file.
int openHandleStream(CodecHandle *h, uint32_t mode)
{
    if (!h)
        return 1;
    if (mode == 0 && CodecHandle::hasReadProcedures(h))
        return 0;
    if (mode == 1 && CodecHandle::hasWriteProcedures(h))
        return 0;
    if ((mode != 0 && mode != 1) || !h->fileName)
        return 1;
    FILE *file = std::fopen(h->fileName, mode == 0 ? "rb" : "wb");
    if (!file)
        return 1;
    h->stream = file;
    // Marks the stream as a FILE opened here, as opposed to one the caller brought along.
    h->streamIsFile = 1;
    return 0;
}

// ---- process-wide codec allocation -------------------------------------------------

const CodecCallbacks &codecCallbacks()
{
    return g_codecCallbacks;
}

// Copies the pointers, so the handle itself need not outlive the call. A null handle clears the
// set. The order in the braces has to follow the field order of CodecCallbacks.
void setCodecCallbacks(const CodecHandle *h)
{
    if (!h) {
        clearCodecCallbacks();
        return;
    }
    g_codecCallbacks = {h->progress, h->error, h->testAbort, h->allocHook, h->freeHook};
}

void clearCodecCallbacks()
{
    g_codecCallbacks = {nullptr, nullptr, nullptr, nullptr, nullptr};
}

// Returns uninitialised memory, or null for size 0, for a size too large or when the allocator
// fails. The result must go back through codecRelease, since it does not point to the start of the
// real block.
void *codecAllocate(uint64_t size)
{
    // The allocation hook takes a 32-bit size, so the limit leaves room for the prefix and the
    // cast below cannot cut the total short. A request for 100 bytes asks for 116.
    if (size == 0 || size > UINT32_MAX - sizeof(CodecBlockPrefix))
        return nullptr;
    const uint64_t total = size + sizeof(CodecBlockPrefix);
    void *block = nullptr;
    FreeHook release = nullptr;
    // The hook pair is taken together: a block made by one allocator must
    // never be handed to the other's release.
    if (g_codecCallbacks.allocHook && g_codecCallbacks.freeHook) {
        block = g_codecCallbacks.allocHook(static_cast<uint32_t>(total));
        release = g_codecCallbacks.freeHook;
    } else {
        block = std::malloc(static_cast<size_t>(total));
    }
    if (!block)
        return nullptr;
    auto *prefix = static_cast<CodecBlockPrefix *>(block);
    prefix->freeHook = release;
    // The caller gets the address 16 bytes on, just past the prefix.
    return prefix + 1;
}

// The release function comes from the block, not from the current callbacks, so a block stays
// releasable after the callbacks have been changed or cleared. Null is ignored.
void codecRelease(void *block)
{
    if (!block)
        return;
    CodecBlockPrefix *prefix = static_cast<CodecBlockPrefix *>(block) - 1;
    if (prefix->freeHook)
        prefix->freeHook(prefix);
    else
        std::free(prefix);
}

// The copy belongs to the caller and has to be returned through releaseCodecText: it comes from
// new[], has no block prefix and so must not reach codecRelease.
char *newCodecText(const std::string &text)
{
    char *copy = new (std::nothrow) char[text.size() + 1];
    if (!copy)
        return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void releaseCodecText(char *text)
{
    delete[] text;
}

// ---- byte swapping and clamps ----------------------------------------------------------

void swapByTiffType(uint32_t type, uint32_t count, void *data)
{
    if (!data || count == 0)
        return;
    // Data is swapped in place, so a second call undoes the first. For rationals count is twice
    // their number: 3 rationals are passed as 6.
    switch (type) {
    case kTiffShort:
    case kTiffSShort:
        swapShorts(data, count);
        break;
    case kTiffLong:
    case kTiffSLong:
    case kTiffFloat:
    case kTiffRational:  // the caller counts 4-byte words, two per rational
        swapLongs(data, count);
        break;
    case kTiffDouble:
        swapDoubles(data, count);
        break;
    default:  // single bytes, and SRATIONAL, which the TIFF reader swaps itself
        break;
    }
}

int clampToByte(int value)
{
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

int clampInt(int value, int low, int high)
{
    if (value > high)
        return high;
    if (value < low)
        return low;
    return value;
}

// ---- old-style tag lists ---------------------------------------------------------------

int initCodecTag(CodecTag *tag)
{
    if (tag)
        *tag = CodecTag{0, 0, 0, 0, nullptr};
    return 0;
}

// Resets the whole tag after releasing its data, so a second call does nothing. The data must come
// from codecAllocate. A tag without data keeps its fields.
void releaseCodecTag(CodecTag *tag)
{
    if (!tag || !tag->data)
        return;
    codecRelease(tag->data);
    initCodecTag(tag);
}

void releaseCodecTagList(CodecTagList *list)
{
    if (!list)
        return;
    if (list->items) {
        // The entries' data has to go before the array that holds the pointers to it. The list
        // record itself stays with the caller, empty and ready for reuse.
        for (uint32_t i = 0; i < list->count; ++i)
            codecRelease(list->items[i].data);
        codecRelease(list->items);
    }
    list->count = 0;
    list->items = nullptr;
}

// Returns the index of the first entry matching both group and tag, or -1. The same tag number may
// occur in different groups.
int findCodecTag(const CodecTagList *list, uint32_t group, uint32_t tag)
{
    if (!list || !list->items)
        return -1;
    for (uint32_t i = 0; i < list->count; ++i)
        if (list->items[i].group == group && list->items[i].tag == tag)
            return static_cast<int>(i);
    return -1;
}

bool hasCodecTag(const CodecTagList *list, uint32_t group, uint32_t tag)
{
    return findCodecTag(list, group, tag) >= 0;
}

// On success the list takes over entry->data and will release it; on failure, result 1, the list's
// entries are unchanged and the data remains the caller's.
int addOrReplaceCodecTag(CodecTagList *list, const CodecTag *entry)
{
    if (!list || !entry)
        return 1;
    // A count without an array has no meaning; clearing it keeps the copy below from reading
    // through a null pointer.
    if (!list->items)
        list->count = 0;

    const int existing = findCodecTag(list, entry->group, entry->tag);
    if (existing >= 0) {
        CodecTag &old = list->items[existing];
        // Passing an entry that carries the data already stored must not free it, since the list
        // goes on using that block.
        if (old.data != entry->data)
            codecRelease(old.data);
        old.type = entry->type;
        old.count = entry->count;
        old.data = entry->data;
        return 0;
    }

    const uint64_t grown = static_cast<uint64_t>(list->count) + 1;
    // The array grows by one entry per new tag and moves each time, so pointers into items do not
    // survive an addition. The old array is released only after its entries are copied.
    auto *items = static_cast<CodecTag *>(codecAllocate(grown * sizeof(CodecTag)));
    if (!items)
        return 1;
    if (list->count)
        std::memcpy(items, list->items, list->count * sizeof(CodecTag));
    items[list->count] = *entry;
    codecRelease(list->items);
    list->items = items;
    list->count = static_cast<uint32_t>(grown);
    return 0;
}

// ---- claimed sizes ---------------------------------------------------------------------

bool checkedMultiply(uint64_t a, uint64_t b, uint64_t *result)
{
    uint64_t product = 0;
    // On overflow the result becomes the largest 64-bit value, so a caller that compares it with a
    // limit still sees something huge instead of a small wrapped product: 2^32 times 2^32 would
    // otherwise give 0. The result pointer may be null when only the check is wanted.
    if (__builtin_mul_overflow(a, b, &product)) {
        if (result)
            *result = std::numeric_limits<uint64_t>::max();
        return false;
    }
    if (result)
        *result = product;
    return true;
}

// Same contract as checkedMultiply: false and the largest value on overflow.
bool checkedAdd(uint64_t a, uint64_t b, uint64_t *result)
{
    uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        if (result)
            *result = std::numeric_limits<uint64_t>::max();
        return false;
    }
    if (result)
        *result = sum;
    return true;
}

// Uncompressed data may not claim more than is available, but an available of 0 sets no limit.
// Compressed data passes up to a fixed floor whatever the available size; above it, 0 available
// fails and the ratio decides.
bool claimedBytesPlausible(uint64_t claimed, uint64_t available, bool compressed)
{
    if (!compressed)
        return available == 0 || claimed <= available;
    if (claimed <= kClaimedBytesFloor)
        return true;
    if (available == 0)
        return false;
    // Dividing the claim rather than multiplying the available size avoids an overflow with large
    // files.
    return claimed / kMaxCompressionRatio <= available;
}

// Returns 0 for a plausible claim; otherwise reports the figures through the handle's error
// callback and returns 1.
int checkClaimedBytes(CodecHandle *h, const char *what, uint64_t claimed, uint64_t available,
                      bool compressed)
{
    if (claimedBytesPlausible(claimed, available, compressed))
        return 0;
    std::string text = DString::format("%s claims %llu bytes, but the file has %llu", what ? what : "the data",
                                       static_cast<unsigned long long>(claimed),
                                       static_cast<unsigned long long>(available));
    if (compressed)
        text += DString::format(" (compressed data may claim up to %llu times that, or %llu bytes)",
                                static_cast<unsigned long long>(kMaxCompressionRatio),
                                static_cast<unsigned long long>(kClaimedBytesFloor));
    CodecHandle::reportError(h, 1, text.c_str());
    return 1;
}

// ---- reading codecs ----------------------------------------------------------------------

int32_t reportCodecFailure(const CodecHandle *h, const char *codecName, const std::string &text)
{
    // The joined text lives only until the callback returns, so a callback that wants to keep it
    // has to copy it. The result is 1 whatever the callback answers, which lets a codec report and
    // fail in a single return statement. codecName must not be null.
    CodecHandle::reportError(h, 1, (std::string(codecName) + ": " + text).c_str());
    return 1;
}
