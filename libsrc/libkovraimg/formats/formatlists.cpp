// The format manager's lists: extensions, file-dialog filters, format names
// and the format tables (text, XML-like, HTML) of every registered item.

#include <algorithm>
#include <cstdio>

#include "dstring.h"
#include "formatmanager.h"

namespace {

// Turns the item tables of the registered codecs into strings for dialogs, lookups and listings.
// Nearly every public method walks m_codecs and, inside each codec, its items, so output follows
// registration order; the methods taking a name look up a single item instead. Reading filters
// merge an item's extensions with its read-only patterns, while writing filters use the extensions
// alone. The methods are const and build a new string or vector on each call, so nothing is cached
// between calls.
struct FlagWords {
    const char *text;   // printFormats
    const char *html;   // formatsAsHtml features
    const char *xml;    // printFormatsXml support value
};

// Row order is tied to the flags array in flagSet, and the table loops count to a literal 5, so a
// new flag needs all of these changed together. The text words end with a space and the html words
// start with one, because they are joined without a separator.
const FlagWords kFlagWords[] = {
    {"R ", " R", "reading"},
    {"W ", " W", "writing"},
    {"RM ", " RM", "reading metadata"},
    {"WM ", " WM", "writing metadata"},
    {"WMP ", " WMP", "writing multiple pages"},
};

// The five flags of an item in the order of kFlagWords.
bool flagSet(const CodecFormatItem &item, int index)
{
    // The index is not checked: it must be 0 to 4, matching a row of kFlagWords.
    const uint8_t flags[] = {item.canRead, item.canWrite, item.canReadMetadata,
                             item.canWriteMetadata, item.canWriteMultiPage};
    return codecFlagSet(flags[index]);
}

// Building a std::string from a null pointer, or passing one to %s, is undefined, so optional
// texts of a codec's tables pass through here first.
const char *orEmpty(const char *text)
{
    return text ? text : "";
}

// The opening "*." is written here because extensionsToFilterPattern only puts one after each bar:
// "tif|tiff" gives "(*.tif *.tiff)".
std::string filterEntry(const CodecFormatItem &item)
{
    return std::string(orEmpty(item.longName)) + " (*." + extensionsToFilterPattern(orEmpty(item.extensions))
           + ")";
}

// The item's read-only patterns ("|"-joined), or an empty text.
std::string readOnlyPatternsOf(const CodecHeader &codec, uint32_t item)
{
    // The table is optional, and so is each entry in it. When present it is indexed like items, so
    // it needs an entry for every item.
    return codec.readOnlyPatterns ? orEmpty(codec.readOnlyPatterns[item]) : "";
}

// Appends each non-empty "|"-separated part of text not yet in the list.
void appendPatterns(std::vector<std::string> &list, const std::string &text)
{
    // Keeps the order of first appearance and compares exactly, so "tif" and "TIF" both stay.
    // Dropping empty parts means an empty text adds nothing.
    for (const std::string &pattern : DString(text).split("|"))
        if (!pattern.empty() && std::find(list.begin(), list.end(), pattern) == list.end())
            list.push_back(pattern);
}

// "*.a *.b" for the patterns a and b.
std::string filterPatterns(const std::vector<std::string> &patterns)
{
    std::string text;
    // An empty text marks the first pattern; each later one gets a space in front.
    for (const std::string &pattern : patterns)
        text += (text.empty() ? "*." : " *.") + pattern;
    return text;
}

// An item's entry in a reading filter: its extensions and the patterns it
// only reads, each once.
std::string readFilterEntry(const CodecHeader &codec, uint32_t item)
{
    // Extensions go in first, so they lead the entry. With extensions "tif|tiff" and read-only
    // patterns "tiff|lsm" the entry lists "*.tif *.tiff *.lsm".
    std::vector<std::string> patterns;
    appendPatterns(patterns, orEmpty(codec.items[item].extensions));
    appendPatterns(patterns, readOnlyPatternsOf(codec, item));
    return std::string(orEmpty(codec.items[item].longName)) + " (" + filterPatterns(patterns) + ")";
}

} // namespace

// Only the bars are replaced, so the first extension comes back without its "*.": "jpg|jpeg"
// becomes "jpg *.jpeg".
std::string extensionsToFilterPattern(const std::string &extensions)
{
    return DString(extensions).replaceAll("|", " *.");
}

// Every item ends with a bar, the last one too, and repeats stay: items "jpg|jpeg" and "png" give
// "jpg|jpeg|png|".
std::string FormatManager::allExtensions() const
{
    std::string all;
    for (const CodecHeader *codec : m_codecs)
        for (uint32_t i = 0; i < codec->itemCount; ++i)
            all += std::string(orEmpty(codec->items[i].extensions)) + "|";
    return all;
}

// Takes every item whatever its flags, and the result ends with ";;" unless there are no items.
std::string FormatManager::fileDialogFilter() const
{
    std::string filter;
    for (const CodecHeader *codec : m_codecs)
        for (uint32_t i = 0; i < codec->itemCount; ++i)
            filter += filterEntry(codec->items[i]) + ";;";
    return filter;
}

// One list is shared across all codecs, so a pattern claimed by several readable items appears
// once, at its first place.
std::vector<std::string> FormatManager::readPatterns() const
{
    std::vector<std::string> patterns;
    for (const CodecHeader *codec : m_codecs) {
        for (uint32_t i = 0; i < codec->itemCount; ++i) {
            if (!codecFlagSet(codec->items[i].canRead))
                continue;
            appendPatterns(patterns, orEmpty(codec->items[i].extensions));
            appendPatterns(patterns, readOnlyPatternsOf(*codec, i));
        }
    }
    return patterns;
}

// The combined entry comes first and is left out when nothing is readable. The closing "All files"
// entry is always there, so this filter is never empty and does not end with ";;".
std::string FormatManager::readFilter() const
{
    std::string filter;
    const std::vector<std::string> patterns = readPatterns();
    if (!patterns.empty())
        filter = "All images (" + filterPatterns(patterns) + ");;";
    for (const CodecHeader *codec : m_codecs)
        for (uint32_t i = 0; i < codec->itemCount; ++i)
            if (codecFlagSet(codec->items[i].canRead))
                filter += readFilterEntry(*codec, i) + ";;";
    return filter + "All files (*.*)";
}

// Uses filterEntry rather than readFilterEntry, so patterns an item can only read are not offered
// for saving. Empty when no item can write.
std::string FormatManager::writeFilter() const
{
    std::string filter;
    for (const CodecHeader *codec : m_codecs)
        for (uint32_t i = 0; i < codec->itemCount; ++i)
            if (codecFlagSet(codec->items[i].canWrite))
                filter += filterEntry(codec->items[i]) + ";;";
    return filter;
}

std::string FormatManager::multiPageWriteFilter() const
{
    std::string filter;
    for (const CodecHeader *codec : m_codecs)
        for (uint32_t i = 0; i < codec->itemCount; ++i)
            if (codecFlagSet(codec->items[i].canWriteMultiPage))
                filter += filterEntry(codec->items[i]) + ";;";
    return filter;
}

// An unknown name gives an empty text. For a known one the read-only patterns are left out, even
// if the item can only be read.
std::string FormatManager::filterOfFormat(const char *name) const
{
    const CodecFormatItem *item = formatItemByName(name);
    return item ? filterEntry(*item) : std::string();
}

std::string FormatManager::extensionsOfFormat(const char *name) const
{
    const CodecFormatItem *item = formatItemByName(name);
    return item ? std::string(orEmpty(item->extensions)) : std::string();
}

std::string FormatManager::defaultExtension(const char *name) const
{
    const std::string extensions = extensionsOfFormat(name);
    // Without a bar, find gives npos and substr keeps the whole text: "tif|tiff" gives "tif",
    // "png" stays "png", and an unknown name stays empty.
    return extensions.substr(0, extensions.find('|'));
}

// Names are not merged: two readable items with the same short name give two entries, and an item
// without one gives an empty entry.
std::vector<std::string> FormatManager::readableFormatNames() const
{
    std::vector<std::string> names;
    for (const CodecHeader *codec : m_codecs)
        for (uint32_t i = 0; i < codec->itemCount; ++i)
            if (codecFlagSet(codec->items[i].canRead))
                names.emplace_back(orEmpty(codec->items[i].shortName));
    return names;
}

std::vector<std::string> FormatManager::writableFormatNames() const
{
    std::vector<std::string> names;
    for (const CodecHeader *codec : m_codecs)
        for (uint32_t i = 0; i < codec->itemCount; ++i)
            if (codecFlagSet(codec->items[i].canWrite))
                names.emplace_back(orEmpty(codec->items[i].shortName));
    return names;
}

std::vector<std::string> FormatManager::multiPageFormatNames() const
{
    std::vector<std::string> names;
    for (const CodecHeader *codec : m_codecs)
        for (uint32_t i = 0; i < codec->itemCount; ++i)
            if (codecFlagSet(codec->items[i].canWriteMultiPage))
                names.emplace_back(orEmpty(codec->items[i].shortName));
    return names;
}

std::string FormatManager::formatsAsText() const
{
    DString text;
    // The printed number is the codec's position in m_codecs; the cast is needed because %d
    // expects an int, not a size_t.
    for (size_t c = 0; c < m_codecs.size(); ++c) {
        const CodecHeader *codec = m_codecs[c];
        text.appendFormat("Format %d: %s ver: %s\n", static_cast<int>(c), orEmpty(codec->name),
                          orEmpty(codec->version));
        for (uint32_t i = 0; i < codec->itemCount; ++i) {
            const CodecFormatItem &item = codec->items[i];
            text.appendFormat("  %d: %s [", static_cast<int>(i), orEmpty(item.shortName));
            for (int f = 0; f < 5; ++f)
                if (flagSet(item, f))
                    text += kFlagWords[f].text;
            text.appendFormat("] <%s>\n", orEmpty(item.extensions));
        }
        text += "\n";
    }
    // The local is a DString but the result a std::string; the explicit move hands the conversion
    // an rvalue.
    return std::move(text);
}

// Writes one format element per codec with no enclosing root, so no codecs means an empty text.
// Each set flag becomes its own support tag, and an item with no flags still gets its extensions
// tag.
std::string FormatManager::formatsAsXml() const
{
    DString text;
    for (size_t c = 0; c < m_codecs.size(); ++c) {
        const CodecHeader *codec = m_codecs[c];
        text.appendFormat("<format index=\"%d\" name=\"%s\" version=\"%s\" >\n", static_cast<int>(c),
                          orEmpty(codec->name), orEmpty(codec->version));
        for (uint32_t i = 0; i < codec->itemCount; ++i) {
            const CodecFormatItem &item = codec->items[i];
            text.appendFormat("  <codec index=\"%d\" name=\"%s\" >\n", static_cast<int>(i),
                              orEmpty(item.shortName));
            for (int f = 0; f < 5; ++f)
                if (flagSet(item, f))
                    text.appendFormat("    <tag name=\"support\" value=\"%s\" />\n", kFlagWords[f].xml);
            text.appendFormat("    <tag name=\"extensions\" value=\"%s\" />\n", orEmpty(item.extensions));
            text += "  </codec>\n";
        }
        text += "</format>\n";
    }
    return std::move(text);
}

// One row per item; codecs get no row of their own, so a codec without items does not show. The
// header and closing tag are written even when there are no rows.
std::string FormatManager::formatsAsHtml() const
{
    DString text = "<table>\n";
    text += "  <tr><th>Codec</th><th>Name</th><th>Features</th><th>Extensions</th></tr>\n";
    for (const CodecHeader *codec : m_codecs) {
        for (uint32_t i = 0; i < codec->itemCount; ++i) {
            const CodecFormatItem &item = codec->items[i];
            // Collected before the row because the cell is filled through a single %s; an item
            // that reads and writes gives " R W".
            std::string features;
            for (int f = 0; f < 5; ++f)
                if (flagSet(item, f))
                    features += kFlagWords[f].html;
            text.appendFormat("  <tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\n",
                              orEmpty(item.shortName), orEmpty(item.longName), features.c_str(),
                              orEmpty(item.extensions));
        }
    }
    text += "</table>\n";
    return std::move(text);
}

void FormatManager::printFormats() const
{
    // fputs prints the text as it is, so a percent sign in a name is not taken as a format, and it
    // adds no newline. The temporary string lives until the call returns, which keeps c_str()
    // valid.
    std::fputs(formatsAsText().c_str(), stdout);
}

void FormatManager::printFormatsXml() const
{
    std::fputs(formatsAsXml().c_str(), stdout);
}

void FormatManager::printFormatsHtml() const
{
    std::fputs(formatsAsHtml().c_str(), stdout);
}
