#include "jxshowntext.h"

#include <QTextBoundaryFinder>

namespace JXShownText {

namespace {

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char16_t kEllipsis = 0x2026;
// Below the first combining mark, the only format character is the soft
// hyphen and no character continues a grapheme by itself: the text of
// most metadata needs no look-up in the character tables.
constexpr char32_t kFirstMark = 0x0300;
constexpr char32_t kSoftHyphen = 0x00AD;

constexpr char32_t kFirstSkinTone = 0x1F3FB;
constexpr char32_t kLastSkinTone = 0x1F3FF;
// Sound marks of halfwidth katakana: modifier letters that extend.
constexpr char32_t kHalfwidthVoicedMark = 0xFF9E;
constexpr char32_t kHalfwidthSemiVoicedMark = 0xFF9F;

bool isHangulJamo(char32_t c)
{
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0xA960 && c <= 0xA97F) || (c >= 0xD7B0 && c <= 0xD7FF);
}

bool isHangulSyllable(char32_t c)
{
    return c >= 0xAC00 && c <= 0xD7A3;
}

// Letters that join the character after them to their grapheme
// (Unicode's Prepend letters; the other Prepend characters are format
// characters, left out before).
bool isPrependLetter(char32_t c)
{
    return c == 0x0D4E || c == 0x111C2 || c == 0x111C3 || c == 0x1193F || c == 0x11941 || c == 0x11A3A
           || (c >= 0x11A84 && c <= 0x11A89) || c == 0x11D46;
}

// Letters that join their grapheme like a spacing mark.
bool isSpacingLetter(char32_t c)
{
    return c == 0x0E33 || c == 0x0EB3;
}

// Whether `c` continues the grapheme of `previous`, as far as its cost to
// a layout goes (erring towards a longer grapheme): marks, the joiners,
// skin tones and halfwidth sound marks, a symbol after a zero-width
// joiner (emoji sequences), whatever follows a prepending letter, and
// Hangul jamo or a syllable after jamo, jamo after a syllable.
bool continuesGrapheme(char32_t previous, char32_t c)
{
    if (c < kFirstMark && previous != kZeroWidthJoiner && !isPrependLetter(previous))
        return false;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        break;
    }
    if (c == kZeroWidthNonJoiner || c == kZeroWidthJoiner)
        return true;
    if (previous == kZeroWidthJoiner && QChar::category(c) == QChar::Symbol_Other)
        return true;
    if (isSpacingLetter(c) || isPrependLetter(previous))
        return true;
    if ((c >= kFirstSkinTone && c <= kLastSkinTone) || c == kHalfwidthVoicedMark || c == kHalfwidthSemiVoicedMark)
        return true;
    const bool hangul = isHangulJamo(c) || isHangulSyllable(c);
    return (hangul && isHangulJamo(previous)) || (isHangulJamo(c) && isHangulSyllable(previous));
}

bool breaksLine(char32_t c)
{
    return isControl(c) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

} // namespace

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool isFormatOnly(char32_t c)
{
    if (c < kFirstMark)
        return c == kSoftHyphen;
    if (c == QChar::ObjectReplacementCharacter)
        return true;
    return QChar::category(c) == QChar::Other_Format && c != kZeroWidthNonJoiner && c != kZeroWidthJoiner;
}

bool GraphemeBound::admitBeyondLatin(char32_t c)
{
    m_length = continuesGrapheme(m_previous, c) ? qMin(m_length + 1, kMaxGraphemeChars + 1) : 1;
    m_previous = c;
    return m_length <= kMaxGraphemeChars;
}

QString oneLine(QStringView text, qsizetype maxUnits)
{
    maxUnits = qMax<qsizetype>(maxUnits, 2);
    // The character after the limit decides whether the limit is a
    // grapheme boundary: a pair more is read.
    const qsizetype wanted = maxUnits + 2;
    QString line;
    line.reserve(qMin(text.size(), wanted));
    GraphemeBound graphemes;
    qsizetype at = 0;
    while (at < text.size() && line.size() < wanted) {
        const qsizetype start = at;
        char32_t c = text[at++].unicode();
        if (QChar::isHighSurrogate(c) && at < text.size() && text[at].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[at++].unicode());
        if (isFormatOnly(c) || !graphemes.admit(c))
            continue;
        if (breaksLine(c))
            line.append(u' ');
        else
            line.append(text.mid(start, at - start));
    }
    if (at == text.size() && line.size() <= maxUnits)
        return line;

    const qsizetype limit = maxUnits - 1;
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, line);
    boundaries.setPosition(limit);
    qsizetype end = boundaries.isAtBoundary() ? limit : boundaries.toPreviousBoundary();
    if (end <= 0) {
        end = limit;
        if (line[end - 1].isHighSurrogate())
            --end;
    }
    line.truncate(end);
    line.append(QChar(kEllipsis));
    return line;
}

} // namespace JXShownText
