/*
 * Checks DString against fixed inputs and results: comparison, cutting, in-place editing,
 * formatting, splitting, and conversion between numbers and text. Most tests fill a local table,
 * loop over it and name or quote the failing row, so a new case is usually one more line in a
 * table. The number tests go both ways: text is read with a fallback for unusable input, and
 * written numbers must read back as the same value.
 */
#include "dstring.h"
#include "numericlocale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DString, ComparisonsAndTests)
{
    struct Row {
        const char *text;
        const char *other;
        bool equal, startsWith, endsWith, contains;
        // The comparison covers only the length the two texts share, so "ab" against "abc" gives 0
        // although startsWith is false. A zero therefore does not prove that the text has the
        // prefix.
        int prefixSign;  // sign of comparePrefix
    };
    const Row rows[] = {
        {"custom", "custom/", false, false, false, false, 0},
        {"custom/x", "custom/", false, true, false, true, 0},
        {"ab", "abc", false, false, false, false, 0},
        {"abc", "abcdef", false, false, false, false, 0},
        {"abc", "", false, true, true, true, 0},
        {"", "", true, true, true, true, 0},
        {"xbc", "bc", false, false, true, true, 1},
        {"abc", "abd", false, false, false, false, -1},
        {"a\xe9", "a\x41", false, false, false, false, 1},  // bytes compare unsigned
        {"same", "same", true, true, true, true, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " vs " + r.other);
        const DString s(r.text);
        EXPECT_EQ(s == std::string(r.other), r.equal);
        EXPECT_EQ(s == r.other, r.equal);
        EXPECT_EQ(s.startsWith(r.other), r.startsWith);
        EXPECT_EQ(s.endsWith(r.other), r.endsWith);
        EXPECT_EQ(s.contains(r.other), r.contains);
        const int c = s.comparePrefix(r.other);
        // Reduces the result to -1, 0 or 1, since its size is not part of the contract: 5 becomes
        // 1 - 0 = 1, and -5 becomes 0 - 1 = -1.
        EXPECT_EQ((c > 0) - (c < 0), r.prefixSign);
    }
    // A null C string equals an empty text. The cast gives the null pointer the type that selects
    // the C string comparison.
    EXPECT_TRUE(DString("") == static_cast<const char *>(nullptr));
    EXPECT_TRUE(DString("x") == DString("x"));
    EXPECT_TRUE(std::string("x") == DString("x"));
    EXPECT_TRUE(DString("x") != "y");
}

TEST(DString, Cutting)
{
    struct Row {
        const char *name;
        // Holds the finished result, because the rows call different methods. All these calls run
        // while the table is built, before the loop compares anything.
        DString result;
        const char *expected;
    };
    const DString abc("a.b.c");
    // The end of a slice is exclusive: slice(1, 3) takes indexes 1 and 2 of "hello". An absent
    // delimiter gives an empty text, not the whole one. A section looks for its opening from the
    // given position: from 3 in "a[1]b[2]" the next bracket is at 5, which gives "2". The closing
    // mark is searched behind the opening, or "<<x<" would find its "<" inside the "<<".
    const Row rows[] = {
        {"left 2", DString("hello").left(2), "he"},
        {"left past end", DString("hello").left(99), "hello"},
        {"mid 2", DString("hello").mid(2), "llo"},
        {"mid at length", DString("hello").mid(5), ""},
        {"mid past end is clamped", DString("hello").mid(9), ""},
        {"slice", DString("hello").slice(1, 3), "el"},
        {"slice past end is clamped", DString("hello").slice(3, 50), "lo"},
        {"slice reversed is empty", DString("hello").slice(4, 2), ""},
        {"leftOfFirst", abc.leftOfFirst("."), "a"},
        {"rightOfLast", abc.rightOfLast("."), "c"},
        {"leftOfFirst absent", DString("abc").leftOfFirst("."), ""},
        {"rightOfLast absent", DString("abc").rightOfLast("."), ""},
        {"rightOfLast long delimiter", DString("k::v::w").rightOfLast("::"), "w"},
        {"section from 0", DString("a[1]b[2]").section("[", "]", 0), "1"},
        {"section from 3", DString("a[1]b[2]").section("[", "]", 3), "2"},
        {"section unclosed", DString("a[1").section("[", "]"), ""},
        {"section no open", DString("a1]").section("[", "]"), ""},
        {"section close searched after open", DString("<<x<").section("<<", "<"), "x"},
        {"section position past end", DString("a[1]").section("[", "]", 10), ""},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.result, std::string(r.expected)) << r.name;
}

TEST(DString, Editing)
{
    struct Row {
        const char *name;
        DString result;
        const char *expected;
    };
    // Trimming takes spaces only, so tabs, CR and LF stay, and a text of nothing but spaces comes
    // back unchanged. Replacing goes on behind the inserted text, so "aaa" grows to six letters
    // and the new ones are not matched again. Case changes touch ASCII letters only; bytes from
    // 0x80 up pass through.
    const Row rows[] = {
        {"trim", DString("  a b  ").trim(), "a b"},
        {"trim spaces only", DString("   ").trim(), "   "},
        {"trim empty", DString("").trim(), ""},
        {"trim keeps tab", DString("\tx ").trim(), "\tx"},
        {"trim keeps CR LF", DString(" x\r\n").trim(), "x\r\n"},
        {"trimLeft", DString("  x  ").trimLeft(), "x  "},
        {"trimRight", DString("  x  ").trimRight(), "  x"},
        {"insertBeforeLast", DString("a.b.c").insertBeforeLast(".", "_x"), "a.b_x.c"},
        {"insertBeforeLast absent", DString("abc").insertBeforeLast(".", "_x"), "abc"},
        {"insertBeforeLast empty needle", DString("abc").insertBeforeLast("", "_x"), "abc_x"},
        {"replaceAll growing", DString("aaa").replaceAll("a", "aa"), "aaaaaa"},
        {"replaceAll absent", DString("abc").replaceAll("x", "y"), "abc"},
        {"replaceAll removing", DString("a--b--").replaceAll("--", ""), "ab"},
        {"replaceAll empty search", DString("abc").replaceAll("", "y"), "abc"},
        {"toLower", DString("AbC-9\xC4\xE4").toLower(), "abc-9\xC4\xE4"},
        {"toUpper", DString("aBc-9\xC4\xE4").toUpper(), "ABC-9\xC4\xE4"},
        {"toLower high bytes", DString("\x80\xFF" "Z").toLower(), "\x80\xFF" "z"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.result, std::string(r.expected)) << r.name;

    // The in-place operations return the text itself, so calls chain.
    DString chained("  v  ");
    EXPECT_EQ(&chained.trim(), &chained);
    // Relies on the trim above having left "v": the insertion makes "<v" and the formatted 1 ends
    // it as "<v1".
    EXPECT_EQ(chained.insertBeforeLast("v", "<").appendFormat("%d", 1), std::string("<v1"));
}

TEST(DString, Formatting)
{
    EXPECT_EQ(DString::format("%d", -1), std::string("-1"));
    EXPECT_EQ(DString::format("%u", 4294967295u), std::string("4294967295"));
    EXPECT_EQ(DString("v=").appendFormat("%f", 0.5), std::string("v=0.500000"));
    // Unlike appendFormat, sprintf replaces what was there, so the old text must leave no trace.
    DString s("old text");
    EXPECT_EQ(s.sprintf("%s-%02d", "x", 7), std::string("x-07"));

    // Texts from files have no length bound: 1023, 1024 and far more
    // characters format whole, in every form.
    for (size_t length : {1023u, 1024u, 1025u, 70000u}) {
        const std::string long_(length, 'q');
        EXPECT_EQ(DString::format("<%s>", long_.c_str()), "<" + long_ + ">") << length;
        // Here the result has exactly the listed length. The brackets above add two characters and
        // the exclamation mark below adds one, so the three forms cross a given size at different
        // rows.
        EXPECT_EQ(DString("old").sprintf("%s", long_.c_str()), long_) << length;
        EXPECT_EQ(DString("ab").appendFormat("%s!", long_.c_str()), "ab" + long_ + "!") << length;
    }
}

TEST(DString, Split)
{
    struct Row {
        const char *text;
        const char *separator;
        std::vector<std::string> parts;
    };
    // With a separator that is not empty, n matches give n + 1 parts: the three commas of "a,b,,c"
    // give four, one of them empty. A separator at the end therefore adds an empty last part.
    const Row rows[] = {
        {"a,b,,c", ",", {"a", "b", "", "c"}},
        {"a,", ",", {"a", ""}},
        {"", ",", {""}},
        {"abc", ",", {"abc"}},
        {",", ",", {"", ""}},
        {"k::v::", "::", {"k", "v", ""}},
        {"abc", "", {"abc"}},  // an empty separator never loops
    };
    for (const Row &r : rows)
        EXPECT_EQ(DString(r.text).split(r.separator), r.parts) << '"' << r.text << "\" at \"" << r.separator << '"';
}

TEST(DString, Numbers)
{
    struct IntRow {
        const char *text;
        int expected;
    };
    // Reading skips leading white space, takes a sign and stops at the first character that does
    // not fit, so "3.9" gives 3. Without digits, or beyond the range of int, the fallback 5 is
    // returned; 2147483648 is not clamped.
    const IntRow ints[] = {
        {"", 5}, {"abc", 5}, {"  ", 5}, {"-12", -12}, {"12abc", 12}, {"3.9", 3},
        {" \t42", 42}, {"+7", 7}, {"2147483647", 2147483647}, {"2147483648", 5}, {"-", 5},
    };
    for (const IntRow &r : ints)
        EXPECT_EQ(DString(r.text).toInt(5), r.expected) << '"' << r.text << '"';

    struct DoubleRow {
        const char *text;
        double expected;
    };
    // A value too large for a double, such as 1e999, gives the fallback and not infinity.
    const DoubleRow doubles[] = {
        {"1e3", 1000.0}, {"1.5", 1.5}, {"-0.25xyz", -0.25}, {"", 9.5}, {"x1", 9.5}, {"1e999", 9.5},
    };
    for (const DoubleRow &r : doubles)
        EXPECT_DOUBLE_EQ(DString(r.text).toDouble(9.5), r.expected) << '"' << r.text << '"';
}

// Each text reads back as the very number written, in plain decimals where
// they stay short.
TEST(DString, NumberTextReadsBackTheSameNumber)
{
    struct Row {
        double value;
        const char *text;
    };
    // The shortest digits that identify the value are written, so the smallest double needs just
    // "5e-324". Plain decimals reach down to 0.0001 and stay below 1e15; outside that an exponent
    // is used.
    const Row doubles[] = {
        {0.0, "0"},
        {-2.0, "-2"},
        {0.5, "0.5"},
        {45.135 / 255, "0.177"},
        {45.135 / 256, "0.17630859375"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-4, "0.0001"},
        {9.9e-5, "9.9e-05"},
        {1.27e-12, "1.27e-12"},
        {1e6, "1000000"},
        {123456789012345.6, "123456789012345.6"},
        {1e15, "1e+15"},
        {-1.7976931348623157e308, "-1.7976931348623157e+308"},
        {4.9e-324, "5e-324"},
    };
    for (const Row &r : doubles) {
        const DString text = DString::number(r.value);
        EXPECT_EQ(text, r.text);
        // Compares exactly, as EXPECT_DOUBLE_EQ would let a difference in the last bits pass. No
        // row has the value -1, so the fallback cannot hide an unreadable text.
        EXPECT_EQ(text.toDouble(-1.0), r.value) << text;
    }
    // A float keeps its own digits, not those of its double.
    EXPECT_EQ(DString::number(0.15f), "0.15");
    EXPECT_EQ(static_cast<float>(DString::number(0.15f).toDouble()), 0.15f);
    EXPECT_EQ(DString::number(1.27e-12f), "1.27e-12");
}

TEST(DString, NumberTextIgnoresTheNumericLocale)
{
    // German writes the decimal point as a comma, so number text that followed the locale would be
    // "0,177" here.
    const GermanNumericLocale german;
    if (!german.isSet())
        GTEST_SKIP() << "no German locale installed to set LC_NUMERIC to";
    EXPECT_EQ(DString::number(0.177), "0.177");
}

} // namespace
