#pragma once
// DTagMap: the metadata of an image as text. An ordered map (byte order of
// the keys) from text keys to text values; numbers are stored as text,
// "%d", "%u", and fractions as the shortest text that reads back the same
// number (DString::number). The add operations never replace a value that is
// already there; the set operations always write. Readers never fail: an
// absent key or an unreadable number gives the caller's default.

#include <cstdint>
#include <map>
#include <string>

class DTagMap : public std::map<std::string, std::string> {
public:
    // ---- adding (keeps an existing value) and setting (overwrites) ----------
    void addTag(const std::string &key, const std::string &value);
    void addTagInt(const std::string &key, int value);
    void addTagUnsigned(const std::string &key, unsigned int value);
    void addTagDouble(const std::string &key, double value);
    void addTagFloat(const std::string &key, float value);
    void setTag(const std::string &key, const std::string &value);
    void setTagInt(const std::string &key, int value);
    void setTagUnsigned(const std::string &key, unsigned int value);
    void setTagDouble(const std::string &key, double value);
    void setTagFloat(const std::string &key, float value);
    // Every entry of `other`, in key order, under prefix + key.
    void addTags(const DTagMap &other, const std::string &prefix = std::string());
    void setTags(const DTagMap &other, const std::string &prefix = std::string());

    // ---- reading ----------------------------------------------------------------
    bool hasTag(const std::string &key) const;
    std::string getTag(const std::string &key, const std::string &defaultValue = std::string()) const;
    // The default when the key is absent, its value empty or not a number.
    int getTagInt(const std::string &key, int defaultValue = 0) const;
    double getTagDouble(const std::string &key, double defaultValue = 0.0) const;
    // The smallest key whose value equals (starts with, ends with) the text;
    // empty when none does. Numbers are compared as the text they are stored as.
    std::string keyByValue(const std::string &value) const;
    std::string keyByValue(const char *value) const;
    std::string keyByValue(int value) const;
    std::string keyByValue(unsigned int value) const;
    std::string keyByValue(double value) const;
    std::string keyByValue(float value) const;
    std::string keyByValueStart(const std::string &start) const;
    std::string keyByValueEnd(const std::string &end) const;
    // "key: value" + separator for every entry in key order (also after the
    // last one); empty for an empty map.
    std::string join(const std::string &separator) const;

    // ---- erasing and parsing --------------------------------------------------------
    // Erases every key that begins with the prefix; an empty prefix erases all.
    void eraseByPrefix(const std::string &prefix);
    // Sets one entry per "key<separator>value" line of an INI-like text under
    // prefix + section + "/" + key. "[name]" lines start a section (the last
    // byte of the line is dropped whatever it is); reaching a non-empty
    // `stopSection` ends parsing. Carriage returns are dropped, nothing is
    // trimmed, values in double quotes lose the quotes, lines without the
    // separator are ignored. Only the first byte of `separator` counts; an
    // empty separator matches no line.
    void parseIni(const std::string &text, const std::string &separator,
                  const std::string &prefix = std::string(),
                  const std::string &stopSection = std::string());
    // The next line of `text` from `position` without its line feed and with
    // every carriage return dropped; `position` moves past the line feed. A
    // position outside the text gives an empty line and is left as it is.
    static std::string readLine(const std::string &text, int32_t &position);
};
