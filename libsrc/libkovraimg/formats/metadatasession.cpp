// The metadata session: a format manager that remembers the page last read
// and builds its key/value metadata.

#include "metadatasession.h"

#include "codecio.h"
#include "dstring.h"

namespace {

// Sentinel for an unknown date: while m_dateTime equals this text, parsePageMetadata adds no
// date_time key, so the map shows an unknown date by the key's absence.
const char kUnknownDateTime[] = "0000-00-00 00:00:00";

// Resolution units of the library's pixel sizes (millimetres, micrometres and
// nanometres per pixel); TIFF's own units (none, inch, centimetre) give no size.
// TIFF's centimetre unit: the resolution counts pixels per centimetre. Its
// inch unit is left without a size: inch values are print resolutions in
// most files (72, 96, 300 dpi), not the size of what was imaged.
constexpr uint32_t kUnitCentimetre = 3;
constexpr double kMicrometresPerCentimetre = 10000.0;
// Units 4 to 6 state a length per pixel and are scaled by multiplying or dividing by 1000, whereas
// unit 3 states pixels per length and has to be inverted.
constexpr uint32_t kUnitMillimetre = 4;
constexpr uint32_t kUnitMicrometre = 5;
constexpr uint32_t kUnitNanometre = 6;

// Turns a page's resolution into micrometres per pixel, with 0.0 meaning unknown. For example,
// 4000 pixels per centimetre give 10000 / 4000 = 2.5, and 250 nanometres give 0.25.
double micrometresPerPixel(uint32_t unit, double resolution)
{
    switch (unit) {
    case kUnitCentimetre:
        // A zero or negative resolution must not reach the division; it counts as unknown.
        return resolution > 0.0 ? kMicrometresPerCentimetre / resolution : 0.0;
    case kUnitMillimetre:
        return resolution * 1000.0;
    case kUnitMicrometre:
        return resolution;
    case kUnitNanometre:
        return resolution / 1000.0;
    default:
        return 0.0;
    }
}

// Besides initialising the member, this rebuilds it before each hand-over in writePage, so no tag
// number or data pointer is left from an earlier write.
CodecTag emptyHandOver()
{
    CodecTag tag;
    initCodecTag(&tag);
    tag.group = CodecTagGroupHandOver;
    return tag;
}

} // namespace

MetadataSession::MetadataSession() : m_pageInfo(initImageInfo()), m_handOver(emptyHandOver())
{
}

MetadataSession::MetadataSession(const std::vector<const CodecHeader *> &codecs)
    : FormatManager(codecs), m_pageInfo(initImageInfo()), m_handOver(emptyHandOver())
{
}

MetadataSession::~MetadataSession()
{
    endSession();
}

// The reset comes before the start, so a file that fails to open leaves empty state rather than
// the previous file's.
int MetadataSession::startReading(const char *fileName)
{
    m_cachedPage = -1;
    m_dateTime = kUnknownDateTime;
    m_pixelSizeX = m_pixelSizeY = m_pixelSizeZ = m_pixelSizeT = 0.0;
    m_channelNames.clear();
    m_displayChannels.clear();
    m_metadata.clear();
    // The previous file's text must not pass for this file's.
    m_metadataText.clear();
    m_pageTags = nullptr;
    m_pageInfo = initImageInfo();
    return startReadSession(fileName, nullptr);
}

int MetadataSession::startReading(const std::string &fileName)
{
    return startReading(fileName.c_str());
}

int MetadataSession::readPage(ImageBitmap *bitmap, uint32_t page)
{
    if (!sessionIsOpen())
        return 1;
    const int result = readSessionPage(bitmap, page);
    m_pageInfo = bitmap ? bitmap->info : initImageInfo();
    // The map is cleared below, so the cache mark has to go too; otherwise reading the same page
    // again would leave parsePageMetadata with nothing to do and the map empty.
    m_cachedPage = -1;
    m_channelNames.clear();
    m_displayChannels.clear();
    m_metadata.clear();

    // The list gets three entries in each case: a single channel is shown as grey through all
    // three colours, and two channels leave blue unused.
    switch (m_pageInfo.channels) {
    case 0:
    case 1:
        m_displayChannels = {0, 0, 0};
        break;
    case 2:
        m_displayChannels = {0, 1, -1};
        break;
    default:
        m_displayChannels = {0, 1, 2};
        break;
    }

    m_pixelSizeX = micrometresPerPixel(m_pageInfo.resUnits, m_pageInfo.xRes);
    m_pixelSizeY = micrometresPerPixel(m_pageInfo.resUnits, m_pageInfo.yRes);
    // The page description gives no z or time spacing here; these stay 0 unless the codec's keys
    // supply them through syncFromMetadata.
    m_pixelSizeZ = 0.0;
    m_pixelSizeT = 0.0;
    return result;
}

// Merges in a fixed order: the codec's keys, then the session's, then syncFromMetadata copies the
// winners back into the members. If readPage derived 0.25 for x but the codec exported 0.5, the
// map keeps 0.5 and m_pixelSizeX becomes 0.5. Dimensions and derived sizes come from the last
// readPage, which should therefore precede this call.
void MetadataSession::parsePageMetadata(uint32_t page)
{
    // Compared in 64 bits: as a 32-bit unsigned value, the -1 of an empty cache would equal page
    // 4294967295.
    if (!sessionIsOpen() || static_cast<int64_t>(page) == m_cachedPage)
        return;
    m_pageTags = sessionReadTags(page, kCodecTagAny, kCodecTagAny, kCodecTagAny);
    m_cachedPage = static_cast<int>(page);

    // The returned buffer has to be released here, so its text is copied first.
    if (char *text = sessionTagsText()) {
        m_metadataText = text;
        releaseCodecText(text);
    }
    const CodecHeader *codec = sessionCodec();
    if (codec && codec->exportMetadata)
        codec->exportMetadata(sessionHandle(), &m_metadata);

    if (const char *format = sessionFormatName())
        m_metadata.addTag("format", format);
    if (m_dateTime != kUnknownDateTime)
        m_metadata.addTag("date_time", m_dateTime);

    const struct {
        double size;
        const char *key;
        const char *unitKey;
        const char *unit;
    } sizes[] = {
        {m_pixelSizeX, "pixel_resolution_x", "pixel_resolution_unit_x", "microns"},
        {m_pixelSizeY, "pixel_resolution_y", "pixel_resolution_unit_y", "microns"},
        {m_pixelSizeZ, "pixel_resolution_z", "pixel_resolution_unit_z", "microns"},
        {m_pixelSizeT, "pixel_resolution_t", "pixel_resolution_unit_t", "seconds"},
    };
    // An unknown size adds neither its value nor its unit.
    for (const auto &s : sizes) {
        if (s.size > 0.0) {
            m_metadata.addTagDouble(s.key, s.size);
            m_metadata.addTag(s.unitKey, s.unit);
        }
    }

    m_metadata.addTagInt("image_num_x", static_cast<int>(m_pageInfo.width));
    m_metadata.addTagInt("image_num_y", static_cast<int>(m_pageInfo.height));
    m_metadata.addTagInt("image_num_z", static_cast<int>(m_pageInfo.zsize));
    m_metadata.addTagInt("image_num_t", static_cast<int>(m_pageInfo.tsize));
    m_metadata.addTagInt("image_num_c", static_cast<int>(m_pageInfo.channels));
    m_metadata.addTagInt("image_num_p", static_cast<int>(m_pageInfo.pages));
    m_metadata.addTagInt("image_pixel_depth", static_cast<int>(m_pageInfo.depth));

    // Straight after readPage the name list is empty and this adds nothing; names then arrive from
    // the codec's keys in syncFromMetadata.
    for (size_t i = 0; i < m_channelNames.size(); ++i)
        m_metadata.addTag(DString::format("channel_%d_name", static_cast<int>(i)), m_channelNames[i]);
    // The list is empty until a page has been read, and indexing it then would be out of range.
    if (m_displayChannels.size() >= 3) {
        m_metadata.addTagInt("display_channel_red", m_displayChannels[0]);
        m_metadata.addTagInt("display_channel_green", m_displayChannels[1]);
        m_metadata.addTagInt("display_channel_blue", m_displayChannels[2]);
    }
    syncFromMetadata();
}

void MetadataSession::syncFromMetadata()
{
    const std::string date = m_metadata.getTag("date_time");
    if (!date.empty())
        m_dateTime = date;

    double *members[] = {&m_pixelSizeX, &m_pixelSizeY, &m_pixelSizeZ, &m_pixelSizeT};
    const char *sizeKeys[] = {"pixel_resolution_x", "pixel_resolution_y", "pixel_resolution_z",
                              "pixel_resolution_t"};
    for (int i = 0; i < 4; ++i) {
        const double value = m_metadata.getTagDouble(sizeKeys[i], 0.0);
        if (value > 0.0)
            *members[i] = value;
    }

    const char *displayKeys[] = {"display_channel_red", "display_channel_green",
                                 "display_channel_blue"};
    for (size_t i = 0; i < 3; ++i) {
        // The default -2 marks a missing key, because -1 is a valid value meaning no channel.
        const int value = m_metadata.getTagInt(displayKeys[i], -2);
        if (value >= -1 && i < m_displayChannels.size())
            m_displayChannels[i] = value;
    }

    // The list grows to the channel count before the lookup, which is bounded by its size. With
    // three channels and only channel_1_name present, entries 0 and 2 stay empty.
    if (m_channelNames.size() < m_pageInfo.channels)
        m_channelNames.resize(m_pageInfo.channels);
    for (size_t i = 0; i < m_channelNames.size(); ++i) {
        const std::string name =
            m_metadata.getTag(DString::format("channel_%d_name", static_cast<int>(i)));
        if (!name.empty())
            m_channelNames[i] = name;
    }
}

void MetadataSession::parseCurrentPage()
{
    if (static_cast<int64_t>(sessionPage()) != m_cachedPage)
        parsePageMetadata(sessionPage());
}

// Not const, because the first call after readPage may parse the page, and a codec key may then
// replace the size readPage derived.
double MetadataSession::pixelSizeX()
{
    parseCurrentPage();
    return m_pixelSizeX;
}

double MetadataSession::pixelSizeY()
{
    parseCurrentPage();
    return m_pixelSizeY;
}

double MetadataSession::pixelSizeZ()
{
    parseCurrentPage();
    return m_pixelSizeZ;
}

double MetadataSession::pixelSizeT()
{
    parseCurrentPage();
    return m_pixelSizeT;
}

std::string MetadataSession::dateTime()
{
    parseCurrentPage();
    return m_dateTime;
}

// Unlike the getters above, this never parses: after readPage it finds an empty map until
// parsePageMetadata has run.
std::string MetadataSession::metadataValue(const std::string &key,
                                           const std::string &defaultValue) const
{
    return m_metadata.getTag(key, defaultValue);
}

// This is the same map that reading fills, so a later startReading or readPage discards what was
// set.
void MetadataSession::setMetadata(const DTagMap &map)
{
    m_metadata = map;
}

void MetadataSession::setMetadataText(const std::string &text)
{
    m_metadataText = text;
}

int MetadataSession::writePage(ImageBitmap *bitmap, uint32_t page)
{
    if (!sessionIsOpen())
        return 1;
    CodecHandle *h = sessionHandle();
    // The list is borrowed in write mode: emptied, never released here.
    h->tags.count = 0;
    h->tags.items = nullptr;
    // Later pages go out with the empty list set above.
    if (page == 0 && (!m_metadata.empty() || !m_metadataText.empty())) {
        m_handOver = emptyHandOver();
        if (!m_metadataText.empty()) {
            // The tag number tells which type data points to: 1 for a C string, 0 for a DTagMap.
            // Both are borrowed from members without a copy, so neither may be changed while the
            // codec can still use them.
            m_handOver.tag = 1;
            m_handOver.data = const_cast<char *>(m_metadataText.c_str());
        } else {
            m_handOver.tag = 0;
            m_handOver.data = &m_metadata;
        }
        h->tags.count = 1;
        h->tags.items = &m_handOver;
    }
    return writeSessionPage(bitmap, page);
}

void MetadataSession::endSession()
{
    m_cachedPage = -1;
    m_pageTags = nullptr;
    // The hand-over is needed by page 0 only; no codec may see it as its own list.
    CodecHandle *h = sessionHandle();
    // Only the session's own entry is detached; a list belonging to the codec is left alone. This
    // has to precede the base call, which ends the session.
    if (h->tags.items == &m_handOver) {
        h->tags.count = 0;
        h->tags.items = nullptr;
    }
    FormatManager::endSession();
}
