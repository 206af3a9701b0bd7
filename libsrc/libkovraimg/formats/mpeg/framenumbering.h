#pragma once
// Which frame of a video stream each decoded picture is, and where to seek
// to stand on a frame again.
//
// A picture is numbered by the rank of its presentation time among the times
// of the packets sent to the decoder: the decoder delivers pictures in
// presentation order, so when it delivers one, the packet of every earlier
// frame has been sent. A frame whose packet the decoder refused, or whose
// picture it dropped, keeps its number, and so do the frames after it: a
// damaged stream loses those frames only, never the rest of the video. A
// stream whose packets lack times or fall far behind those sent before, or
// whose pictures' times are not among them or do not rise, is numbered by
// counting pictures from the point where that shows, which is the same point
// on every pass from the start.
//
// A backward move seeks to the frame's time: the packet time of its rank,
// or, in a counted stream, the time its picture had, learned while the times
// rose; the picture of that time is the frame.

#include <climits>
#include <cstdint>
#include <vector>

namespace VideoIO {

class FrameNumbering {
public:
    // A picture before the frame sought after a counted seek.
    static constexpr int kEarlier = -1;
    // A picture whose number cannot be known: after a seek, the stream
    // turned out unfit for the way the seek was to find its frame.
    static constexpr int kLost = INT_MAX;

    // Forgets the stream (another file).
    void reset();
    // Decoding starts at the stream's beginning, before frame 0.
    void startPass();
    // A video packet goes to the decoder; its presentation time, or
    // AV_NOPTS_VALUE.
    void notePacket(int64_t time);
    // The number of the picture the decoder delivered, from its presentation
    // time and FFmpeg's best-effort time; kEarlier or kLost (see above).
    int numberPicture(int64_t time, int64_t bestEffortTime);
    // The time to seek to for frame t; false when none is known.
    bool seekTime(int t, int64_t *time) const;
    // Decoding goes on from a seek to seekTime(t); the pictures that follow
    // are numbered so that frame t shows when it comes.
    void startSeek(int t);

private:
    void stopRanking();
    void learnTime(int number, int64_t bestEffortTime);

    // The stream, over every pass: the packet times sent so far (the
    // packets of a prefix of the stream, sorted, each once), whether every
    // picture so far was numbered by rank, the best-effort times of frames
    // 0, 1, ... while they rose, and the highest number delivered.
    std::vector<int64_t> m_packetTimes;
    bool m_rankedThroughout = true;
    std::vector<int64_t> m_frameTimes;
    bool m_frameTimesUsable = true;
    int m_highest = -1;
    // This pass: numbering by rank, the last number (kLost when unknown),
    // and in a counted stream the frame a seek is looking for, and its time.
    bool m_ranked = true;
    int m_last = -1;
    int m_sought = -1;
    int64_t m_soughtTime = 0;
};

} // namespace VideoIO
