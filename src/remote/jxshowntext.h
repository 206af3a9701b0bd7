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

// The text as one line of at most `maxUnits` UTF-16 units (at least 2):
// the characters above left out, control characters and line and paragraph
// separators as blanks. A longer text is cut at a grapheme boundary (at a
// character boundary within a grapheme that alone is longer, never between
// the two halves of a surrogate pair), and an ellipsis ends it. Only as
// much of the text is read as the line needs.
QString oneLine(QStringView text, qsizetype maxUnits);

} // namespace JXShownText
