#pragma once
// Writes OIB files for tests and benchmarks, laid out as the instrument
// does: "/OibInfo.txt" naming every stream's file, the main ".oif" text in
// a root stream, and in "Storage00001" one uncompressed TIFF per channel
// and plane and one look-up-table text per channel. Samples follow
// oibSample, so a read can be checked without keeping the planes.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "compoundwriter.h"

struct OibLayout {
    int axisCount = 3;
    int width = 8;
    int height = 4;
    int channels = 2;
    int zSize = 0;  // MaxSize of axes 3 (Z), 4 (T) and 6 (L); 0 leaves the axis out of plane names
    int tSize = 0;
    int lSize = 0;
    int imageDepth = 2;  // bytes per sample the main text states
    int planeBits = 16;  // BitsPerSample of the stored planes
    double extents[4] = {4.0, 2.0, 6.0, 8.0};  // x, y, z, t from 0
    std::string units[4] = {"um", "um", "um", "s"};
    std::string date = "'2020-01-02 03:04:05'";
    int channelSections = -1;  // "Channel %d Parameters" sections; -1: one per channel
    // Red, green and blue contrast of each channel's look-up table; channels
    // beyond the list get none.
    std::vector<std::array<int, 3>> contrasts;
    bool shortNames = false;  // "s_C001.tif" rather than "<main name>_C001.tif"
    uint32_t blockShift = 9;
    int brokenPlane = -1;     // this plane's strip lies outside its stream
    std::string extraInfo;    // appended to "/OibInfo.txt"
};

inline uint32_t oibSample(uint32_t c, uint32_t z, uint32_t t, uint32_t x, uint32_t y)
{
    return (c + 1) * 1000 + (z + 1) * 100 + (t + 1) * 10 + (x + y) % 10;
}

namespace oibwriter {

inline std::string format(const char *pattern, int value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// UTF-16LE with a byte-order mark.
inline std::vector<uint8_t> utf16(const std::string &text)
{
    std::vector<uint8_t> bytes{0xFF, 0xFE};
    for (char ch : text) {
        bytes.push_back(static_cast<uint8_t>(ch));
        bytes.push_back(0);
    }
    return bytes;
}

inline void put(std::vector<uint8_t> &v, size_t at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        v[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A little-endian, uncompressed, one-strip grey TIFF of the plane.
inline std::vector<uint8_t> tiffPlane(const OibLayout &layout, uint32_t c, uint32_t z, uint32_t t, bool broken)
{
    const uint32_t w = static_cast<uint32_t>(layout.width);
    const uint32_t h = static_cast<uint32_t>(layout.height);
    const uint32_t bytesPerSample = static_cast<uint32_t>(layout.planeBits) / 8;
    const uint16_t tags[9][2] = {{256, 4}, {257, 4}, {258, 3}, {259, 3}, {262, 3},
                                 {273, 4}, {277, 3}, {278, 4}, {279, 4}};
    const uint32_t dataOffset = 8 + 2 + 9 * 12 + 4;
    const uint32_t dataBytes = w * h * bytesPerSample;
    const uint32_t values[9] = {w, h, static_cast<uint32_t>(layout.planeBits), 1, 1,
                                broken ? dataOffset + dataBytes * 4 : dataOffset, 1, h, dataBytes};
    std::vector<uint8_t> v(dataOffset + dataBytes, 0);
    v[0] = 'I';
    v[1] = 'I';
    put(v, 2, 42, 2);
    put(v, 4, 8, 4);
    put(v, 8, 9, 2);
    for (int i = 0; i < 9; ++i) {
        uint8_t *e = v.data() + 10 + 12 * i;
        e[0] = static_cast<uint8_t>(tags[i][0]);
        e[1] = static_cast<uint8_t>(tags[i][0] >> 8);
        e[2] = static_cast<uint8_t>(tags[i][1]);
        e[4] = 1;
        put(v, 10 + 12 * i + 8, values[i], tags[i][1] == 3 ? 2 : 4);
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            put(v, dataOffset + (y * w + x) * bytesPerSample, oibSample(c, z, t, x, y),
                static_cast<int>(bytesPerSample));
    return v;
}

inline std::string axisSection(int index, const char *code, int maxSize, double extent, const std::string &unit)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "[Axis %d Parameters Common]\r\nAxisCode=\"%s\"\r\nEndPosition=%g\r\nMaxSize=%d\r\n"
                  "PixUnit=\"%s\"\r\nStartPosition=0.0\r\n",
                  index, code, extent, maxSize, unit.c_str());
    return text;
}

inline std::string mainText(const OibLayout &layout)
{
    std::string t = "[Acquisition Parameters Common]\r\nImageCaputreDate=" + layout.date + "\r\n";
    t += axisSection(0, "X", layout.width, layout.extents[0], layout.units[0]);
    t += axisSection(1, "Y", layout.height, layout.extents[1], layout.units[1]);
    t += axisSection(2, "C", layout.channels, layout.channels, "Ch");
    t += axisSection(3, "Z", layout.zSize, layout.extents[2], layout.units[2]);
    t += axisSection(4, "T", layout.tSize, layout.extents[3], layout.units[3]);
    t += axisSection(5, "A", 0, 0, "deg");
    t += axisSection(6, "L", layout.lSize, 1, "nm");
    t += axisSection(7, "P", 0, 0, "mm");
    t += "[Axis Parameter Common]\r\nAxisCount=" + std::to_string(layout.axisCount) + "\r\n";
    const int sections = layout.channelSections >= 0 ? layout.channelSections : layout.channels;
    for (int c = 1; c <= sections; ++c)
        t += format("[Channel %d Parameters]\r\n", c) + format("DyeName=\"dye %d\"\r\n", c)
             + format("Physical CH Number=%d\r\n", c);
    t += "[ProfileSaveInfo]\r\nProfile=1\r\n";
    t += "[Reference Image Parameter]\r\nImageDepth=" + std::to_string(layout.imageDepth)
         + "\r\nValidBitCounts=12\r\n";
    t += "[Sequential Group 0 Parameters Common]\r\nSequence=1\r\n";
    return t;
}

inline std::string lutText(const std::array<int, 3> &contrast)
{
    std::string t;
    const char *colours[3] = {"Blue", "Green", "Red"};
    const int values[3] = {contrast[2], contrast[1], contrast[0]};
    for (int i = 0; i < 3; ++i)
        t += std::string("[") + colours[i] + "]\r\nContrast=" + std::to_string(values[i]) + "\r\n";
    // What follows the table data is never read.
    t += "[ColorLUTData]\r\n\x01\x02\x03\r\n[Red]\r\nContrast=999\r\n[Green]\r\nContrast=999\r\n";
    return t;
}

} // namespace oibwriter

// The plane's file name as the instrument writes it.
inline std::string oibPlaneFile(const OibLayout &layout, int c, int z, int t, int l)
{
    std::string name = oibwriter::format("C%.3d", c + 1);
    if (layout.lSize > 0)
        name += oibwriter::format("L%.3d", l + 1);
    if (layout.zSize > 0)
        name += oibwriter::format("Z%.3d", z + 1);
    if (layout.tSize > 0)
        name += oibwriter::format("T%.3d", t + 1);
    return name + ".tif";
}

inline std::vector<uint8_t> buildOib(const OibLayout &layout)
{
    using namespace oibwriter;
    CompoundWriter writer(layout.blockShift, 6);
    const std::string folder = "Storage00001";
    const std::string prefix = layout.shortNames ? "s_" : "Main Name_";
    std::string info = "[OibSaveInfo]\r\nVersion=2.0.0.0\r\nMainFileName=Stream00000\r\nThumbFolderName=" + folder
                       + "\r\nStream00000=Main Name.oif\r\n" + folder + "=Main Name.oif.files\r\n";
    writer.addStorage("/" + folder);
    writer.addStream("/Stream00000", utf16(mainText(layout)));
    int stream = 1;
    const auto addFile = [&](const std::string &file, std::vector<uint8_t> bytes) {
        const std::string name = format("Stream%.5d", stream++);
        info += name + "=" + folder + "/" + prefix + file + "\r\n";
        writer.addStream("/" + folder + "/" + name, std::move(bytes));
    };
    int plane = 0;
    for (int l = 0; l < std::max(layout.lSize, 1); ++l)
        for (int t = 0; t < std::max(layout.tSize, 1); ++t)
            for (int z = 0; z < std::max(layout.zSize, 1); ++z)
                for (int c = 0; c < layout.channels; ++c, ++plane)
                    addFile(oibPlaneFile(layout, c, z, t, l),
                            tiffPlane(layout, static_cast<uint32_t>(c), static_cast<uint32_t>(z),
                                      static_cast<uint32_t>(t), plane == layout.brokenPlane));
    for (size_t c = 0; c < layout.contrasts.size(); ++c)
        addFile(format("LUT%d.lut", static_cast<int>(c) + 1), utf16(lutText(layout.contrasts[c])));
    writer.addStream("/OibInfo.txt", utf16(info + layout.extraInfo));
    return writer.build();
}
