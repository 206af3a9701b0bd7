// Numbering decoded pictures by the ranks of their packets' presentation
// times (see framenumbering.h).

#include "framenumbering.h"

#include <algorithm>
#include <cstddef>

extern "C" {
#include <libavutil/avutil.h>
}

namespace VideoIO {

namespace {

// Frames a packet's time may rank behind the packets sent before it. Coding
// standards let a decoder hold at most 16 frames back for reordering.
constexpr ptrdiff_t kMaxPacketsBehind = 256;

} // namespace

void FrameNumbering::reset()
{
    std::vector<int64_t>().swap(m_packetTimes);
    m_rankedThroughout = true;
    std::vector<int64_t>().swap(m_frameTimes);
    m_frameTimesUsable = true;
    m_highest = -1;
    startPass();
}

void FrameNumbering::startPass()
{
    m_ranked = true;
    m_last = -1;
    m_sought = -1;
}

void FrameNumbering::stopRanking()
{
    m_ranked = false;
    m_rankedThroughout = false;
}

void FrameNumbering::notePacket(int64_t time)
{
    if (!m_ranked)
        return;
    if (time == AV_NOPTS_VALUE) {
        stopRanking();
        return;
    }
    // Packets come in decoding order, their times nearly rising: the
    // insertion is near the end, and a packet sent again after a seek or a
    // reopening is there already. A time further behind than any decoder
    // reorders frames is no presentation order; kept, every such packet
    // would move the whole list.
    const auto at = std::lower_bound(m_packetTimes.begin(), m_packetTimes.end(), time);
    if (at != m_packetTimes.end() && *at == time)
        return;
    if (m_packetTimes.end() - at > kMaxPacketsBehind) {
        stopRanking();
        return;
    }
    m_packetTimes.insert(at, time);
}

void FrameNumbering::learnTime(int number, int64_t bestEffortTime)
{
    if (!m_frameTimesUsable || number < 0)
        return;
    const size_t index = static_cast<size_t>(number);
    if (index == m_frameTimes.size()) {
        if (bestEffortTime == AV_NOPTS_VALUE || (!m_frameTimes.empty() && bestEffortTime <= m_frameTimes.back()))
            m_frameTimesUsable = false;
        else
            m_frameTimes.push_back(bestEffortTime);
    } else if (index < m_frameTimes.size() && m_frameTimes[index] != bestEffortTime) {
        m_frameTimesUsable = false;
    }
}

int FrameNumbering::numberPicture(int64_t time, int64_t bestEffortTime)
{
    if (m_ranked) {
        const auto at = std::lower_bound(m_packetTimes.begin(), m_packetTimes.end(), time);
        const int64_t rank = at - m_packetTimes.begin();
        if (time != AV_NOPTS_VALUE && at != m_packetTimes.end() && *at == time && rank < kLost
            && (m_last == kLost || rank > m_last)) {
            m_last = static_cast<int>(rank);
            m_highest = std::max(m_highest, m_last);
            learnTime(m_last, bestEffortTime);
            return m_last;
        }
        stopRanking();
    }
    if (m_sought >= 0) {
        // A counted stream after a seek: the frame sought is the picture of its time.
        if (bestEffortTime == m_soughtTime) {
            m_last = m_sought;
            m_sought = -1;
            return m_last;
        }
        if (bestEffortTime != AV_NOPTS_VALUE && bestEffortTime < m_soughtTime)
            return kEarlier;
        m_sought = -1;
        m_last = kLost;
    }
    if (m_last == kLost || m_last >= kLost - 1)
        return kLost;
    ++m_last;
    m_highest = std::max(m_highest, m_last);
    learnTime(m_last, bestEffortTime);
    return m_last;
}

bool FrameNumbering::seekTime(int t, int64_t *time) const
{
    if (t < 0 || t > m_highest)
        return false;
    const size_t index = static_cast<size_t>(t);
    if (m_rankedThroughout && index < m_packetTimes.size()) {
        *time = m_packetTimes[index];
        return true;
    }
    if (m_frameTimesUsable && index < m_frameTimes.size()) {
        *time = m_frameTimes[index];
        return true;
    }
    return false;
}

void FrameNumbering::startSeek(int t)
{
    m_last = kLost;
    m_sought = -1;
    if (m_rankedThroughout)
        return;
    m_ranked = false;
    int64_t time = 0;
    if (seekTime(t, &time)) {
        m_sought = t;
        m_soughtTime = time;
    }
}

} // namespace VideoIO
