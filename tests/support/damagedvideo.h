#pragma once
// Damage for the video tests and benchmarks: runs of bytes inside a file's
// media data ("mdat" box) overwritten at fixed places, as a failing disk or
// a broken transfer leaves them, so that the decoder meets errors and
// conceals them, or refuses whole packets. The container's tables stay
// whole, so every frame is still stated and demultiplexed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace damagedvideo {

constexpr size_t kRunBytes = 8;

inline bool readFileBytes(const std::string &path, std::vector<uint8_t> &bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

inline bool writeFileBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The fixed pseudo-random pattern of the damage, continuing from `state`.
inline uint8_t nextDamageByte(uint32_t &state)
{
    state = state * 1103515245u + 12345u;
    return static_cast<uint8_t>(state >> 16);
}

// Overwrites `count` bytes from `offset` with the pattern; false when they
// are not all in the file or it cannot be read and written back.
inline bool damageBytes(const std::string &path, size_t offset, size_t count)
{
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, bytes) || offset > bytes.size() || count > bytes.size() - offset)
        return false;
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i)
        bytes[offset + i] = nextDamageByte(state);
    return writeFileBytes(path, bytes);
}

// Overwrites `runs` runs of kRunBytes bytes, spread evenly over the payload
// of the file's first "mdat" box, with a fixed pseudo-random pattern; false
// when the file has no such box or cannot be read and written back.
inline bool damageMediaData(const std::string &path, int runs)
{
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, bytes))
        return false;
    size_t type = 4;
    while (type + 4 <= bytes.size() && std::memcmp(bytes.data() + type, "mdat", 4) != 0)
        ++type;
    if (type + 4 > bytes.size() || runs < 1)
        return false;
    const size_t boxSize = static_cast<size_t>(bytes[type - 4]) << 24 | static_cast<size_t>(bytes[type - 3]) << 16 |
                           static_cast<size_t>(bytes[type - 2]) << 8 | bytes[type - 1];
    const size_t begin = type + 4;
    const size_t end = boxSize >= 8 && type - 4 + boxSize <= bytes.size() ? type - 4 + boxSize : bytes.size();
    if (end < begin + kRunBytes * static_cast<size_t>(runs + 1))
        return false;
    const size_t step = (end - begin - kRunBytes) / static_cast<size_t>(runs + 1);
    uint32_t state = 12345;
    for (int r = 1; r <= runs; ++r) {
        for (size_t i = 0; i < kRunBytes; ++i)
            bytes[begin + static_cast<size_t>(r) * step + i] = nextDamageByte(state);
    }
    return writeFileBytes(path, bytes);
}

} // namespace damagedvideo
