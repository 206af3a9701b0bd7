// Huge-page advice is given only where a fault cannot stall on compaction:
// the settings and the free blocks as the kernel writes them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hugepageadvice.h"

namespace {

constexpr uint64_t kHuge = 2u << 20;

// Orders 0 ... 10 of a small DMA zone and of two zones whose order-9 and
// order-10 counts the cases choose.
std::string buddyinfo(unsigned int normal9, unsigned int normal10, unsigned int dma32_10)
{
    return "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
           "Node 0, zone    DMA32      4      3      3      3      4      3      2      3      2      1 " +
           std::to_string(dma32_10) +
           " \n"
           "Node 0, zone   Normal    249    240    127     27     23     28     27     21     10 " +
           std::to_string(normal9) + " " + std::to_string(normal10) + " \n";
}

TEST(HugePageAdvice, FollowsTheSettingsAndTheFreeBlocks)
{
    const std::string madvise = "always [madvise] never\n";
    const std::string compacting = "always defer defer+madvise [madvise] never\n";
    struct Case {
        const char *what;
        std::string enabled;
        std::string defrag;
        std::string free;
        uint64_t bytes;
        uint64_t expected;
    };
    // 64 MiB is 32 huge pages: advised from 64 free 2 MiB blocks on, beyond
    // the 256 (512 MiB) never counted on. An order-10 block holds two;
    // DMA32's order-9 block counts, the DMA zone's blocks never.
    const Case cases[] = {
        {"plenty free", madvise, compacting, buddyinfo(0, 0, 500), 64u << 20, kHuge},
        {"twice the pages beyond the reserve", madvise, compacting, buddyinfo(19, 150, 0), 64u << 20, kHuge},
        {"one block short", madvise, compacting, buddyinfo(18, 150, 0), 64u << 20, 0},
        {"fragmented", madvise, compacting, buddyinfo(0, 0, 0), 64u << 20, 0},
        {"free blocks within the reserve only", madvise, compacting, buddyinfo(0, 100, 0), 4u << 20, 0},
        {"fragmented, but faults never wait", madvise, "always defer defer+madvise madvise [never]",
         buddyinfo(0, 0, 0), 64u << 20, kHuge},
        {"fragmented, compaction deferred", madvise, "always [defer] defer+madvise madvise never",
         buddyinfo(0, 0, 0), 64u << 20, kHuge},
        {"defer+madvise compacts advised blocks", madvise,
         "always defer [defer+madvise] madvise never", buddyinfo(0, 0, 0), 64u << 20, 0},
        {"always: huge pages without advice", "[always] madvise never\n", compacting,
         buddyinfo(0, 0, 500), 64u << 20, 0},
        {"never", "always madvise [never]\n", compacting, buddyinfo(0, 0, 500), 64u << 20, 0},
        {"below two huge pages", madvise, compacting, buddyinfo(0, 0, 500), (4u << 20) - 1, 0},
        {"two huge pages", madvise, compacting, buddyinfo(0, 0, 500), 4u << 20, kHuge},
        {"no settings (no such files)", "", "", "", 64u << 20, 0},
        {"garbage", "[madvise", "defer]", "zone zone zone 1 x", 64u << 20, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kov::detail::hugePageAdviceFor(c.enabled, c.defrag, c.free, kHuge, c.bytes),
                  c.expected)
            << c.what;
}

TEST(HugePageAdvice, CountsBlocksOfTheHugePagesOwnOrder)
{
    const std::string madvise = "always [madvise] never";
    const std::string compacting = "[madvise]";
    // 1 MiB huge pages are order 8: the order-8 counts add in, each order-10
    // block holds four, and the reserve is 512 blocks. DMA32: 2 + 1 x 2 +
    // 150 x 4; Normal: 10 + 3 x 2 + 4 x 4.
    const std::string free = buddyinfo(3, 4, 150);  // 636 blocks: 62 pages' worth
    EXPECT_EQ(kov::detail::hugePageAdviceFor(madvise, compacting, free, 1u << 20, 62u << 20), 1u << 20);
    EXPECT_EQ(kov::detail::hugePageAdviceFor(madvise, compacting, free, 1u << 20, 63u << 20), 0u);
    // Sizes that are no huge page.
    EXPECT_EQ(kov::detail::hugePageAdviceFor(madvise, compacting, free, 4096, 16u << 20), 0u);
    EXPECT_EQ(kov::detail::hugePageAdviceFor(madvise, compacting, free, 3u << 20, 64u << 20), 0u);
    EXPECT_EQ(kov::detail::hugePageAdviceFor(madvise, compacting, free, 0, 64u << 20), 0u);
}

} // namespace
