#pragma once
// Damage for the video tests and benchmarks: runs of bytes inside a file's
// media data ("mdat" box) overwritten at fixed places, as a failing disk or
// a broken transfer leaves them, so that the decoder meets errors and
// conceals them. The container's tables stay whole, so every frame is still
// stated and demultiplexed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace damagedvideo {

constexpr size_t kRunBytes = 8;

// Overwrites `runs` runs of kRunBytes bytes, spread evenly over the payload
// of the file's first "mdat" box, with a fixed pseudo-random pattern; false
// when the file has no such box or cannot be read and written back.
inline bool damageMediaData(const std::string &path, int runs)
{
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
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
        for (size_t i = 0; i < kRunBytes; ++i) {
            state = state * 1103515245u + 12345u;
            bytes[begin + static_cast<size_t>(r) * step + i] = static_cast<uint8_t>(state >> 16);
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace damagedvideo
