/*
 * Exercises a byte buffer that owns its block, the typed variants built on it, and the routines
 * that reverse byte order in place. The buffers are taken through allocation, refusal, filling,
 * freeing and moving, and judged by their public data and size, where size counts bytes even if
 * the request counted elements. The swap tests compare whole arrays, including bytes beside the
 * swapped range, so a write outside it shows.
 */
#include "kovbuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// Copies the block out, so the result can outlive a temporary such as KovBuffer(3, 7). An empty
// buffer, null with size 0, gives an empty vector.
std::vector<uint8_t> bytesOf(const KovBuffer &buffer)
{
    return std::vector<uint8_t>(buffer.data, buffer.data + buffer.size);
}

TEST(KovBuffer, SameSizeKeepsBlockAndContents)
{
    KovBuffer buffer;
    ASSERT_TRUE(buffer.allocate(10));
    std::memset(buffer.data, 0x5A, 10);
    uint8_t *block = buffer.data;
    // Asking for the size already held succeeds without changing anything: same address, same
    // bytes.
    ASSERT_TRUE(buffer.allocate(10));
    EXPECT_EQ(buffer.data, block);
    EXPECT_EQ(bytesOf(buffer), std::vector<uint8_t>(10, 0x5A));

    ASSERT_TRUE(buffer.allocate(11));
    EXPECT_EQ(buffer.size, 11u);
    ASSERT_NE(buffer.data, nullptr);

    // Zero is a valid request. It returns true yet leaves a null block, so success alone does not
    // mean there is memory to write to.
    EXPECT_TRUE(buffer.allocate(0));
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.size, 0u);
}

TEST(KovBuffer, FillAndConstructors)
{
    KovBuffer four(4);
    four.fill(255);
    EXPECT_EQ(bytesOf(four), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(bytesOf(KovBuffer(3, 7)), (std::vector<uint8_t>{7, 7, 7}));

    KovBuffer empty;
    empty.fill(1);  // nothing to fill, nothing touched
    EXPECT_EQ(empty.data, nullptr);

    four.free();
    EXPECT_EQ(four.data, nullptr);
    EXPECT_EQ(four.size, 0u);
}

TEST(KovBuffer, TypedSizesCountBytes)
{
    DTypedBuffer<unsigned short> shorts;
    ASSERT_TRUE(shorts.allocate(5));
    // Five elements of 2 bytes are 10 bytes, and count() turns that back into 5.
    EXPECT_EQ(shorts.size, 10u);
    EXPECT_EQ(shorts.count(), 5u);
    DTypedBuffer<double> doubles(3);
    EXPECT_EQ(doubles.size, 24u);
    DTypedBuffer<unsigned int> ints(2);
    ints.fill(1);  // fill still sets bytes
    EXPECT_EQ(ints[0], 0x01010101u);
    EXPECT_EQ(DTypedBuffer<unsigned char>(6).size, 6u);

    // Through the base, allocate still counts elements.
    KovBuffer &base = doubles;
    // The element size has to come from the object, not from the type of the reference: 4 doubles
    // make 32 bytes, not 4.
    ASSERT_TRUE(base.allocate(4));
    EXPECT_EQ(doubles.size, 32u);
}

TEST(KovBuffer, RefusesSizesBeyondTheSizeField)
{
    struct Row {
        const char *name;
        bool allocated;
    };
    DTypedBuffer<double> wraps64;       // n x 8 overflows 64 bits
    DTypedBuffer<unsigned short> wraps32;  // n x 2 exceeds the 32-bit size field
    KovBuffer bytes;
    // Starts with a block of its own, so the checks below also show that a refused request drops
    // what was held before.
    DTypedBuffer<unsigned int> ints(4);
    // 2^61 x 8 is 2^64, which wraps to 0 in 64 bits, and 2^31 x 2 is 2^32, which wraps to 0 in 32
    // bits. A check made after the multiplication would take both for an empty request and report
    // success.
    const Row rows[] = {
        {"double count 2^61", wraps64.allocate(uint64_t(1) << 61)},
        {"double count 2^64-1", wraps64.allocate(UINT64_MAX)},
        {"short count 2^31", wraps32.allocate(uint64_t(1) << 31)},
        {"bytes 2^32", bytes.allocate(uint64_t(1) << 32)},
        {"negative int count", ints.allocate(static_cast<uint64_t>(-1))},
    };
    for (const Row &r : rows)
        EXPECT_FALSE(r.allocated) << r.name;
    for (const KovBuffer *b : {static_cast<KovBuffer *>(&wraps64), static_cast<KovBuffer *>(&wraps32), &bytes,
                               static_cast<KovBuffer *>(&ints)}) {
        EXPECT_EQ(b->data, nullptr);
        EXPECT_EQ(b->size, 0u);
    }
    // A constructor has no result to return, so a refused size shows as an empty buffer.
    EXPECT_TRUE(KovBuffer(uint64_t(1) << 32).isEmpty());
}

TEST(KovBuffer, OwnsItsBlockMovableNotCopyable)
{
    static_assert(!std::is_copy_constructible_v<KovBuffer>);
    static_assert(!std::is_copy_assignable_v<KovBuffer>);
    static_assert(!std::is_copy_constructible_v<DTypedBuffer<double>>);
    static_assert(std::is_nothrow_move_constructible_v<DTypedBuffer<double>>);

    DTypedBuffer<unsigned short> a(4);
    uint8_t *block = a.data;
    DTypedBuffer<unsigned short> b(std::move(a));
    EXPECT_EQ(b.data, block);
    EXPECT_EQ(b.size, 8u);
    // The source is read after the move on purpose: it must be empty, or its destructor would free
    // the block that b now owns.
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.size, 0u);

    DTypedBuffer<unsigned short> c(1);
    c = std::move(b);  // frees c's own block, takes b's (the sanitizers catch a leak or double free)
    EXPECT_EQ(c.data, block);
    EXPECT_EQ(b.data, nullptr);
}

TEST(ByteOrder, Swaps)
{
    uint8_t shorts[] = {1, 2, 3, 4, 5};
    // Two values cover four bytes; the fifth is there to show that nothing past the count is
    // touched.
    swapShorts(shorts, 2);
    EXPECT_EQ(std::vector<uint8_t>(shorts, shorts + 5), (std::vector<uint8_t>{2, 1, 4, 3, 5}));

    uint8_t longs[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    swapLongs(longs + 1, 2);  // unaligned
    EXPECT_EQ(std::vector<uint8_t>(longs, longs + 9), (std::vector<uint8_t>{1, 5, 4, 3, 2, 9, 8, 7, 6}));

    float f = 1.0f;
    // 1.0f is 0x3F800000, which reads 0x0000803F with its bytes reversed.
    swapFloats(&f, 1);
    uint32_t raw;
    std::memcpy(&raw, &f, 4);
    EXPECT_EQ(raw, 0x0000803Fu);

    uint8_t one[] = {1, 2, 3, 4, 5, 6, 7, 8};
    swapDouble(one);
    EXPECT_EQ(std::vector<uint8_t>(one, one + 8), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));

    uint8_t doubles[17];
    for (int i = 0; i < 17; ++i)
        doubles[i] = static_cast<uint8_t>(i);
    swapDoubles(doubles + 1, 2);
    EXPECT_EQ(std::vector<uint8_t>(doubles, doubles + 17),
              (std::vector<uint8_t>{0, 8, 7, 6, 5, 4, 3, 2, 1, 16, 15, 14, 13, 12, 11, 10, 9}));

    uint8_t untouched[] = {1, 2};
    swapShorts(untouched, 0);
    // A null pointer must be ignored even with a count above zero.
    swapLongs(nullptr, 5);
    EXPECT_EQ(untouched[0], 1);
}

// Long runs go through a vector body and a scalar tail: every count from 0 to
// 19 values, at an unaligned start, must reverse each value and touch
// nothing beyond the last one.
TEST(ByteOrder, LongRunsMatchPerValueReversal)
{
    struct Routine {
        const char *name;
        void (*swap)(void *, uint32_t);
        size_t valueBytes;
    };
    const Routine routines[] = {
        {"swapShorts", swapShorts, 2}, {"swapLongs", swapLongs, 4},
        {"swapFloats", swapFloats, 4}, {"swapDoubles", swapDoubles, 8},
    };
    for (const Routine &r : routines) {
        for (uint32_t count = 0; count < 20; ++count) {
            // One byte puts the values off alignment, and 20 x 8 bytes leave room for at least one
            // untouched value after the longest run of 19 doubles.
            std::vector<uint8_t> bytes(1 + 20 * 8);
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<uint8_t>(i * 13 + 1);
            std::vector<uint8_t> expected = bytes;
            for (uint32_t v = 0; v < count; ++v) {
                uint8_t *value = expected.data() + 1 + v * r.valueBytes;
                std::reverse(value, value + r.valueBytes);
            }
            r.swap(bytes.data() + 1, count);
            EXPECT_EQ(bytes, expected) << r.name << " count " << count;
        }
    }
}

} // namespace
