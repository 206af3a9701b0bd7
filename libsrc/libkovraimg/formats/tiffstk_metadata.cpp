// What a MetaMorph STK file tells about its planes and its acquisition,
// handed out from the StkInfo record filled at open: the page dates as one
// old-style text tag of group 5, and the metadata keys (plane dates, pixel
// sizes from the spatial calibration or the z distance, the interval
// between the first two planes, per-plane stage and camera positions, every
// UIC1 value under "custom/", and the acquisition text of the description).

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecio.h"
#include "dstring.h"
#include "dtagmap.h"
#include "tiffstk.h"

namespace {

// Turns the StkInfo record into text and numbers for callers and never changes it. There are two
// independent ways in: stkReadTags formats every plane's date into one block and hands it to the
// handle's tag list, while stkMetadata fills a DTagMap through the helpers here, derived keys
// first and raw UIC1 values after them. Only stkMetadata insists on a UIC1 tag. Both rely on the
// per-plane lists being either empty or one entry per plane.
constexpr uint16_t kTagImageDescription = 270;
constexpr uint16_t kTagSoftware = 305;
const char kAcquiredFrom[] = "Acquired from ";
const char kCustomPrefix[] = "custom/";
const char kMicrons[] = "microns";

// The form also decides which StkInfo array is read: words for Signed and Unsigned, rationals for
// Ratio and DateTime, texts for Text.
enum class ValueForm { Signed, Unsigned, Ratio, DateTime, Text };

// The id indexes the StkInfo arrays directly, so an entry added to the table must stay below
// kStkUic1IdCount.
struct Uic1Key {
    uint32_t id;
    const char *name;
    ValueForm form;
};

// "custom/" keys in the order they are added; the name comes first, apart.
const Uic1Key kUic1Keys[] = {
    {0, "AutoScale", ValueForm::Signed},
    {1, "MinScale", ValueForm::Signed},
    {2, "MaxScale", ValueForm::Signed},
    {3, "SpatialCalibration", ValueForm::Signed},
    {4, "XCalibration", ValueForm::Ratio},
    {5, "YCalibration", ValueForm::Ratio},
    {6, "CalibrationUnits", ValueForm::Text},
    {8, "ThreshState", ValueForm::Signed},
    {10, "ThreshStateRed", ValueForm::Unsigned},
    {11, "ThreshStateGreen", ValueForm::Unsigned},
    {12, "ThreshStateBlue", ValueForm::Unsigned},
    {13, "ThreshStateLo", ValueForm::Unsigned},
    {14, "ThreshStateHi", ValueForm::Unsigned},
    {15, "Zoom", ValueForm::Signed},
    {16, "CreateTime", ValueForm::DateTime},
    {17, "LastSavedTime", ValueForm::DateTime},
    {18, "currentBuffer", ValueForm::Signed},
    {19, "grayFit", ValueForm::Signed},
    {20, "grayPointCount", ValueForm::Signed},
    {21, "grayX", ValueForm::Ratio},
    {22, "grayY", ValueForm::Ratio},
    {23, "grayMin", ValueForm::Ratio},
    {24, "grayMax", ValueForm::Ratio},
    {25, "grayUnitName", ValueForm::Text},
    {26, "StandardLUT", ValueForm::Signed},
    {38, "AutoScaleLoInfo", ValueForm::Ratio},
    {39, "AutoScaleHiInfo", ValueForm::Ratio},
    {42, "Gamma", ValueForm::Signed},
    {43, "GammaRed", ValueForm::Signed},
    {44, "GammaGreen", ValueForm::Signed},
    {45, "GammaBlue", ValueForm::Signed},
};

// The quotient of a rational taken as signed; 0 when either part is 0.
double ratio(const StkRational &r)
{
    // Stored words are unsigned, so 0xFFFFFFFF over 2 has to become -1 over 2, or -0.5. Dividing
    // as doubles keeps the fraction and avoids integer overflow for the lowest value over -1.
    const auto numerator = static_cast<int32_t>(r.numerator);
    const auto denominator = static_cast<int32_t>(r.denominator);
    if (numerator == 0 || denominator == 0)
        return 0.0;
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

// Compares the stored pairs, not their quotients: 1/2 and 2/4 count as different.
bool sameRational(const StkRational &a, const StkRational &b)
{
    return a.numerator == b.numerator && a.denominator == b.denominator;
}

std::string textOrEmpty(const StkInfo &stk, uint32_t id)
{
    return stk.texts[id] ? *stk.texts[id] : std::string();
}

// A text of the first directory up to its first NUL (MetaMorph keeps one
// description per plane there, NUL-separated).
std::string firstDirectoryText(const TiffCodecState &state, uint16_t tag)
{
    const std::string text = ifdTagText(state.tif, state.ifdChain, state.ifdChain.ifds[0], tag);
    // The string may hold NULs inside its size, and strlen stops at the first, so only the first
    // plane's text remains.
    return text.substr(0, std::min(text.size(), std::strlen(text.c_str())));
}

// planeTime is indexed by positions of planeDate, so the two lists must have the same length.
void addPlaneDates(const StkInfo &stk, DTagMap &map)
{
    if (stk.planeDate.empty())
        return;
    // Planes of one date give one key (the first plane's), not one per plane.
    if (allWordsEqual(stk.planeDate) && allWordsEqual(stk.planeTime)) {
        map.addTag("date_time_plane", julianDateTimeText(stk.planeDate[0], stk.planeTime[0]));
        return;
    }
    for (size_t k = 0; k < stk.planeDate.size(); ++k)
        map.addTag(DString::format("date_time_planes/%d", static_cast<int>(k)),
                   julianDateTimeText(stk.planeDate[k], stk.planeTime[k]));
}

void addPixelSizes(const StkInfo &stk, DTagMap &map)
{
    const std::string units = textOrEmpty(stk, StkIdCalibrationUnits);
    // Other units, or a calibration flag of zero or less, give no x and y sizes at all; "um" is
    // written out as microns.
    if (static_cast<int32_t>(stk.words[StkIdSpatialCalibration]) > 0 &&
        (units == "um" || units == kMicrons)) {
        map.addTagDouble("pixel_resolution_x", ratio(stk.rationals[StkIdXCalibration]));
        map.addTagDouble("pixel_resolution_y", ratio(stk.rationals[StkIdYCalibration]));
        map.addTag("pixel_resolution_unit_x", kMicrons);
        map.addTag("pixel_resolution_unit_y", kMicrons);
    }
    // A Z series takes the first plane's distance as its step and returns here, so it never gets a
    // time step.
    if (stk.zsize > 1) {
        map.addTagDouble("pixel_resolution_z", ratio(stk.zDistance[0]));
        map.addTag("pixel_resolution_unit_z", kMicrons);
        return;
    }
    // The unit is added even when fewer than two planes have dates and no step follows.
    map.addTag("pixel_resolution_unit_t", "seconds");
    // Planes are often taken less than a second apart, so the step comes
    // from the milliseconds, never from whole seconds of the times of day;
    // and a series may run past midnight, so the dates count too.
    if (stk.planeTime.size() >= 2 && stk.planeDate.size() >= 2) {
        // From 23:59:59.500 to 00:00:00.250 the next day, the times differ by -86399250 ms and the
        // day adds 86400000, leaving 750 ms, or 0.75 seconds. The absolute value keeps the step
        // positive when the second plane is the earlier one.
        const int64_t milliseconds =
            millisecondsBetween(stk.planeDate[0], stk.planeTime[0], stk.planeDate[1], stk.planeTime[1]);
        map.addTagDouble("pixel_resolution_t", static_cast<double>(std::llabs(milliseconds)) / 1000.0);
    }
}

void addUic1Keys(const StkInfo &stk, DTagMap &map)
{
    const std::string prefix = kCustomPrefix;
    // The name is added even when the file has none, as an empty text, unlike the Text entries of
    // the table, which are left out when absent.
    map.addTag(prefix + "Name", textOrEmpty(stk, StkIdName));
    for (const Uic1Key &k : kUic1Keys) {
        const std::string key = prefix + k.name;
        const StkRational &r = stk.rationals[k.id];
        switch (k.form) {
        case ValueForm::Signed:
            map.addTagInt(key, static_cast<int32_t>(stk.words[k.id]));
            break;
        case ValueForm::Unsigned:
            map.addTagUnsigned(key, stk.words[k.id]);
            break;
        case ValueForm::Ratio:
            // The pair is shown as stored, neither reduced nor divided, so a zero denominator can
            // be printed.
            map.addTag(key, DString::format("%d/%d", static_cast<int32_t>(r.numerator),
                                            static_cast<int32_t>(r.denominator)));
            break;
        case ValueForm::DateTime:
            // For these ids the pair is no fraction: the numerator holds the day number and the
            // denominator the milliseconds.
            map.addTag(key, julianDateTimeText(r.numerator, r.denominator));
            break;
        case ValueForm::Text:
            if (stk.texts[k.id])
                map.addTag(key, *stk.texts[k.id]);
            break;
        }
    }
}

void addDescriptionKeys(const TiffCodecState &state, DTagMap &map)
{
    map.addTag(std::string(kCustomPrefix) + "Software", firstDirectoryText(state, kTagSoftware));
    const std::string description = firstDirectoryText(state, kTagImageDescription);
    map.parseIni(description, ":", "custom", std::string());
    // Only the first line is tested for the prefix; an "Acquired from" further down adds no
    // AcquiredFrom key here.
    size_t position = 0;
    const DString line = textLineAt(description, &position);
    if (line.startsWith(kAcquiredFrom))
        map.addTag(std::string(kCustomPrefix) + "AcquiredFrom", line.rightOfLast(kAcquiredFrom));
}

} // namespace

bool allRationalsEqual(const std::vector<StkRational> &values)
{
    // An empty list never enters the loop, so front() is not called on it.
    for (const StkRational &r : values) {
        if (!sameRational(r, values.front()))
            return false;
    }
    return true;
}

bool allWordsEqual(const std::vector<uint32_t> &values)
{
    for (uint32_t v : values) {
        if (v != values.front())
            return false;
    }
    return true;
}

void addPlaneRationalKeys(const std::vector<StkRational> &values, const std::string &baseKey,
                          DTagMap &map)
{
    // Gives 0 for an empty list, 1 when all pairs match, and otherwise the full size, which is
    // then at least 2.
    const size_t count = allRationalsEqual(values) ? std::min<size_t>(values.size(), 1) : values.size();
    for (size_t i = 0; i < count; ++i) {
        const StkRational &r = values[i];
        // A skipped plane 0 also leaves out the base key: 0/1 followed by 5/1 yields only the
        // "_planes/1" key.
        if (r.numerator == 0 || r.denominator == 0)
            continue;
        const double value = ratio(r);
        const std::string key =
            count == 1 ? baseKey : DString::format("%s_planes/%d", baseKey.c_str(), static_cast<int>(i));
        map.addTagDouble(key, value);
        if (i == 0)
            map.addTagDouble(baseKey, value);
    }
}

// For "ab\r\ncd" from position 0 the result is "ab" and the position moves to 4. A null position
// reads the first line, and one at or past the end gives an empty line and stays put.
std::string textLineAt(const std::string &text, size_t *position)
{
    std::string line;
    size_t at = position ? *position : 0;
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '\n')
            break;
        if (c != '\r')
            line.push_back(c);
    }
    if (position)
        *position = at;
    return line;
}

int stkReadTags(const TiffCodecState &state, CodecHandle *h, uint32_t group)
{
    if (group != CodecTagGroupPageDate && group != kCodecTagAny)
        return 1;
    // From here on the answer is 0 even when no tag gets added, whether for lack of dates or of
    // memory.
    const StkInfo *stk = stkInfo(state);
    if (!stk || !h)
        return 0;
    DString text;
    for (size_t k = 0; k < stk->planeDate.size(); ++k) {
        const StkDate date = julianDayToDate(stk->planeDate[k]);
        const StkTimeOfDay time = millisecondsToTime(stk->planeTime[k]);
        text.appendFormat("Page %.3d: %.4d-%.2d-%.2d %.2d:%.2d:%.2d\n", static_cast<int>(k), date.year,
                          date.month, date.day, time.hours, time.minutes, time.seconds);
    }
    // The tag's count is 32 bits wide, so a longer text could not be described by it.
    if (text.empty() || text.size() >= UINT32_MAX)
        return 0;
    // The block outlives this call inside the tag list, so it comes from the codec allocator
    // rather than from the string.
    void *block = codecAllocate(text.size() + 1);
    if (!block)
        return 0;
    std::memcpy(block, text.c_str(), text.size() + 1);
    CodecTag entry;
    initCodecTag(&entry);
    entry.group = CodecTagGroupPageDate;
    entry.tag = kTagStkUic2;
    entry.type = TIFF_ASCII;
    // The count leaves out the terminating NUL, although the block contains it.
    entry.count = static_cast<uint32_t>(text.size());
    entry.data = block;
    // Once added, the block belongs to the handle's tags; only a failed add leaves it to be
    // released here.
    if (addOrReplaceCodecTag(&h->tags, &entry) != 0)
        codecRelease(block);
    return 0;
}

void stkMetadata(const TiffCodecState &state, DTagMap &map)
{
    const StkInfo *stk = stkInfo(state);
    if (!stk || !state.tif || !chainHasTag(state.ifdChain, kTagStkUic1))
        return;
    map.addTagInt("image_num_z", static_cast<int>(stk->zsize));
    map.addTagInt("image_num_t", static_cast<int>(stk->tsize));
    map.addTag("label", textOrEmpty(*stk, StkIdName));
    addPlaneDates(*stk, map);
    addPixelSizes(*stk, map);
    addPlaneRationalKeys(stk->stagePositionX, "stage_position_x", map);
    addPlaneRationalKeys(stk->stagePositionY, "stage_position_y", map);
    addPlaneRationalKeys(stk->zDistance, "stage_distance_z", map);
    addPlaneRationalKeys(stk->cameraSensorX, "camera_sensor_x", map);
    addPlaneRationalKeys(stk->cameraSensorY, "camera_sensor_y", map);
    // The first plane's valid flag decides for the whole list, and a time series gets no absolute
    // z positions.
    if (stk->zsize > 1 && !stk->stagePositionZValid.empty() && stk->stagePositionZValid[0] != 0)
        addPlaneRationalKeys(stk->stagePositionZ, "stage_position_z", map);
    addUic1Keys(*stk, map);
    addDescriptionKeys(state, map);
}
