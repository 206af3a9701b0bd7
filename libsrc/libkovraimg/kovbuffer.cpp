// Owned scratch blocks. Blocks come from nothrow array new so that a failed
// allocation is an answer (false, empty buffer), never an exception.

#include "kovbuffer.h"

#include <cstring>
#include <new>

// A failed allocation leaves the buffer empty without a throw, so callers check isEmpty().
KovBuffer::KovBuffer(uint64_t bytes)
{
    KovBuffer::allocate(bytes);
}

KovBuffer::KovBuffer(uint64_t bytes, uint8_t value)
{
    KovBuffer::allocate(bytes);
    KovBuffer::fill(value);
}

KovBuffer::KovBuffer(KovBuffer &&other) noexcept
    : data(std::exchange(other.data, nullptr)), size(std::exchange(other.size, 0u))
{
}

KovBuffer &KovBuffer::operator=(KovBuffer &&other) noexcept
{
    // Without this test a self-move would free the block it is about to take.
    if (this != &other) {
        free();
        data = std::exchange(other.data, nullptr);
        size = std::exchange(other.size, 0u);
    }
    return *this;
}

KovBuffer::~KovBuffer()
{
    free();
}

bool KovBuffer::allocate(uint64_t n)
{
    if (data && n == size)
        return true;
    // The old block goes before the new one is requested, so a failure loses its contents too.
    free();
    if (n == 0)
        return true;
    // Must precede the narrowing below: 2^32 bytes would be recorded as size 0.
    if (n > kMaxBytes)
        return false;
    data = new (std::nothrow) uint8_t[static_cast<size_t>(n)];
    if (!data)
        return false;
    size = static_cast<uint32_t>(n);
    return true;
}

void KovBuffer::fill(uint8_t value)
{
    if (data)
        std::memset(data, value, size);
}

void KovBuffer::free()
{
    // Deleting null does nothing, so repeated calls and moved-from buffers are fine.
    delete[] data;
    data = nullptr;
    size = 0;
}

// These match the header's extern template declarations; without one, its users can fail to link.
template class DTypedBuffer<unsigned char>;
template class DTypedBuffer<unsigned short>;
template class DTypedBuffer<unsigned int>;
template class DTypedBuffer<double>;
