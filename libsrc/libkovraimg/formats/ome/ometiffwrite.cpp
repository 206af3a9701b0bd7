// OME-TIFF and OME-BigTIFF writing: every channel of a page becomes a
// directory of its own (one sample per pixel), pages follow each other with
// Z running fastest, and the file's first directory carries an OME-XML
// document describing the whole stack in its ImageDescription: sizes, pixel
// type, physical sizes, channel names and the caller's free-form metadata,
// all taken from the metadata session's hand-over (a key/value map, or a
// finished text used as it is).
//
// The document describes the first page, so every later page must have its
// size, depth, pixel type and channel count. Values from the map and file
// names are escaped, so a name holding a quote or an ampersand cannot break
// the document. Every libtiff refusal, short write and abort fails the page
// with its reason.

#include <memory>

#include "codecio.h"
#include "dstring.h"
#include "dtagmap.h"
#include "ometiff.h"
#include "omexmltext.h"

namespace {

const char kProgressText[] = "Writing OME-TIFF";
const char kOmeNamespace[] = "http://www.openmicroscopy.org/XMLschemas/OME/FC/ome.xsd";
const char kStdNamespace[] = "http://www.openmicroscopy.org/XMLschemas/STD/RC2/STD.xsd";
const char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
const char kOmeDomain[] = "openmicroscopy.org";
const char kOmeTiffWebSite[] = "https://docs.openmicroscopy.org/ome-model/latest/ome-tiff/";
const char kImageName[] = "libkovraimage";
// Map keys that begin with this prefix are the caller's free-form entries. appendCustomAttributes
// cuts it off again, so "custom/Gain" is stored under the name "Gain".
const char kCustomPrefix[] = "custom/";
constexpr uint32_t kHandOverMap = 0;
constexpr uint32_t kHandOverText = 1;

// Puts the value between double quotes as it stands, so text from the map must go through
// escapeXmlAttribute first; the constants and formatted numbers used here need no escaping. The
// leading space lets calls be chained directly after an element's name.
std::string attribute(const char *name, const std::string &value)
{
    return std::string(" ") + name + "=\"" + value + "\"";
}

std::string numberAttribute(const char *name, uint32_t value)
{
    return attribute(name, DString::format("%u", value));
}

// The first group-7 entry with tag 0 (a DTagMap) or 1 (a text); null when
// the caller handed nothing over.
const CodecTag *handOverOf(const CodecHandle *h)
{
    for (uint32_t i = 0; h->tags.items && i < h->tags.count; ++i) {
        const CodecTag &t = h->tags.items[i];
        if (t.group == CodecTagGroupHandOver && (t.tag == kHandOverMap || t.tag == kHandOverText))
            return t.data ? &t : nullptr;
    }
    return nullptr;
}

// Appends the element that the reader searches for to recognise the format and take its sizes. A
// null or empty map only drops the physical sizes; the pixel counts and the sample type come from
// the page itself.
void appendPixels(std::string &xml, const ImageInfo &info, const DTagMap *map)
{
    xml += "<Pixels";
    // The Image element's DefaultPixels names this same ID, so the two strings must be changed
    // together.
    xml += attribute("ID", std::string(kOmeDomain) + ":Pixels:1-1");
    // This order must match the loop in writeOmeTiffPage, where the channel runs fastest, then Z,
    // then T. With 3 channels and 5 Z planes, page 7 is Z 2 at time 1, so its channel 2 belongs in
    // directory 2 + 3 x (2 + 5 x 1) = 23. The writer gets there too: seven pages of 3 directories
    // come first, then channels 0 and 1.
    xml += attribute("DimensionOrder", "XYCZT");
    xml += attribute("PixelType", omePixelTypeName(info.depth, info.pixelType));
    xml += attribute("BigEndian", hostIsBigEndian() ? "true" : "false");
    xml += numberAttribute("SizeX", info.width);
    xml += numberAttribute("SizeY", info.height);
    xml += numberAttribute("SizeC", info.channels);
    xml += numberAttribute("SizeZ", info.zsize);
    xml += numberAttribute("SizeT", info.tsize);
    if (map && !map->empty()) {
        const struct {
            const char *attribute;
            const char *key;
        } sizes[] = {{"PhysicalSizeX", "pixel_resolution_x"},
                     {"PhysicalSizeY", "pixel_resolution_y"},
                     {"PhysicalSizeZ", "pixel_resolution_z"},
                     {"TimeIncrement", "pixel_resolution_t"}};
        // Values are copied as text without being parsed as numbers. A missing key leaves its
        // attribute out, which the reader takes as 0.0.
        for (const auto &s : sizes) {
            if (map->hasTag(s.key))
                xml += attribute(s.attribute, escapeXmlAttribute(map->getTag(s.key)));
        }
    }
    // TiffData without attributes means that the planes follow the file's directories in sequence
    // from the first one, so the dimension order alone locates each plane.
    xml += " ><TiffData/></Pixels>";
}

void appendLogicalChannels(std::string &xml, const ImageInfo &info, const DTagMap &map)
{
    // The name of channel 0 is the switch for the whole list: without it no channel is named, even
    // if the map has names for later ones.
    if (!map.hasTag("channel_0_name"))
        return;
    // A channel without a name is skipped but keeps its number. With names for 0 and 2 out of
    // three channels, the elements carry Index 0 and 2, not 0 and 1.
    for (uint32_t c = 0; c < info.channels; ++c) {
        const std::string key = DString::format("channel_%u_name", c);
        if (!map.hasTag(key))
            continue;
        xml += "<LogicalChannel";
        xml += attribute("ID", DString::format("LogicalChannel:%u", c));
        xml += attribute("Name", escapeXmlAttribute(map.getTag(key)));
        xml += attribute("SamplesPerPixel", "1");
        xml += "><ChannelComponent";
        xml += numberAttribute("Index", c);
        xml += attribute("Pixels", "Pixels:0");
        xml += "/></LogicalChannel>";
    }
}

void appendCustomAttributes(std::string &xml, const DTagMap &map)
{
    xml += "<CustomAttributes>";
    uint32_t number = 0;
    const std::string prefix = kCustomPrefix;
    // The map is sorted by key, so all keys with the prefix stand together. lower_bound finds the
    // first of them and the loop stops at the first key without the prefix; when there are none,
    // the enclosing element stays empty.
    for (auto it = map.lower_bound(prefix); it != map.end() && DString(it->first).startsWith(prefix); ++it) {
        xml += "<OriginalMetadata";
        xml += attribute("ID", DString::format("OriginalMetadata:%u", number++));
        xml += attribute("Name", escapeXmlAttribute(it->first.substr(prefix.size())));
        xml += attribute("Value", escapeXmlAttribute(it->second));
        xml += "/>";
    }
    xml += "</CustomAttributes>";
}

// Declares the OriginalMetadata element that appendCustomAttributes fills. The element name and
// its Name and Value attributes must stay the same in both functions.
void appendSemanticTypes(std::string &xml)
{
    xml += "<SemanticTypeDefinitions";
    xml += attribute("xmlns", kStdNamespace);
    xml += "><SemanticType";
    xml += attribute("AppliesTo", "I");
    xml += attribute("Name", "OriginalMetadata");
    xml += "><Element";
    xml += attribute("DBLocation", "ORIGINAL_METADATA.NAME");
    xml += attribute("DataType", "string");
    xml += attribute("Name", "Name");
    xml += "/><Element";
    xml += attribute("DBLocation", "ORIGINAL_METADATA.VALUE");
    xml += attribute("DataType", "string");
    xml += attribute("Name", "Value");
    xml += "/></SemanticType></SemanticTypeDefinitions>";
}

uint16_t sampleFormatOf(uint32_t pixelType)
{
    if (pixelType == kov::PixelSigned)
        return SAMPLEFORMAT_INT;
    if (pixelType == kov::PixelFloat)
        return SAMPLEFORMAT_IEEEFP;
    // Any pixel type other than signed or float is written as unsigned.
    return SAMPLEFORMAT_UINT;
}

// The fields of one channel directory. Photometric is BlackIsZero at every
// depth: the samples are written unchanged, so 0 must mean black.
bool setChannelFields(TIFF *tif, const CodecHandle *h, const ImageInfo &info)
{
    // The compression is chosen from the handle and the depth, so it is the same for all channels
    // of a page.
    const uint16_t compression = tiffWriteCompression(h, info.depth);
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, info.width) == 1;
    ok = ok && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, info.height) == 1;
    // One sample per pixel whatever info.channels says, because each channel has its own
    // directory. The reader's channelMismatch refuses any other count in this layout.
    ok = ok && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(1)) == 1;
    ok = ok && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(info.depth)) == 1;
    ok = ok && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == 1;
    ok = ok && TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1;
    ok = ok && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE) == 1;
    ok = ok && TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sampleFormatOf(info.pixelType)) == 1;
    if (!ok)
        return false;
    setTiffWriteCodingFields(tif, compression, info.height);
    // The predictor tag belongs to the codec, and libtiff knows it only once the compression is
    // set, so this has to follow the coding fields.
    if (compression == COMPRESSION_LZW)
        ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_NONE) == 1;
    return ok;
}

std::string describeGeometry(uint32_t width, uint32_t height, uint32_t channels, uint32_t depth,
                             uint32_t pixelType)
{
    return DString::format("%u x %u, %u channels of %u bits (type %u)", width, height, channels, depth,
                           pixelType);
}

int fail(CodecHandle *h, TiffCodecState &state, const std::string &message)
{
    return tiffFail(h, state, DString::format("OME-TIFF page %u: ", h->pageNumber) + message);
}

} // namespace

// Builds the document from the outside in, each helper appending to the same string. A null or
// empty map still gives a complete document with sizes and pixel type, but without channel names,
// custom attributes or the type definitions that go with them.
std::string buildOmeTiffXml(const ImageInfo &info, const DTagMap *map)
{
    const bool hasKeys = map && !map->empty();
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    xml += "<!-- Warning: this comment is an OME-XML metadata block, which contains crucial "
           "dimensional parameters and other important metadata. Please edit cautiously (if at "
           "all), and back up the original data before doing so. For more information, see the "
           "OME-TIFF web site: ";
    xml += kOmeTiffWebSite;
    xml += ". -->";
    xml += "<OME";
    xml += attribute("xmlns", kOmeNamespace);
    xml += attribute("xmlns:xsi", kXsiNamespace);
    xml += attribute("xsi:schemaLocation", std::string(kOmeNamespace) + " " + kOmeNamespace);
    xml += "><Image";
    xml += attribute("ID", std::string(kOmeDomain) + ":Image:1");
    xml += attribute("Name", kImageName);
    xml += attribute("DefaultPixels", std::string(kOmeDomain) + ":Pixels:1-1");
    xml += ">";
    appendPixels(xml, info, map);
    if (hasKeys) {
        appendLogicalChannels(xml, info, *map);
        appendCustomAttributes(xml, *map);
    }
    xml += "</Image>";
    if (hasKeys)
        appendSemanticTypes(xml);
    xml += "</OME>";
    return xml;
}

int writeOmeTiffPage(TiffCodecState &state, CodecHandle *h)
{
    const ImageBitmap *bitmap = h->image;
    const ImageInfo &info = bitmap->info;
    auto *writer = dynamic_cast<OmeTiffWriterInfo *>(state.variantInfo.get());
    // The record in variantInfo doubles as the mark that the first page has been started. It keeps
    // that page's geometry, against which later pages are compared; Z and T sizes are not part of
    // the comparison.
    const bool firstPage = writer == nullptr;
    if (firstPage) {
        auto record = std::make_unique<OmeTiffWriterInfo>();
        record->width = info.width;
        record->height = info.height;
        record->channels = info.channels;
        record->depth = info.depth;
        record->pixelType = info.pixelType;
        writer = record.get();
        state.variantInfo = std::move(record);
    } else if (info.width != writer->width || info.height != writer->height ||
               info.channels != writer->channels || info.depth != writer->depth ||
               info.pixelType != writer->pixelType) {
        // The page is refused before any field is set, so no directory is begun for it.
        return fail(h, state, describeGeometry(info.width, info.height, info.channels, info.depth, info.pixelType) +
                                  " where the document describes the first page's " +
                                  describeGeometry(writer->width, writer->height, writer->channels,
                                                   writer->depth, writer->pixelType));
    }

    TIFF *tif = state.tif;
    for (uint32_t c = 0; c < info.channels; ++c) {
        // TIFFWriteDirectory leaves an empty directory behind, so every channel has to set the
        // complete list of fields again.
        if (!setChannelFields(tif, h, info))
            return fail(h, state, DString::format("libtiff refused the fields of channel %u", c));
        // The description has to be set before the first TIFFWriteDirectory, while the file's
        // first directory is still open.
        if (firstPage && c == 0) {
            const CodecTag *handOver = handOverOf(h);
            // The tag decides how the data pointer is read: 1 means a text ending in a null
            // character, 0 a DTagMap. With no hand-over the document is built from the page's
            // ImageInfo alone.
            const std::string description =
                handOver && handOver->tag == kHandOverText
                    ? std::string(static_cast<const char *>(handOver->data))
                    : buildOmeTiffXml(info, handOver ? static_cast<const DTagMap *>(handOver->data) : nullptr);
            if (TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str()) != 1)
                return fail(h, state, "libtiff refused the OME-XML description");
        }
        const int result = writeTiffPlaneStrips(h, state, bitmap, c, 1, kProgressText);
        // The directory is finished even after a failure, so that the next
        // page (or the close) does not add its fields to this one.
        const bool written = TIFFWriteDirectory(tif) == 1;
        // The strip writer's own result is passed on and takes precedence over a failed directory
        // write.
        if (result != 0)
            return result;
        // If the directory was not written the flushes are skipped. Flushing after each channel
        // makes a failing write show up at the channel that caused it.
        if (!written || !TIFFFlushData(tif) || !TIFFFlush(tif))
            return fail(h, state, DString::format("cannot write the directory of channel %u", c));
    }
    // With caller-supplied write procedures the stream is flushed as well, once per page after its
    // last channel.
    if (CodecHandle::hasWriteProcedures(h) && streamFlush(h) != 0)
        return fail(h, state, "cannot flush the stream");
    return 0;
}
