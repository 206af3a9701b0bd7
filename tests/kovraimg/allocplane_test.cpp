// Large plane blocks are mapped from the system rather than taken from the
// heap; every byte of such a block must be zero-filled, usable and its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "imagebitmap.h"

namespace {

TEST(AllocPlane, AdvisedBlocksStayZeroFilledAndWhole)
{
    // Below and at the least block that may be advised (two huge pages) and
    // beyond, with ends off the 2 MiB grid: advised or not, as the machine
    // has it now.
    const uint64_t sizes[] = {(4u << 20) - 1, 4u << 20, (40u << 20) + 4093};
    for (uint64_t size : sizes) {
        uint8_t *plane = allocPlane(size);
        ASSERT_NE(plane, nullptr) << size;
        uint64_t nonZero = 0;
        for (uint64_t i = 0; i < size; ++i)
            nonZero += plane[i] != 0;
        EXPECT_EQ(nonZero, 0u) << size;
        std::memset(plane, 0xA5, size);
        EXPECT_EQ(plane[0], 0xA5) << size;
        EXPECT_EQ(plane[size / 2], 0xA5) << size;
        EXPECT_EQ(plane[size - 1], 0xA5) << size;
        freePlane(plane);
    }
}

} // namespace
