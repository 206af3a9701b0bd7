// The remote's metadata view: the wall's HTML reads as Qt's import showed it,
// hostile HTML reaches the text layout only in bounded pieces (no tables, no
// images, no sizes from attributes, paragraphs of bounded length and count),
// and no file that the HTML names is opened.
#include "jxmetadataedit.h"
#include "jxmetadatahtml.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QUrl>
#include <QtTest>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace JXMetadataHtml;

namespace {

// The note's opening number varies, so the helpers recognise it by this tail. A metadata paragraph
// that ends in the same words would be taken for the note.
const QString kNoteMarker = QStringLiteral("more characters of the metadata are not shown]");

// The document's text without its line breaks, the note left out.
QString shownLetters(const QTextDocument &document)
{
    // Paragraph breaks are not part of a block's text, so input the view split into many
    // paragraphs compares equal to the unsplit letters: 8 Mi characters of 'A' come back as one
    // string.
    QString letters;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!block.text().endsWith(kNoteMarker))
            letters += block.text();
    }
    return letters;
}

bool isCut(const QTextDocument &document)
{
    // The note is looked for in the last paragraph alone, since it follows whatever text was read.
    return document.lastBlock().text().endsWith(kNoteMarker);
}

// What the layout may be handed: paragraphs of bounded count and length,
// no frames (tables), no images or other objects, no sizes but the
// headings' steps, and no surrogate pair split between paragraphs.
void verifyBounded(const QTextDocument &document)
{
    // The one paragraph above the bound is the note's own. A failed check in this helper returns
    // from the helper and not from the test, so a caller that must stop has to ask
    // QTest::currentTestFailed().
    QVERIFY2(document.blockCount() <= kMaxParagraphs + 1, qPrintable(QString::number(document.blockCount())));
    // QTextDocument keeps a table as a child frame of the root frame, so an empty list rules
    // tables out.
    QVERIFY(document.rootFrame()->childFrames().isEmpty());
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        // A surrogate pair that begins at the last allowed position is kept whole, which gives a
        // paragraph one unit more than kMaxParagraphChars. The last block may have any length, as
        // it can be the note.
        QVERIFY2(text.size() <= kMaxParagraphChars + 1 || block == document.lastBlock(),
                 qPrintable(QString::number(text.size())));
        // A paragraph that begins with a low surrogate would mean that the break fell inside a
        // pair.
        QVERIFY(text.isEmpty() || !text.front().isLowSurrogate());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            QVERIFY(!format.isImageFormat());
            QCOMPARE(format.objectType(), int(QTextFormat::NoObject));
            QVERIFY(!format.hasProperty(QTextFormat::FontPointSize));
            QVERIFY(!format.hasProperty(QTextFormat::FontPixelSize));
            // An unset property reads as 0, so body text passes. The range is that of 4 minus the
            // heading level: 3 for h1, 1 for h3, -2 for h6.
            const int steps = format.intProperty(QTextFormat::FontSizeAdjustment);
            QVERIFY(steps >= -2 && steps <= 3);
        }
    }
}

// The format of the first character of the first occurrence of `text`.
QTextCharFormat formatAt(const QTextDocument &document, const QString &text)
{
    // The text must occur in the document, and its first match counts. QTextDocument::find ignores
    // case unless told otherwise, so "Custom" would also match an earlier "custom".
    QTextCursor cursor = document.find(text);
    // A cursor's charFormat() describes the character before it, hence the step past the first
    // matched character. At the match's start it could report the format of what precedes.
    cursor.setPosition(cursor.selectionStart() + 1);
    return cursor.charFormat();
}

// The search does not cross paragraphs, so the text has to lie within one block. Without a match
// the returned block is invalid.
QTextBlock blockWith(const QTextDocument &document, const QString &text)
{
    return document.find(text).block();
}

} // namespace

// Each test builds its own view, so no document or note carries over from one test or data row to
// the next.
class MetadataViewTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls a slot ending in _data first to fill a table, then runs the slot of the same
    // name once for each row.
    void readsAsBefore_data();
    void readsAsBefore();
    void keepsTheWallsFormatting();
    void keepsOneDocument();
    void hostileInputIsBounded_data();
    void hostileInputIsBounded();
    void cutsAtItsBounds_data();
    void cutsAtItsBounds();
    void countsWhatNeverArrived();
    void opensNoFile();
};

// Expected texts are what Qt's HTML import showed, apart from the rows
// marked: there the HTML is one the wall never writes.
void MetadataViewTest::readsAsBefore_data()
{
    // The column names and types must match the QFETCH calls in the test, and the values of a row
    // are streamed in this order.
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    QTest::newRow("the wall's sections")
        << QStringLiteral("a: <b>1</b><br />empty: <b></b><br />b: <b>2</b><h3>Custom</h3>custom/x: <b>3</b><br>"
                          "custom/y: <b>4</b><br><h3>heap</h3><pre>\n[Section]\nk  =  v\n\n  indented\n</pre>")
        << QStringLiteral("a: 1\nempty: \nb: 2\nCustom\ncustom/x: 3\ncustom/y: 4\n\nheap\n[Section]\nk  =  v\n\n"
                          "  indented");
    // References are decoded after tags are told apart: the decoded "<tag>" stays text and does
    // not become a tag.
    QTest::newRow("escaped values") << QStringLiteral("k: <b>&lt;tag&gt; &amp; &quot;q&quot;</b>")
                                    << QStringLiteral("k: <tag> & \"q\"");
    // A run of blanks, tabs and line breaks becomes one blank, and the runs at both ends of the
    // paragraph vanish.
    QTest::newRow("blanks collapse") << QStringLiteral(" a  \n\t b ") << QStringLiteral("a b");
    // Without its semicolon "&amp" is not a reference and stays as written. The no-break space
    // from "&nbsp;" comes out of toPlainText() as an ordinary blank.
    QTest::newRow("unknown entities stay") << QStringLiteral("&foo; & &amp x&nbsp;y")
                                           << QStringLiteral("&foo; & &amp x y");
    // Text directly after a closed paragraph starts a new one, and tag names match in any case,
    // with or without the closing slash.
    QTest::newRow("paragraphs and line breaks") << QStringLiteral("<p>one</p><p>two</p>line<br>next<BR/>end")
                                                << QStringLiteral("one\ntwo\nline\nnext\nend");
    // The ">" inside the quoted title must not end the tag, or "b\">" would show up as text.
    QTest::newRow("tags dropped, their text kept")
        << QStringLiteral("<font color=\"red\">red</font> <span title=\"a>b\">link</span>")
        << QStringLiteral("red link");
    QTest::newRow("scripts, styles, titles and comments skipped")
        << QStringLiteral("<title>t</title><style>@import url(x);</style><script>s()</script><!-- c -->shown")
        << QStringLiteral("shown");
    // A comment or tag that is never closed swallows the rest of the input, while the text before
    // it stays.
    QTest::newRow("unclosed comment") << QStringLiteral("a<!-- never closed") << QStringLiteral("a");
    QTest::newRow("unclosed tag") << QStringLiteral("a<b class=\"x") << QStringLiteral("a");
    // Not the wall's: Qt's import lost the rest after a bare "<".
    QTest::newRow("bare less-than") << QStringLiteral("a < b <3") << QStringLiteral("a < b <3");
    // Not the wall's: references to nothing show a replacement character.
    QTest::newRow("numeric references")
        << QStringLiteral("&#65;&#x42;&#X43;&#128512;&#0;&#xD800;&#99999999999;x")
        << QStringLiteral("ABC") + QString::fromUcs4(U"\U0001F600") + QString(3, QChar(0xFFFD)) +
               QStringLiteral("x");
    // Not the wall's: cells follow each other on a line.
    QTest::newRow("table cells") << QStringLiteral("<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>")
                                 << QStringLiteral("a b\nc");
}

// toPlainText() writes a line feed between paragraphs, so the expected strings fix the number and
// place of the paragraphs as well as the letters.
void MetadataViewTest::readsAsBefore()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    JXMetadataEdit view;
    view.setMetadataHtml(html);
    QCOMPARE(view.toPlainText(), text);
}

void MetadataViewTest::keepsTheWallsFormatting()
{
    JXMetadataEdit view;
    view.setMetadataHtml(QStringLiteral("key: <b>value</b><h3>Custom</h3>c: <b>w</b><br>"
                                        "<h3>heap</h3><pre>\nx  y\n</pre>after"));
    // The reference holds as long as no further metadata is set, because a new message replaces
    // the view's document.
    const QTextDocument &document = *view.document();
    // The key is checked beside the value: bold applied to the whole text would otherwise pass.
    QVERIFY(!formatAt(document, QStringLiteral("key")).font().bold());
    QVERIFY(formatAt(document, QStringLiteral("value")).font().bold());

    const QTextCharFormat heading = formatAt(document, QStringLiteral("Custom"));
    QVERIFY(heading.font().bold());
    // An h3 is one step above the body size, 4 - 3 = 1, a relative step in place of a fixed size.
    QCOMPARE(heading.intProperty(QTextFormat::FontSizeAdjustment), 1);
    QCOMPARE(blockWith(document, QStringLiteral("Custom")).blockFormat().headingLevel(), 3);

    const QTextBlock preformatted = blockWith(document, QStringLiteral("x  y"));
    // The whole block is compared, so the line feeds just inside the pre element must be gone
    // while the two blanks between x and y remain.
    QCOMPARE(preformatted.text(), QStringLiteral("x  y"));
    QVERIFY(preformatted.blockFormat().nonBreakableLines());
    QVERIFY(formatAt(document, QStringLiteral("x  y")).fontFixedPitch());
    // The text after the closing tag shows that fixed pitch and unbreakable lines end with the pre
    // element.
    QVERIFY(!formatAt(document, QStringLiteral("after")).fontFixedPitch());
    QVERIFY(!blockWith(document, QStringLiteral("after")).blockFormat().nonBreakableLines());
}

// Every message builds a new document: the one shown before must go.
void MetadataViewTest::keepsOneDocument()
{
    JXMetadataEdit view;
    for (int i = 0; i < 3; ++i)
        view.setMetadataHtml(QStringLiteral("k: <b>%1</b>").arg(i));
    // The search covers all children of the view, so a replaced document that stayed its child
    // would be counted: three rounds could then leave three.
    QCOMPARE(view.findChildren<QTextDocument *>().size(), 1);
    QCOMPARE(view.toPlainText(), QStringLiteral("k: 2"));
}

// The reproducers' messages, and the other ways to make the layout work.
void MetadataViewTest::hostileInputIsBounded_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("letters");
    QTest::addColumn<bool>("cut");
    // One level takes 15 characters to open and 18 to close, so a depth of 100000 makes 3300001
    // characters around a single x.
    const auto tables = [](int depth) {
        return QStringLiteral("<table><tr><td>").repeated(depth) + QLatin1Char('x') +
               QStringLiteral("</td></tr></table>").repeated(depth);
    };
    QTest::newRow("30 nested tables") << tables(30) << QStringLiteral("x") << false;
    QTest::newRow("100000 nested tables") << tables(100000) << QStringLiteral("x") << false;
    QTest::newRow("huge cell padding") << QStringLiteral(R"(<table cellpadding="2147483647"><tr><td>y</td></tr></table>)")
                                       << QStringLiteral("y") << false;
    // Images are dropped without a placeholder: the document has no letters, and since the HTML
    // was read to its end there is no note either.
    QTest::newRow("1000 huge images") << QStringLiteral("<img width=30000 height=30000>").repeated(1000) << QString()
                                      << false;
    // 8 << 20 is 8388608 characters without a place to wrap. They have to be split into
    // paragraphs, yet all of them must still show.
    const QString unbroken(8 << 20, QLatin1Char('A'));
    QTest::newRow("8 MiB without a break") << unbroken << unbroken << false;
    QTest::newRow("sizes from attributes and nested headings")
        << QStringLiteral(R"(<font size="7" style="font-size:2147483647px"><h1><h1><h1>deep</h1></h1></h1>z</font>)")
        << QStringLiteral("deepz") << false;
    // The alternating tags ask for twice kMaxTextRuns runs. Going past that budget must not cost
    // text: all letters are expected and no note.
    QTest::newRow("text runs beyond the budget") << QStringLiteral("<b>x</b><i>y</i>").repeated(kMaxTextRuns)
                                                 << QStringLiteral("xy").repeated(kMaxTextRuns) << false;
    // A paragraph separator in the text starts a paragraph just as a tag does, so ten more than
    // the bound must end in the note.
    QTest::newRow("paragraph separators beyond the budget")
        << QString(kMaxParagraphs + 10, QChar::ParagraphSeparator) << QString() << true;
    // QTextDocument uses U+FDD0 and U+FDD1 internally to mark the start and end of a frame. They
    // and the control character are replaced one for one, so the length stays the same.
    QTest::newRow("frame and control characters")
        << QString::fromUtf16(u"a\uFDD0b\uFDD1c\u0001d") << QString::fromUtf16(u"a\uFFFDb\uFFFDc\uFFFDd") << false;
    QTest::newRow("control characters past ASCII")
        << QString::fromUtf16(u"a\u0085b\u009Fc\u007Fd") << QString::fromUtf16(u"a\uFFFDb\uFFFDc\uFFFDd") << false;
    // An object character made the view lay out the whole text at once.
    QTest::newRow("objects and format characters left out, joiners kept")
        << QString::fromUtf16(u"a\uFFFCb\uFFF9c\uFFFBd\u2066e\u061Cf\u180Eg\u202E&#xFFFC;h&#8294;i") +
               QString::fromUcs4(U"\U000E0001\U0001D173j\u200Dk\u200Cl")
        << QString::fromUtf16(u"abcdefghij\u200Dk\u200Cl") << false;
    // A grapheme of thousands of marks did too, and took seconds a paragraph.
    QTest::newRow("graphemes of many marks")
        << QStringLiteral("a") + QString(40, QChar(0x0301)) + QStringLiteral(" e") + QString(31, QChar(0x0301)) +
               QStringLiteral("&#x301;z")
        << QStringLiteral("a") + QString(31, QChar(0x0301)) + QStringLiteral(" e") + QString(31, QChar(0x0301)) +
               QStringLiteral("z")
        << false;
    // One k and its marks fill the longest HTML exactly, so nothing counts as unread. Of the marks
    // 31 stay on their letter, as in the row before, and the others vanish without a note.
    QTest::newRow("the longest HTML of one grapheme")
        << QStringLiteral("k") + QString(kMaxHtmlChars - 1, QChar(0x17B4))
        << QStringLiteral("k") + QString(31, QChar(0x17B4)) << false;
    // Characters that are read and then left out do not count as cut, so the result is an empty
    // text without a note.
    QTest::newRow("the longest HTML of objects")
        << QString(kMaxHtmlChars, QChar::ObjectReplacementCharacter) << QString() << false;
    // Once the object character is dropped, the pair starts at the last allowed position and stays
    // whole, in a paragraph of kMaxParagraphChars + 1 units.
    QTest::newRow("objects around a pair at the longest length")
        << QString(kMaxParagraphChars - 1, QLatin1Char('A')) + QChar(0xFFFC) + QString::fromUcs4(U"\U0001F600")
        << QString(kMaxParagraphChars - 1, QLatin1Char('A')) + QString::fromUcs4(U"\U0001F600") << false;
}

void MetadataViewTest::hostileInputIsBounded()
{
    QFETCH(QString, html);
    QFETCH(QString, letters);
    QFETCH(bool, cut);
    JXMetadataEdit view;
    // A narrow view makes long paragraphs wrap, so the grab at the end has real layout work to do.
    view.resize(240, 400);
    view.setMetadataHtml(html);
    // The bounds come first: a document that breaks them must not reach the grab below, where its
    // layout could take very long.
    verifyBounded(*view.document());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(isCut(*view.document()), cut);
    const QString shown = shownLetters(*view.document());
    // The sizes are compared first for a readable failure. The texts then go through QVERIFY,
    // which does not print millions of characters as QCOMPARE might.
    QCOMPARE(shown.size(), letters.size());
    QVERIFY(shown == letters);
    // Grabbing renders the widget, which forces the layout and painting that the bounds are meant
    // to keep affordable.
    QVERIFY(!view.grab().isNull());
}

void MetadataViewTest::cutsAtItsBounds_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("paragraphs");
    // The characters the note says were left out; 0: no note.
    QTest::addColumn<qsizetype>("unread");
    const QString a(kMaxParagraphChars, QLatin1Char('A'));
    const QString soft(kSoftParagraphChars, QLatin1Char('a'));
    const QString pair = QString::fromUcs4(U"\U0001F600");
    QTest::newRow("longest paragraph") << a << 1 << qsizetype(0);
    QTest::newRow("one character more") << a + QLatin1Char('A') << 2 << qsizetype(0);
    // The blank sits at index kSoftParagraphChars - 1, just before a blank may end the paragraph,
    // so the text stays in one.
    QTest::newRow("blank before the soft length") << soft.chopped(1) + QStringLiteral(" b") << 1 << qsizetype(0);
    // One position later the blank is at index kSoftParagraphChars and the paragraph ends there,
    // leaving b in a second one.
    QTest::newRow("blank at the soft length") << soft + QStringLiteral(" b") << 2 << qsizetype(0);
    // The pair's first half is the last allowed unit. Splitting would break the character, so one
    // paragraph takes both halves.
    QTest::newRow("pair across the longest length") << a.chopped(1) + pair << 1 << qsizetype(0);
    QTest::newRow("pair after the longest length") << a + pair << 2 << qsizetype(0);
    // Breaks separate paragraphs, so kMaxParagraphs - 1 of them give exactly kMaxParagraphs.
    QTest::newRow("every paragraph") << QStringLiteral("<br>").repeated(kMaxParagraphs - 1) + QLatin1Char('z')
                                     << kMaxParagraphs << qsizetype(0);
    // The last break would open a paragraph too many, so reading stops before it: its four
    // characters and the z make 5 unread. The note counts HTML characters, tags included.
    QTest::newRow("one paragraph more") << QStringLiteral("<br>").repeated(kMaxParagraphs) + QLatin1Char('z')
                                        << kMaxParagraphs << qsizetype(5);
    const QString longest(kMaxHtmlChars, QLatin1Char('B'));
    // The division is exact only while kMaxHtmlChars is a multiple of kMaxParagraphChars. With a
    // remainder the text would need one paragraph more than expected here.
    const int longestParagraphs = int(kMaxHtmlChars / kMaxParagraphChars);
    QTest::newRow("longest HTML") << longest << longestParagraphs << qsizetype(0);
    QTest::newRow("one character more of HTML") << longest + QLatin1Char('B') << longestParagraphs << qsizetype(1);
}

void MetadataViewTest::cutsAtItsBounds()
{
    QFETCH(QString, html);
    QFETCH(int, paragraphs);
    QFETCH(qsizetype, unread);
    JXMetadataEdit view;
    view.setMetadataHtml(html);
    const QTextDocument &document = *view.document();
    verifyBounded(document);
    // The note takes a paragraph of its own after the text, so a cut document has one more than
    // the row states.
    QCOMPARE(document.blockCount(), paragraphs + (unread > 0 ? 1 : 0));
    if (unread > 0)
        QCOMPARE(document.lastBlock().text(),
                 QStringLiteral("[%1 more characters of the metadata are not shown]").arg(unread));
    else
        QVERIFY(!isCut(document));
}

// A text the client kept only in part: the note counts the characters that
// never arrived with those the view did not read.
void MetadataViewTest::countsWhatNeverArrived()
{
    JXMetadataEdit view;
    // The unfinished "</b" was read and dropped as an unclosed tag, so it is not added: the note
    // gives just the 7 that never arrived.
    view.setMetadataHtml(QStringLiteral("k: <b>v</b"), 7);
    QCOMPARE(view.toPlainText(), QStringLiteral("k: v\n[7 more characters of the metadata are not shown]"));
    // Two characters lie beyond what the view reads and three never arrived, so the note says 5.
    // Setting the text again also replaces the earlier note.
    view.setMetadataHtml(QString(kMaxHtmlChars + 2, QLatin1Char('B')), 3);
    QCOMPARE(view.document()->lastBlock().text(),
             QStringLiteral("[5 more characters of the metadata are not shown]"));
}

// The reproducer's @import and img naming one file, and the other ways HTML
// names a resource: the file is never opened (inotify would report it), and
// a FIFO named the same way does not block the view.
void MetadataViewTest::opensNoFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("picture.png"));
    // The file is a real image, so a view that did load it would have something to decode and
    // show.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(picture));
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // Opening a FIFO for reading waits until a writer opens it. None does here, so an attempt to
    // load it would hang the test.
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The HTML names the file both as a plain path and as a file URL, since the two forms could be
    // resolved in different ways.
    const auto naming = [](const QString &path) {
        const QString url = QUrl::fromLocalFile(path).toString();
        return QStringLiteral("<style>@import url(%1);</style><img src=\"%1\">"
                              "<link rel=\"stylesheet\" href=\"%1\"><img src=\"%2\">"
                              "<p style=\"background-image: url(%1)\">after</p>")
            .arg(path, url);
    };

    // Non-blocking mode makes read() return -1 when no event is queued, so "nothing was opened"
    // can be checked without waiting.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // The watch is set on the directory after the picture was saved, so the test's own writing is
    // not reported but any open of a file inside is.
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_OPEN | IN_ACCESS) >= 0);
    char events[4096];
    JXMetadataEdit view;
    view.resize(240, 400);
    view.show();
    view.setMetadataHtml(naming(picture));
    // Rendering comes before the watch is read, because a resource might be looked up only when it
    // is painted.
    QVERIFY(!view.grab().isNull());
    QVERIFY2(read(watch, events, sizeof events) < 0, "the view opened the file the HTML names");
    QCOMPARE(view.toPlainText(), QStringLiteral("after"));
    // The watch sees an open: the check above could fail.
    QFile file(picture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(read(watch, events, sizeof events) > 0);
    close(watch);

    // No watch is needed for the FIFO: reaching the checks below already shows that nothing waited
    // on it.
    view.setMetadataHtml(naming(fifo));
    QVERIFY(!view.grab().isNull());
    QCOMPARE(view.toPlainText(), QStringLiteral("after"));
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here as well.
QTEST_MAIN(MetadataViewTest)
#include "metadataview_qtest.moc"
