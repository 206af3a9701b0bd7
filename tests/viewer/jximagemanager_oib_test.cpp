// The sample OIB file loaded into the image manager: its look-up tables
// choose the channel shown in each colour.
#include <gtest/gtest.h>

#include <fstream>

#include "jximagemanager.h"
#include "testdata.h"

namespace {

TEST(JXImageManagerOib, ChannelColoursFromTheFile)
{
    const std::string path = testDataPath("oib/test.oib");
    if (!std::ifstream(path).good())
        GTEST_SKIP() << "sample files absent: ../shared/testdata/oib";
    JXImageManager manager;
    ASSERT_TRUE(manager.loadImage(QString::fromStdString(path), -1));
    EXPECT_EQ(manager.numPages, 1);
    EXPECT_EQ(manager.pyramid.imageAt(0).channels(), 3u);
    // Channel 2 (1-based) red, channel 1 green, channel 3 blue.
    EXPECT_EQ(manager.displayChannel(JXImageManager::SlotRed), 2);
    EXPECT_EQ(manager.displayChannel(JXImageManager::SlotGreen), 1);
    EXPECT_EQ(manager.displayChannel(JXImageManager::SlotBlue), 3);
    const QString names = manager.channelNames().join(", ");
    EXPECT_TRUE(names.contains("Alexa Fluor 546")) << names.toStdString();
}

} // namespace
