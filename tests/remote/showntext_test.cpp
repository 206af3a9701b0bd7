// Texts of the wall in a place of one line: only characters that are text,
// and no more than the place shows, cut where a reader sees a boundary.
#include "jxshowntext.h"

#include <gtest/gtest.h>

namespace {

// One UTF-16 unit long, so a shortened line of 8 units has room for 7 units of text.
const QString kEllipsis(QChar(0x2026));

QString repeated(const QString &piece, int n)
{
    return piece.repeated(n);
}

// maxUnits counts UTF-16 units, not characters, and includes the ellipsis. An emoji outside the
// 16-bit range takes two.
struct LineCase
{
    const char *name;
    QString text;
    qsizetype maxUnits;
    QString expected;
};

std::vector<LineCase> lineCases()
{
    const QString grin = QString::fromUcs4(U"\U0001F600");
    // A family: three people joined by zero-width joiners, one grapheme.
    const QString family = QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // One grapheme of 11 code points and 22 units. With 7 units left beside the ellipsis, three
    // whole pairs fit, and a seventh unit would split the fourth.
    const QString toned = grin + repeated(QString::fromUcs4(U"\U0001F3FB"), 10);
    // Cuts fall between graphemes: "abcde" with three accents and "z" has 9 units, and the
    // accented letter would fill units 5 to 8, so "abcd" and the ellipsis remain. Only a first
    // grapheme longer than the line is cut inside. Separately, a grapheme keeps at most 32 code
    // points, without an ellipsis: a letter with 31 marks stays whole, and of 40 emoji with
    // joiners 16 remain, which is 32 code points but 48 units.
    return {
        {"short text as it is", "um", 16, "um"},
        {"exactly the line", "abcdefgh", 8, "abcdefgh"},
        {"a unit more", "abcdefghi", 8, "abcdefg" + kEllipsis},
        {"pair across the cut", "abcdef" + grin + "x", 8, "abcdef" + kEllipsis},
        {"pair before the cut", "abcde" + grin + "xy", 8, "abcde" + grin + kEllipsis},
        {"accents stay with their letter", QString::fromUtf16(u"abcde\u0301\u0301\u0301z"), 8, "abcd" + kEllipsis},
        {"joined emoji stay whole", "ab" + family + "c", 8, "ab" + kEllipsis},
        {"joined emoji that fit", "ab" + family, 10, "ab" + family},
        {"a letter with more accents than the line",
         "e" + QString(20, QChar(0x0301)), 8, "e" + QString(6, QChar(0x0301)) + kEllipsis},
        {"a grapheme of pairs longer than the line", toned, 8, toned.left(6) + kEllipsis},
        {"objects and format characters left out",
         QString::fromUtf16(u"a\uFFFCb\uFFF9c\uFFFBd\u202Ee\u2066f\u061Cg\u180Eh") + QString::fromUcs4(U"\U000E0001i"),
         16, "abcdefghi"},
        {"joiners kept", QString::fromUtf16(u"a\u200Db\u200Cc"), 16, QString::fromUtf16(u"a\u200Db\u200Cc")},
        {"line breaks and controls as blanks", QString::fromUtf16(u"a\nb\tc\u2028d\u2029e\u0085f\rg"), 16,
         "a b c d e f g"},
        {"characters left out take no room", QString(100, QChar(0xFFFC)) + "abcdefgh", 8, "abcdefgh"},
        {"a grapheme at its bound", "a" + QString(31, QChar(0x0301)) + "b", 64, "a" + QString(31, QChar(0x0301)) + "b"},
        {"a grapheme of many marks", "a" + QString(100, QChar(0x17B4)) + "b", 64,
         "a" + QString(31, QChar(0x17B4)) + "b"},
        {"jamo after jamo", QString(100, QChar(0x1100)) + QString::fromUtf16(u"\uAC00 \uAC00"), 64,
         QString(32, QChar(0x1100)) + QString::fromUtf16(u" \uAC00")},
        {"an emoji sequence of joiners", repeated(grin + QChar(0x200D), 40) + " ok", 256,
         repeated(grin + QChar(0x200D), 16) + " ok"},
        {"16 Mi characters", QString(16 << 20, QLatin1Char('x')), 1024, QString(1023, QLatin1Char('x')) + kEllipsis},
        {"16 Mi objects, nothing else", QString(16 << 20, QChar(0xFFFC)), 1024, ""},
    };
}

} // namespace

TEST(ShownText, OneLineHoldsWhatThePlaceShows)
{
    for (const LineCase &c : lineCases()) {
        const QString line = JXShownText::oneLine(c.text, c.maxUnits);
        EXPECT_EQ(line.toStdU16String(), c.expected.toStdU16String()) << c.name;
        EXPECT_LE(line.size(), c.maxUnits) << c.name;
        // A high surrogate at the end would be half a character. The empty check comes first
        // because back() needs a character, and the last row gives an empty line.
        EXPECT_TRUE(line.isEmpty() || !line.back().isHighSurrogate()) << c.name;
    }
}

// The first list has characters that oneLine leaves out, some of them beyond 16 bits, hence
// char32_t.
TEST(ShownText, FormatOnlyCharacters)
{
    for (char32_t c : {char32_t(0xFFFC), char32_t(0xFFF9), char32_t(0x00AD), char32_t(0x200B), char32_t(0x200E),
                       char32_t(0x2066), char32_t(0x061C), char32_t(0x180E), char32_t(0xFEFF), char32_t(0x1D173),
                       char32_t(0xE0001), char32_t(0xE007F)})
        EXPECT_TRUE(JXShownText::isFormatOnly(c)) << std::hex << uint32_t(c);
    // Joiners, accents and variation selectors shape the text around them and stay. Line breaks
    // aren't format-only either, because oneLine turns them into blanks instead of dropping them.
    for (char32_t c : {char32_t('a'), char32_t(0x200C), char32_t(0x200D), char32_t(0x0301), char32_t(0xFE0F),
                       char32_t(0xFFFD), char32_t(0x4E00), char32_t(0x1F600), char32_t('\n'), char32_t(0x2028)})
        EXPECT_FALSE(JXShownText::isFormatOnly(c)) << std::hex << uint32_t(c);
}
