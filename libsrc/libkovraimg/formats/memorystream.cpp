// A block of bytes used as a file, in the two procedure forms the image
// library needs: the codec form (stdio-like item counts) and the client form
// that libtiff calls (stream first, byte counts).
//
// Invariants: length <= capacity; the bytes between length and capacity of
// an owned block are zero; a caller's block is only ever read (the first
// write or growth moves the content into a block of the stream's own); every
// size is computed in 64 bits and a stream never grows beyond 4 GiB - 1.

#include "codecio.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kMaxStreamBytes = UINT32_MAX;

MemoryStream *asStream(void *stream)
{
    return static_cast<MemoryStream *>(stream);
}

// Gives the stream a block of its own of at least minCapacity bytes (never
// less than its length), zero past the content. False when memory runs out;
// the stream is then unchanged.
bool growBlock(MemoryStream *s, uint64_t minCapacity)
{
    if (minCapacity > kMaxStreamBytes)
        return false;
    if (s->owned && minCapacity <= s->capacity)
        return true;
    if (minCapacity < s->length)
        minCapacity = s->length;
    if (minCapacity == 0)
        return true;
    uint8_t *block = nullptr;
    if (s->owned) {
        block = static_cast<uint8_t *>(std::realloc(s->data, static_cast<size_t>(minCapacity)));
        if (!block)
            return false;
        std::memset(block + s->capacity, 0, static_cast<size_t>(minCapacity - s->capacity));
    } else {
        block = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(minCapacity)));
        if (!block)
            return false;
        if (s->length)
            std::memcpy(block, s->data, s->length);
        std::memset(block + s->length, 0, static_cast<size_t>(minCapacity - s->length));
        s->owned = 1;
    }
    s->data = block;
    s->capacity = static_cast<uint32_t>(minCapacity);
    return true;
}

// Bytes that can be read from the position, at most wanted.
uint64_t readable(const MemoryStream *s, uint64_t wanted)
{
    const uint64_t left = s->position < s->length ? s->length - s->position : 0;
    return wanted < left ? wanted : left;
}

uint64_t readBytes(MemoryStream *s, void *buffer, uint64_t wanted)
{
    const uint64_t n = readable(s, wanted);
    if (n) {
        std::memcpy(buffer, s->data + s->position, static_cast<size_t>(n));
        s->position += static_cast<uint32_t>(n);
    }
    return n;
}

uint64_t writeBytes(MemoryStream *s, const void *buffer, uint64_t wanted)
{
    const uint64_t end = static_cast<uint64_t>(s->position) + wanted;
    uint64_t n = wanted;
    if (end > s->length) {
        if (memoryStreamReserve(s, end) != 0)
            n = s->position < s->length ? s->length - s->position : 0;
    }
    // Writing inside a caller's block: copy it first, the caller's bytes are read-only.
    if (n && !s->owned && !growBlock(s, s->length))
        n = 0;
    if (n) {
        std::memcpy(s->data + s->position, buffer, static_cast<size_t>(n));
        s->position += static_cast<uint32_t>(n);
    }
    return n;
}

// The target of a seek, or -1 when it is negative, beyond 4 GiB - 1 or whence is unknown.
int64_t seekTarget(const MemoryStream *s, int64_t offset, int whence)
{
    int64_t base = 0;
    switch (whence) {
    case 0:
        base = 0;
        break;
    case 1:
        base = s->position;
        break;
    case 2:
        base = s->length;
        break;
    default:
        return -1;
    }
    if (offset > INT64_MAX - base)
        return -1;
    const int64_t target = base + offset;
    if (target < 0 || static_cast<uint64_t>(target) > kMaxStreamBytes)
        return -1;
    return target;
}

// Moves to the target. An owned stream (one being written) grows to reach
// it; a caller's block being read only moves the position, so reading there
// finds the end and nothing is reserved or exposed.
int64_t seekTo(MemoryStream *s, int64_t offset, int whence)
{
    const int64_t target = seekTarget(s, offset, whence);
    if (target < 0)
        return -1;
    if (s->owned && static_cast<uint64_t>(target) > s->length
        && memoryStreamReserve(s, static_cast<uint64_t>(target)) != 0)
        return -1;
    s->position = static_cast<uint32_t>(target);
    return target;
}

} // namespace

void initMemoryStream(MemoryStream *stream, uint32_t size, const void *data)
{
    if (!stream)
        return;
    if (size > 0 && data) {
        // Never written through: growBlock copies before the first write.
        stream->data = static_cast<uint8_t *>(const_cast<void *>(data));
        stream->length = size;
        stream->capacity = size;
        stream->owned = 0;
    } else {
        stream->data = nullptr;
        stream->length = 0;
        stream->capacity = 0;
        stream->owned = 1;
    }
    stream->position = 0;
}

int releaseMemoryStream(MemoryStream *stream)
{
    if (!stream)
        return 0;
    if (stream->owned)
        std::free(stream->data);
    stream->data = nullptr;
    stream->length = 0;
    stream->capacity = 0;
    stream->position = 0;
    stream->owned = 0;
    return 0;
}

int memoryStreamReserve(MemoryStream *stream, uint64_t newLength)
{
    if (!stream || newLength > kMaxStreamBytes)
        return -1;
    if (newLength <= stream->length)
        return 0;
    if (stream->owned && newLength <= stream->capacity) {
        stream->length = static_cast<uint32_t>(newLength);
        return 0;
    }
    // Growth by a quarter, kept within the stream's 32-bit size.
    uint64_t capacity = newLength + newLength / 4;
    if (capacity > kMaxStreamBytes)
        capacity = kMaxStreamBytes;
    if (!growBlock(stream, capacity))
        return -1;
    stream->length = static_cast<uint32_t>(newLength);
    return 0;
}

// ---- codec form ---------------------------------------------------------------------

uint32_t memoryStreamRead(void *buffer, uint32_t size, uint32_t count, void *stream)
{
    MemoryStream *s = asStream(stream);
    if (!s || !buffer || size == 0)
        return 0;
    const uint64_t n = readBytes(s, buffer, static_cast<uint64_t>(size) * count);
    return static_cast<uint32_t>(n / size);
}

uint32_t memoryStreamWrite(const void *buffer, uint32_t size, uint32_t count, void *stream)
{
    MemoryStream *s = asStream(stream);
    if (!s || !buffer || size == 0)
        return 0;
    const uint64_t n = writeBytes(s, buffer, static_cast<uint64_t>(size) * count);
    return static_cast<uint32_t>(n / size);
}

int32_t memoryStreamFlush(void *)
{
    return 0;
}

int32_t memoryStreamSeek(void *stream, int64_t offset, int32_t whence)
{
    MemoryStream *s = asStream(stream);
    if (!s)
        return -1;
    return seekTo(s, offset, whence) < 0 ? -1 : 0;
}

uint32_t memoryStreamSize(void *stream)
{
    const MemoryStream *s = asStream(stream);
    return s ? s->length : 0;
}

int32_t memoryStreamTell(void *stream)
{
    const MemoryStream *s = asStream(stream);
    if (!s)
        return -1;
    return s->position > INT32_MAX ? -1 : static_cast<int32_t>(s->position);
}

int32_t memoryStreamEof(void *stream)
{
    const MemoryStream *s = asStream(stream);
    return !s || s->position >= s->length ? 1 : 0;
}

int32_t memoryStreamClose(void *)
{
    return 0;
}

void attachMemoryStream(CodecHandle *h, MemoryStream *stream)
{
    if (!h)
        return;
    h->stream = stream;
    h->streamIsFile = 0;
    h->read = memoryStreamRead;
    h->write = memoryStreamWrite;
    h->flush = memoryStreamFlush;
    h->seek = memoryStreamSeek;
    h->sizeProc = memoryStreamSize;
    h->tell = memoryStreamTell;
    h->eof = memoryStreamEof;
    h->close = memoryStreamClose;
}

// ---- client form --------------------------------------------------------------------

int64_t memoryStreamClientRead(void *stream, void *buffer, int64_t n)
{
    MemoryStream *s = asStream(stream);
    if (!s || !buffer || n <= 0)
        return 0;
    return static_cast<int64_t>(readBytes(s, buffer, static_cast<uint64_t>(n)));
}

int64_t memoryStreamClientWrite(void *stream, void *buffer, int64_t n)
{
    MemoryStream *s = asStream(stream);
    if (!s || !buffer || n <= 0)
        return 0;
    return static_cast<int64_t>(writeBytes(s, buffer, static_cast<uint64_t>(n)));
}

uint64_t memoryStreamClientSeek(void *stream, uint64_t offset, int whence)
{
    MemoryStream *s = asStream(stream);
    if (!s)
        return static_cast<uint64_t>(-1);
    // libtiff passes relative offsets as the bits of a signed value.
    const int64_t target = seekTo(s, static_cast<int64_t>(offset), whence);
    return target < 0 ? static_cast<uint64_t>(-1) : static_cast<uint64_t>(target);
}

uint64_t memoryStreamClientSize(void *stream)
{
    const MemoryStream *s = asStream(stream);
    return s ? s->length : 0;
}

int memoryStreamClientClose(void *)
{
    return 0;
}

int memoryStreamClientMap(void *stream, void **data, uint64_t *size)
{
    const MemoryStream *s = asStream(stream);
    if (!s || !data || !size)
        return 0;
    *data = s->data;
    *size = s->length;
    return 0;
}

void memoryStreamClientUnmap(void *, void *, uint64_t)
{
}
