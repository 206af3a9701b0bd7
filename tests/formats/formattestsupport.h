/*
 * Gives codec tests a bitmap that releases its own planes, a seekable in-memory stream and a
 * temporary folder. VectorStream's static procedures receive the object as a void pointer and cast
 * it back, so a codec handed the procedures and that pointer works on bytes the test can inspect.
 * Reads and writes share one position, so reading back what was just written takes a seek first.
 * TestBitmap hands out its raw pointer to be filled, and planeBytes copies a channel out for
 * comparison.
 */
#pragma once
// Helpers shared by the format-layer tests: an owned bitmap record, a
// caller's stream over a byte vector (not a MemoryStream, so the codecs are
// seen through foreign procedures), and a scratch folder.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "codecio.h"
#include "imagebitmap.h"

// An ImageBitmap on the heap whose planes are freed with it.
class TestBitmap {
public:
    // initBitmap runs before the struct is handed out, so the destructor finds set fields even if
    // no plane was ever allocated.
    TestBitmap() : m_bitmap(new ImageBitmap) { initBitmap(m_bitmap.get()); }
    ~TestBitmap() { freeBitmapPlanes(m_bitmap.get()); }
    TestBitmap(const TestBitmap &) = delete;
    TestBitmap &operator=(const TestBitmap &) = delete;

    ImageBitmap *get() { return m_bitmap.get(); }
    ImageBitmap *operator->() { return m_bitmap.get(); }
    const ImageInfo &info() const { return m_bitmap->info; }

    uint8_t *plane(uint32_t c) { return static_cast<uint8_t *>(m_bitmap->bits[c]); }
    uint8_t at(uint32_t c, uint32_t x, uint32_t y)
    {
        return plane(c)[static_cast<uint64_t>(y) * bytesPerLine(m_bitmap.get()) + x];
    }
    // Allocates and fills every sample byte with a pattern of (channel, index).
    void makePattern(uint32_t width, uint32_t height, uint32_t channels, uint32_t depth)
    {
        allocBitmap(m_bitmap.get(), width, height, channels, depth);
        // Sums are cut to 8 bits: index 2 of channel 1 gives 14 + 61 + 3 = 78. As 7 is odd, 256
        // successive bytes all differ.
        const uint64_t size = planeSizeInBytes(m_bitmap.get());
        for (uint32_t c = 0; c < channels; ++c)
            for (uint64_t i = 0; i < size; ++i)
                plane(c)[i] = static_cast<uint8_t>(i * 7 + c * 61 + 3);
    }
    std::vector<uint8_t> planeBytes(uint32_t c)
    {
        const uint64_t size = planeSizeInBytes(m_bitmap.get());
        return std::vector<uint8_t>(plane(c), plane(c) + size);
    }

private:
    std::unique_ptr<ImageBitmap> m_bitmap;
};

// A caller's stream: its own object and procedures, never a FILE *.
struct VectorStream {
    std::vector<uint8_t> bytes;
    size_t position = 0;
    int closeCalls = 0;

    static uint32_t read(void *buffer, uint32_t size, uint32_t count, void *stream)
    {
        auto *s = static_cast<VectorStream *>(stream);
        if (size == 0)
            return 0;
        const uint64_t wanted = static_cast<uint64_t>(size) * count;
        // A seek may leave the position past the end; comparing first keeps the unsigned
        // subtraction from wrapping.
        const uint64_t left = s->position < s->bytes.size() ? s->bytes.size() - s->position : 0;
        // Whole items are copied: with 10 bytes left, a request for 3 items of 4 moves 8 bytes and
        // returns 2.
        const uint64_t n = (wanted < left ? wanted : left) / size * size;
        if (n)
            std::memcpy(buffer, s->bytes.data() + s->position, n);
        s->position += n;
        return static_cast<uint32_t>(n / size);
    }
    static uint32_t write(const void *buffer, uint32_t size, uint32_t count, void *stream)
    {
        auto *s = static_cast<VectorStream *>(stream);
        const uint64_t n = static_cast<uint64_t>(size) * count;
        // Writes inside the vector overwrite; past its end it grows, and a gap left by a seek is
        // filled with zeros.
        if (s->position + n > s->bytes.size())
            s->bytes.resize(s->position + n);
        if (n)
            std::memcpy(s->bytes.data() + s->position, buffer, n);
        s->position += n;
        return count;
    }
    static int32_t flush(void *) { return 0; }
    static int32_t seek(void *stream, int64_t offset, int32_t whence)
    {
        auto *s = static_cast<VectorStream *>(stream);
        const int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(s->position)
                                                           : static_cast<int64_t>(s->bytes.size());
        // A target before the start is refused with the position unchanged; one past the end is
        // accepted.
        if (base + offset < 0)
            return -1;
        s->position = static_cast<size_t>(base + offset);
        return 0;
    }
    static uint32_t size(void *stream) { return static_cast<uint32_t>(static_cast<VectorStream *>(stream)->bytes.size()); }
    static int32_t tell(void *stream) { return static_cast<int32_t>(static_cast<VectorStream *>(stream)->position); }
    static int32_t eof(void *stream)
    {
        auto *s = static_cast<VectorStream *>(stream);
        return s->position >= s->bytes.size() ? 1 : 0;
    }
    static int32_t close(void *stream)
    {
        // Counts without releasing anything, so the bytes can still be examined after a close.
        ++static_cast<VectorStream *>(stream)->closeCalls;
        return 0;
    }
};

// A scratch folder removed with the object.
class ScratchDir {
public:
    std::string path(const std::string &name) const { return m_dir.filePath(QString::fromStdString(name)).toStdString(); }
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
};
