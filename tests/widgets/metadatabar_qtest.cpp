// Overlay bar and metadata bar: HTML to plain text, emptiness, placement,
// the text as painted (light on the dark panel, long lines cut with an
// ellipsis inside the panel, whole lines only) and dragging.
#include "metadatabar.h"

#include "overlaystyle.h"

#include <QtTest>

namespace {

// Counts the pixels whose red, green and blue are all above 200, so white text counts while black
// ground, the dark panel and the dimmer antialiased edges of letters do not.
int brightPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The comparisons bind tighter than the conditional, so the three tests together
            // choose the 1 or 0 that is added.
            count += qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200 ? 1 : 0;
        }
    }
    return count;
}

// A black ground under the bar, as the wall's dark image gives it.
void fillBlack(QWidget &window)
{
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    // Without this flag the palette's Window colour would not be filled in for a plain widget used
    // as a child, and the tests need a black ground to count text pixels.
    window.setAutoFillBackground(true);
}

} // namespace

// QtTest runs the private slots in the order declared; a slot ending in _data fills the table for
// its namesake, which then runs once per row.
class MetaDataBarTest : public QObject
{
    Q_OBJECT

private slots:
    void htmlToPlainText_data();
    void htmlToPlainText();
    void isEmpty_data();
    void isEmpty();
    void showOver_data();
    void showOver();
    void windowWithoutParent();
    void fontSize_data();
    void fontSize();
    void paintsLightText();
    void textIsCutWhereThePanelEnds();
    void dragsAndGoesBack();
};

void MetaDataBarTest::htmlToPlainText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    // An opening heading gives two line feeds and its closing tag one, while a br gives one, with
    // or without the slash.
    QTest::newRow("heading and br lines") << "<h2>Title</h2>one<br>two<br/>" << "\n\nTitle\none\ntwo\n";
    QTest::newRow("paragraph") << "<p>text</p>" << "text\n";
    // The three line feeds between a and b are one from the closing P and two from the opening H3.
    QTest::newRow("upper-case P and H") << "<P>a</P><H3>b</H3>" << "a\n\n\nb\n";
    // Blanks and tabs are accepted around the name br and before its slash.
    QTest::newRow("br with blanks") << "a< br >b< br />c<br\t/>d" << "a\nb\nc\nd";
    // The br rule is case-sensitive, so BR falls through to the rule for simple tags, which drops
    // it without a line feed.
    QTest::newRow("upper-case BR dropped") << "a<BR>b" << "ab";
    // The slash after the name keeps this from matching as a simple tag, so it stays in the text
    // as written.
    QTest::newRow("upper-case BR slash kept") << "a<BR/>b" << "a<BR/>b";
    QTest::newRow("simple tags dropped") << "<b>bold</b> <i>it</i> <table><tr><td>1</td></tr></table>"
                                         << "bold it 1";
    // The opening tag has more than a name between its brackets and stays, while the plain closing
    // tag is dropped.
    QTest::newRow("attributes kept") << "<font color='red'>x</font>" << "<font color='red'>x";
    QTest::newRow("entities kept") << "a &amp; b &lt;c&gt;" << "a &amp; b &lt;c&gt;";
    QTest::newRow("comparison kept") << "x < y > z" << "x < y > z";
    // Neither tag is h plus a single digit, so both go as simple tags and leave no line feeds.
    QTest::newRow("heading needs one digit") << "<h>a</h><h12>b</h12>" << "ab";
    QTest::newRow("non-Latin tag name") << QString::fromUtf8("<é>x</é><данные>y</данные>") << "xy";
    // The digit may come from another script: this heading gets the same line feeds as h2 does.
    QTest::newRow("non-ASCII digit heading") << QString::fromUtf8("<h٣>T</h٣>") << "\n\nT\n";
    QTest::newRow("underscore is a word letter") << "<my_tag>v</my_tag>" << "v";
    QTest::newRow("empty") << "" << "";
}

void MetaDataBarTest::htmlToPlainText()
{
    QFETCH(QString, html);
    QFETCH(QString, text);

    QCOMPARE(DMetaDataBar::htmlToPlainText(html), text);
    // The setter must store the converted text, so metadata() gives back what the static function
    // returned and not the HTML put in.
    DMetaDataBar bar;
    bar.setMetadata(html);
    QCOMPARE(bar.metadata(), text);
}

void MetaDataBarTest::isEmpty_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("empty");

    QTest::newRow("nothing") << "" << true;
    // Emptiness is judged after conversion: the tags vanish and leave an empty string, whereas a
    // br leaves a line feed that counts as content.
    QTest::newRow("only simple tags") << "<b></b><i></i>" << true;
    QTest::newRow("a line feed survives") << "<br>" << false;
    QTest::newRow("a blank survives") << " " << false;
    QTest::newRow("text") << "x" << false;
}

void MetaDataBarTest::isEmpty()
{
    QFETCH(QString, html);
    QFETCH(bool, empty);

    DMetaDataBar bar;
    QVERIFY(bar.isEmpty());
    bar.setMetadata(html);
    // The call goes through the base class to show that it reaches the metadata bar's own answer:
    // a bare DBarWidget reports empty, but the row with text expects false.
    const DBarWidget &base = bar;
    QCOMPARE(base.isEmpty(), empty);
    bar.setMetadata();
    QVERIFY(bar.isEmpty());

    DBarWidget plain;
    QVERIFY(plain.isEmpty());
}

void MetaDataBarTest::showOver_data()
{
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("fontPointSize");

    // The panel is a quarter of the width and seven tenths of the height, 40 pixels in from the
    // top and right: x is 1000 - 250 - 40 = 710.
    QTest::newRow("1000 x 700") << QSize(1000, 700) << QPoint(0, 0) << QRect(710, 40, 250, 490) << 9;
    QTest::newRow("origin added") << QSize(1000, 700) << QPoint(30, 20) << QRect(740, 60, 250, 490) << 9;
    // Fractions are cut: 1001 / 4 gives 250 and 0.7 * 333 gives 233. The font follows the longer
    // side, here the width: 250 / 50 = 5.
    QTest::newRow("odd sizes") << QSize(1001, 333) << QPoint(0, 0) << QRect(711, 40, 250, 233) << 5;
}

void MetaDataBarTest::showOver()
{
    QFETCH(QSize, area);
    QFETCH(QPoint, origin);
    QFETCH(QRect, geometry);
    QFETCH(int, fontPointSize);

    QWidget window;
    window.resize(1200, 900);
    auto *viewport = new QWidget(&window);
    // The viewport sits at (7, 9) in the window, yet the expected geometry does not contain that
    // shift: for a child bar the position comes from the origin argument.
    viewport->setGeometry(QRect(QPoint(7, 9), area));
    auto *bar = new DMetaDataBar(&window);
    window.show();
    // Showing a window also shows its children unless they were hidden explicitly, so the bar must
    // have hidden itself when it was built.
    QVERIFY(bar->isHidden());

    bar->showOver(viewport, origin);
    QCOMPARE(bar->geometry(), geometry);
    QCOMPARE(bar->fontPointSize(), fontPointSize);
    QVERIFY(bar->isVisible());
    QVERIFY(!bar->isWindow());
    QVERIFY(bar->mask().isEmpty());
    QVERIFY(!bar->autoFillBackground());
}

void MetaDataBarTest::windowWithoutParent()
{
    QWidget area;
    // A bar without a parent is placed in screen coordinates, so the area's own position is added:
    // 100 + 710 = 810 and 50 + 40 = 90.
    area.move(100, 50);
    area.resize(1000, 700);

    DMetaDataBar bar;
    QVERIFY(bar.isWindow());
    QVERIFY(bar.windowFlags().testFlag(Qt::FramelessWindowHint));
    bar.showOver(&area, QPoint(0, 0));
    QCOMPARE(bar.geometry(), QRect(810, 90, 250, 490));
    // The tolerance leaves room for rounding in the stored window opacity.
    QVERIFY(qAbs(bar.windowOpacity() - 0.7) < 0.01);
    QCOMPARE(bar.backgroundRole(), QPalette::Dark);
    // The mask rounds the panel: its corner is cut away while its centre, (125, 245) of 250 x 490,
    // stays.
    QVERIFY(!bar.mask().contains(QPoint(0, 0)));
    QVERIFY(bar.mask().contains(QPoint(125, 245)));
}

void MetaDataBarTest::fontSize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("pointSize");

    // The point size is the longer side divided by 50, cut to a whole number and held at 1 or
    // more: 490 gives 9, and 40 would give 0 but keeps 1.
    QTest::newRow("longer side 490") << QSize(250, 490) << 9;
    QTest::newRow("longer side 50") << QSize(50, 20) << 1;
    QTest::newRow("below 50 keeps 1") << QSize(40, 20) << 1;
    QTest::newRow("empty") << QSize(0, 0) << 1;
}

void MetaDataBarTest::fontSize()
{
    QFETCH(QSize, size);
    QFETCH(int, pointSize);

    QWidget window;
    auto *bar = new DMetaDataBar(&window);
    // A resize alone is enough, so the font size follows the current size and does not depend on
    // showOver.
    bar->resize(size);
    QCOMPARE(bar->fontPointSize(), pointSize);

    const QFont font = overlayFont(bar->fontPointSize());
    QCOMPARE(font.pointSize(), pointSize);
    QCOMPARE(font.weight(), QFont::Bold);
    QCOMPARE(overlayFont(0).pointSize(), 1);
}

void MetaDataBarTest::paintsLightText()
{
    QWidget window;
    fillBlack(window);
    window.resize(1000, 700);
    auto *bar = new DMetaDataBar(&window);
    QCOMPARE(bar->textColor(), QColor(255, 255, 255));
    bar->showOver(&window, QPoint(0, 0));
    // An empty bar must add no bright pixels, or the counts taken below would not prove that text
    // was painted. The window need not be shown, since grab renders it on demand.
    QCOMPARE(brightPixels(window.grab(bar->geometry()).toImage()), 0);

    bar->setMetadata(QStringLiteral("<h2>Image</h2>width: 4096<br>height: 4096<br>"));
    const QImage image = window.grab(bar->geometry()).toImage();
    // Text starts 10 pixels in; the first two lines are empty.
    QVERIFY(brightPixels(image.copy(10, 10, 240, 480)) > 0);
    // The top and left margins, 10 pixels each, must stay free of text.
    QCOMPARE(brightPixels(image.copy(0, 0, 250, 10)), 0);
    QCOMPARE(brightPixels(image.copy(0, 0, 10, 490)), 0);
}

void MetaDataBarTest::textIsCutWhereThePanelEnds()
{
    QWidget window;
    fillBlack(window);
    window.resize(1000, 700);
    auto *bar = new DMetaDataBar(&window);
    // Far longer than the 230 pixels left between the margins of a panel 250 wide, so the second
    // line has to be cut.
    const QString path = QStringLiteral("/data/instrument/2024-03-07/session-12/sample-plate-04_stitched_overview.tif");
    bar->setMetadata(QStringLiteral("format: <b>TIFF</b><br />file_path: <b>") + path + QStringLiteral("</b>"));
    bar->showOver(&window, QPoint(0, 0));

    const QStringList lines = bar->shownText().split(QLatin1Char('\n'));
    // Still two lines: a line that is too long is shortened and not wrapped onto a further one.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("format: TIFF"));
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("file_path: /data")) && lines.at(1).endsWith(QChar(0x2026)),
             qPrintable(lines.at(1)));

    // Painted as shown: the same pixels as the cut text given whole, and
    // nothing in the panel's right margin.
    const QImage image = window.grab(bar->geometry()).toImage();
    QVERIFY(brightPixels(image.copy(10, 10, 230, 470)) > 0);
    QCOMPARE(brightPixels(image.copy(image.width() - 10, 0, 10, image.height())), 0);
    // The shown text is plain, so its line feeds are turned back into br tags to pass through the
    // HTML conversion again. Text that already fits must come out unchanged.
    bar->setMetadata(bar->shownText().replace(QLatin1Char('\n'), QLatin1String("<br>")));
    QCOMPARE(bar->shownText(), lines.join(QLatin1Char('\n')));
    QCOMPARE(window.grab(bar->geometry()).toImage(), image);

    // More lines than the panel holds: those that fit whole are painted,
    // and no part of the next.
    QStringList many;
    for (int i = 0; i < 200; ++i)
        many << QStringLiteral("key_%1: %1").arg(i);
    bar->setMetadata(many.join(QLatin1String("<br>")));
    const QStringList shown = bar->shownText().split(QLatin1Char('\n'));
    // The lower bound shows that the panel is well filled, the upper one that lines were left out.
    QVERIFY(shown.size() > 10 && shown.size() < 200);
    // The last line shown equals the source line at the same place, so it was neither cut nor
    // skipped: with 20 lines shown it is key_19.
    QCOMPARE(shown.last(), many.at(shown.size() - 1));
    const QImage full = window.grab(bar->geometry()).toImage();
    // Given just the lines that fit, the panel must look the same; a strip of the next line at the
    // bottom of the earlier picture would make the two differ.
    bar->setMetadata(shown.join(QLatin1String("<br>")));
    QCOMPARE(window.grab(bar->geometry()).toImage(), full);
}

void MetaDataBarTest::dragsAndGoesBack()
{
    QWidget window;
    window.resize(1000, 700);
    auto *bar = new DMetaDataBar(&window);
    window.show();
    bar->showOver(&window, QPoint(0, 0));
    const QRect home(710, 40, 250, 490);
    QCOMPARE(bar->geometry(), home);

    // A move without a press leaves the bar alone.
    QMouseEvent hover(QEvent::MouseMove, QPointF(30, 30), bar->mapToGlobal(QPointF(30, 30)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &hover);
    QCOMPARE(bar->geometry(), home);

    // The grabbed point stays under the mouse: each move carries the bar by
    // the mouse's offset from the press, in the bar's own coordinates.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), bar->mapToGlobal(QPointF(10, 10)), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
    // The mouse goes from (10, 10) to (30, 25), so the bar shifts by (20, 15). The right button is
    // the one held, which shows that dragging is not tied to the left.
    QMouseEvent move(QEvent::MouseMove, QPointF(30, 25), bar->mapToGlobal(QPointF(30, 25)), Qt::NoButton,
                     Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move);
    QCOMPARE(bar->geometry(), home.translated(20, 15));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), bar->mapToGlobal(QPointF(10, 10)),
                        Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &release);
    // After the release the same buttonless move must do nothing; were the drag still active, its
    // point (30, 30) would shift the bar again.
    QCoreApplication::sendEvent(bar, &hover);
    QCOMPARE(bar->geometry(), home.translated(20, 15));

    // Placing the bar anew works from the area and origin alone and discards the dragged position.
    bar->showOver(&window, QPoint(0, 0));
    QCOMPARE(bar->geometry(), home);
}

// Supplies main with a QApplication. The moc include that follows is needed because the Q_OBJECT
// class is declared in a source file.
QTEST_MAIN(MetaDataBarTest)
#include "metadatabar_qtest.moc"
