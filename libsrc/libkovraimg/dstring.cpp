// Text helpers of the image library. The formatting helpers write into a
// stack buffer first and move to the heap only for long texts, because texts
// read from files (notes, headers, descriptions) have no length bound.

#include "dstring.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

namespace {

// Texts up to this length format without touching the heap.
constexpr size_t kStackFormatBytes = 1024;
// Numbers of these magnitudes are written as plain decimals, the others with
// an exponent: a plain 1.27e-12 would start with eleven zeros, a plain 1e300
// end with three hundred.
constexpr double kSmallestPlainNumber = 1e-4;
constexpr double kLargestPlainNumber = 1e15;
// Room for the longest shortest form: 17 digits, a sign, a point, zeros up to
// the smallest plain number and an exponent.
constexpr size_t kNumberTextBytes = 64;

// Formats into `out` (appending) and returns false when the format itself is
// rejected by the C library; `out` is then left as it was.
bool appendFormatted(std::string &out, const char *format, va_list arguments)
{
    if (!format)
        return false;
    char stackBuffer[kStackFormatBytes];
    // vsnprintf uses up the va_list it is given and a long text needs a second pass, so each pass
    // gets its own copy and the caller's list stays unread.
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
    va_end(copy);
    if (length < 0)
        return false;
    // The returned length leaves out the terminating zero: 1023 bytes and the zero just fit the
    // 1024-byte buffer, while 1024 means the text was cut and must be formatted again.
    if (static_cast<size_t>(length) < sizeof stackBuffer) {
        out.append(stackBuffer, static_cast<size_t>(length));
        return true;
    }
    const size_t oldSize = out.size();
    // The extra byte takes the terminating zero and is dropped at the end: 2000 bytes appended to
    // 10 need 2011, then 2010.
    out.resize(oldSize + static_cast<size_t>(length) + 1);
    va_copy(copy, arguments);
    const int written = std::vsnprintf(&out[oldSize], static_cast<size_t>(length) + 1, format, copy);
    va_end(copy);
    if (written != length) {
        out.resize(oldSize);
        return false;
    }
    out.resize(oldSize + static_cast<size_t>(length));
    return true;
}

// Plain arithmetic instead of tolower, so the program's locale has no say and bytes from 0x80 up,
// as in multi-byte characters, are kept: 'Q' is 81 - 65 + 97 = 113, 'q'.
char lowerByte(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<char>(u - 'A' + 'a') : c;
}

char upperByte(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<char>(u - 'a' + 'A') : c;
}

template <typename Number>
Number readNumber(const std::string &text, Number defaultValue)
{
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    Number value{};
    stream >> value;
    // Reaching the end of the text sets only eofbit, so "12" is no failure. An out-of-range number
    // does set failbit, and the limit value the stream stored for it is dropped in favour of the
    // default.
    if (stream.fail())
        return defaultValue;
    return value;
}

template <typename Number>
DString shortestText(Number value)
{
    const double magnitude = std::fabs(static_cast<double>(value));
    // Zero lies below the smallest plain number and needs its own test. NaN fails every comparison
    // and infinity the upper limit, so both take the scientific form, where to_chars writes them
    // as words.
    const bool plain =
        magnitude == 0.0 || (magnitude >= kSmallestPlainNumber && magnitude < kLargestPlainNumber);
    char text[kNumberTextBytes];
    // to_chars ignores the locale, unlike printf's "%f", which writes "0,5"
    // under a German one and so could not be read back.
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, value,
                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    if (written.ec != std::errc())
        return DString();
    return DString(text, static_cast<size_t>(written.ptr - text));
}

} // namespace

bool DString::operator==(const std::string &other) const
{
    // The cast selects std::string's comparison; without it this operator would call itself
    // without end.
    return static_cast<const std::string &>(*this) == other;
}

bool DString::operator==(const char *other) const
{
    return compare(other ? other : "") == 0;
}

bool DString::startsWith(const std::string &prefix) const
{
    return size() >= prefix.size() && compare(0, prefix.size(), prefix) == 0;
}

bool DString::endsWith(const std::string &suffix) const
{
    // The size test must come first: the subtraction is unsigned and would wrap for a longer
    // suffix, and compare throws on a start beyond the text.
    return size() >= suffix.size() && compare(size() - suffix.size(), suffix.size(), suffix) == 0;
}

int DString::comparePrefix(const std::string &other) const
{
    return std::strncmp(c_str(), other.c_str(), std::min(size(), other.size()));
}

bool DString::contains(const std::string &needle) const
{
    return find(needle) != npos;
}

DString DString::left(size_type count) const
{
    return DString(substr(0, count));
}

DString DString::mid(size_type position) const
{
    // substr throws on a start beyond the length, but gives an empty text for the length itself.
    return DString(substr(std::min(position, size())));
}

DString DString::slice(size_type first, size_type last) const
{
    first = std::min(first, size());
    // Raising last to first keeps the unsigned difference below from wrapping, so reversed bounds
    // give an empty text. For "abcdef", slice(4, 2) becomes 4 to 4 and slice(2, 100) becomes 2 to
    // 6, "cdef".
    last = std::min(std::max(last, first), size());
    return DString(substr(first, last - first));
}

DString DString::leftOfFirst(const std::string &delimiter) const
{
    const size_type at = find(delimiter);
    return at == npos ? DString() : DString(substr(0, at));
}

DString DString::rightOfLast(const std::string &delimiter) const
{
    const size_type at = rfind(delimiter);
    return at == npos ? DString() : DString(substr(at + delimiter.size()));
}

DString DString::section(const std::string &open, const std::string &close, size_type position) const
{
    if (position > size())
        return DString();
    const size_type start = find(open, position);
    if (start == npos)
        return DString();
    // The search for the closing text starts behind the opening one, so both may be the same:
    // "|a|b" with "|" twice gives first = 1, end = 2 and the result "a".
    const size_type first = start + open.size();
    const size_type end = find(close, first);
    if (end == npos)
        return DString();
    return DString(substr(first, end - first));
}

DString &DString::trimLeft()
{
    const size_type first = find_first_not_of(' ');
    if (first != npos)
        erase(0, first);
    return *this;
}

DString &DString::trimRight()
{
    const size_type last = find_last_not_of(' ');
    if (last != npos)
        erase(last + 1);
    return *this;
}

DString &DString::trim()
{
    trimLeft();
    return trimRight();
}

DString &DString::insertBeforeLast(const char *needle, const std::string &text)
{
    // With "name.ext", needle "." and text "_1", the match at 4 gives "name_1.ext". rfind places
    // an empty needle at the end of the text, hence the append.
    const size_type at = rfind(needle ? needle : "");
    if (at != npos)
        insert(at, text);
    return *this;
}

DString DString::replaceAll(const std::string &from, const std::string &to) const
{
    DString result(*this);
    // An empty text is found at every position, so the loop below would never end.
    if (from.empty())
        return result;
    size_type at = result.find(from);
    while (at != npos) {
        result.replace(at, from.size(), to);
        // The search goes on behind the replacement, so "a" to "ab" turns "aa" into "abab" and
        // stops.
        at = result.find(from, at + to.size());
    }
    return result;
}

DString DString::toLower() const
{
    DString result(*this);
    for (char &c : result)
        c = lowerByte(c);
    return result;
}

DString DString::toUpper() const
{
    DString result(*this);
    for (char &c : result)
        c = upperByte(c);
    return result;
}

DString &DString::sprintf(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vsprintf(format, arguments);
    va_end(arguments);
    return *this;
}

DString &DString::appendFormat(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    appendFormatted(*this, format, arguments);
    va_end(arguments);
    return *this;
}

// The text is built apart and then moved in, so the arguments may point into this string's own
// characters. A rejected format leaves the string empty, whereas appendFormat keeps the old text.
DString &DString::vsprintf(const char *format, va_list arguments)
{
    std::string text;
    appendFormatted(text, format, arguments);
    assign(std::move(text));
    return *this;
}

DString DString::format(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    DString result = vformat(format, arguments);
    va_end(arguments);
    return result;
}

DString DString::vformat(const char *format, va_list arguments)
{
    DString result;
    appendFormatted(result, format, arguments);
    return result;
}

std::vector<std::string> DString::split(const std::string &separator) const
{
    std::vector<std::string> parts;
    // An empty separator would match at the same place forever, as from would not advance.
    if (separator.empty()) {
        parts.push_back(*this);
        return parts;
    }
    size_type from = 0;
    for (size_type at = find(separator); at != npos; at = find(separator, from)) {
        parts.emplace_back(*this, from, at - from);
        from = at + separator.size();
    }
    // The rest is a part even when it is empty. For "a,,b" the loop adds "a" and "", and this line
    // adds "b".
    parts.emplace_back(*this, from, npos);
    return parts;
}

int DString::toInt(int defaultValue) const
{
    return readNumber<int>(*this, defaultValue);
}

double DString::toDouble(double defaultValue) const
{
    return readNumber<double>(*this, defaultValue);
}

DString DString::number(double value)
{
    return shortestText(value);
}

DString DString::number(float value)
{
    return shortestText(value);
}
