#pragma once
// Texts of the wall shown in the remote's widgets. The wall's texts are
// hostile input: any length, any characters. What reaches a text layout is
// kept to characters that are text, and a text for a place of one line (a
// status line, a unit) to what that place can show, so laying it out costs
// little whatever characters it mixes.
#include <QString>
#include <QStringView>

namespace JXShownText {

// Characters that are no text to show: the object replacement character,
// which Qt's text layout takes for an embedded object (a text of them is
// laid out in one go, not in steps), and the format characters (Unicode's
// Cf: direction controls, annotation anchors, invisible operators, tags),
// but for the zero-width joiner and non-joiner that shape the letters
// around them.
bool isFormatOnly(char32_t c);

// Unicode's control characters (Cc).
bool isControl(char32_t c);

// Bounds the graphemes of a text read character by character: a grapheme
// of a few thousand marks or jamo (one cluster to Qt's text layout) takes
// it seconds per paragraph, and makes it lay the whole text out at once.
// Real graphemes hold a handful of characters (Unicode's stream-safe text
// allows 30 marks in a row).
class GraphemeBound
{
public:
    static constexpr int kMaxGraphemeChars = 32;
    // True when `c`, the next character of the text, is to be kept: false
    // for the characters that would make a grapheme longer than
    // kMaxGraphemeChars.
    bool admit(char32_t c)
    {
        // Below the first combining mark no character lengthens a
        // grapheme: most metadata never needs the character tables.
        if (c < kFirstMark && m_previous < kFirstMark) {
            m_previous = c;
            m_length = 1;
            return true;
        }
        return admitBeyondLatin(c);
    }

private:
    static constexpr char32_t kFirstMark = 0x0300;
    bool admitBeyondLatin(char32_t c);

    char32_t m_previous = 0;
    int m_length = 0;
};

// The text as one line of at most `maxUnits` UTF-16 units (at least 2):
// the characters above and those past a grapheme's bound left out, control
// characters and line and paragraph separators as blanks. A longer text is
// cut at a grapheme boundary (at a character boundary within a grapheme
// that alone is longer, never between the two halves of a surrogate pair),
// and an ellipsis ends it. Only as much of the text is read as the line
// needs.
QString oneLine(QStringView text, qsizetype maxUnits);

} // namespace JXShownText
