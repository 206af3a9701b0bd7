#pragma once
// DString: the image library's text type. A std::string with the cutting,
// comparing, formatting and number-reading operations that the tag map, the
// metadata session and the codecs' header parsers share. Everything works on
// bytes; no character set is assumed. Nothing here reports an error: absent
// text gives an empty result and unreadable numbers give the caller's default.

#include <cstdarg>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define KOV_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define KOV_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

class DString : public std::string {
public:
    DString() = default;
    DString(const std::string &text) : std::string(text) {}
    DString(std::string &&text) : std::string(std::move(text)) {}
    DString(const char *text) : std::string(text ? text : "") {}
    DString(const char *bytes, size_type length) : std::string(bytes, length) {}
    DString(size_type count, char byte) : std::string(count, byte) {}

    // ---- comparisons and tests (the text is left unchanged) ----------------
    bool operator==(const std::string &other) const;
    bool operator==(const char *other) const;  // null compares as ""
    bool operator!=(const std::string &other) const { return !(*this == other); }
    bool operator!=(const char *other) const { return !(*this == other); }
    // True for an empty prefix.
    bool startsWith(const std::string &prefix) const;
    // False when the text is shorter than the suffix; true for an empty one.
    bool endsWith(const std::string &suffix) const;
    // strncmp over the length of the shorter text: 0 when one is a prefix of
    // the other (or they agree up to a zero byte).
    int comparePrefix(const std::string &other) const;
    // An empty needle always occurs.
    bool contains(const std::string &needle) const;

    // ---- cutting (new texts) ------------------------------------------------
    // Positions beyond the text are clamped to its length.
    DString left(size_type count) const;
    DString mid(size_type position) const;
    DString slice(size_type first, size_type last) const;
    // Empty when the delimiter does not occur.
    DString leftOfFirst(const std::string &delimiter) const;
    DString rightOfLast(const std::string &delimiter) const;
    // The bytes between `open` (searched from `position`) and the next
    // `close` after it; empty when either is missing.
    DString section(const std::string &open, const std::string &close, size_type position = 0) const;

    // ---- editing --------------------------------------------------------------
    // Space (0x20) only; a text of nothing but spaces is left as it is.
    DString &trimLeft();
    DString &trimRight();
    DString &trim();
    // Inserts `text` where the last `needle` starts; unchanged when the needle
    // does not occur; an empty (or null) needle appends.
    DString &insertBeforeLast(const char *needle, const std::string &text);
    // Each occurrence of `from` (left to right, never inside a replacement)
    // becomes `to`. An empty `from` gives an unchanged copy.
    DString replaceAll(const std::string &from, const std::string &to) const;
    // C-locale case mapping of ASCII letters; every other byte is kept.
    DString toLower() const;
    DString toUpper() const;

    // ---- formatting (printf conventions; texts of any length) ----------------
    DString &sprintf(const char *format, ...) KOV_PRINTF_FORMAT(2, 3);
    DString &appendFormat(const char *format, ...) KOV_PRINTF_FORMAT(2, 3);
    DString &vsprintf(const char *format, va_list arguments) KOV_PRINTF_FORMAT(2, 0);
    static DString format(const char *format, ...) KOV_PRINTF_FORMAT(1, 2);
    static DString vformat(const char *format, va_list arguments) KOV_PRINTF_FORMAT(1, 0);

    // ---- splitting and numbers -------------------------------------------------
    // n separators give n + 1 parts (empty ones included); an empty text gives
    // one empty part; an empty separator gives the whole text as one part.
    std::vector<std::string> split(const std::string &separator) const;
    // Leading white space is skipped and the number is read as far as it goes
    // ("12abc" -> 12, "3.9" -> 3); no number, or one out of range, gives the
    // default.
    int toInt(int defaultValue = 0) const;
    double toDouble(double defaultValue = 0.0) const;
    // The shortest text that toDouble reads back as the same value (for a
    // float, as a double that converts back to the same float), whatever the
    // program's locale: plain decimals from 1e-4 up to 1e15 ("0.177", "2",
    // "1000000"), exponent form outside them ("1.27e-12"); "nan", "inf" and
    // "-inf" for the values that are no number.
    static DString number(double value);
    static DString number(float value);
};
