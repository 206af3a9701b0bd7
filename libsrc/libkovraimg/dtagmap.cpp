// The metadata tag map and its INI-like text parser.

#include "dtagmap.h"

#include <algorithm>
#include <climits>

#include "dstring.h"

namespace {

// Reads one line starting at `position` (carriage returns dropped, the line
// feed consumed but not kept) and returns the position after it.
size_t takeLine(const std::string &text, size_t position, size_t end, std::string &line)
{
    line.clear();
    while (position < end) {
        const char c = text[position++];
        if (c == '\n')
            break;
        // A carriage return is dropped wherever it stands in the line, not just before the line
        // feed. Reading "ab\r\ncd" from 0 gives "ab" and returns 4.
        if (c != '\r')
            line.push_back(c);
    }
    return position;
}

// The texts numbers are stored and compared as: "%d", "%u", and for
// fractions the shortest text that reads back the same number, so that a
// size of 1.27e-12 um is not written as 0.000000.
DString numberText(int value)
{
    return DString::format("%d", value);
}

DString numberText(unsigned int value)
{
    return DString::format("%u", value);
}

DString numberText(double value)
{
    return DString::number(value);
}

DString numberText(float value)
{
    return DString::number(value);
}

// Walks the map in key order, so of several matching entries the one with the smallest key wins.
// No match gives an empty string, which looks the same as a match under an empty key.
template <typename Predicate>
std::string firstKeyWhere(const DTagMap &map, Predicate matches)
{
    for (const auto &entry : map)
        if (matches(entry.second))
            return entry.first;
    return std::string();
}

} // namespace

// emplace does nothing when the key exists, so the first value stays; setTag is the one that
// overwrites.
void DTagMap::addTag(const std::string &key, const std::string &value)
{
    emplace(key, value);
}

void DTagMap::addTagInt(const std::string &key, int value)
{
    addTag(key, numberText(value));
}

void DTagMap::addTagUnsigned(const std::string &key, unsigned int value)
{
    addTag(key, numberText(value));
}

void DTagMap::addTagDouble(const std::string &key, double value)
{
    addTag(key, numberText(value));
}

void DTagMap::addTagFloat(const std::string &key, float value)
{
    addTag(key, numberText(value));
}

void DTagMap::setTag(const std::string &key, const std::string &value)
{
    (*this)[key] = value;
}

void DTagMap::setTagInt(const std::string &key, int value)
{
    setTag(key, numberText(value));
}

void DTagMap::setTagUnsigned(const std::string &key, unsigned int value)
{
    setTag(key, numberText(value));
}

void DTagMap::setTagDouble(const std::string &key, double value)
{
    setTag(key, numberText(value));
}

void DTagMap::setTagFloat(const std::string &key, float value)
{
    setTag(key, numberText(value));
}

void DTagMap::addTags(const DTagMap &other, const std::string &prefix)
{
    // Adding to the map while walking it might never end: with prefix "b", key "a" adds "ba",
    // which sorts later, is visited too and adds "bba". The copy has another address, so the call
    // recurses just once.
    if (&other == this) {
        const DTagMap copy(other);
        addTags(copy, prefix);
        return;
    }
    for (const auto &entry : other)
        addTag(prefix + entry.first, entry.second);
}

void DTagMap::setTags(const DTagMap &other, const std::string &prefix)
{
    // As in addTags, new keys could be visited and prefixed again, so a copy is the source.
    if (&other == this) {
        const DTagMap copy(other);
        setTags(copy, prefix);
        return;
    }
    for (const auto &entry : other)
        setTag(prefix + entry.first, entry.second);
}

bool DTagMap::hasTag(const std::string &key) const
{
    return find(key) != end();
}

std::string DTagMap::getTag(const std::string &key, const std::string &defaultValue) const
{
    const auto it = find(key);
    return it == end() ? defaultValue : it->second;
}

int DTagMap::getTagInt(const std::string &key, int defaultValue) const
{
    const auto it = find(key);
    // The default serves both an absent key and a value that toInt cannot read.
    return it == end() ? defaultValue : DString(it->second).toInt(defaultValue);
}

double DTagMap::getTagDouble(const std::string &key, double defaultValue) const
{
    const auto it = find(key);
    return it == end() ? defaultValue : DString(it->second).toDouble(defaultValue);
}

std::string DTagMap::keyByValue(const std::string &value) const
{
    return firstKeyWhere(*this, [&](const std::string &v) { return v == value; });
}

std::string DTagMap::keyByValue(const char *value) const
{
    return keyByValue(std::string(value ? value : ""));
}

std::string DTagMap::keyByValue(int value) const
{
    return keyByValue(numberText(value));
}

std::string DTagMap::keyByValue(unsigned int value) const
{
    return keyByValue(numberText(value));
}

// Compares texts, not numbers: 2.0 is looked up as "2", so it also finds a tag written by
// setTagInt, but not one whose text is "2.0".
std::string DTagMap::keyByValue(double value) const
{
    return keyByValue(numberText(value));
}

std::string DTagMap::keyByValue(float value) const
{
    return keyByValue(numberText(value));
}

std::string DTagMap::keyByValueStart(const std::string &start) const
{
    // An empty start matches every value and so gives the first key of the map.
    return firstKeyWhere(*this, [&](const std::string &v) { return DString(v).startsWith(start); });
}

std::string DTagMap::keyByValueEnd(const std::string &endText) const
{
    return firstKeyWhere(*this, [&](const std::string &v) { return DString(v).endsWith(endText); });
}

std::string DTagMap::join(const std::string &separator) const
{
    std::string text;
    for (const auto &entry : *this) {
        text += entry.first;
        text += ": ";
        text += entry.second;
        // The separator follows the last entry as well: with ";" the result is "a: 1;b: 2;".
        text += separator;
    }
    return text;
}

void DTagMap::eraseByPrefix(const std::string &prefix)
{
    // Keys with the prefix form one contiguous run starting at lower_bound.
    auto it = lower_bound(prefix);
    // An empty prefix matches every key and so clears the map. The loop goes on from the iterator
    // erase returns, since the erased one is no longer valid.
    while (it != end() && it->first.compare(0, prefix.size(), prefix) == 0)
        it = erase(it);
}

void DTagMap::parseIni(const std::string &text, const std::string &separator,
                       const std::string &prefix, const std::string &stopSection)
{
    if (separator.empty())
        return;
    // Only the first byte of the separator counts. Each line is cut at its first occurrence, so
    // the value may contain that byte again.
    const char separatorByte = separator[0];
    std::string section;
    std::string line;
    size_t position = 0;
    while (position < text.size()) {
        position = takeLine(text, position, text.size(), line);
        if (!line.empty() && line[0] == '[') {
            // Takes the line without its first and last byte: "[Scan]" has 6 bytes, so 4 are
            // copied from index 1. A lone "[" gives an empty section name.
            section.assign(line, 1, line.size() >= 2 ? line.size() - 2 : 0);
            // Tags set before the stop section is reached stay in the map.
            if (!stopSection.empty() && section == stopSection)
                return;
            continue;
        }
        const size_t at = line.find(separatorByte);
        if (at == std::string::npos)
            continue;
        std::string value = line.substr(at + 1);
        // One enclosing pair of quotes is removed. A value that is a single quote is its own front
        // and back and becomes empty. Spaces are kept, so a value with a space before its quote
        // stays quoted.
        if (!value.empty() && value.front() == '"' && value.back() == '"')
            value = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
        std::string key = prefix;
        // With prefix "M/" and section "Scan", the line "Zoom=2" sets "M/Scan/Zoom"; before the
        // first section header it would set "M//Zoom". A repeated key takes the later value.
        key += section;
        key += '/';
        key.append(line, 0, at);
        setTag(key, value);
    }
}

std::string DTagMap::readLine(const std::string &text, int32_t &position)
{
    // The position is a signed 32-bit count, so only that much of the text
    // can be reached; the rest is treated as absent rather than wrapping.
    const size_t end = std::min(text.size(), static_cast<size_t>(INT32_MAX));
    std::string line;
    // At the end the position stays unchanged, while a blank line moves it on; that tells the two
    // empty results apart.
    if (position < 0 || static_cast<size_t>(position) >= end)
        return line;
    // takeLine never returns more than end, which is at most INT32_MAX, so the narrowing keeps the
    // value.
    position = static_cast<int32_t>(takeLine(text, static_cast<size_t>(position), end, line));
    return line;
}
