// Metadata keys of an OME-TIFF file, cut out of the OME-XML document of its
// first directory: sizes and physical sizes, the whole document as
// "raw/ome-tiff", channel names from light sources and logical channels,
// stage positions per plane, the creation date, the objective and the
// original metadata of the acquiring program.
//
// An element's children are looked for only inside that element (up to its
// closing tag or the next element of its kind), so an element without a
// child never takes the next one's. Every scan moves forward through the
// document and remembers what it found ahead, so documents of many thousand
// planes cost one pass, not one per plane.

#include <string>

#include "dstring.h"
#include "dtagmap.h"
#include "ometiff.h"
#include "omexmltext.h"

namespace {

constexpr size_t kNone = std::string::npos;
// CreationDate texts shorter than a date and a time are not dates.
constexpr size_t kMinDateTimeLength = 19;
constexpr size_t kDateTimeSeparator = 10;

// The next occurrence of a needle at or after a position. Positions asked
// for never decrease, so a found occurrence ahead is remembered instead of
// searched again, and no byte is searched twice.
class ForwardFinder {
public:
    ForwardFinder(const std::string &text, std::string needle)
        : m_text(text), m_needle(std::move(needle))
    {
    }
    size_t next(size_t from)
    {
        if (!m_searched || (m_found != kNone && m_found < from) || (m_found == kNone && from < m_from)) {
            m_found = m_text.find(m_needle, from);
            m_from = from;
            m_searched = true;
        }
        return m_found;
    }

private:
    const std::string &m_text;
    std::string m_needle;
    size_t m_found = kNone;
    size_t m_from = 0;
    bool m_searched = false;
};

// One element's start tag and where its content ends.
struct Element {
    size_t start = kNone;     // "<" of the start tag
    size_t tagEnd = kNone;    // its ">"
    size_t contentEnd = kNone;
    std::string tag;          // normalised, without the ">"
};

// Finds elements of one name in document order.
class ElementScanner {
public:
    ElementScanner(const std::string &document, const std::string &name)
        : m_document(document), m_open(document, "<" + name + " "), m_close(document, "</" + name)
    {
    }
    // The next element starting at or after `from`; start kNone when none.
    Element next(size_t from)
    {
        Element e;
        const size_t start = m_open.next(from);
        if (start == kNone)
            return e;
        const size_t tagEnd = m_document.find('>', start);
        if (tagEnd == kNone)
            return e;
        e.start = start;
        e.tagEnd = tagEnd;
        e.tag = normalizeXmlAttributes(m_document.substr(start, tagEnd - start));
        if (xmlTagIsEmptyElement(e.tag)) {
            e.contentEnd = tagEnd;
        } else {
            const size_t close = m_close.next(tagEnd);
            const size_t following = m_open.next(tagEnd);
            e.contentEnd = std::min(close == kNone ? m_document.size() : close,
                                    following == kNone ? m_document.size() : following);
        }
        return e;
    }

private:
    const std::string &m_document;
    ForwardFinder m_open;
    ForwardFinder m_close;
};

// The start tag of the first child `open` inside the element; empty when none.
std::string childTag(const std::string &document, ForwardFinder &finder, const Element &parent)
{
    const size_t at = finder.next(parent.tagEnd);
    if (at == kNone || at >= parent.contentEnd)
        return std::string();
    const size_t end = document.find('>', at);
    if (end == kNone)
        return std::string();
    return normalizeXmlAttributes(document.substr(at, end - at));
}

std::string nameWithWavelength(const std::string &name, const std::string &wavelength)
{
    return wavelength.empty() ? name : name + " - " + wavelength + "nm";
}

// Light sources "LightSource:i" of the channels: the medium and wavelength of
// the Laser inside.
void exportLightSources(const std::string &doc, uint32_t channels, DTagMap &map)
{
    const std::string prefix = "LightSource:";
    ElementScanner sources(doc, "LightSource");
    ForwardFinder lasers(doc, "<Laser ");
    for (Element e = sources.next(0); e.start != kNone; e = sources.next(e.tagEnd)) {
        const std::string id = xmlAttribute(e.tag, "ID");
        if (!DString(id).startsWith(prefix))
            continue;
        const int index = DString(id.substr(prefix.size())).toInt(-1);
        if (index < 0 || static_cast<uint32_t>(index) >= channels)
            continue;
        const std::string laser = childTag(doc, lasers, e);
        const std::string medium = xmlAttribute(laser, "LaserMedium");
        if (!medium.empty())
            map.addTag(DString::format("channel_%d_name", index),
                       nameWithWavelength(medium, xmlAttribute(laser, "Wavelength")));
    }
}

// Named logical channels, each the channel its ChannelComponent gives.
void exportLogicalChannels(const std::string &doc, uint32_t channels, DTagMap &map)
{
    ElementScanner logical(doc, "LogicalChannel");
    ForwardFinder components(doc, "<ChannelComponent");
    size_t from = 0;
    for (uint32_t i = 0; i < channels; ++i) {
        const Element e = logical.next(from);
        if (e.start == kNone)
            break;
        // A channel without a name still uses up its element.
        from = e.tagEnd;
        const std::string name = xmlAttribute(e.tag, "Name");
        if (name.empty())
            continue;
        const std::string component = childTag(doc, components, e);
        int index = xmlAttributeInt(component, "Index", static_cast<int>(i));
        if (index < 0 || static_cast<uint32_t>(index) >= channels)
            index = static_cast<int>(i);
        map.addTag(DString::format("channel_%d_name", index),
                   nameWithWavelength(name, xmlAttribute(e.tag, "ExWave")));
    }
}

// The stage position inside each Plane, indexed TheZ + TheT x Z.
void exportStagePositions(const std::string &doc, uint32_t zsize, DTagMap &map)
{
    ElementScanner planes(doc, "Plane");
    ForwardFinder stages(doc, "<StagePosition");
    for (Element e = planes.next(0); e.start != kNone; e = planes.next(e.tagEnd)) {
        const std::string stage = childTag(doc, stages, e);
        if (stage.empty())
            continue;
        const int theZ = xmlAttributeInt(e.tag, "TheZ", 0);
        const int theT = xmlAttributeInt(e.tag, "TheT", 0);
        if (theZ < 0 || theT < 0)
            continue;
        const unsigned long long index = static_cast<unsigned long long>(theZ) +
                                         static_cast<unsigned long long>(theT) * zsize;
        const char *axes[] = {"x", "y", "z"};
        const char *attributes[] = {"PositionX", "PositionY", "PositionZ"};
        for (int a = 0; a < 3; ++a)
            map.addTagDouble(DString::format("stage_position_%s/%llu", axes[a], index),
                             xmlAttributeDouble(stage, attributes[a], 0.0));
    }
}

void exportInstrument(const std::string &doc, DTagMap &map)
{
    const size_t instrument = doc.find("<Instrument ID=\"Instrument:0\">");
    if (instrument == kNone)
        return;
    const std::string objective = normalizeXmlAttributes(xmlStartTag(doc, "<Objective", instrument));
    const std::string model = xmlAttribute(objective, "Model");
    if (!model.empty())
        map.addTag("objective", model);
    const std::string magnification =
        DString(doc).section("<NominalMagnification>", "</NominalMagnification>", instrument);
    if (!magnification.empty())
        map.addTag("magnification", unescapeXml(magnification) + "X");
}

void exportOriginalMetadata(const std::string &doc, DTagMap &map)
{
    const size_t custom = doc.find("<CustomAttributes");
    if (custom == kNone)
        return;
    ElementScanner entries(doc, "OriginalMetadata");
    for (Element e = entries.next(custom); e.start != kNone; e = entries.next(e.tagEnd)) {
        const std::string name = xmlAttribute(e.tag, "Name");
        const std::string value = xmlAttribute(e.tag, "Value");
        if (!name.empty() && !value.empty())
            map.addTag("custom/" + name, value);
    }
}

} // namespace

void exportOmeTiffMetadata(TiffCodecState &state, CodecHandle *, DTagMap &map)
{
    const OmeTiffInfo *ome = omeTiffInfo(state);
    if (!ome) {
        exportTiffTextTags(state, map);
        return;
    }
    map.addTagUnsigned("image_num_z", ome->zsize);
    map.addTagUnsigned("image_num_t", ome->tsize);
    map.addTagInt("image_num_c", static_cast<int>(ome->channels));
    // A size of 0 is an unknown one, which the library never writes as a value.
    const struct {
        const char *axis;
        double value;
        const char *unit;
    } sizes[] = {{"x", ome->physicalSizeX, "microns"},
                 {"y", ome->physicalSizeY, "microns"},
                 {"z", ome->physicalSizeZ, "microns"},
                 {"t", ome->timeIncrement, "seconds"}};
    for (const auto &s : sizes) {
        if (!(s.value > 0.0))
            continue;
        map.addTagDouble(std::string("pixel_resolution_") + s.axis, s.value);
        map.addTag(std::string("pixel_resolution_unit_") + s.axis, s.unit);
    }

    const std::string &doc = ome->description;
    if (doc.empty())
        return;
    map.addTag("raw/ome-tiff", doc);
    exportLightSources(doc, ome->channels, map);
    exportLogicalChannels(doc, ome->channels, map);
    exportStagePositions(doc, ome->zsize, map);

    const std::string created = DString(doc).section("<CreationDate>", "</CreationDate>");
    if (created.size() >= kMinDateTimeLength) {
        std::string dateTime = created.substr(0, kMinDateTimeLength);
        dateTime[kDateTimeSeparator] = ' ';
        map.addTag("date_time", dateTime);
    }
    exportInstrument(doc, map);
    exportOriginalMetadata(doc, map);
}
