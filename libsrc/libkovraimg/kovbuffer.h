#pragma once
// Owned scratch blocks that know their size: KovBuffer counts bytes,
// DTypedBuffer<T> counts elements of T. They serve as row buffers that are
// reused row after row: allocating the size already held keeps the block and
// its contents. A buffer owns its block, so it can be moved but not copied.
// The byte-order routines live in byteorder.h.

#include <cstdint>
#include <utility>

#include "byteorder.h"

class KovBuffer {
public:
    // Largest block a buffer holds (its size field is 32 bits).
    static constexpr uint64_t kMaxBytes = 0xFFFFFFFFull;

    uint8_t *data = nullptr;  // null when empty
    uint32_t size = 0;        // bytes; 0 when empty

    KovBuffer() = default;
    // Uninitialised bytes; empty when the block cannot be had.
    explicit KovBuffer(uint64_t bytes);
    // Every byte set to `value`.
    KovBuffer(uint64_t bytes, uint8_t value);
    KovBuffer(const KovBuffer &) = delete;
    KovBuffer &operator=(const KovBuffer &) = delete;
    KovBuffer(KovBuffer &&other) noexcept;
    KovBuffer &operator=(KovBuffer &&other) noexcept;
    virtual ~KovBuffer();

    // Makes the buffer hold n units (bytes here). The same size keeps the
    // block and its contents; another size frees it first and gets a new,
    // uninitialised one. True when the buffer holds n units afterwards; false
    // (and empty) when the block cannot be had or n is above kMaxBytes.
    virtual bool allocate(uint64_t n);
    // Sets every byte; nothing for an empty buffer.
    virtual void fill(uint8_t value);
    void free();
    bool isEmpty() const { return data == nullptr; }
};

// A KovBuffer whose unit is one element of T (unsigned char, unsigned short,
// unsigned int, double). `size` still counts bytes; `fill` still sets bytes.
template <typename T>
class DTypedBuffer : public KovBuffer {
public:
    DTypedBuffer() = default;
    explicit DTypedBuffer(uint64_t count) { allocate(count); }
    DTypedBuffer(DTypedBuffer &&) noexcept = default;
    DTypedBuffer &operator=(DTypedBuffer &&) noexcept = default;

    // n elements; refused (false, empty) when n x sizeof(T) overflows or is
    // above kMaxBytes.
    bool allocate(uint64_t count) override
    {
        if (count > kMaxBytes / sizeof(T)) {
            free();
            return false;
        }
        return KovBuffer::allocate(count * sizeof(T));
    }
    T *elements() const { return reinterpret_cast<T *>(data); }
    uint64_t count() const { return size / sizeof(T); }
    T &operator[](uint64_t index) const { return elements()[index]; }
};

extern template class DTypedBuffer<unsigned char>;
extern template class DTypedBuffer<unsigned short>;
extern template class DTypedBuffer<unsigned int>;
extern template class DTypedBuffer<double>;
