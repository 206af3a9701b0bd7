#pragma once
// The compound documents the reader's tests are built from: one set of
// storages and streams written with any block and small-block size and
// allocation-table length. Stream bytes follow a pattern of their seed, so
// a read can be checked byte for byte.

#include <cstdint>
#include <string>
#include <vector>

#include "compoundwriter.h"

struct FixtureStream {
    const char *path;
    uint32_t size;
    uint32_t seed;
};

// Small, at the threshold's edges, big, nested, empty, and one whose stored
// name begins with a control character.
const FixtureStream kFixtureStreams[] = {
    {"/OibInfo.txt", 1532, 1},
    {"/Edge4095", 4095, 2},
    {"/Edge4096", 4096, 3},
    {"/Storage/Inner", 5000, 4},
    {"/Storage/Tiny", 10, 5},
    {"/Empty", 0, 6},
    {"/Storage/Deep/Leaf", 64, 7},
    {"/\x05Summary", 300, 8},
};

inline std::vector<uint8_t> streamPattern(uint32_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 31 + seed * 17 + (i >> 8)) & 0xFF);
    return bytes;
}

struct CompoundFixture {
    explicit CompoundFixture(uint32_t blockShift = 9, uint32_t smallShift = 6, uint32_t minTableBlocks = 0)
        : writer(blockShift, smallShift)
    {
        writer.addStorage("/Storage");
        writer.addStorage("/Storage/Deep");
        for (const FixtureStream &s : kFixtureStreams)
            records.push_back(writer.addStream(s.path, streamPattern(s.size, s.seed)));
        writer.setMinTableBlocks(minTableBlocks);
        bytes = writer.build();
    }

    // The record index of kFixtureStreams[i].
    uint32_t record(size_t i) const { return records[i]; }

    CompoundWriter writer;
    std::vector<uint32_t> records;
    std::vector<uint8_t> bytes;
};
