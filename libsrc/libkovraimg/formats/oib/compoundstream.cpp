// Reading one stream of a compound document by position. A stream keeps
// its chain, resolved once when it is opened, and a cache of 4096 bytes
// that opening fills from its start: the small reads with which a TIFF
// reader walks a plane's header and directory come from there.

#include <algorithm>
#include <cstring>

#include "compoundfile.h"

namespace {

// Size of the one cache window a stream holds. Opening loads the window at offset 0, and later
// only readByte moves it, through refillCache. readAt takes what it can from the window and
// fetches the rest straight into the caller's buffer, so large or scattered reads leave the cached
// bytes in place.
constexpr uint32_t kCacheCapacity = 4096;

} // namespace

CompoundStream::CompoundStream(CompoundFile &file, const std::string &path)
{
    try {
        m_state = file.openStream(path);
        if (m_state) {
            // The buffer gets its full size before the first read, because refillCache later
            // writes up to 4096 bytes into it without resizing.
            m_state->cache.assign(kCacheCapacity, 0);
            m_state->cacheStart = 0;
            m_state->cacheLength = readUncached(0, m_state->cache.data(), std::min(kCacheCapacity, m_state->size));
        }
    } catch (...) {
        // Out of memory: a stream without state, which reads nothing.
        m_state.reset();
    }
}

uint32_t CompoundStream::size() const
{
    return m_state ? m_state->size : 0;
}

uint32_t CompoundStream::position() const
{
    return m_state ? m_state->position : 0;
}

// The position is not clamped to the size; past the end, read answers 0 and readByte -1 until it
// is moved back.
void CompoundStream::setPosition(uint32_t position)
{
    if (m_state)
        m_state->position = position;
}

bool CompoundStream::atEnd() const
{
    return m_state && m_state->atEnd;
}

bool CompoundStream::failed() const
{
    return !m_state || m_state->failed;
}

std::string CompoundStream::path() const
{
    return m_state ? m_state->path : std::string();
}

uint64_t CompoundStream::capacity() const
{
    if (!m_state)
        return 0;
    const CompoundFile &file = *m_state->file;
    // A 64-bit unit keeps the product below from wrapping at 4 GiB.
    const uint64_t unit = m_state->small ? file.smallTable().blockSize() : file.bigTable().blockSize();
    return m_state->chain.size() * unit;
}

uint32_t CompoundStream::read(void *buffer, uint32_t count)
{
    if (!m_state)
        return 0;
    const uint32_t got = readAt(m_state->position, buffer, count);
    m_state->position += got;
    return got;
}

uint32_t CompoundStream::readAt(uint32_t position, void *buffer, uint32_t count)
{
    if (!m_state || !buffer || count == 0 || position >= m_state->size)
        return 0;
    // The check above makes this subtraction safe from wrapping, and the clamp keeps position +
    // count within 32 bits.
    count = std::min(count, m_state->size - position);
    auto *bytes = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    const CompoundStreamState &s = *m_state;
    // The order matters: the unsigned difference means something only once position is known not
    // to lie before cacheStart.
    if (position >= s.cacheStart && position - s.cacheStart < s.cacheLength) {
        done = std::min(count, s.cacheLength - (position - s.cacheStart));
        std::memcpy(bytes, s.cache.data() + (position - s.cacheStart), done);
    }
    // With bytes 0 to 4095 cached, 200 bytes at 4000 take 96 from the cache and 104 from the file
    // at 4096.
    if (done < count)
        done += readUncached(position + done, bytes + done, count - done);
    return done;
}

uint32_t CompoundStream::readUncached(uint32_t position, void *buffer, uint32_t count)
{
    if (!m_state || !buffer || count == 0 || position >= m_state->size)
        return 0;
    count = std::min(count, m_state->size - position);
    return static_cast<uint32_t>(m_state->file->readChain(m_state->chain, m_state->small, position,
                                                           static_cast<uint8_t *>(buffer), count));
}

void CompoundStream::refillCache()
{
    CompoundStreamState &s = *m_state;
    // Windows start at multiples of 4096: position 5000 in a stream of 6000 bytes gives start 4096
    // and a request for 1904 bytes.
    s.cacheStart = s.position / kCacheCapacity * kCacheCapacity;
    s.cacheLength = 0;
    if (s.cacheStart < s.size)
        s.cacheLength = readUncached(s.cacheStart, s.cache.data(), std::min(kCacheCapacity, s.size - s.cacheStart));
}

int CompoundStream::readByte()
{
    if (!m_state || m_state->position >= m_state->size)
        return -1;
    CompoundStreamState &s = *m_state;
    if (s.cacheLength == 0 || s.position < s.cacheStart || s.position - s.cacheStart >= s.cacheLength)
        refillCache();
    // A refill that came up short may still not cover the position; the answer is then -1 below
    // the stream's size, and the position stays put.
    if (s.position < s.cacheStart || s.position - s.cacheStart >= s.cacheLength)
        return -1;
    return s.cache[s.position++ - s.cacheStart];
}
