// The OIB information texts: "/OibInfo.txt" maps the stream names of the
// compound document to the file names of the original set (the main ".oif"
// text, its look-up tables and one TIFF file per channel and plane); the
// main text describes the axes, the channels and the acquisition. Both are
// UTF-16 INI texts. Everything a page needs is worked out here, once, at open.

#include <algorithm>
#include <cmath>
#include <map>

#include "codecio.h"
#include "dstring.h"
#include "oibinternal.h"

namespace {

constexpr const char *kInfoStream = "/OibInfo.txt";
constexpr int32_t kDepthBytes[] = {1, 2, 4};
// Channel sections looked at when the image has no more channels than this.
constexpr int32_t kMinChannelSections = 16;
constexpr double kPerThousand = 1000.0;

// Axes 5 and 7 are read and not used.
enum AxisRole : uint32_t {
    AxisRoleX = 0,
    AxisRoleY = 1,
    AxisRoleC = 2,
    AxisRoleZ = 3,
    AxisRoleT = 4,
    AxisRoleL = 6,
};

// The oibInfo key of a file name in the thumb folder, as a stream path.
std::string streamPathOfKey(const OibCodecState &state, const std::string &key)
{
    // Keys are "OibSaveInfo/" and the stream's name; a shorter one names nothing.
    if (key.size() <= kOibPrefixLength)
        return std::string();
    return "/" + state.thumbFolder + "/" + key.substr(kOibPrefixLength);
}

std::string keyOfValue(const OibCodecState &state, const std::string &value)
{
    const auto found = state.keyOfValue.find(value);
    return found == state.keyOfValue.end() ? std::string() : found->second;
}

// The set names a file "<main>_<name>" or "s_<name>" in the thumb folder;
// failing both, any file whose name ends with it.
std::string streamPathOfFile(const OibCodecState &state, const std::string &name)
{
    std::string key = keyOfValue(state, state.thumbFolder + "/" + state.mainName + "_" + name);
    if (key.empty())
        key = keyOfValue(state, state.thumbFolder + "/s_" + name);
    if (key.empty())
        key = state.oibInfo.keyByValueEnd(name);
    return streamPathOfKey(state, key);
}

// The start and end positions are those of the first and the last pixel,
// so the extent spans maxSize - 1 steps: the planes stored in the file state
// that step as their own resolution. An axis of one pixel has no step.
double axisPixelSize(const OibAxis &axis)
{
    return axis.maxSize > 1 ? std::fabs(axis.endPosition - axis.startPosition) / (axis.maxSize - 1) : 0.0;
}

// An axis that does not count (0 or negative) counts once.
uint64_t countedSize(int32_t size)
{
    return size >= 1 ? static_cast<uint64_t>(size) : 1;
}

const char *statusText(int status)
{
    switch (status) {
    case CompoundFile::cannotOpen:
        return "the file cannot be opened";
    case CompoundFile::notCompoundFile:
        return "the file is not a compound document";
    default:
        return "the compound document is damaged";
    }
}

void readAxes(OibCodecState &state)
{
    state.axes.clear();
    for (uint32_t i = 0; i < kOibAxisCount; ++i) {
        const std::string section = DString::format("Axis %u Parameters Common", i);
        OibAxis axis;
        axis.maxSize = state.mainInfo.getTagInt(section + "/MaxSize", 0);
        axis.startPosition = state.mainInfo.getTagDouble(section + "/StartPosition", 0.0);
        axis.endPosition = state.mainInfo.getTagDouble(section + "/EndPosition", 0.0);
        axis.axisCode = state.mainInfo.getTag(section + "/AxisCode");
        axis.axisName = state.mainInfo.getTag(section + "/AxisName");
        axis.pixUnit = state.mainInfo.getTag(section + "/PixUnit");
        axis.unitName = state.mainInfo.getTag(section + "/UnitName");
        state.axes.push_back(axis);
    }
}

// Checks the sizes that drive loops and buffers; 0 or 1 after reporting.
int describeImage(CodecHandle *h, OibCodecState &state, int axisCount)
{
    const std::vector<OibAxis> &axes = state.axes;
    const int32_t width = axes[AxisRoleX].maxSize;
    const int32_t height = axes[AxisRoleY].maxSize;
    const int32_t channels = axes[AxisRoleC].maxSize;
    const int32_t depthBytes = state.mainInfo.getTagInt("Reference Image Parameter/ImageDepth", 0);
    if (width < 1 || height < 1)
        return oibFail(h, DString::format("image size %d x %d; both must be at least 1", width, height));
    if (channels < 1 || channels > kOibMaxChannels)
        return oibFail(h, DString::format("%d channels; 1 to %d are allowed", channels, kOibMaxChannels));
    if (std::find(std::begin(kDepthBytes), std::end(kDepthBytes), depthBytes) == std::end(kDepthBytes))
        return oibFail(h, DString::format("ImageDepth %d; 1, 2 or 4 bytes are allowed", depthBytes));

    uint64_t pages = 1;
    if (axisCount > 3)
        pages *= countedSize(axes[AxisRoleZ].maxSize);
    if (axisCount > 4)
        pages *= countedSize(axes[AxisRoleT].maxSize);
    if (pages > UINT32_MAX)
        return oibFail(h, DString::format("%llu pages; at most %u are allowed",
                                          static_cast<unsigned long long>(pages), UINT32_MAX));

    ImageInfo &info = state.info;
    info.width = static_cast<uint32_t>(width);
    info.height = static_cast<uint32_t>(height);
    info.channels = static_cast<uint32_t>(channels);
    info.depth = static_cast<uint32_t>(depthBytes) * 8;
    info.pages = static_cast<uint32_t>(pages);
    info.zsize = static_cast<uint32_t>(countedSize(axes[AxisRoleZ].maxSize));
    info.tsize = static_cast<uint32_t>(countedSize(axes[AxisRoleT].maxSize));
    if (!planeGeometryIsValid(info))
        return oibFail(h, DString::format("a %u x %u plane of %u bits is beyond the library's limits",
                                          info.width, info.height, info.depth));
    uint64_t pageBytes = 0;
    if (!checkedMultiply(planeSizeInBytes(info), info.channels, &pageBytes))
        return oibFail(h, "the page size overflows");
    // Planes may be compressed TIFF data.
    return checkClaimedBytes(h, "OIB: a page", pageBytes, state.file->fileSize(), true);
}

void readPixelSizes(OibCodecState &state)
{
    const std::vector<OibAxis> &axes = state.axes;
    const AxisRole roles[4] = {AxisRoleX, AxisRoleY, AxisRoleZ, AxisRoleT};
    for (int i = 0; i < 4; ++i) {
        const OibAxis &axis = axes[roles[i]];
        double size = axisPixelSize(axis);
        // x, y and z are microns unless stated in nm; t is seconds unless in ms.
        if ((i < 3 && axis.pixUnit == "nm") || (i == 3 && axis.pixUnit == "ms"))
            size /= kPerThousand;
        state.pixelSizes[i] = size;
    }
    state.info.pixelType = kov::PixelUnsigned;
    // The reading session takes unit 5 as microns per pixel.
    state.info.resUnits = 5;
    state.info.xRes = state.pixelSizes[0];
    state.info.yRes = state.pixelSizes[1];
}

void readChannels(OibCodecState &state)
{
    const int32_t channels = static_cast<int32_t>(state.info.channels);
    state.channelNames.clear();
    for (int32_t c = 1; c < std::max(channels, kMinChannelSections); ++c) {
        const std::string section = DString::format("Channel %d Parameters", c);
        if (state.mainInfo.getTagInt(section + "/Physical CH Number", -1) < 0)
            break;
        state.channelNames.push_back(state.mainInfo.getTag(section + "/DyeName"));
    }

    for (int j = 0; j < 3; ++j)
        state.displayMap[j] = j < channels ? j : -1;
    // A channel whose table gives one colour strictly the most contrast is
    // shown in that colour; a later channel wins. Names may lead several
    // channels to one stream, which is read once.
    std::map<std::string, DTagMap> tables;
    for (int32_t j = 0; j < channels; ++j) {
        const std::string path = oibLutStreamPath(state, static_cast<uint32_t>(j));
        auto table = tables.find(path);
        if (table == tables.end())
            table = tables.emplace(path, readOibLut(state, path)).first;
        const DTagMap &lut = table->second;
        const int r = lut.getTagInt("Red/Contrast", 0);
        const int g = lut.getTagInt("Green/Contrast", 0);
        const int b = lut.getTagInt("Blue/Contrast", 0);
        if (r > g && r > b)
            state.displayMap[0] = j;
        else if (g > r && g > b)
            state.displayMap[1] = j;
        else if (b > r && b > g)
            state.displayMap[2] = j;
    }
}

void setDimensions(ImageInfo &info)
{
    if (info.zsize > 1 && info.tsize > 1) {
        info.dimensionCount = 5;
        info.dimensions[3].axis = kov::AxisZ;
        info.dimensions[4].axis = kov::AxisT;
    } else if (info.zsize > 1) {
        info.dimensionCount = 4;
        info.dimensions[3].axis = kov::AxisZ;
    } else if (info.tsize > 1) {
        info.dimensionCount = 4;
        info.dimensions[3].axis = kov::AxisT;
    }
}

} // namespace

OibCodecState::OibCodecState() : info(initImageInfo())
{
}

int oibFail(const CodecHandle *h, const std::string &message)
{
    const std::string text = "OIB: " + message;
    CodecHandle::reportError(h, 1, text.c_str());
    return 1;
}

bool readStreamText(CompoundFile &file, const std::string &path, std::string *text, std::string *why)
{
    CompoundStream stream(file, path);
    if (stream.failed() || stream.size() == 0) {
        *why = "the stream \"" + path + "\" is missing or empty";
        return false;
    }
    // The directory's size must not size a buffer beyond what the chain holds.
    if (stream.size() > stream.capacity()) {
        *why = DString::format("the stream \"%s\" claims %u bytes, but its blocks hold %llu", path.c_str(),
                               stream.size(), static_cast<unsigned long long>(stream.capacity()));
        return false;
    }
    std::vector<uint8_t> bytes(stream.size());
    if (stream.read(bytes.data(), stream.size()) != stream.size()) {
        *why = "the stream \"" + path + "\" is shorter than its size";
        return false;
    }
    const size_t units = bytes.size() / 2;
    text->clear();
    if (units >= 2)
        text->reserve(units - 1);
    for (size_t u = 1; u < units; ++u)
        text->push_back(static_cast<char>(bytes[2 * u]));
    return true;
}

std::string oibPlaneName(const OibCodecState &state, uint32_t page, uint32_t channel)
{
    const uint64_t zc = countedSize(state.zCount);
    const uint64_t tc = countedSize(state.tCount);
    const uint64_t l = page / (zc * tc);
    const uint64_t t = (page - l * zc * tc) / zc;
    const uint64_t z = page - l * zc * tc - t * zc;
    DString name = DString::format("C%.3u", channel + 1);
    if (state.lCount > 0)
        name.appendFormat("L%.3llu", static_cast<unsigned long long>(l + 1));
    if (state.zCount > 0)
        name.appendFormat("Z%.3llu", static_cast<unsigned long long>(z + 1));
    if (state.tCount > 0)
        name.appendFormat("T%.3llu", static_cast<unsigned long long>(t + 1));
    name += ".tif";
    return name;
}

std::string oibPlaneStreamPath(const OibCodecState &state, uint32_t page, uint32_t channel)
{
    return streamPathOfFile(state, oibPlaneName(state, page, channel));
}

std::string oibLutStreamPath(const OibCodecState &state, uint32_t channel)
{
    return streamPathOfFile(state, DString::format("LUT%u.lut", channel + 1));
}

DTagMap readOibLut(OibCodecState &state, const std::string &path)
{
    DTagMap lut;
    std::string text;
    std::string why;
    if (!path.empty() && readStreamText(*state.file, path, &text, &why))
        lut.parseIni(text, "=", std::string(), "ColorLUTData");
    return lut;
}

int readOibHeader(CodecHandle *h, OibCodecState &state)
{
    ImageInfo &info = state.info;
    info.size = sizeof(ImageInfo);
    info.imageMode = kov::ImageModeGrey;
    info.tileWidth = 0;
    info.tileHeight = 0;
    info.paletteSize = 0;
    info.reserved1[1] = 0;
    info.reserved1[2] = 0;

    state.file = std::make_unique<CompoundFile>(h->fileName);
    if (!state.file->open())
        return oibFail(h, statusText(state.file->status()));

    std::string text;
    std::string why;
    if (!readStreamText(*state.file, kInfoStream, &text, &why))
        return oibFail(h, why);
    state.oibInfo.parseIni(text, "=");
    for (const auto &entry : state.oibInfo)
        state.keyOfValue.emplace(entry.second, entry.first);

    const std::string mainFile = state.oibInfo.getTag("OibSaveInfo/MainFileName");
    state.thumbFolder = state.oibInfo.getTag("OibSaveInfo/ThumbFolderName");
    state.mainName = state.oibInfo.getTag("OibSaveInfo/" + mainFile);
    if (state.mainName.size() > 4)
        state.mainName.resize(state.mainName.size() - 4);

    if (!readStreamText(*state.file, "/" + mainFile, &state.mainInfoText, &why))
        return oibFail(h, why);
    state.mainInfo.parseIni(state.mainInfoText, "=");

    const int axisCount = state.mainInfo.getTagInt("Axis Parameter Common/AxisCount", 0);
    readAxes(state);
    if (describeImage(h, state, axisCount) != 0)
        return 1;
    state.zCount = state.axes[AxisRoleZ].maxSize;
    state.tCount = state.axes[AxisRoleT].maxSize;
    state.lCount = state.axes[AxisRoleL].maxSize;
    readPixelSizes(state);
    readChannels(state);
    setDimensions(info);
    return 0;
}
