#pragma once
// Text tools for OME-XML documents, shared by the OME-TIFF reader and writer
// and the OME-XML codec. The reader does not parse XML: it cuts element and
// attribute texts out of the document with plain searches, which is all the
// sizes and names it takes need and costs nothing on documents of thousands
// of planes. The writers build their documents from escaped attribute values.

#include <cstddef>
#include <cstdint>
#include <string>

// A copy in which every blank directly before or after an "=" is removed, so
// that attributes written with blanks around their equals sign read like
// those written without (only the blank counts, not tabs or line breaks).
std::string normalizeXmlAttributes(const std::string &text);

// The start tag that begins with `open` (for example "<Pixels") at or after
// `from`: the text from `open` up to, not including, the next ">". Empty
// when either is missing. *at (may be null) receives where it starts, or
// npos.
std::string xmlStartTag(const std::string &document, const std::string &open, size_t from = 0,
                        size_t *at = nullptr);
// True when the start tag closes itself ("<Plane .../>"), so it has no content.
bool xmlTagIsEmptyElement(const std::string &startTag);

// The value of attribute `name` in a start tag: the text between the first
// blank, name, "=" and double quote, and the next double quote, with the
// entity and character references turned back into characters. Empty when
// absent.
std::string xmlAttribute(const std::string &startTag, const std::string &name);
// The same read as a number; the default when absent or not a number.
int xmlAttributeInt(const std::string &startTag, const std::string &name, int defaultValue);
double xmlAttributeDouble(const std::string &startTag, const std::string &name, double defaultValue);

// "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and "&#N;" / "&#xN;" become
// their characters (UTF-8 for code points above 127); anything else, an
// unknown or broken reference included, stays as it is.
std::string unescapeXml(const std::string &text);
// The text made safe inside a double-quoted attribute value: & < > " become
// entities and control characters (below 0x20) character references.
std::string escapeXmlAttribute(const std::string &text);

// OME's pixel type names by depth and pixel type: 16/1 "Uint16", 32/1
// "Uint32", 8/2 "int8", 16/2 "int16", 32/2 "int32", 32/3 "float",
// 64/3 "double", every other combination "Uint8".
const char *omePixelTypeName(uint32_t depth, uint32_t pixelType);

// ---- Base64 (RFC 4648, "=" padding) -------------------------------------------

// Up to 3 bytes (`count` 1 to 3) as 4 characters; missing bytes count as 0
// and their characters become "=".
void base64EncodeTriplet(const uint8_t *bytes, uint32_t count, char *out);
// Four 6-bit values as 3 bytes.
void base64DecodeQuad(const uint8_t *values, uint8_t *out);
// `length` bytes as ceil(length / 3) x 4 characters appended to `out`.
void base64Append(const uint8_t *bytes, size_t length, std::string &out);
