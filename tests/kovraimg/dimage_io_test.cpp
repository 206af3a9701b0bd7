// DImage::read and DImage::write through the format layer.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>

#include "../formats/tiff_fixture.h"
#include "dimage.h"

namespace {

// Writes a small multi-page file before each test. The framework creates a new fixture per test,
// so tests get separate directories, and QTemporaryDir removes its directory when the fixture is
// destroyed.
class DImageIoTest : public ::testing::Test {
protected:
    // Three 5 x 4 pages of one channel whose samples are 10, 20 and 30.
    void SetUp() override
    {
        std::vector<TiffPagePlan> pages;
        for (uint8_t p = 0; p < 3; ++p) {
            TiffPagePlan plan;
            plan.width = 5;
            plan.height = 4;
            // The 20 samples fill 5 x 4 pixels, and their value identifies the page: index 2 holds
            // 30.
            plan.samples.assign(20, static_cast<uint8_t>(10 * (p + 1)));
            pages.push_back(plan);
        }
        const std::vector<uint8_t> bytes = writeTiffFixture(pages);
        m_path = m_dir.filePath("pages.tif").toStdString();
        FILE *f = std::fopen(m_path.c_str(), "wb");
        // A fatal failure in SetUp keeps the test body from running without its file.
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    QTemporaryDir m_dir;
    std::string m_path;
};

TEST_F(DImageIoTest, ReadsThePageWithTheFirstPagesTags)
{
    // Page indices start at 0. The two constructions also cover both ways of passing the path.
    DImage first(m_path, 0);
    DImage third(m_path.c_str(), 2);
    ASSERT_FALSE(third.isEmpty());
    EXPECT_EQ(third.width(), 5u);
    EXPECT_EQ(third.plane(0)[0], 30);
    EXPECT_EQ(first.plane(0)[0], 10);
    EXPECT_EQ(third.tags().getTag("format"), "TIFF");
    EXPECT_EQ(third.tags().getTag("image_num_p"), "3");
    // The metadata is that of the file's first page, whichever page was read.
    EXPECT_EQ(third.tags(), first.tags());
}

TEST_F(DImageIoTest, FailedReadsLeaveAnEmptyImage)
{
    // Starting from a loaded page shows that a failed read clears old samples and tags.
    DImage image(m_path, 1);
    ASSERT_FALSE(image.isEmpty());
    EXPECT_FALSE(image.read(m_path, 3));
    EXPECT_TRUE(image.isEmpty());
    EXPECT_TRUE(image.tags().empty());
    EXPECT_FALSE(image.read(m_path, -1));
    EXPECT_FALSE(image.read(m_dir.filePath("missing.tif").toStdString()));
    EXPECT_TRUE(image.isEmpty());
}

TEST_F(DImageIoTest, WritesThroughTheOneCallWriter)
{
    DImage image(m_path, 1);
    const std::string out = m_dir.filePath("copy.bmp").toStdString();
    EXPECT_FALSE(image.write(out, "NO-SUCH-FORMAT"));
    ASSERT_TRUE(image.write(out, "BMP"));
    // Without a page argument the first page is read; its 20 comes from source page 1.
    DImage back(out);
    ASSERT_FALSE(back.isEmpty());
    EXPECT_EQ(back.width(), 5u);
    EXPECT_EQ(back.height(), 4u);
    EXPECT_EQ(back.plane(0)[0], 20);
}

} // namespace
