// Text tools for OME-XML documents: attribute cutting, entity references
// both ways, OME's pixel type names and Base64.

#include "omexmltext.h"

#include <algorithm>

#include "dstring.h"
#include "imagebitmap.h"

namespace {

// Cuts tags and attribute values out of XML text by plain string search, converts references both
// ways, and turns bytes into Base64. xmlStartTag yields a tag's text, xmlAttribute cuts one value
// from it and passes it through unescapeXml, and the two numeric readers convert that result with
// DString. xmlAttribute matches only an equals sign without blanks around it, so text that may
// have them must go through normalizeXmlAttributes first. Nothing is kept between calls.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The longest reference turned back: "&#x10FFFF;" and "&quot;" fit.
constexpr size_t kMaxReferenceLength = 12;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// The lead byte's high bits tell the sequence length, and each further byte carries six bits. For
// 0xE9 the second branch gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The last branch relies on
// the caller passing at most kMaxCodePoint.
void appendUtf8(uint32_t code, std::string &out)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The character reference's code point ("#65", "#x41"); false when the text
// is not one.
bool parseCharacterReference(const std::string &name, uint32_t *code)
{
    if (name.size() < 2 || name[0] != '#')
        return false;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const size_t first = hex ? 2 : 1;
    // "#x" without a digit passes the length test above and must be refused here, or it would read
    // as code point 0.
    if (first >= name.size())
        return false;
    uint32_t value = 0;
    for (size_t i = first; i < name.size(); ++i) {
        const char c = name[i];
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        value = value * (hex ? 16 : 10) + digit;
        // Testing after every digit also prevents overflow: the value is at most 0x10FFFF before
        // the next multiplication, so the largest intermediate result is 0x10FFFFF.
        if (value > kMaxCodePoint)
            return false;
    }
    *code = value;
    return true;
}

} // namespace

std::string normalizeXmlAttributes(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            // Blanks before the sign are already in the output and must be taken back; those after
            // it are skipped in the input.
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            out += c;
            while (i + 1 < text.size() && text[i + 1] == ' ')
                ++i;
            continue;
        }
        out += c;
    }
    return out;
}

std::string xmlStartTag(const std::string &document, const std::string &open, size_t from,
                        size_t *at)
{
    // Set before the searches, so both failing returns leave npos.
    if (at)
        *at = std::string::npos;
    const size_t start = document.find(open, from);
    if (start == std::string::npos)
        return std::string();
    const size_t end = document.find('>', start + open.size());
    if (end == std::string::npos)
        return std::string();
    if (at)
        *at = start;
    // Dropping the ">" leaves the slash of a self-closing tag as the last character, which is what
    // xmlTagIsEmptyElement tests.
    return document.substr(start, end - start);
}

bool xmlTagIsEmptyElement(const std::string &startTag)
{
    return !startTag.empty() && startTag.back() == '/';
}

std::string xmlAttribute(const std::string &startTag, const std::string &name)
{
    if (name.empty())
        return std::string();
    // The leading blank keeps a name from matching the end of a longer one: "ID" does not match
    // inside AnnotationID="x".
    const std::string key = " " + name + "=\"";
    const size_t start = startTag.find(key);
    if (start == std::string::npos)
        return std::string();
    const size_t valueStart = start + key.size();
    // The closing quote is found in the raw text and references are resolved only after the cut,
    // so a &quot; inside the value does not end it.
    const size_t end = startTag.find('"', valueStart);
    if (end == std::string::npos)
        return std::string();
    return unescapeXml(startTag.substr(valueStart, end - valueStart));
}

int xmlAttributeInt(const std::string &startTag, const std::string &name, int defaultValue)
{
    return DString(xmlAttribute(startTag, name)).toInt(defaultValue);
}

double xmlAttributeDouble(const std::string &startTag, const std::string &name, double defaultValue)
{
    return DString(xmlAttribute(startTag, name)).toDouble(defaultValue);
}

std::string unescapeXml(const std::string &text)
{
    if (text.find('&') == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // The ';' is looked for only within a reference's reach, so a text of
        // many '&' stays linear.
        size_t semicolon = std::string::npos;
        if (c == '&') {
            const auto first = text.begin() + static_cast<std::ptrdiff_t>(i + 1);
            // The end is clamped to the text, so a "&" near the end cannot push the iterator past
            // it.
            const auto last = text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), i + 1 + kMaxReferenceLength));
            const auto at = std::find(first, last, ';');
            if (at != last)
                semicolon = static_cast<size_t>(at - text.begin());
        }
        if (semicolon == std::string::npos || semicolon - i > kMaxReferenceLength) {
            out += c;
            ++i;
            continue;
        }
        const std::string name = text.substr(i + 1, semicolon - i - 1);
        uint32_t code = 0;
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (parseCharacterReference(name, &code))
            appendUtf8(code, out);
        else {
            // Only the "&" is copied and scanning resumes right behind it, so a valid reference
            // inside the rejected stretch is still found: "&x&lt;" gives "&x<".
            out += c;
            ++i;
            continue;
        }
        // The produced character is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
        i = semicolon + 1;
    }
    return out;
}

std::string escapeXmlAttribute(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as
            // control characters without the cast. A line feed becomes "&#10;", which keeps XML
            // parsers from normalizing it to a blank.
            if (static_cast<unsigned char>(c) < 0x20)
                out += DString::format("&#%u;", static_cast<unsigned>(static_cast<unsigned char>(c)));
            else
                out += c;
        }
    }
    return out;
}

// The result points to a string literal, so callers must not free it.
const char *omePixelTypeName(uint32_t depth, uint32_t pixelType)
{
    if (pixelType == kov::PixelUnsigned && depth == 16)
        return "Uint16";
    if (pixelType == kov::PixelUnsigned && depth == 32)
        return "Uint32";
    if (pixelType == kov::PixelSigned && depth == 8)
        return "int8";
    if (pixelType == kov::PixelSigned && depth == 16)
        return "int16";
    if (pixelType == kov::PixelSigned && depth == 32)
        return "int32";
    if (pixelType == kov::PixelFloat && depth == 32)
        return "float";
    if (pixelType == kov::PixelFloat && depth == 64)
        return "double";
    return "Uint8";
}

void base64EncodeTriplet(const uint8_t *bytes, uint32_t count, char *out)
{
    // The count tests keep bytes beyond the input from being read. The single byte 0x4D gives the
    // indices 19 and 16, hence "TQ==".
    const uint32_t b0 = count > 0 ? bytes[0] : 0;
    const uint32_t b1 = count > 1 ? bytes[1] : 0;
    const uint32_t b2 = count > 2 ? bytes[2] : 0;
    const uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    out[0] = kBase64Alphabet[(group >> 18) & 0x3F];
    out[1] = kBase64Alphabet[(group >> 12) & 0x3F];
    out[2] = count > 1 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
    out[3] = count > 2 ? kBase64Alphabet[group & 0x3F] : '=';
}

// Takes alphabet indices, not characters, each below 64, and writes all three bytes. 19, 22, 5, 46
// give 77, 97, 110.
void base64DecodeQuad(const uint8_t *values, uint8_t *out)
{
    out[0] = static_cast<uint8_t>(values[0] * 4 + values[1] / 16);
    out[1] = static_cast<uint8_t>((values[1] % 16) * 16 + values[2] / 4);
    out[2] = static_cast<uint8_t>((values[2] % 4) * 64 + values[3]);
}

void base64Append(const uint8_t *bytes, size_t length, std::string &out)
{
    const size_t start = out.size();
    // The division comes first, rounding up to whole groups: 4 bytes give 6 / 3 * 4 = 8
    // characters. Padding ends each call's output, so data appended in pieces forms one Base64
    // text only if every piece but the last is a multiple of 3 bytes.
    out.resize(start + (length + 2) / 3 * 4);
    char *p = &out[start];
    size_t i = 0;
    for (; i + 3 <= length; i += 3, p += 4) {
        const uint32_t group = (static_cast<uint32_t>(bytes[i]) << 16) |
                               (static_cast<uint32_t>(bytes[i + 1]) << 8) | bytes[i + 2];
        // No mask is needed, as the group has 24 bits and the shift leaves six.
        p[0] = kBase64Alphabet[group >> 18];
        p[1] = kBase64Alphabet[(group >> 12) & 0x3F];
        p[2] = kBase64Alphabet[(group >> 6) & 0x3F];
        p[3] = kBase64Alphabet[group & 0x3F];
    }
    // One or two bytes remain, and p already stands at the last four characters reserved above.
    if (i < length)
        base64EncodeTriplet(bytes + i, static_cast<uint32_t>(length - i), p);
}
