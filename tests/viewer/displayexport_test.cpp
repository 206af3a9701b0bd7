// The testable cores of the display export and the Help menu: file names,
// where a printed display goes, the formats text and the help page.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "displayexport.h"

namespace {

TEST(DisplayExport, FileNames)
{
    // The source suffix stays in the name, so a.tif and a.png in one folder get different export
    // names.
    EXPECT_EQ(displayExportName(QStringLiteral("/d/a.tif")), QStringLiteral("/d/a.tif.display.png"));
    const struct {
        const char *chosen;
        const char *written;
    } cases[] = {
        {"/d/a.tif.display.png", "/d/a.tif.display.png"},
        {"out", "out.png"},
        {"OUT.PNG", "OUT.PNG"},
        {"x.png.bak", "x.png.bak.png"},
    };
    // Just the end of the name counts, in either case: OUT.PNG stays as it is, while x.png.bak
    // gets another .png.
    for (const auto &c : cases)
        EXPECT_EQ(withPngSuffix(QString::fromLatin1(c.chosen)), QString::fromLatin1(c.written)) << c.chosen;
}

TEST(DisplayExport, PrintPlacementFitsAndCentres)
{
    // The smaller ratio wins: 767/1920 is 0.3995, while 1097/1080 is above 1. The centre is half
    // of 767 by 1097 rounded down, without the 13-pixel corner, and the offset is minus half the
    // unscaled image.
    const PrintPlacement p = printPlacement(QRect(13, 13, 767, 1097), QRect(0, 0, 793, 1123), QSize(1920, 1080));
    EXPECT_NEAR(p.scale, 0.3995, 1e-4);
    EXPECT_EQ(p.centre, QPoint(383, 548));
    EXPECT_EQ(p.imageOffset, QPoint(-960, -540));
    // Taller than the page: the height decides.
    EXPECT_DOUBLE_EQ(printPlacement(QRect(0, 0, 100, 100), QRect(0, 0, 100, 100), QSize(50, 400)).scale, 0.25);
    // An empty image leaves nothing to divide by, so its scale is defined as 0, as it is for an
    // empty page.
    EXPECT_EQ(printPlacement(QRect(0, 0, 100, 100), QRect(), QSize()).scale, 0.0);
    EXPECT_EQ(printPlacement(QRect(), QRect(), QSize(10, 10)).scale, 0.0);
}

TEST(DisplayExport, FormatsTextListsTheFormats)
{
    const QString text = formatsText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("<h3>Orbany supported formats:</h3>"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("TIFF")));
    EXPECT_TRUE(text.contains(QStringLiteral("BMP")));
}

TEST(DisplayExport, HelpPageIsALocalFileBesideTheProgram)
{
#ifndef JX_PROGRAM_DIR
    GTEST_SKIP() << "jx is not built in this configuration";
#else
    const QUrl url = helpUrl(QStringLiteral(JX_PROGRAM_DIR), QStringLiteral("orbany.html"));
    EXPECT_TRUE(url.toString().startsWith(QStringLiteral("file:///"))) << url.toString().toStdString();
    // The check above also accepts four slashes, so this one rules out a doubled slash at the
    // start of the path.
    EXPECT_FALSE(url.toString().startsWith(QStringLiteral("file:////")));
    EXPECT_TRUE(QFileInfo::exists(url.toLocalFile())) << url.toLocalFile().toStdString();
#endif
}

} // namespace
