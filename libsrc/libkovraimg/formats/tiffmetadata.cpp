// Metadata keys of the TIFF codec (exportMetadata) and the text dumps of
// directory entries into a memory stream.
//
// A plain TIFF file describes itself in the text tags of its first
// directory (ImageDescription, Software, DateTime and six more); they are
// exported as "custom/" followed by the tag's name. QCapture Pro files are
// recognised by their private tags 50288 and 50296 and the Software text:
// their ImageDescription holds "name: value" lines, which become keys under
// "custom/", and their DateTime holds the capture time on a 12-hour clock
// ("3/14/2008 1:05:09.123 PM"), which becomes "date_time". The microscopy
// variants replace the text tags by their own keys through the variant
// hooks. Everything comes from the codec's own directory reader, so BigTIFF
// files export no text keys.

#include <cstdio>
#include <string>

#include "codecio.h"
#include "dstring.h"
#include "dtagmap.h"
#include "tiffinternal.h"

namespace {

constexpr uint16_t kTagImageDescription = 270;
constexpr uint16_t kTagSoftware = 305;
constexpr uint16_t kTagDateTime = 306;
constexpr uint16_t kTagQCaptureFirst = 50288;
constexpr uint16_t kTagQCaptureSecond = 50296;
const char kQCaptureSoftware[] = "QCapture Pro";
const char kCustomPrefix[] = "custom/";

struct TextTag {
    uint16_t tag;
    const char *name;
};

// In the order in which they are exported.
const TextTag kTextTags[] = {
    {269, "Document Name"}, {270, "Image Description"}, {271, "Make"},
    {272, "Model"},         {285, "Page Name"},         {305, "Software"},
    {306, "Date Time"},     {315, "Artist"},            {316, "Host Computer"},
};

const TiffIfd *firstIfd(const TiffCodecState &state)
{
    return state.ifdChain.ifds.empty() ? nullptr : &state.ifdChain.ifds[0];
}

void writeText(MemoryStream *stream, const std::string &text)
{
    if (!text.empty())
        memoryStreamClientWrite(stream, const_cast<char *>(text.data()),
                                static_cast<int64_t>(text.size()));
}

} // namespace

void exportTiffTextTags(const TiffCodecState &state, DTagMap &map)
{
    const TiffIfd *ifd = firstIfd(state);
    if (!ifd || !state.tif)
        return;
    for (const TextTag &t : kTextTags) {
        const std::string text = ifdTagText(state.tif, state.ifdChain, *ifd, t.tag);
        if (!text.empty())
            map.addTag(std::string(kCustomPrefix) + t.name, text);
    }
}

std::string qcaptureDateTime(const std::string &text)
{
    int month = 0;
    int day = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
    char meridiem = 0;
    std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d.%d %c", &month, &day, &year, &hour, &minute,
                &second, &milliseconds, &meridiem);
    // 12-hour clock: 12 AM is midnight, 1 to 11 PM are 13 to 23, 12 PM is
    // noon. A text without the letter is taken as a 24-hour time.
    if ((meridiem == 'P' || meridiem == 'p') && hour >= 1 && hour <= 11)
        hour += 12;
    else if ((meridiem == 'A' || meridiem == 'a') && hour == 12)
        hour = 0;
    return DString::format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", year, month, day, hour, minute, second);
}

void exportQCaptureMetadata(const TiffCodecState &state, DTagMap &map)
{
    const TiffIfd *ifd = firstIfd(state);
    if (!ifd || !state.tif || !ifdHasTag(*ifd, kTagQCaptureFirst) ||
        !ifdHasTag(*ifd, kTagQCaptureSecond))
        return;
    const std::string software = ifdTagText(state.tif, state.ifdChain, *ifd, kTagSoftware);
    if (software != kQCaptureSoftware)
        return;
    map.addTag(std::string(kCustomPrefix) + "Software", software);
    const std::string description = ifdTagText(state.tif, state.ifdChain, *ifd, kTagImageDescription);
    if (!description.empty())
        map.parseIni(description, ":", "custom", std::string());
    const std::string dateTime = ifdTagText(state.tif, state.ifdChain, *ifd, kTagDateTime);
    if (!dateTime.empty())
        map.addTag("date_time", qcaptureDateTime(dateTime));
}

void tiffExportMetadata(CodecHandle *h, DTagMap *map)
{
    TiffCodecState *state = tiffState(h);
    if (!state || !state->tif || !map)
        return;
    try {
        exportQCaptureMetadata(*state, *map);
        const TiffVariantOps &ops = tiffVariantOps(state->variant);
        if (ops.exportMetadata)
            ops.exportMetadata(*state, h, *map);
        else
            exportTiffTextTags(*state, *map);
    } catch (...) {
        // The keys added so far stay; nothing leaves the entry point.
    }
}

void nulToLineFeed(char *buffer, uint64_t length)
{
    if (!buffer)
        return;
    for (uint64_t i = 0; i < length; ++i) {
        if (buffer[i] == '\0')
            buffer[i] = '\n';
    }
}

void writeTiffSectionHeader(const std::string &name, MemoryStream *stream)
{
    if (stream)
        writeText(stream, "\n[" + name + "]\n");
}

void writeTiffTagText(const TiffCodecState &state, const TiffIfd &ifd, uint16_t tag,
                      MemoryStream *stream, const std::string &name)
{
    if (!stream || !state.tif || !ifdHasTag(ifd, tag))
        return;
    writeTiffSectionHeader(name, stream);
    writeTiffTagBody(state, ifd, tag, stream);
}

void writeTiffTagBody(const TiffCodecState &state, const TiffIfd &ifd, uint16_t tag,
                      MemoryStream *stream)
{
    TiffTagData data;
    if (!stream || !state.tif || !readIfdTagData(state.tif, state.ifdChain, ifd, tag, &data))
        return;
    std::string text(data.bytes.begin(), data.bytes.end());
    nulToLineFeed(&text[0], text.size());
    writeText(stream, text);
}
