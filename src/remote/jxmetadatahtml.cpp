#include "jxmetadatahtml.h"

#include "jxshowntext.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QString>
#include <QStringView>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace JXMetadataHtml {

namespace {

// Font size steps of h1 to h6 over the document's font, as Qt's HTML
// import gives them, and the space around a heading, in pixels.
constexpr int kHeadingSizeSteps[] = {3, 2, 1, 0, -1, -2};
constexpr qreal kHeadingTopMargin = 14;
constexpr qreal kHeadingBottomMargin = 12;
// Tag names longer than this are none of those looked for.
constexpr qsizetype kMaxKnownTagName = 10;
// Characters of a named entity between "&" and ";".
constexpr qsizetype kMaxEntityName = 4;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char16_t kReplacementChar = 0xFFFD;

enum class TagKind {
    Ignored,
    LineBreak,
    Paragraph,
    Heading,
    Preformatted,
    Bold,
    Italic,
    Cell,
    // Its content is not text to show: skipped up to its end tag.
    RawText,
};

struct KnownTag {
    const char *name;
    TagKind kind;
};

const KnownTag kKnownTags[] = {
    {"br", TagKind::LineBreak},       {"p", TagKind::Paragraph},        {"div", TagKind::Paragraph},
    {"li", TagKind::Paragraph},       {"ul", TagKind::Paragraph},       {"ol", TagKind::Paragraph},
    {"dl", TagKind::Paragraph},       {"dt", TagKind::Paragraph},       {"dd", TagKind::Paragraph},
    {"tr", TagKind::Paragraph},       {"table", TagKind::Paragraph},    {"blockquote", TagKind::Paragraph},
    {"hr", TagKind::Paragraph},       {"center", TagKind::Paragraph},   {"h1", TagKind::Heading},
    {"h2", TagKind::Heading},         {"h3", TagKind::Heading},         {"h4", TagKind::Heading},
    {"h5", TagKind::Heading},         {"h6", TagKind::Heading},         {"pre", TagKind::Preformatted},
    {"b", TagKind::Bold},             {"strong", TagKind::Bold},        {"i", TagKind::Italic},
    {"em", TagKind::Italic},          {"td", TagKind::Cell},            {"th", TagKind::Cell},
    {"script", TagKind::RawText},     {"style", TagKind::RawText},      {"title", TagKind::RawText},
    {"textarea", TagKind::RawText},
};

struct Entity {
    const char *name;
    char16_t character;
};

// What the wall's escaping writes, and the few others that plain texts use.
const Entity kEntities[] = {
    {"amp", u'&'}, {"lt", u'<'}, {"gt", u'>'}, {"quot", u'"'}, {"apos", u'\''}, {"nbsp", 0x00A0},
};

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The blanks that HTML collapses.
bool isHtmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

TagKind tagKind(QStringView name)
{
    if (name.size() > kMaxKnownTagName)
        return TagKind::Ignored;
    for (const KnownTag &tag : kKnownTags) {
        if (name.compare(QLatin1String(tag.name), Qt::CaseInsensitive) == 0)
            return tag.kind;
    }
    return TagKind::Ignored;
}

// Writes text into the document paragraph by paragraph, keeping the bounds
// of the header. A br tag and a line feed in a preformatted section start a
// paragraph of their own (Qt's import breaks the line inside the paragraph,
// which looks the same when paragraphs have no margins); a block tag starts
// one before the next text, unless nothing stands in the current one.
// Formatting is counted rather than nested, so no depth of tags costs more
// than its characters.
class DocumentWriter
{
public:
    explicit DocumentWriter(QTextDocument *document)
        : m_cursor(document)
    {
        m_fixedFamilies = QFontDatabase::systemFont(QFontDatabase::FixedFont).families();
        m_cursor.beginEditBlock();
    }

    // True once the paragraph budget is spent: nothing more is written.
    bool isCut() const { return m_cut; }

    // Text after the tags: blanks collapse outside preformatted sections,
    // where line feeds end lines instead.
    void appendText(QChar c)
    {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
            lineBreak();
        } else if (m_preformatted > 0) {
            if (c == u'\n' || c == u'\r') {
                // The line feed right after <pre> starts no line, and the
                // one before </pre> ends none: held until text follows.
                if (!m_preformattedStart)
                    ++m_heldLineFeeds;
                m_preformattedStart = false;
                return;
            }
            m_preformattedStart = false;
            releaseLineFeeds();
            if ((c == u' ' || c == u'\t') && m_paragraphChars >= kSoftParagraphChars)
                startParagraph(false);
            else
                putChar(c);
        } else if (isHtmlSpace(c)) {
            m_pendingSpace = true;
        } else {
            if (m_pendingSpace && m_paragraphChars > 0 && !m_boundaryPending) {
                if (m_paragraphChars >= kSoftParagraphChars)
                    startParagraph(false);
                else
                    putChar(u' ');
            }
            m_pendingSpace = false;
            putChar(c);
        }
    }

    void lineBreak()
    {
        // Qt's import keeps a blank before a br (a "key: " with an empty
        // value), while one before a block's end goes.
        if (m_pendingSpace && m_paragraphChars > 0 && !m_boundaryPending)
            putChar(u' ');
        placeBoundary();
        startParagraph(true);
    }

    void paragraphBreak()
    {
        m_pendingSpace = false;
        m_boundaryPending = true;
    }

    void openHeading(int level)
    {
        paragraphBreak();
        ++m_headings;
        m_headingLevel = level;
        m_formatChanged = true;
    }

    void closeHeading()
    {
        paragraphBreak();
        if (m_headings > 0 && --m_headings == 0)
            m_headingLevel = 0;
        m_formatChanged = true;
    }

    void changePreformatted(bool open)
    {
        if (!open && m_heldLineFeeds > 0)
            --m_heldLineFeeds;
        releaseLineFeeds();
        paragraphBreak();
        step(m_preformatted, open);
        m_preformattedStart = open;
    }

    void changeBold(bool open) { step(m_bold, open); }
    void changeItalic(bool open) { step(m_italic, open); }

    // Ends the document, with a last paragraph saying how much was left
    // out when `unread` characters of the HTML were not shown.
    void finish(qsizetype unread)
    {
        flushRun();
        if (unread > 0) {
            QTextCharFormat note;
            note.setFontItalic(true);
            m_cursor.insertBlock(QTextBlockFormat(), note);
            m_cursor.insertText(
                QCoreApplication::translate("JXMetadataEdit", "[%1 more characters of the metadata are not shown]")
                    .arg(unread),
                note);
        }
        m_cursor.endEditBlock();
    }

private:
    void step(int &counter, bool open)
    {
        if (open)
            ++counter;
        else if (counter > 0)
            --counter;
        m_formatChanged = true;
    }

    int paragraphStyle() const { return m_headingLevel * 2 + (m_preformatted > 0 ? 1 : 0); }

    QTextBlockFormat blockFormat() const
    {
        QTextBlockFormat format;
        if (m_headingLevel > 0) {
            format.setHeadingLevel(m_headingLevel);
            format.setTopMargin(kHeadingTopMargin);
            format.setBottomMargin(kHeadingBottomMargin);
        }
        if (m_preformatted > 0)
            format.setNonBreakableLines(true);
        return format;
    }

    QTextCharFormat charFormat() const
    {
        QTextCharFormat format;
        if (m_bold > 0 || m_headingLevel > 0)
            format.setFontWeight(QFont::Bold);
        if (m_italic > 0)
            format.setFontItalic(true);
        if (m_headingLevel > 0)
            format.setProperty(QTextFormat::FontSizeAdjustment, kHeadingSizeSteps[m_headingLevel - 1]);
        if (m_preformatted > 0) {
            format.setFontFixedPitch(true);
            format.setFontFamilies(m_fixedFamilies);
        }
        return format;
    }

    void releaseLineFeeds()
    {
        for (; m_heldLineFeeds > 0 && !m_cut; --m_heldLineFeeds)
            lineBreak();
        m_heldLineFeeds = 0;
    }

    // A block tag met before this text: a paragraph starts unless the
    // current one is still empty (and not an empty line of its own).
    void placeBoundary()
    {
        if (!m_boundaryPending)
            return;
        m_boundaryPending = false;
        if (m_paragraphChars > 0 || m_paragraphIsLine)
            startParagraph(false);
    }

    void flushRun()
    {
        if (m_run.isEmpty())
            return;
        m_cursor.insertText(m_run, m_runFormat);
        m_run.resize(0);
        ++m_runs;
    }

    void startParagraph(bool isLine)
    {
        m_pendingSpace = false;
        if (m_cut)
            return;
        flushRun();
        if (m_paragraphs >= kMaxParagraphs) {
            m_cut = true;
            return;
        }
        m_cursor.insertBlock(blockFormat(), charFormat());
        m_blockStyle = paragraphStyle();
        ++m_paragraphs;
        m_paragraphChars = 0;
        m_paragraphIsLine = isLine;
    }

    void putChar(QChar c)
    {
        placeBoundary();
        if (m_paragraphChars >= kMaxParagraphChars && !c.isLowSurrogate())
            startParagraph(false);
        if (m_cut)
            return;
        // Characters that would make paragraphs or frames behind the
        // writer's back, and control characters, are not text to show.
        if ((JXShownText::isControl(c.unicode()) && c != u'\t') || c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1)
            c = QChar(kReplacementChar);
        if (m_paragraphChars == 0 && paragraphStyle() != m_blockStyle) {
            flushRun();
            m_cursor.setBlockFormat(blockFormat());
            m_blockStyle = paragraphStyle();
        }
        if (m_formatChanged) {
            m_formatChanged = false;
            const QTextCharFormat format = charFormat();
            if (format != m_runFormat && m_runs < kMaxTextRuns) {
                flushRun();
                m_runFormat = format;
            }
        }
        m_run.append(c);
        ++m_paragraphChars;
    }

    QTextCursor m_cursor;
    QStringList m_fixedFamilies;
    QString m_run;
    QTextCharFormat m_runFormat;
    bool m_formatChanged = false;
    bool m_pendingSpace = false;
    bool m_boundaryPending = false;
    bool m_paragraphIsLine = false;
    bool m_preformattedStart = false;
    bool m_cut = false;
    int m_heldLineFeeds = 0;
    int m_runs = 0;
    int m_paragraphs = 1;
    int m_paragraphChars = 0;
    int m_blockStyle = 0;
    int m_bold = 0;
    int m_italic = 0;
    int m_preformatted = 0;
    int m_headings = 0;
    int m_headingLevel = 0;
};

// Reads the HTML once from start to end; every step moves forward, so the
// time is linear in the characters read.
class HtmlReader
{
public:
    HtmlReader(QStringView html, DocumentWriter &writer)
        : m_html(html)
        , m_writer(writer)
    {
    }

    // Where reading stopped: the end, or the start of the piece that found
    // the writer's budget spent.
    qsizetype read()
    {
        qsizetype at = 0;
        while (at < m_html.size()) {
            const qsizetype pieceStart = at;
            const QChar c = m_html[at];
            if (c == u'<') {
                at = readMarkup(at);
            } else if (c == u'&') {
                at = readReference(at);
            } else if (c == u'\r' && at + 1 < m_html.size() && m_html[at + 1] == u'\n') {
                ++at; // the line feed ends the line
            } else {
                at = readCharacter(at);
            }
            if (m_writer.isCut())
                return pieceStart;
        }
        return at;
    }

private:
    qsizetype find(QStringView what, qsizetype from) const
    {
        const qsizetype found = m_html.indexOf(what, from, Qt::CaseInsensitive);
        return found < 0 ? m_html.size() : found;
    }

    // A character of the text, the two halves of a pair together; one that
    // is no text is left out.
    qsizetype readCharacter(qsizetype at)
    {
        const QChar c = m_html[at];
        if (c.isHighSurrogate() && at + 1 < m_html.size() && m_html[at + 1].isLowSurrogate()) {
            const QChar low = m_html[at + 1];
            if (isShown(QChar::surrogateToUcs4(c, low))) {
                m_writer.appendText(c);
                m_writer.appendText(low);
            }
            return at + 2;
        }
        if (isShown(c.unicode()))
            m_writer.appendText(c);
        return at + 1;
    }

    bool isShown(char32_t c) { return !JXShownText::isFormatOnly(c) && m_graphemes.admit(c); }

    // At a "<": a comment, a declaration, a tag or a plain "<".
    qsizetype readMarkup(qsizetype at)
    {
        const qsizetype size = m_html.size();
        const QStringView rest = m_html.mid(at);
        if (rest.startsWith(u"<!--")) {
            const qsizetype end = find(u"-->", at + 4);
            return end == size ? size : end + 3;
        }
        const QChar next = at + 1 < size ? m_html[at + 1] : QChar();
        if (next == u'!' || next == u'?') {
            const qsizetype end = m_html.indexOf(u'>', at + 2);
            return end < 0 ? size : end + 1;
        }
        const bool closing = next == u'/';
        const qsizetype nameStart = at + (closing ? 2 : 1);
        if (nameStart >= size || !isAsciiLetter(m_html[nameStart])) {
            m_writer.appendText(u'<');
            return at + 1;
        }
        qsizetype nameEnd = nameStart;
        while (nameEnd < size && !isHtmlSpace(m_html[nameEnd]) && m_html[nameEnd] != u'/' &&
               m_html[nameEnd] != u'>')
            ++nameEnd;
        const qsizetype tagEnd = endOfTag(nameEnd);
        // A tag cut by the end of the text is dropped, as HTML drops it.
        if (tagEnd == size)
            return size;
        const QStringView name = m_html.mid(nameStart, nameEnd - nameStart);
        const TagKind kind = tagKind(name);
        if (kind == TagKind::RawText && !closing) {
            const QString endTag = QStringLiteral("</") + name.toString();
            return find(endTag, tagEnd + 1);
        }
        applyTag(kind, name, !closing);
        return tagEnd + 1;
    }

    // The ">" that ends the tag whose attributes start at `from`; the
    // text's size when there is none. Quoted attribute values may hold ">".
    qsizetype endOfTag(qsizetype from) const
    {
        const qsizetype size = m_html.size();
        bool valueNext = false;
        qsizetype at = from;
        while (at < size) {
            const QChar c = m_html[at];
            if (c == u'>')
                return at;
            if (valueNext && (c == u'"' || c == u'\'')) {
                const qsizetype close = m_html.indexOf(c, at + 1);
                if (close < 0)
                    return size;
                at = close + 1;
                valueNext = false;
                continue;
            }
            if (c == u'=')
                valueNext = true;
            else if (!isHtmlSpace(c))
                valueNext = false;
            ++at;
        }
        return size;
    }

    void applyTag(TagKind kind, QStringView name, bool open)
    {
        switch (kind) {
        case TagKind::LineBreak:
            m_writer.lineBreak();
            break;
        case TagKind::Paragraph:
            m_writer.paragraphBreak();
            break;
        case TagKind::Heading:
            if (open)
                m_writer.openHeading(name[1].unicode() - u'0');
            else
                m_writer.closeHeading();
            break;
        case TagKind::Preformatted:
            m_writer.changePreformatted(open);
            break;
        case TagKind::Bold:
            m_writer.changeBold(open);
            break;
        case TagKind::Italic:
            m_writer.changeItalic(open);
            break;
        case TagKind::Cell:
            if (open)
                m_writer.appendText(u' ');
            break;
        case TagKind::RawText:
        case TagKind::Ignored:
            break;
        }
    }

    // At a "&": a character reference, or a plain "&" when it is none.
    qsizetype readReference(qsizetype at)
    {
        const qsizetype size = m_html.size();
        qsizetype end = at + 1;
        if (end < size && m_html[end] == u'#') {
            ++end;
            const bool hex = end < size && (m_html[end] == u'x' || m_html[end] == u'X');
            if (hex)
                ++end;
            const qsizetype digitsStart = end;
            char32_t value = 0;
            bool tooLarge = false;
            while (end < size) {
                const QChar c = m_html[end];
                int digit = -1;
                if (isAsciiDigit(c))
                    digit = c.unicode() - u'0';
                else if (hex && c >= u'a' && c <= u'f')
                    digit = c.unicode() - u'a' + 10;
                else if (hex && c >= u'A' && c <= u'F')
                    digit = c.unicode() - u'A' + 10;
                if (digit < 0)
                    break;
                if (!tooLarge) {
                    value = value * (hex ? 16 : 10) + char32_t(digit);
                    tooLarge = value > kMaxCodePoint;
                }
                ++end;
            }
            if (end == digitsStart) {
                m_writer.appendText(u'&');
                return at + 1;
            }
            if (end < size && m_html[end] == u';')
                ++end;
            appendCodePoint(tooLarge ? kReplacementChar : value);
            return end;
        }
        while (end < size && end - at - 1 <= kMaxEntityName && isAsciiLetter(m_html[end]))
            ++end;
        if (end < size && m_html[end] == u';') {
            const QStringView name = m_html.mid(at + 1, end - at - 1);
            for (const Entity &entity : kEntities) {
                if (name == QLatin1String(entity.name)) {
                    m_writer.appendText(QChar(entity.character));
                    return end + 1;
                }
            }
        }
        m_writer.appendText(u'&');
        return at + 1;
    }

    void appendCodePoint(char32_t value)
    {
        if (value == 0 || (value >= 0xD800 && value <= 0xDFFF))
            value = kReplacementChar;
        if (!isShown(value))
            return;
        if (QChar::requiresSurrogates(value)) {
            m_writer.appendText(QChar(QChar::highSurrogate(value)));
            m_writer.appendText(QChar(QChar::lowSurrogate(value)));
        } else {
            m_writer.appendText(QChar(char16_t(value)));
        }
    }

    QStringView m_html;
    DocumentWriter &m_writer;
    JXShownText::GraphemeBound m_graphemes;
};

} // namespace

void fillDocument(QTextDocument *document, const QString &html, qsizetype unreceived)
{
    document->setUndoRedoEnabled(false);
    document->clear();
    DocumentWriter writer(document);
    const QStringView read = QStringView(html).left(kMaxHtmlChars);
    HtmlReader reader(read, writer);
    const qsizetype stopped = reader.read();
    writer.finish(html.size() - stopped + qMax<qsizetype>(unreceived, 0));
}

} // namespace JXMetadataHtml
