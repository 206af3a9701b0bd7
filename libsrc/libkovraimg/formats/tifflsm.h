#pragma once
// The Zeiss LSM variant's record, shared by its reader (tiffvariant_lsm.cpp)
// and the walk of its scan-information tree (tifflsmscan.cpp).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tiffinternal.h"
#include "tiffleblock.h"

class DTagMap;

// One entry of the scan-information tree with the headings of the blocks
// that enclose it ("Recording/Tracks/Track1/").
struct LsmScanEntry {
    uint32_t id = 0;
    uint32_t type = 0;  // 0 structure, 2 text, 4 32-bit integer, 5 f64
    std::vector<uint8_t> data;
    std::string path;
};

struct LsmInfo : TiffVariantInfo {
    bool blockRead = false;
    int32_t channelCount = 0;
    int32_t zCount = 0;
    int32_t tCount = 0;
    uint32_t lsmPageCount = 0;
    double voxelSizeX = 0.0;  // metres
    double voxelSizeY = 0.0;
    double voxelSizeZ = 0.0;
    double timeInterval = 0.0;  // seconds
    LeBlock block;
    std::vector<LsmScanEntry> scanEntries;
    uint32_t directoryCount = 0;
    // Set by prepareDirectory for a compressed directory whose strips run
    // past the end of the file: they are read up to the end and decoded here.
    bool clipStrips = false;
};

// Walks the tree that starts at the file offset `start`, keeping in
// info.scanEntries the value entries that make keys (named, with data). The
// walk stops at an entry that cannot be read whole, at the end of the
// outermost block, past kLsmMaxScanDepth nested blocks or after
// kLsmMaxScanEntries kept entries; the entries read so far stay.
void readLsmScanInfo(TiffCodecState &state, LsmInfo &info, uint64_t start);
// "custom/" + path + name for every named value entry, and "objective" and
// "label" from the recording's objective and name.
void addLsmScanKeys(const LsmInfo &info, DTagMap &map);
// The name of a value entry's id; null when the table has none.
const char *lsmScanEntryName(uint32_t id);
