#include "jxshowntext.h"

#include <QTextBoundaryFinder>

namespace JXShownText {

namespace {

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char16_t kEllipsis = 0x2026;

bool breaksLine(char32_t c)
{
    return QChar::category(c) == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

} // namespace

bool isFormatOnly(char32_t c)
{
    if (c == QChar::ObjectReplacementCharacter)
        return true;
    return QChar::category(c) == QChar::Other_Format && c != kZeroWidthNonJoiner && c != kZeroWidthJoiner;
}

QString oneLine(QStringView text, qsizetype maxUnits)
{
    maxUnits = qMax<qsizetype>(maxUnits, 2);
    // The character after the limit decides whether the limit is a
    // grapheme boundary: a pair more is read.
    const qsizetype wanted = maxUnits + 2;
    QString line;
    line.reserve(qMin(text.size(), wanted));
    qsizetype at = 0;
    while (at < text.size() && line.size() < wanted) {
        const qsizetype start = at;
        char32_t c = text[at++].unicode();
        if (QChar::isHighSurrogate(c) && at < text.size() && text[at].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[at++].unicode());
        if (isFormatOnly(c))
            continue;
        if (breaksLine(c))
            line.append(u' ');
        else
            line.append(text.mid(start, at - start));
    }
    if (at == text.size() && line.size() <= maxUnits)
        return line;

    const qsizetype limit = maxUnits - 1;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
    graphemes.setPosition(limit);
    qsizetype end = graphemes.isAtBoundary() ? limit : graphemes.toPreviousBoundary();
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
