#pragma once
// The wall's metadata HTML as a text document that costs little to lay out,
// whatever the wall sends.
//
// The wall writes "key: <b>value</b>" lines separated by br tags, h3
// headings and a pre section, with its values escaped. Qt's own HTML import
// would also honour tables, images, style sheets and sizes from attributes:
// a few hundred bytes of nested tables or one huge cell padding then take
// minutes to lay out, and images and style sheets are read from the
// remote's disk. Here the HTML is read as text with a few kinds of
// formatting only: bold, italic, headings, preformatted sections and line
// and paragraph breaks. Every other tag is dropped (its text stays),
// attributes are never looked at, and the text of scripts, style sheets and
// titles is skipped, so nothing names a resource and nothing is read.
// Characters that are no text (JXShownText::isFormatOnly) are left out,
// and so are those past a grapheme's bound (JXShownText::GraphemeBound):
// object replacement characters, some format characters and graphemes of
// thousands of marks would each make the view lay the whole text out at
// once.
//
// What reaches the layout is bounded: a paragraph ends at a blank once it
// holds kSoftParagraphChars characters and wherever it reaches
// kMaxParagraphChars (a line without break opportunities is laid out in time
// that grows faster than its length); the HTML is read up to kMaxHtmlChars
// and the text up to kMaxParagraphs paragraphs, where a last paragraph says
// that the rest is not shown; after kMaxTextRuns runs of differently
// formatted text, the rest keeps the last format.
#include <QtGlobal>

class QString;
class QTextDocument;

namespace JXMetadataHtml {

constexpr qsizetype kMaxHtmlChars = qsizetype(16) << 20;
constexpr int kMaxParagraphs = 50000;
constexpr int kSoftParagraphChars = 768;
constexpr int kMaxParagraphChars = 1024;
constexpr int kMaxTextRuns = 200000;

// Replaces the document's content with the text of the HTML. The document's
// undo stack is not used. `unreceived` characters of the HTML, after those
// given, never reached the remote: the note on what is not shown counts
// them too.
void fillDocument(QTextDocument *document, const QString &html, qsizetype unreceived = 0);

} // namespace JXMetadataHtml
