// Fuzz entry point of the remote's metadata view: the input is the HTML of a
// wall's "METADATA_CHANGED", as UTF-8 (the wire carries UTF-16; UTF-8 lets
// the dictionary's tags work). The view shows it and is painted; then what
// its document hands the layout is checked against the view's bounds
// (paragraph count and length, no tables, no images or other objects, no
// sizes beyond the headings' steps, no grapheme longer than the view's
// bound), and a document outside them stops the run. One view serves every
// input, so each replaces the last one's document as a new message does.
//
// Runs on Qt's offscreen platform.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <algorithm>

#include <QApplication>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextFrame>

#include "jxmetadataedit.h"
#include "jxmetadatahtml.h"
#include "jxshowntext.h"

namespace {

JXMetadataEdit &view()
{
    static JXMetadataEdit *shown = [] {
        static int argc = 1;
        static char name[] = "fuzz_metadataview";
        static char *argv[] = {name, nullptr};
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
        auto *created = new JXMetadataEdit;
        created->resize(240, 400);
        return created;
    }();
    return *shown;
}

[[noreturn]] void outOfBounds(const char *what)
{
    std::fprintf(stderr, "fuzz_metadataview: %s\n", what);
    std::abort();
}

// Characters (not UTF-16 units) of the longest grapheme of the text.
qsizetype longestGrapheme(const QString &text)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype longest = 0;
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        qsizetype characters = 0;
        for (qsizetype i = start; i < end; ++i)
            characters += text[i].isLowSurrogate() ? 0 : 1;
        longest = std::max(longest, characters);
        start = end;
    }
    return longest;
}

void checkBounds(const QTextDocument &document)
{
    using namespace JXMetadataHtml;
    if (document.blockCount() > kMaxParagraphs + 1)
        outOfBounds("too many paragraphs");
    if (!document.rootFrame()->childFrames().isEmpty())
        outOfBounds("a frame or table");
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // The last paragraph may be the note on what was left out.
        if (block.text().size() > kMaxParagraphChars + 1 && block != document.lastBlock())
            outOfBounds("a paragraph too long");
        if (longestGrapheme(block.text()) > JXShownText::GraphemeBound::kMaxGraphemeChars)
            outOfBounds("a grapheme too long");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat() || format.objectType() != QTextFormat::NoObject)
                outOfBounds("an image or object");
            if (format.hasProperty(QTextFormat::FontPointSize) || format.hasProperty(QTextFormat::FontPixelSize))
                outOfBounds("a font size");
            const int steps = format.intProperty(QTextFormat::FontSizeAdjustment);
            if (steps < -2 || steps > 3)
                outOfBounds("a font size step");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    JXMetadataEdit &shown = view();
    shown.setMetadataHtml(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    shown.grab();
    checkBounds(*shown.document());
    return 0;
}
