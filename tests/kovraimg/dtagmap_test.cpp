/*
 * Checks DTagMap, a map of text tags ordered by key: adding and replacing, typed reads, lookup
 * from value to key, copying and erasing by prefix, and parsing of INI text. Several tests fill a
 * map and compare its whole content through entriesOf, so a stray tag fails as surely as a wrong
 * value. Numbers are kept as text, which is why typed reads take a default for text that is no
 * number.
 */
#include "dtagmap.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Copies the entries in iteration order. The vectors are compared position by position, so
// expected lists must be written in byte order of the keys, capitals before small letters.
Entries entriesOf(const DTagMap &map)
{
    return Entries(map.begin(), map.end());
}

TEST(DTagMap, AddKeepsAndSetReplaces)
{
    DTagMap map;
    map.addTag("k", "old");
    map.addTag("k", "new");
    EXPECT_EQ(map.getTag("k"), "old");
    // Adding keeps an existing tag whatever its content, even if that is no number.
    map.addTagInt("k", 9);
    EXPECT_EQ(map.getTag("k"), "old");
    map.setTag("k", "new");
    EXPECT_EQ(map.getTag("k"), "new");

    map.addTagInt("i", -3);
    map.addTagUnsigned("u", 4294967295u);
    map.addTagDouble("d", 0.5);
    map.addTagFloat("f", 0.25f);
    map.setTagInt("si", 7);
    map.setTagInt("si", 8);
    map.setTagUnsigned("su", 1u);
    map.setTagDouble("sd", -2.0);
    map.setTagFloat("sf", 1.5f);
    const Entries expected = {{"d", "0.5"}, {"f", "0.25"}, {"i", "-3"},  {"k", "new"},
                              {"sd", "-2"}, {"sf", "1.5"}, {"si", "8"}, {"su", "1"},
                              {"u", "4294967295"}};
    EXPECT_EQ(entriesOf(map), expected);
}

TEST(DTagMap, TypedReadsFallBackToDefault)
{
    DTagMap map;
    map.setTag("word", "abc");
    map.setTag("lead", "12abc");
    map.setTag("empty", "");
    map.setTag("half", "1.5");
    EXPECT_EQ(map.getTagInt("absent", 7), 7);
    EXPECT_EQ(map.getTagInt("word", 7), 7);
    EXPECT_EQ(map.getTagInt("empty", 7), 7);
    // Leading digits are enough: "12abc" reads as 12, while "abc" has none and gives the default.
    EXPECT_EQ(map.getTagInt("lead", 7), 12);
    EXPECT_DOUBLE_EQ(map.getTagDouble("half", 0.0), 1.5);
    EXPECT_DOUBLE_EQ(map.getTagDouble("absent", 2.5), 2.5);
    EXPECT_EQ(map.getTag("absent", "dflt"), "dflt");
    // An empty value still counts as present, although getTagInt answers with the default for it.
    EXPECT_TRUE(map.hasTag("empty"));
    EXPECT_FALSE(map.hasTag("absent"));
}

TEST(DTagMap, AddAndSetTagsWithPrefix)
{
    DTagMap source;
    source.setTag("a", "1");
    source.setTag("b", "2");
    DTagMap target;
    target.setTag("p/a", "kept");
    target.addTags(source, "p/");
    EXPECT_EQ(entriesOf(target), (Entries{{"p/a", "kept"}, {"p/b", "2"}}));
    target.setTags(source, "p/");
    EXPECT_EQ(entriesOf(target), (Entries{{"p/a", "1"}, {"p/b", "2"}}));
    target.setTags(target, "q");  // from itself: reads a snapshot
    // Two tags gain the copies qp/a and qp/b, which makes four. In a walk over the live map the
    // new keys would sort behind the current one and be copied again as qqp/a and so on.
    EXPECT_EQ(target.size(), 4u);
    EXPECT_EQ(target.getTag("qp/b"), "2");
}

TEST(DTagMap, KeyByValueAndJoin)
{
    DTagMap map;
    map.setTag("z", "same");
    map.setTag("m", "same");
    map.setTag("B", "2");
    map.setTag("a", "1");
    map.setTag("n", "0.5");
    map.setTag("tail", "prefix-middle-suffix");
    EXPECT_EQ(map.keyByValue("same"), "m");  // smallest key among equal values
    EXPECT_EQ(map.keyByValue(std::string("none")), "");
    EXPECT_EQ(map.keyByValue(2), "B");
    EXPECT_EQ(map.keyByValue(1u), "a");
    EXPECT_EQ(map.keyByValue(0.5), "n");
    EXPECT_EQ(map.keyByValue(0.5f), "n");
    EXPECT_EQ(map.keyByValueStart("prefix-"), "tail");
    EXPECT_EQ(map.keyByValueEnd("-suffix"), "tail");
    // The search text has 34 characters and the longest stored value 20, so a start position
    // computed as value length minus search length would fall below zero.
    EXPECT_EQ(map.keyByValueEnd("this value is much longer than all"), "");

    DTagMap small;
    EXPECT_EQ(small.join("\n"), "");
    small.setTag("b", "2");
    small.setTag("a", "1");
    small.setTag("B", "x");
    // The separator follows every entry, the last one too.
    EXPECT_EQ(small.join("\n"), "B: x\na: 1\nb: 2\n");
}

TEST(DTagMap, EraseByPrefix)
{
    DTagMap map;
    for (const char *key : {"LUT C", "LUT Ch", "LUT Ch1", "LUT Ch2/x", "LUT Cx", "a", "z"})
        map.setTag(key, "v");
    // Takes LUT Ch, LUT Ch1 and LUT Ch2/x. The shorter "LUT C" before that range and "LUT Cx"
    // right behind it must survive.
    map.eraseByPrefix("LUT Ch");
    EXPECT_EQ(entriesOf(map), (Entries{{"LUT C", "v"}, {"LUT Cx", "v"}, {"a", "v"}, {"z", "v"}}));
    map.eraseByPrefix("");
    EXPECT_TRUE(map.empty());
}

TEST(DTagMap, ParseIni)
{
    struct Row {
        const char *name;
        std::string text;
        const char *separator;
        const char *stop;
        Entries expected;
    };
    // A stored key is the prefix, the section name, a slash and the key as written, so x in [A]
    // becomes pA/x, and p/x before any section. Only the first separator splits a line. Quotes go
    // only if the value both starts and ends with one; a single quote character does both and
    // leaves nothing. Reaching the stop section ends the parse, so later sections are not read
    // either.
    const Row rows[] = {
        {"CRLF lines, nothing trimmed", "[A]\r\nx=1\r\ny = 2\r\n", "=", "",
         {{"pA/x", "1"}, {"pA/y ", " 2"}}},
        {"no final line feed", "[A]\r\nx=1\r\ny = 2", "=", "", {{"pA/x", "1"}, {"pA/y ", " 2"}}},
        {"quotes", "[Q]\nboth=\"v w\"\nopen=\"v\nclose=v\"\nlone=\"\nempty=\n", "=", "",
         {{"pQ/both", "v w"}, {"pQ/close", "v\""}, {"pQ/empty", ""}, {"pQ/lone", ""}, {"pQ/open", "\"v"}}},
        {"key before any section", "x=1\n[S]\nx=2", "=", "", {{"p/x", "1"}, {"pS/x", "2"}}},
        {"stop section", "[A]\na=1\n[B]\nb=2\n[C]\nc=3\n", "=", "B", {{"pA/a", "1"}}},
        {"value holds the separator", "a=b=c\n", "=", "", {{"p/a", "b=c"}}},
        {"lone bracket gives an empty section", "[\nk=v\n", "=", "", {{"p/k", "v"}}},
        {"section end byte dropped whatever it is", "[Sec)\nk=v\n", "=", "", {{"pSec/k", "v"}}},
        {"indented bracket is no section", " [A]=1\n", "=", "", {{"p/ [A]", "1"}}},
        {"lines without separator ignored", "\n\nnoise\n[S]\n\nk:v\n", ":", "", {{"pS/k", "v"}}},
        {"later line overwrites", "k=1\nk=2\n", "=", "", {{"p/k", "2"}}},
        {"CR in mid line dropped", "k=a\rb\n", "=", "", {{"p/k", "ab"}}},
        {"empty separator matches nothing", "k=v\n", "", "", {}},
    };
    for (const Row &r : rows) {
        DTagMap map;
        map.parseIni(r.text, r.separator, "p", r.stop);
        EXPECT_EQ(entriesOf(map), r.expected) << r.name;
    }
}

TEST(DTagMap, ReadLine)
{
    const std::string text = "ab\r\ncd\n\nlast";
    int32_t position = 0;
    std::vector<std::string> lines;
    std::vector<int32_t> positions;
    while (position < static_cast<int32_t>(text.size())) {
        lines.push_back(DTagMap::readLine(text, position));
        positions.push_back(position);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"ab", "cd", "", "last"}));
    // Each call leaves the position behind the line feed: "ab" with CR and LF takes 4 bytes, "cd"
    // ends at 7, the empty line at 8. That step over an empty line is what lets the loop above
    // finish.
    EXPECT_EQ(positions, (std::vector<int32_t>{4, 7, 8, 12}));

    // Outside the text the position stays as it is and the result looks like an empty line, so a
    // caller's loop must test the position, not the returned text.
    position = -3;
    EXPECT_EQ(DTagMap::readLine(text, position), "");
    EXPECT_EQ(position, -3);
    position = 99;
    EXPECT_EQ(DTagMap::readLine(text, position), "");
    EXPECT_EQ(position, 99);
}

} // namespace
