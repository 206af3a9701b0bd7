// Stream operations on a CodecHandle. A caller's stream (a memory stream,
// a Qt device wrapper, anything) is reached only through its procedures; the
// C library is used only on a FILE * that the codec opened itself, marked by
// streamIsFile. A missing procedure on a caller's stream therefore fails
// instead of treating the caller's object as a FILE *.

#include "codecio.h"

#include <cstdint>
#include <cstdio>

namespace {

FILE *fileOf(const CodecHandle *h)
{
    return h->streamIsFile ? static_cast<FILE *>(h->stream) : nullptr;
}

bool hasStream(const CodecHandle *h)
{
    return h && h->stream;
}

} // namespace

uint32_t streamRead(CodecHandle *h, void *buffer, uint32_t size, uint32_t count)
{
    if (!hasStream(h) || !buffer)
        return 0;
    if (FILE *file = fileOf(h))
        return static_cast<uint32_t>(std::fread(buffer, size, count, file));
    return h->read ? h->read(buffer, size, count, h->stream) : 0;
}

uint32_t streamWrite(CodecHandle *h, const void *buffer, uint32_t size, uint32_t count)
{
    if (!hasStream(h) || !buffer)
        return 0;
    if (FILE *file = fileOf(h))
        return static_cast<uint32_t>(std::fwrite(buffer, size, count, file));
    return h->write ? h->write(buffer, size, count, h->stream) : 0;
}

int32_t streamFlush(CodecHandle *h)
{
    if (!hasStream(h))
        return -1;
    if (FILE *file = fileOf(h))
        return std::fflush(file);
    // A caller's stream without a flush procedure has nothing to flush.
    return h->flush ? h->flush(h->stream) : 0;
}

int32_t streamSeek(CodecHandle *h, int64_t offset, int32_t whence)
{
    if (!hasStream(h))
        return 1;
    if (offset < INT32_MIN || offset > INT32_MAX)
        return -1;
    if (FILE *file = fileOf(h))
        return std::fseek(file, static_cast<long>(offset), whence);
    return h->seek ? h->seek(h->stream, offset, whence) : -1;
}

int64_t streamTell(CodecHandle *h)
{
    if (!hasStream(h))
        return 0;
    if (FILE *file = fileOf(h)) {
        const long position = std::ftell(file);
        // Positions are 32-bit quantities in this interface.
        return position > INT32_MAX ? -1 : static_cast<int64_t>(position);
    }
    return h->tell ? static_cast<int64_t>(h->tell(h->stream)) : -1;
}

int32_t streamEof(CodecHandle *h)
{
    if (!hasStream(h))
        return 1;
    if (FILE *file = fileOf(h))
        return std::feof(file);
    return h->eof ? h->eof(h->stream) : 1;
}

int32_t streamClose(CodecHandle *h)
{
    if (!hasStream(h))
        return -1;
    int32_t result = 0;
    if (FILE *file = fileOf(h))
        result = std::fclose(file);
    else if (h->close)
        result = h->close(h->stream);
    // Without a close procedure the caller's object stays the caller's to dispose of.
    h->stream = nullptr;
    h->streamIsFile = 0;
    return result;
}

uint64_t streamSize(CodecHandle *h)
{
    if (!hasStream(h))
        return 0;
    if (!h->streamIsFile && h->sizeProc)
        return h->sizeProc(h->stream);
    const int64_t here = streamTell(h);
    if (here < 0 || streamSeek(h, 0, SEEK_END) != 0)
        return 0;
    const int64_t end = streamTell(h);
    streamSeek(h, here, SEEK_SET);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

bool streamReadExact(CodecHandle *h, void *buffer, uint32_t size)
{
    return size == 0 || streamRead(h, buffer, 1, size) == size;
}

bool streamWriteExact(CodecHandle *h, const void *buffer, uint32_t size)
{
    return size == 0 || streamWrite(h, buffer, 1, size) == size;
}
