// Loading files and pages into the image manager: the channel map of a new
// file, page changes, the switch to "Stretch by Min/Max" for deep samples,
// failures that keep the shown image, one load at a time, and the texts
// built at load time. Fixture files are TIFFs written in memory with libtiff
// and saved to a temporary folder; one real sample file is read in place.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "jximagemanager.h"
#include "testdata.h"

namespace {

// Tests describe pages as PageSpec values, writeFile() turns them into a TIFF, and a
// JXImageManager loads it with page -1 for a new file or a page number from 0 for a page change.
// That difference decides what is kept: a new file sets up channels and names afresh, while a page
// change carries the user's choices over. Results are read back through displayChannels() and
// firstSample(). The nested-load test works through globals that have to be set before its
// callback is installed. The filter tests at the end need neither a file nor a manager object.
const std::string kRgb16File = "tiff-tiled/tiff_tiled_planar_16bit_RGB.tiff";

// An 8-bit page of `channels` separate planes; plane c holds value + c.
struct PageSpec {
    uint32_t width;
    uint32_t height;
    // From three channels up the page is tagged RGB, below that as grey.
    uint16_t channels;
    // Sums with the plane index are cut to 8 bits, so values near 255 would wrap round.
    uint8_t value;
};

PageSpec page8(uint32_t width, uint32_t height, uint16_t channels, uint8_t value)
{
    return {width, height, channels, value};
}

// Writes the pages with libtiff, an independent writer; false when libtiff
// refuses.
bool writeTiff(const QString &path, const std::vector<PageSpec> &pages)
{
    // The handler belongs to the whole process, so libtiff warnings stay silent for the reading
    // side as well.
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    // After the first failure no more rows or directories are written, but the file is still
    // closed at the end.
    bool ok = true;
    for (const PageSpec &page : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.channels);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        // With separate planes each channel is written on its own, which is why TIFFWriteScanline
        // gets the plane number c.
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
        const bool rgb = page.channels >= 3;
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        // Samples beyond the colours must be declared as extra samples. Four channels make 3
        // colours and 1 extra; two channels make 1 grey and 1 extra.
        const uint16_t colours = rgb ? 3 : 1;
        if (page.channels > colours) {
            // Round brackets are needed here: they make a vector of that many equal entries, where
            // braces would list two values.
            const std::vector<uint16_t> extra(page.channels - colours, EXTRASAMPLE_UNSPECIFIED);
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(extra.size()), extra.data());
        }
        std::vector<uint8_t> row(page.width);
        // One plane is finished before the next begins; a strip is as high as the page, so each
        // plane fills exactly one strip.
        for (uint16_t c = 0; c < page.channels && ok; ++c) {
            std::fill(row.begin(), row.end(), uint8_t(page.value + c));
            for (uint32_t y = 0; y < page.height && ok; ++y)
                ok = TIFFWriteScanline(tif, row.data(), y, c) >= 0;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// Collects the channel of every display slot in slot order. Channels count from 1 here and 0 means
// the slot is off.
std::vector<int> displayChannels(const JXImageManager &manager)
{
    std::vector<int> shown;
    for (int slot = 0; slot < JXImageManager::kDisplaySlots; ++slot)
        shown.push_back(manager.displayChannel(slot));
    return shown;
}

// Reads the first pixel at full size as an 8-bit value, so it suits only 8-bit images. Unlike the
// display slots, channel counts from 0.
uint8_t firstSample(const JXImageManager &manager, int channel = 0)
{
    return manager.pyramid.imageAt(0).plane(channel)[0];
}

// Gives each test its own temporary folder, removed with the fixture, so files of the same name in
// different tests do not meet.
class JXImageManagerLoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString writeFile(const QString &name, const std::vector<PageSpec> &pages)
    {
        const QString path = m_dir.filePath(name);
        // EXPECT and not ASSERT, because ASSERT can be used only in functions that return void.
        EXPECT_TRUE(writeTiff(path, pages)) << name.toStdString();
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_F(JXImageManagerLoad, RealSixteenBitRgbFile)
{
    KOV_SKIP_WITHOUT_TESTDATA();
    JXImageManager manager;
    ASSERT_TRUE(manager.loadImage(QString::fromStdString(testDataPath(kRgb16File)), -1));
    EXPECT_FALSE(manager.isEmpty());
    const DImage &level0 = manager.pyramid.imageAt(0);
    EXPECT_EQ(level0.width(), 100u);
    EXPECT_EQ(level0.height(), 40u);
    EXPECT_EQ(level0.channels(), 3u);
    EXPECT_EQ(level0.depth(), 16u);
    EXPECT_EQ(manager.pyramid.size(), 1u);  // the smaller side is already below 50
    EXPECT_EQ(manager.numPages, 1);
    // No enhancement was chosen, so the switch comes from the load itself, caused by the 16-bit
    // samples.
    EXPECT_EQ(manager.enhancementNames().at(manager.currentGenerator), "Stretch by Min/Max");

    // Pixel (1, 0) is (152, 77, 41), as an independent reader sees it.
    const uint16_t *red = reinterpret_cast<const uint16_t *>(level0.plane(0));
    // plane() gives bytes; the samples are 16 bits wide, so the pointer is cast before indexing by
    // pixel.
    const uint16_t *blue = reinterpret_cast<const uint16_t *>(level0.plane(2));
    EXPECT_EQ(red[1], 152);
    EXPECT_EQ(blue[1], 41);
    // The last pixel: row 39, column 99 in rows of 100, index 3999. It would be wrong if a tile at
    // the edge were misplaced.
    EXPECT_EQ(red[39 * 100 + 99], 16118);

    // Red, green and blue show channels 1 to 3; the other four slots are off.
    EXPECT_EQ(displayChannels(manager), std::vector<int>({1, 2, 3, 0, 0, 0, 0}));
    EXPECT_EQ(manager.channelNames(),
              QStringList({"Hide", "ch 1 (Red)", "ch 2 (Green)", "ch 3 (Blue)"}));
    ASSERT_EQ(manager.histograms().size(), 3u);
    // One table more than there are channels, while the histograms number exactly one per channel.
    ASSERT_EQ(manager.luts().size(), 4u);
    for (const auto &table : manager.luts())
        EXPECT_EQ(table.size(), 65536u);
    // Stretched: the darkest red (0, at pixel (0, 0)) is black.
    EXPECT_EQ(manager.luts()[0][0], 0);
    EXPECT_EQ(manager.metadata().value("file_name").toString(), "tiff_tiled_planar_16bit_RGB.tiff");
}

TEST_F(JXImageManagerLoad, OnlyNoneSwitchesToStretchOnEveryLoad)
{
    KOV_SKIP_WITHOUT_TESTDATA();
    const QString file = QString::fromStdString(testDataPath(kRgb16File));
    JXImageManager manager;
    // Any enhancement other than 0 is the user's choice and must survive a deep image.
    manager.setEnhancement(2);
    ASSERT_TRUE(manager.loadImage(file, -1));
    EXPECT_EQ(manager.currentGenerator, 2);
    // Entry 0 does not survive one: the load replaces it with entry 1.
    manager.setEnhancement(0);
    ASSERT_TRUE(manager.loadImage(file, 0));  // a page change switches too
    EXPECT_EQ(manager.currentGenerator, 1);

    const QString eightBit = writeFile("grey.tif", {page8(64, 64, 1, 9)});
    manager.setEnhancement(0);
    ASSERT_TRUE(manager.loadImage(eightBit, -1));
    // With 8-bit samples entry 0 stays as chosen.
    EXPECT_EQ(manager.currentGenerator, 0);
}

TEST_F(JXImageManagerLoad, ANewFileSetsTheChannelMapFromItsChannelCount)
{
    // One channel is repeated in red, green and blue so that it looks grey. Two take red and green
    // and leave blue off. Of four, only the first three are shown, and the names carry no colours
    // because these are given only to a single channel or to exactly three.
    const struct {
        uint16_t channels;
        std::vector<int> shown;
        QStringList names;
    } cases[] = {
        {1, {1, 1, 1, 0, 0, 0, 0}, {"Hide", "ch 1 (Luminance)"}},
        {2, {1, 2, 0, 0, 0, 0, 0}, {"Hide", "ch 1", "ch 2"}},
        {3, {1, 2, 3, 0, 0, 0, 0}, {"Hide", "ch 1 (Red)", "ch 2 (Green)", "ch 3 (Blue)"}},
        {4, {1, 2, 3, 0, 0, 0, 0}, {"Hide", "ch 1", "ch 2", "ch 3", "ch 4"}},
    };
    JXImageManager manager;
    for (const auto &c : cases) {
        // The same manager loads all four files in turn, so each case also starts from the map the
        // previous one left.
        const QString file =
            writeFile(QString("c%1.tif").arg(c.channels), {page8(64, 48, c.channels, 100)});
        // Choices of the previous file do not survive a new one.
        manager.setDisplayChannel(JXImageManager::SlotCyan, 1);
        ASSERT_TRUE(manager.loadImage(file, -1)) << c.channels;
        EXPECT_EQ(manager.pyramid.imageAt(0).channels(), c.channels);
        EXPECT_EQ(displayChannels(manager), c.shown) << c.channels;
        EXPECT_EQ(manager.channelNames(), c.names) << c.channels;
        EXPECT_EQ(manager.luts().size(), size_t(c.channels) + 1);
        // The last plane holds the page value plus its index, for instance 100 + 3 = 103 with four
        // channels, which shows that no plane was dropped or swapped.
        EXPECT_EQ(firstSample(manager, c.channels - 1), 100 + c.channels - 1);
    }
}

TEST_F(JXImageManagerLoad, APageChangeKeepsSessionChannelsAndNames)
{
    // Every page has its own value, so the first sample tells which page was loaded.
    const QString file = writeFile("pages.tif", {page8(64, 64, 2, 10), page8(64, 64, 2, 20),
                                                 page8(64, 64, 2, 30), page8(64, 64, 2, 40)});
    JXImageManager manager;
    ASSERT_TRUE(manager.loadImage(file, -1));
    EXPECT_EQ(manager.numPages, 4);
    EXPECT_EQ(firstSample(manager), 10);
    // Both choices differ from the map a new file would set, {1, 2, 0, 0, 0, 0, 0}, so a reset
    // would show.
    manager.setDisplayChannel(JXImageManager::SlotRed, 2);
    manager.setDisplayChannel(JXImageManager::SlotMagenta, 1);
    const QStringList names = manager.channelNames();

    ASSERT_TRUE(manager.loadImage(file, 3));
    // Pages count from 0: page 3 is the fourth one, with value 40.
    EXPECT_EQ(firstSample(manager), 40);
    EXPECT_EQ(manager.fileName(), file);
    // Red is slot 0 and magenta slot 5. Green still shows channel 2 from the first load.
    EXPECT_EQ(displayChannels(manager), std::vector<int>({2, 2, 0, 0, 0, 1, 0}));
    EXPECT_EQ(manager.channelNames(), names);
    EXPECT_EQ(manager.numPages, 4);
}

TEST_F(JXImageManagerLoad, APageWithFewerChannelsTurnsTheMissingOnesOff)
{
    const QString file = writeFile("mixed.tif", {page8(64, 64, 3, 10), page8(64, 64, 1, 20)});
    JXImageManager manager;
    ASSERT_TRUE(manager.loadImage(file, -1));
    manager.setDisplayChannel(JXImageManager::SlotYellow, 3);
    ASSERT_TRUE(manager.loadImage(file, 1));
    // Red keeps channel 1; green, blue and yellow pointed at channels 2 and 3 and go off. The map
    // is trimmed, not rebuilt: a new one-channel file would give {1, 1, 1, 0, 0, 0, 0}.
    EXPECT_EQ(displayChannels(manager), std::vector<int>({1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(manager.luts().size(), 2u);
}

TEST_F(JXImageManagerLoad, DisplayChannelsOutsideTheImageAreOff)
{
    const QString file = writeFile("rgb.tif", {page8(64, 64, 3, 10)});
    JXImageManager manager;
    ASSERT_TRUE(manager.loadImage(file, -1));
    // The cases run in order on one manager. Red is first set to 3 and then to 4, which must turn
    // it off and not leave the 3 in place. The extreme integers check that the range test does not
    // overflow.
    const struct {
        int slot, value, expected;
    } cases[] = {
        {JXImageManager::SlotRed, 3, 3},  {JXImageManager::SlotRed, 4, 0},
        {JXImageManager::SlotGreen, -5, 0}, {JXImageManager::SlotBlue, INT_MAX, 0},
        {JXImageManager::SlotBlue, INT_MIN, 0}, {JXImageManager::SlotUnused, 1, 0},
        {JXImageManager::SlotCyan, 1, 1},
    };
    for (const auto &c : cases) {
        manager.setDisplayChannel(c.slot, c.value);
        EXPECT_EQ(manager.displayChannel(c.slot), c.expected) << c.slot << " " << c.value;
    }
    // Valid slots are 0 to 6. Writing just outside them is ignored, and reading there gives 0.
    manager.setDisplayChannel(7, 1);
    manager.setDisplayChannel(-1, 1);
    EXPECT_EQ(manager.displayChannel(7), 0);
    EXPECT_EQ(manager.displayChannel(-1), 0);
}

TEST_F(JXImageManagerLoad, AFailedLoadKeepsThePreviousState)
{
    const QString file = writeFile("rgb.tif", {page8(200, 120, 3, 50)});
    QFile broken(m_dir.filePath("broken.tif"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The length is passed because the data contains a zero byte that would end a C string. The
    // bytes begin like a little-endian TIFF, but the offset of the first directory, 0x7fffffff,
    // lies far past the 16 bytes, so the load fails after the type has been recognised.
    broken.write(QByteArray("II*\0\xff\xff\xff\x7f garbage", 16));
    broken.close();

    JXImageManager manager;
    ASSERT_TRUE(manager.loadImage(file, -1));
    // Zoom, red channel and tables are moved away from what a fresh load would set; otherwise a
    // silent reset would go unseen.
    ASSERT_TRUE(manager.setZoomLevel(-1));
    manager.setDisplayChannel(JXImageManager::SlotRed, 3);
    // Copies, to be compared with the manager's state after each failed load.
    const auto tables = manager.luts();
    const auto names = manager.channelNames();

    // Captures by reference, so each call looks at the manager as it is then; the text names the
    // failed load in the message.
    auto expectUnchanged = [&](const char *what) {
        EXPECT_FALSE(manager.isEmpty()) << what;
        EXPECT_EQ(manager.pyramid.imageAt(0).width(), 200u) << what;
        EXPECT_EQ(firstSample(manager), 50) << what;
        EXPECT_EQ(manager.zoomLevel(), -1) << what;
        EXPECT_EQ(manager.pyramid.position(), 1u) << what;
        EXPECT_EQ(manager.displayChannel(JXImageManager::SlotRed), 3) << what;
        EXPECT_EQ(manager.luts(), tables) << what;
        EXPECT_EQ(manager.channelNames(), names) << what;
        EXPECT_EQ(manager.numPages, 1) << what;
    };

    EXPECT_FALSE(manager.loadImage(m_dir.filePath("missing.tif"), -1));
    expectUnchanged("missing file");
    // Image and zoom stay, but the session has let go of the file name: the picture shown no
    // longer stands for an open file.
    EXPECT_TRUE(manager.fileName().isEmpty());

    EXPECT_FALSE(manager.loadImage(broken.fileName(), -1));
    expectUnchanged("broken file");

    EXPECT_FALSE(manager.loadImage(QString(), -1));
    // The length 7 keeps the zero byte inside the name. A C interface would end the name there and
    // look for a file called "a".
    EXPECT_FALSE(manager.loadImage(m_dir.filePath(QString::fromLatin1("a\0b.tif", 7)), -1));
    expectUnchanged("bad names");

    // A page the file does not have: the session stays on the file.
    EXPECT_FALSE(manager.loadImage(file, 5));
    expectUnchanged("missing page");
    // Unlike a failed new file, a failed page change leaves the file name set, so another page can
    // still be asked for.
    EXPECT_EQ(manager.fileName(), file);
}

TEST_F(JXImageManagerLoad, NamesOutsideLatin1Open)
{
    // The name is given as UTF-8 bytes, so it does not depend on the encoding of the source file.
    const QString file = writeFile(QString::fromUtf8("\xd0\xba\xd0\xbb\xd0\xb5\xd1\x82\xd0\xba\xd0\xb0_"
                                                     "\xe6\xa0\xb7\xe6\x9c\xac.tif"),
                                   {page8(64, 64, 1, 77)});
    JXImageManager manager;
    ASSERT_TRUE(manager.loadImage(file, -1));
    EXPECT_EQ(firstSample(manager), 77);
    EXPECT_EQ(manager.metadata().value("file_name").toString(), QFileInfo(file).fileName());
}

TEST_F(JXImageManagerLoad, ClearForgetsTheImageButKeepsTheSession)
{
    const QString file = writeFile("pages.tif", {page8(64, 64, 1, 1), page8(64, 64, 1, 2)});
    JXImageManager manager;
    ASSERT_TRUE(manager.loadImage(file, -1));
    ASSERT_FALSE(manager.metadata().isEmpty());
    // Image, page count and metadata go, but the file name stays, which lets the page load below
    // continue the session.
    manager.clear();
    EXPECT_TRUE(manager.isEmpty());
    EXPECT_EQ(manager.numPages, 0);
    EXPECT_TRUE(manager.metadata().isEmpty());
    EXPECT_TRUE(manager.metadataText().isEmpty());
    EXPECT_EQ(manager.fileName(), file);
    EXPECT_EQ(manager.zoomedWidth(), 0u);

    ASSERT_TRUE(manager.loadImage(file, 1));
    EXPECT_EQ(firstSample(manager), 2);
    // The page count was 0 after clear() and is read from the file again, even on a page load.
    EXPECT_EQ(manager.numPages, 2);
}

// The progress callbacks are plain functions: they reach the manager and the
// test's findings through these.
JXImageManager *g_manager = nullptr;
QString g_otherFile;
// Shows that the callback ran at all; without it the refusal check would prove nothing.
int g_nestedLoads = 0;
// Starts true and turns false at the first refused load; from then on the && below asks for no
// further loads.
bool g_nestedResult = true;
bool g_clearInside = false;

// Called by the pyramid while a load is under way, and asks the same manager for a second load
// from inside the first.
void nestedProgress(uint32_t, uint32_t, const char *)
{
    ++g_nestedLoads;
    g_nestedResult = g_nestedResult && g_manager->loadImage(g_otherFile, -1);
    // The refused inner load must not reset the running mark of the outer one.
    EXPECT_TRUE(g_manager->isOperationRunning());
    if (g_clearInside)
        g_manager->clear();
}

TEST_F(JXImageManagerLoad, ALoadRequestedDuringALoadIsRefused)
{
    const QString file = writeFile("large.tif", {page8(256, 256, 1, 5)});
    // Too small for a pyramid report of its own.
    g_otherFile = writeFile("other.tif", {page8(40, 40, 3, 9)});
    JXImageManager manager;
    // Has to be set before the callback is installed, because the callback uses the pointer
    // unchecked.
    g_manager = &manager;
    g_nestedLoads = 0;
    g_nestedResult = true;
    g_clearInside = false;
    manager.pyramid.progressProc = nestedProgress;

    // The outer load succeeds although the inner one was turned away, and the checks below find
    // its own file, size and names.
    ASSERT_TRUE(manager.loadImage(file, -1));
    EXPECT_GT(g_nestedLoads, 0);
    EXPECT_FALSE(g_nestedResult);
    EXPECT_FALSE(manager.isOperationRunning());
    EXPECT_EQ(manager.fileName(), file);
    EXPECT_EQ(manager.pyramid.imageAt(0).width(), 256u);
    EXPECT_EQ(manager.pyramid.size(), 4u);  // 256, 128, 64, 32
    // "Hide" and one channel; the names of other.tif would make four.
    EXPECT_EQ(manager.channelNames().size(), 2);

    // A clear requested meanwhile waits for the load to return.
    g_clearInside = true;
    ASSERT_TRUE(manager.loadImage(file, 0));
    // The load still reports success, but the deferred clear has run by the time it returns.
    EXPECT_TRUE(manager.isEmpty());
    EXPECT_EQ(manager.numPages, 0);
    // The callback is removed before the pointer is set to null; in the other order a load could
    // call it with no manager.
    manager.pyramid.progressProc = nullptr;
    g_manager = nullptr;

    // Afterwards loads run again.
    ASSERT_TRUE(manager.loadImage(g_otherFile, -1));
    EXPECT_EQ(manager.pyramid.imageAt(0).channels(), 3u);
}

TEST_F(JXImageManagerLoad, TheSharedChannelNamesEndWithTheirManager)
{
    const QString file = writeFile("rgb.tif", {page8(64, 64, 3, 10)});
    {
        JXImageManager manager;
        EXPECT_TRUE(manager.loadImage(file, -1));
        ASSERT_NE(JXLiveEnhancement::sharedChannelNames, nullptr);
        EXPECT_EQ(*JXLiveEnhancement::sharedChannelNames, manager.channelNames());
        {
            // Only the manager whose list is published may withdraw it. If this one reset the
            // shared pointer on its way out, the live manager's names would be lost.
            JXImageManager other;  // never published its list
        }
        EXPECT_NE(JXLiveEnhancement::sharedChannelNames, nullptr);
    }
    EXPECT_EQ(JXLiveEnhancement::sharedChannelNames, nullptr);
}

TEST_F(JXImageManagerLoad, MetadataTexts)
{
    const QString file = writeFile("rgb.tif", {page8(64, 64, 3, 10)});
    JXImageManager manager;
    ASSERT_TRUE(manager.loadImage(file, -1));
    const QHash<QString, QVariant> metadata = manager.metadata();
    EXPECT_EQ(metadata.value("file_path").toString(), QDir(m_dir.path()).absolutePath());
    EXPECT_EQ(metadata.value("file_name").toString(), "rgb.tif");
    ASSERT_TRUE(metadata.contains("heap"));
    // At most one blank line in a row is left in the text.
    EXPECT_FALSE(metadata.value("heap").toString().contains("\n\n\n"));

    const QString html = manager.metadataText();
    // indexOf gives -1 for a missing text. As the first position must be at least 0 and each later
    // one greater, the chain proves both presence and order.
    const int fileName = html.indexOf("file_name: <b>rgb.tif</b>");
    const int filePath = html.indexOf("file_path: <b>");
    EXPECT_GE(fileName, 0);
    EXPECT_GT(filePath, fileName);
    EXPECT_GT(html.indexOf("<h3>Custom</h3>"), filePath);
    EXPECT_FALSE(html.contains("raw/"));
}

TEST(JXImageManagerFilter, AllImagesFirstAllFilesLast)
{
    const QString filter = JXImageManager::fileDialogFilter();
    EXPECT_TRUE(filter.startsWith("All images (*."));
    EXPECT_TRUE(filter.endsWith(";;All files (*.*)"));
    // Entries are separated by ";;", so this takes the "All images" entry alone.
    const QString first = filter.left(filter.indexOf(";;"));
    EXPECT_TRUE(first.endsWith(")"));
    // An empty extension would leave a bare "*." pattern, either between others or, as the next
    // check covers, at the end.
    EXPECT_FALSE(first.contains("*. ")) << first.toStdString();
    EXPECT_FALSE(first.contains("*.)")) << first.toStdString();
    EXPECT_TRUE(first.contains("*.tif")) << first.toStdString();
    EXPECT_FALSE(filter.contains('|'));
    // TIFF, BigTIFF and OME-TIFF share extensions: each pattern is listed once.
    const QString inner = first.mid(first.indexOf('(') + 1).chopped(1);
    const QStringList patterns = inner.split(' ', Qt::SkipEmptyParts);
    EXPECT_EQ(patterns.count("*.tif"), 1) << first.toStdString();
    EXPECT_EQ(patterns.count("*.tiff"), 1) << first.toStdString();
    // A set drops repeats, so equal sizes mean that no pattern occurs twice.
    EXPECT_EQ(QSet<QString>(patterns.begin(), patterns.end()).size(), patterns.size()) << first.toStdString();
}

// "All images" shows what the library reads, as the dialog matches names,
// and nothing it only writes.
TEST(JXImageManagerFilter, AllImagesMatchesWhatIsRead)
{
    const QString filter = JXImageManager::fileDialogFilter();
    const QString first = filter.left(filter.indexOf(";;"));
    // Takes the text after the bracket, cuts the closing one and splits it at the spaces into
    // single patterns.
    const QStringList patterns = first.mid(first.indexOf('(') + 1).chopped(1).split(' ', Qt::SkipEmptyParts);
    // True if at least one pattern fits. The converted expression must match the whole name, so
    // *.[0-9][0-9][0-9] accepts scan.001 but not scan.0001.
    const auto shown = [&patterns](const QString &name) {
        return std::any_of(patterns.begin(), patterns.end(), [&name](const QString &pattern) {
            return QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)).match(name).hasMatch();
        });
    };
    // cells.ome.tiff is found through its last extension, while stack.ome has only the one that is
    // written but not read.
    const struct {
        const char *name;
        bool shown;
    } cases[] = {
        {"kpg20080408.007", true}, {"scan.001", true},  {"scan.nan", true},        {"realshort.mp4", true},
        {"clip.webm", true},       {"phone.3gp", true}, {"film.mkv", true},        {"cells.ome.tiff", true},
        {"test.lsm", true},        {"chelsea.bmp", true}, {"stack.ome", false},    {"movie.swf", false},
        {"movie.flv", false},      {"scan.0001", false}, {"notes.txt", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shown(QString::fromLatin1(c.name)), c.shown) << c.name << " in " << first.toStdString();
    // Per format too: the OME-XML writer has no reading entry.
    EXPECT_FALSE(filter.contains("(*.ome)")) << filter.toStdString();
    // The digit pattern has to reach the format's own entry unchanged, not just the joint list.
    EXPECT_TRUE(filter.contains("NanoScope II/III file (*.nan *.[0-9][0-9][0-9])")) << filter.toStdString();
}

} // namespace
