// Numbering of decoded pictures on its own: pictures of a reordered stream
// keep the numbers of their frames when one is lost, and a stream whose
// packet times fall behind without end is numbered by counting, in time
// linear in its packets.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framenumbering.h"

namespace {

using VideoIO::FrameNumbering;

TEST(VideoFrameNumbering, ReorderedPicturesKeepTheirFramesWhenOneIsLost)
{
    // Decoding order of a stream with B-frames; presentation times 0 to 7.
    const int64_t packets[] = {0, 3, 1, 2, 6, 4, 5, 7};
    FrameNumbering numbering;
    numbering.reset();
    for (const int64_t time : packets)
        numbering.notePacket(time);
    // The decoder gave no picture for frame 4.
    const int64_t pictures[] = {0, 1, 2, 3, 5, 6, 7};
    for (const int64_t time : pictures)
        EXPECT_EQ(numbering.numberPicture(time, time), time);
    for (int t = 0; t < 8; ++t) {
        int64_t time = -1;
        ASSERT_TRUE(numbering.seekTime(t, &time)) << t;
        EXPECT_EQ(time, t);
    }
}

TEST(VideoFrameNumbering, PacketTimesFallingWithoutEndAreCounted)
{
    // Each packet's time below all the ones before: a decoder that takes
    // none of them gives no picture to show that the times are no order.
    constexpr int64_t kPackets = int64_t(1) << 21;
    FrameNumbering numbering;
    numbering.reset();
    for (int64_t k = 0; k < kPackets; ++k)
        numbering.notePacket(kPackets - k);
    EXPECT_EQ(numbering.numberPicture(kPackets, kPackets), 0);
    EXPECT_EQ(numbering.numberPicture(kPackets - 1, kPackets - 1), 1);
}

} // namespace
