// The scan-information tree of a Zeiss LSM file: a sequence of entries (id,
// type, size, data; little-endian) in which structure entries open and close
// nested blocks (the recording, its tracks, lasers, detection channels, ...)
// and value entries carry one datum each. The walk flattens it into a list of
// entries, each with the path of the blocks that enclose it.

#include <algorithm>
#include <cstring>

#include "dstring.h"
#include "dtagmap.h"
#include "tifflsm.h"

namespace {

// Turns the scan-information tree into keys in two steps that share info.scanEntries.
// readLsmScanInfo reads entry headers from the file one after another, keeps the path of the open
// blocks in step with the nesting depth, and stores the raw bytes of named values. addLsmScanKeys
// later formats those bytes by their type and adds them to the map without touching the file, so
// it yields nothing unless the walk has run first. Two constant tables drive both steps: one turns
// structure ids into path headings, the other turns value ids into key names.
constexpr uint32_t kEntryHeaderBytes = 12;
// Closes a block only when the entry's type is also kTypeStructure; the walk tests the type first.
constexpr uint32_t kCloseBlock = 0xFFFFFFFFu;
constexpr uint32_t kTypeStructure = 0;
constexpr uint32_t kTypeText = 2;
constexpr uint32_t kTypeInt32 = 4;
constexpr uint32_t kTypeDouble = 5;
constexpr uint32_t kIdObjective = 0x10000004u;
// Matched by id because the text "Name" also belongs to timers, markers, tracks, lasers and
// others; only the recording's own becomes "label".
constexpr uint32_t kIdRecordingName = 0x10000001u;
// Each stored entry keeps its whole path, so deep or endless trees are cut.
constexpr int kLsmMaxScanDepth = 64;
// Counts kept entries only. Skipped ones do not use it up, but each moves the cursor on by at
// least 12 bytes, so the end of the file bounds the walk as well.
constexpr size_t kLsmMaxScanEntries = 100000;

// Maps a structure id to its path component. A heading with a counter index is a format string
// with one %d; a list heading holds no conversion and is used as it stands.
struct BlockHeading {
    uint32_t id;
    const char *heading;
    int counter;  // index into the item counters, -1 for a list heading
};

// Searched linearly, so the order is free. Counter indexes must stay below the size of the
// counters array in readLsmScanInfo, now 8.
const BlockHeading kHeadings[] = {
    {0x10000000u, "Recording", -1},
    {0x20000000u, "Tracks", -1},
    {0x40000000u, "Track%d", 0},
    {0x30000000u, "Lasers", -1},
    {0x50000000u, "Laser%d", 1},
    {0x60000000u, "Detection channels", -1},
    {0x70000000u, "Detection channel%d", 2},
    {0x80000000u, "Illumination channels", -1},
    {0x90000000u, "Illumination channel%d", 3},
    {0xA0000000u, "Beam splitters", -1},
    {0xB0000000u, "Beam splitter%d", 4},
    {0xC0000000u, "Data channels", -1},
    {0xD0000000u, "Data channel%d", 5},
    {0x11000000u, "Timers", -1},
    {0x12000000u, "Timer%d", 6},
    {0x13000000u, "Markers", -1},
    {0x14000000u, "Marker%d", 7},
};

// Names may repeat: 0x10000009 and 0x10000010 are both "Number of Stacks", so within one block
// they give the same key.
struct EntryName {
    uint32_t id;
    const char *name;
};

// Sorted by id for the binary search.
const EntryName kNames[] = {
    {0x10000001u, "Name"}, {0x10000002u, "Description"}, {0x10000003u, "Notes"},
    {0x10000004u, "Objective"}, {0x10000005u, "Processing Summary"}, {0x10000006u, "Special Scan Mode"},
    {0x10000007u, "Scan Type"}, {0x10000008u, "Scan Mode"}, {0x10000009u, "Number of Stacks"},
    {0x1000000Au, "Lines Per Plane"}, {0x1000000Bu, "Samples Per Line"}, {0x1000000Cu, "Planes Per Volume"},
    {0x1000000Du, "Images Width"}, {0x1000000Eu, "Images Height"}, {0x1000000Fu, "Number of Planes"},
    {0x10000010u, "Number of Stacks"}, {0x10000011u, "Number of Channels"}, {0x10000012u, "Linescan XY Size"},
    {0x10000013u, "Scan Direction"}, {0x10000014u, "Time Series"}, {0x10000015u, "Original Scan Data"},
    {0x10000016u, "Zoom X"}, {0x10000017u, "Zoom Y"}, {0x10000018u, "Zoom Z"},
    {0x10000019u, "Sample 0X"}, {0x1000001Au, "Sample 0Y"}, {0x1000001Bu, "Sample 0Z"},
    {0x1000001Cu, "Sample Spacing"}, {0x1000001Du, "Line Spacing"}, {0x1000001Eu, "Plane Spacing"},
    {0x1000001Fu, "Plane Width"}, {0x10000020u, "Plane Height"}, {0x10000021u, "Volume Depth"},
    {0x10000034u, "Rotation"}, {0x10000035u, "Precession"}, {0x10000036u, "Sample 0Time"},
    {0x10000037u, "Start Scan Trigger In"}, {0x10000038u, "Start Scan Trigger Out"},
    {0x10000039u, "Start Scan Event"}, {0x10000040u, "Start Scan Time"},
    {0x10000041u, "Stop Scan Trigger In"}, {0x10000042u, "Stop Scan Trigger Out"},
    {0x10000043u, "Stop Scan Event"}, {0x10000044u, "Stop Scan Time"}, {0x10000045u, "Use ROIs"},
    {0x10000046u, "Use Reduced Memory ROIs"}, {0x10000047u, "User"}, {0x10000048u, "Use B|C Correction"},
    {0x10000049u, "Position B|C Contrast 1"}, {0x10000050u, "Position B|C Contrast 2"},
    {0x10000051u, "Interpolation Y"}, {0x10000052u, "Camera Binning"}, {0x10000053u, "Camera Supersampling"},
    {0x10000054u, "Camera Frame Width"}, {0x10000055u, "Camera Frame Height"},
    {0x10000056u, "Camera Offset X"}, {0x10000057u, "Camera Offset Y"},
    {0x12000001u, "Name"}, {0x12000003u, "Interval"}, {0x12000004u, "Trigger In"},
    {0x12000005u, "Trigger Out"},
    {0x14000001u, "Name"}, {0x14000002u, "Description"}, {0x14000003u, "Trigger In"},
    {0x14000004u, "Trigger Out"},
    {0x40000001u, "Multiplex Type"}, {0x40000002u, "Multiplex Order"}, {0x40000003u, "Sampling Mode"},
    {0x40000004u, "Sampling Method"}, {0x40000005u, "Sampling Number"}, {0x40000006u, "Acquire"},
    {0x40000007u, "Sample Observation Time"}, {0x40000008u, "Time Between Stacks"}, {0x4000000Cu, "Name"},
    {0x4000000Du, "Collimator 1 Name"}, {0x4000000Eu, "Collimator 1 Position"},
    {0x4000000Fu, "Collimator 2 Name"}, {0x40000010u, "Collimator 2 Position"},
    {0x40000011u, "Is Bleach Track"}, {0x40000012u, "Bleach After Scan Number"},
    {0x40000013u, "Bleach Scan Number"}, {0x40000014u, "Trigger In"}, {0x40000015u, "Trigger Out"},
    {0x40000016u, "Is Ratio Track"}, {0x40000017u, "Bleach Count"}, {0x40000018u, "SPI Center Wavelength"},
    {0x40000019u, "Pixel Time"}, {0x40000020u, "ID Condensor Frontlens"}, {0x40000021u, "Condensor Frontlens"},
    {0x40000022u, "ID Field Stop"}, {0x40000023u, "Field Stop Value"}, {0x40000024u, "ID Condensor Aperture"},
    {0x40000025u, "Condensor Aperture"}, {0x40000026u, "ID Condensor Revolver"},
    {0x40000027u, "Condensor Revolver"}, {0x40000028u, "ID Transmission Filter 1"},
    {0x40000029u, "ID Transmission 1"}, {0x40000030u, "ID Transmission Filter 2"},
    {0x40000031u, "ID Transmission 2"}, {0x40000032u, "Repeat Bleach"}, {0x40000033u, "Enable Spot Bleach Pos"},
    {0x40000034u, "Spot Bleach Position X"}, {0x40000035u, "Spot Bleach Position Y"},
    {0x40000036u, "Bleach Position Z"},
    {0x50000001u, "Name"}, {0x50000002u, "Acquire"}, {0x50000003u, "Power"},
    {0x70000003u, "Detector Gain"}, {0x70000005u, "Amplifier Gain"}, {0x70000007u, "Amplifier Offset"},
    {0x70000009u, "Pinhole Diameter"}, {0x7000000Bu, "Acquire"}, {0x7000000Cu, "Detector Name"},
    {0x7000000Du, "Amplifier Name"}, {0x7000000Eu, "Pinhole Name"}, {0x7000000Fu, "Filter Set Name"},
    {0x70000010u, "Filter Name"}, {0x70000013u, "Integrator Name"}, {0x70000014u, "Detection Channel Name"},
    {0x70000015u, "Detector Gain B|C 1"}, {0x70000016u, "Detector Gain B|C 2"},
    {0x70000017u, "Amplifier Gain B|C 1"}, {0x70000018u, "Amplifier Gain B|C 2"},
    {0x70000019u, "Amplifier Offset B|C 1"}, {0x70000020u, "Amplifier Offset B|C 2"},
    {0x70000021u, "Spectral Scan Channels"}, {0x70000022u, "SPI Wavelength Start"},
    {0x70000023u, "SPI Wavelength End"}, {0x70000026u, "Dye Name"}, {0x70000027u, "Dye Folder"},
    {0x90000001u, "Name"}, {0x90000002u, "Power"}, {0x90000003u, "Wavelength"}, {0x90000004u, "Acquire"},
    {0x90000005u, "Detection Channel Name"}, {0x90000006u, "Power B|C 1"}, {0x90000007u, "Power B|C 2"},
    {0xB0000001u, "Filter Set"}, {0xB0000002u, "Filter"}, {0xB0000003u, "Name"},
    {0xD0000001u, "Name"}, {0xD0000004u, "Color"}, {0xD0000005u, "Sample Type"},
    {0xD0000006u, "Bits Per Sample"}, {0xD0000007u, "Ratio Type"}, {0xD0000008u, "Ratio Track 1"},
    {0xD0000009u, "Ratio Track 2"}, {0xD000000Au, "Ratio Channel 1"}, {0xD000000Bu, "Ratio Channel 2"},
    {0xD000000Cu, "Ratio Const. 1"}, {0xD000000Du, "Ratio Const. 2"}, {0xD000000Eu, "Ratio Const. 3"},
    {0xD000000Fu, "Ratio Const. 4"}, {0xD0000010u, "Ratio Const. 5"}, {0xD0000011u, "Ratio Const. 6"},
    {0xD0000012u, "Ratio First Images 1"}, {0xD0000013u, "Ratio First Images 2"}, {0xD0000014u, "Dye Name"},
    {0xD0000015u, "Dye Folder"}, {0xD0000016u, "Spectrum"}, {0xD0000017u, "Acquire"},
};

// Needs four readable bytes. They are widened before the shift, so a top byte of 0x80 or more does
// not overflow a signed int. Bytes 04 00 00 10 give 0x10000004, the objective's id.
uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Null for an id without a heading; the walk then adds nothing to the path or the depth.
const BlockHeading *headingOf(uint32_t id)
{
    for (const BlockHeading &h : kHeadings) {
        if (h.id == id)
            return &h;
    }
    return nullptr;
}

// Text ends at its first zero byte. A number with too few bytes gives an empty string, because
// LeBlock would read the missing bytes as 0 and show a value the file does not hold. Types not
// listed here give an empty string too.
std::string entryValue(const LsmScanEntry &e)
{
    const LeBlock data(e.data);
    switch (e.type) {
    case kTypeText:
        return data.text(0, data.size());
    case kTypeInt32:
        return data.size() >= 4 ? DString::format("%d", data.i32(0)) : std::string();
    case kTypeDouble:
        return data.size() >= 8 ? DString::format("%f", data.f64(0)) : std::string();
    default:
        return std::string();
    }
}

} // namespace

const char *lsmScanEntryName(uint32_t id)
{
    const auto *end = kNames + sizeof kNames / sizeof kNames[0];
    // lower_bound gives the first row whose id is not less than the wanted one, so equality still
    // has to be tested. For 0x10000022, which lies in a gap, it lands on 0x10000034 and the result
    // is null. The test against end must come first, as ids above the last row land there.
    const auto *found = std::lower_bound(kNames, end, id, [](const EntryName &n, uint32_t v) { return n.id < v; });
    return found != end && found->id == id ? found->name : nullptr;
}

void readLsmScanInfo(TiffCodecState &state, LsmInfo &info, uint64_t start)
{
    // Cleared before the early returns, so a repeated call neither appends to nor leaves behind
    // the entries of an earlier one.
    info.scanEntries.clear();
    if (!state.tif || state.ifdChain.ifds.empty() || start == 0)
        return;
    const uint64_t fileSize = tiffFileSize(state.tif);
    // The path of the open blocks ("Recording/Tracks/Track1/") and where
    // each heading starts in it.
    std::string path;
    std::vector<size_t> headingStarts;
    // One running number per counter index of kHeadings. They are not reset when a new list opens:
    // if Track1 holds two detection channels, the first one in Track2 is "Detection channel3".
    int counters[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    int depth = 0;
    uint64_t cursor = start;
    while (info.scanEntries.size() < kLsmMaxScanEntries) {
        // The first test keeps the subtraction from wrapping when the cursor lies past the end. In
        // a file of 100 bytes a header at 88 still fits, one at 89 ends the walk.
        if (cursor > fileSize || fileSize - cursor < kEntryHeaderBytes)
            return;
        uint8_t header[kEntryHeaderBytes];
        if (!readTiffBlock(state.tif, state.ifdChain, cursor, kEntryHeaderBytes, 1, header))
            return;
        LsmScanEntry entry;
        entry.id = le32(header);
        entry.type = le32(header + 4);
        const uint32_t size = le32(header + 8);
        if (entry.type == kTypeStructure) {
            if (entry.id == kCloseBlock) {
                if (!headingStarts.empty()) {
                    // Cuts the path back to its length before the block opened: closing
                    // "Recording/Tracks/Track1/" resizes it to 17, leaving "Recording/Tracks/".
                    path.resize(headingStarts.back());
                    headingStarts.pop_back();
                }
                // Lowered even when no heading is open; the depth is then -1 and the test below
                // ends the walk.
                --depth;
            } else if (const BlockHeading *h = headingOf(entry.id)) {
                if (depth >= kLsmMaxScanDepth)
                    return;
                headingStarts.push_back(path.size());
                path += h->counter < 0 ? std::string(h->heading) : DString::format(h->heading, counters[h->counter]++);
                path += '/';
                ++depth;
            }
            // Only the header is skipped, whatever size it states: a block's contents follow as
            // entries of their own, which is how the walk descends.
            cursor += kEntryHeaderBytes;
        } else {
            // Cannot wrap, since the header is known to fit. It comes before the read, so a stated
            // size beyond the file's remaining bytes never reaches the allocation.
            if (fileSize - cursor - kEntryHeaderBytes < size)
                return;
            // Data of unnamed ids is stepped over without being read.
            if (size > 0 && lsmScanEntryName(entry.id) &&
                !readTiffBlockAlloc(state.tif, state.ifdChain, cursor + kEntryHeaderBytes, size, 1, &entry.data))
                return;
            // Widened to 64 bits because a size near 4 GiB plus 12 would wrap in 32 bits and send
            // the cursor backwards.
            cursor += kEntryHeaderBytes + static_cast<uint64_t>(size);
        }
        // Reached after the outermost block closes, and also when the first entry opens no known
        // block. Standing before the push, it keeps values outside every block out of the list.
        if (depth <= 0)
            return;
        // Only entries that make keys are kept: structure entries, empty
        // values and unnamed ids would only cost their paths.
        if (entry.data.empty() || !lsmScanEntryName(entry.id))
            continue;
        // Copied, as later entries go on changing the path.
        entry.path = path;
        info.scanEntries.push_back(std::move(entry));
    }
}

void addLsmScanKeys(const LsmInfo &info, DTagMap &map)
{
    for (const LsmScanEntry &e : info.scanEntries) {
        if (e.data.empty())
            continue;
        // Looked up again because entries store only the id; a null name must not reach the string
        // concatenation below.
        const char *name = lsmScanEntryName(e.id);
        if (!name)
            continue;
        // May be empty, for a short number or an unhandled type; the key is added all the same. An
        // objective inside the recording gives both "custom/Recording/Objective" and "objective".
        const std::string value = entryValue(e);
        map.addTag("custom/" + e.path + name, value);
        if (e.id == kIdObjective)
            map.addTag("objective", value);
        else if (e.id == kIdRecordingName)
            map.addTag("label", value);
    }
}
