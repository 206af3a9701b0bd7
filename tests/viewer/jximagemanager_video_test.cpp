// A video file in the image manager: every frame a page on the T axis, the
// frame rate as the time between pages. Values from ffprobe.
#include <gtest/gtest.h>

#include <QFile>

#include "jximagemanager.h"
#include "testdata.h"

namespace {

TEST(JXImageManagerVideo, FramesArePagesInTime)
{
    const QString file = QString::fromStdString(testDataPath("video/realshort.mp4"));
    if (!QFile::exists(file))
        GTEST_SKIP() << "sample files not present in ../shared/testdata/video";
    JXImageManager manager;
    ASSERT_TRUE(manager.loadImage(file, -1));
    EXPECT_EQ(manager.numPages, 36);
    const DImage &level0 = manager.pyramid.imageAt(0);
    EXPECT_EQ(level0.width(), 320u);
    EXPECT_EQ(level0.height(), 240u);
    EXPECT_EQ(level0.channels(), 3u);
    EXPECT_EQ(level0.depth(), 8u);
    ASSERT_NE(level0.imageInfo(), nullptr);
    EXPECT_EQ(level0.imageInfo()->tsize, 36u);
    EXPECT_EQ(manager.metadata().value("pixel_resolution_t").toString(), "0.03331111111111111");
    ASSERT_TRUE(manager.loadImage(file, 35));
    EXPECT_EQ(manager.pyramid.imageAt(0).width(), 320u);
}

} // namespace
