#pragma once
// Field access for the private blocks of the PSIA, Fluoview and LSM variants,
// which are little-endian whatever the TIFF file's own byte order. Every
// access is bounded by the block: a field past its end reads as 0, so a short
// block behaves as one whose missing part is zero.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class LeBlock {
public:
    LeBlock() = default;
    explicit LeBlock(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    uint64_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    const std::vector<uint8_t> &bytes() const { return m_bytes; }

    uint16_t u16(uint64_t offset) const { return static_cast<uint16_t>(load(offset, 2)); }
    uint32_t u32(uint64_t offset) const { return static_cast<uint32_t>(load(offset, 4)); }
    int32_t i32(uint64_t offset) const { return static_cast<int32_t>(u32(offset)); }
    double f64(uint64_t offset) const
    {
        const uint64_t bits = load(offset, 8);
        double value = 0.0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Up to `length` bytes from offset, ending at the first zero byte.
    std::string text(uint64_t offset, uint64_t length) const
    {
        std::string out;
        for (uint64_t i = 0; i < length && offset + i < m_bytes.size(); ++i) {
            const char c = static_cast<char>(m_bytes[offset + i]);
            if (c == '\0')
                break;
            out.push_back(c);
        }
        return out;
    }
    // `chars` 16-bit characters from offset, keeping the low (first) byte of
    // each, ending at the first zero.
    std::string narrowText(uint64_t offset, uint64_t chars) const
    {
        std::string out;
        for (uint64_t i = 0; i < chars && offset + 2 * i < m_bytes.size(); ++i) {
            const char c = static_cast<char>(m_bytes[offset + 2 * i]);
            if (c == '\0')
                break;
            out.push_back(c);
        }
        return out;
    }

private:
    uint64_t load(uint64_t offset, unsigned bytes) const
    {
        uint64_t value = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            if (offset + i < m_bytes.size())
                value |= static_cast<uint64_t>(m_bytes[offset + i]) << (8 * i);
        }
        return value;
    }

    std::vector<uint8_t> m_bytes;
};
