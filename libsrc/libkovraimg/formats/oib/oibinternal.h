#pragma once
// Internals shared by the files of the OIB codec: the per-file state, the
// header reading (information texts, axes, channels, look-up tables) and
// the names of the streams that hold the planes.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "compoundfile.h"
#include "dtagmap.h"
#include "imagebitmap.h"
#include "kovcodec.h"

// Limits of what the information text may claim.
constexpr int32_t kOibMaxChannels = 512;   // what an ImageBitmap holds
constexpr uint32_t kOibAxisCount = 8;      // axes 0 to 7 are read
constexpr uint32_t kOibPrefixLength = 12;  // "OibSaveInfo/"

// One axis of the main information text: 0 X, 1 Y, 2 C, 3 Z, 4 T, 6 L.
struct OibAxis {
    int32_t maxSize = 0;
    double startPosition = 0.0;
    double endPosition = 0.0;
    std::string axisCode;
    std::string axisName;
    std::string pixUnit;
    std::string unitName;
};

struct OibCodecState {
    OibCodecState();

    // The description shared by every page; `pages` is the page count.
    ImageInfo info;
    std::unique_ptr<CompoundFile> file;
    // MaxSize of axes 3, 4 and 6 as the file states them.
    int32_t zCount = 0;
    int32_t tCount = 0;
    int32_t lCount = 0;
    std::string mainInfoText;
    std::string thumbFolder;  // the storage of the planes and look-up tables
    std::string mainName;     // the base name the files of the set share
    double pixelSizes[4] = {0.0, 0.0, 0.0, 0.0};  // x, y, z in microns, t in seconds
    std::vector<std::string> channelNames;
    int32_t displayMap[3] = {-1, -1, -1};          // red, green, blue; -1 none
    DTagMap oibInfo;   // from "/OibInfo.txt"
    DTagMap mainInfo;  // from the main information text
    std::vector<OibAxis> axes;
    // The first key (in key order) of oibInfo for each value, built once so
    // that a plane is found without scanning the map.
    std::unordered_map<std::string, std::string> keyOfValue;
};

OibCodecState *oibState(const CodecHandle *h);

// A UTF-16LE text stream as 8-bit text: the first code unit (the byte-order
// mark) dropped, each further unit's low byte kept. False, with the reason,
// when the stream is missing, empty, larger than its chain or short.
bool readStreamText(CompoundFile &file, const std::string &path, std::string *text, std::string *why);

// "C001Z003T002.tif" for a page and channel; L, Z and T only when the file
// has those axes.
std::string oibPlaneName(const OibCodecState &state, uint32_t page, uint32_t channel);
// The stream path of a plane, or empty when "/OibInfo.txt" names none.
std::string oibPlaneStreamPath(const OibCodecState &state, uint32_t page, uint32_t channel);
// The stream path of a channel's look-up table, or empty.
std::string oibLutStreamPath(const OibCodecState &state, uint32_t channel);
// The keys of the look-up table at a stream path (oibLutStreamPath) before
// its "ColorLUTData" section; empty when it cannot be found or read.
DTagMap readOibLut(OibCodecState &state, const std::string &path);

// Opens the handle's file and fills the state from its texts. 0, or 1
// after reporting why.
int readOibHeader(CodecHandle *h, OibCodecState &state);
// Reads the handle's pageNumber into its image. 0, or 1 after reporting why.
int readOibPlanes(CodecHandle *h, OibCodecState &state);
// "OIB: " + message through the handle's error callback; answers 1.
int oibFail(const CodecHandle *h, const std::string &message);
