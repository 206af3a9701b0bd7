// The video codec through the format manager: probing, the options text,
// round trips through the own writer for every writable sub-format, a real
// file checked against FFmpeg's command-line tools, random access, and the
// refusals of the writer.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "damagedvideo.h"
#include "dtagmap.h"
#include "encodedvideo.h"
#include "ffmpegcodec.h"
#include "ffmpegivideo.h"
#include "ffmpegovideo.h"
#include "metadatasession.h"
#include "testdata.h"
#include "videotestsupport.h"

namespace {

using videotest::kHeight;
using videotest::kWidth;

// Text of the last error reported through keepError, shared by the tests below. A test that checks
// it clears it just before the call under test, so text left by an earlier failure cannot satisfy
// the search.
std::string g_lastError;

// Installed as a manager's error callback. Null text becomes an empty string because assigning a
// null pointer to a std::string is undefined.
int32_t keepError(uint32_t, const char *text)
{
    g_lastError = text ? text : "";
    return 0;
}

// Every page of the file, read in order through one session.
std::vector<std::vector<uint8_t>> readAllPages(const std::string &path, const char *format = nullptr)
{
    std::vector<std::vector<uint8_t>> pages;
    FormatManager manager;
    // A session that does not open gives an empty list, which callers catch by checking the number
    // of pages.
    if (manager.startReadSession(path.c_str(), format) != 0)
        return pages;
    const uint32_t count = manager.sessionPageCount();
    for (uint32_t p = 0; p < count; ++p) {
        TestBitmap page;
        // One failed page discards those already read, so a partial pass cannot be taken for a
        // shorter video.
        if (manager.readSessionPage(page.get(), p) != 0)
            return {};
        pages.push_back(videotest::pageBytes(page));
    }
    return pages;
}

// Pages n-1, 0, n/2, n/2-1 and n-2, in that order, in one session, each
// equal to the same page of a sequential pass.
void expectRandomAccessMatches(const std::string &path, const std::vector<std::vector<uint8_t>> &sequential,
                               const char *format = nullptr)
{
    const uint32_t n = static_cast<uint32_t>(sequential.size());
    // With fewer than two pages n - 2 would wrap round, and with fewer than four the middle pages
    // would fall together with the ends. A failed ASSERT leaves only this helper; the calling test
    // runs on with the failure recorded.
    ASSERT_GE(n, 4u);
    FormatManager manager;
    ASSERT_EQ(manager.startReadSession(path.c_str(), format), 0);
    // For 30 pages the order is 29, 0, 15, 14, 28: a jump to the end, back to the start, into the
    // middle, one page backwards and forward again. One session serves them all, so a position
    // left wrong by one read shows in the next.
    for (uint32_t p : {n - 1, 0u, n / 2, n / 2 - 1, n - 2}) {
        TestBitmap page;
        ASSERT_EQ(manager.readSessionPage(page.get(), p), 0) << "page " << p;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the bytes of both pages.
        EXPECT_TRUE(videotest::pageBytes(page) == sequential[p]) << "page " << p << " of " << path;
    }
}

// Arithmetic mean of one channel's bytes. An empty plane gives 0.0 / 0, which is NaN, and no
// EXPECT_NEAR accepts that.
double planeMean(TestBitmap &page, uint32_t c)
{
    const std::vector<uint8_t> plane = page.planeBytes(c);
    double sum = 0;
    for (uint8_t v : plane)
        sum += v;
    return sum / plane.size();
}

TEST(VideoCodec, HeaderAndItems)
{
    const CodecHeader *h = ffmpegCodecHeader();
    EXPECT_EQ(h, ffmpegCodecHeader());
    EXPECT_STREQ(h->version, "1.0.4");
    EXPECT_STREQ(h->name, "FFMPEG CODEC");
    EXPECT_EQ(h->probeSize, 377u);
    // Asserted rather than expected, since the checks after it index the items up to 12.
    ASSERT_EQ(h->itemCount, 13u);
    EXPECT_STREQ(h->items[4].shortName, "MJPEG2000");
    EXPECT_EQ(h->items[4].canWrite, 0);
    EXPECT_STREQ(h->items[12].extensions, "flv");
    EXPECT_EQ(h->readPreview, nullptr);
    FormatManager manager;
    // Compares addresses, not contents: the last codec the manager lists must be this very header.
    EXPECT_EQ(manager.codecHeader(manager.codecCount() - 1), h);
}

// Calls the probe directly on hand-made file beginnings, without files or sessions. A result of -1
// means that no item matched; other values are item indices.
TEST(VideoCodec, ProbeTable)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> head;
        int item;
    };
    // Places the characters at offset `at` in 56 zero bytes: text("ftypisom", 4) fills bytes 4 to
    // 11. The text must end within the 56 bytes, as nothing checks it.
    auto text = [](const std::string &s, size_t at = 0) {
        std::vector<uint8_t> v(56, 0);
        for (size_t i = 0; i < s.size(); ++i)
            v[at + i] = static_cast<uint8_t>(s[i]);
        return v;
    };
    std::vector<uint8_t> ps(56, 0);
    ps[2] = 1;
    ps[3] = 0xBA;
    std::vector<uint8_t> mp4 = text("ftypisom", 4);
    // The four bytes before "ftyp" hold the box size, high byte first, so this makes it 32.
    mp4[3] = 0x20;
    std::vector<uint8_t> avi = text("RIFF");
    avi[8] = 'A';
    avi[9] = 'V';
    avi[10] = 'I';
    // Sixteen bytes, one more than the first case below, which is refused for its length although
    // its start code is right.
    const std::vector<uint8_t> ebml = {0x1A, 0x45, 0xDF, 0xA3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Transport packets as written: 47 40 11 10 (the first table), a sync
    // byte every 188 bytes.
    auto transport = [](uint32_t packets) {
        // 377 is 2 * 188 + 1, just enough to hold the sync bytes of three packets, at 0, 188 and
        // 376. More than three packets would write past the end.
        std::vector<uint8_t> v(377, 0xFF);
        for (uint32_t k = 0; k < packets; ++k)
            v[188 * k] = 0x47;
        v[1] = 0x40;
        v[2] = 0x11;
        v[3] = 0x10;
        return v;
    };
    std::vector<uint8_t> shortTransport = transport(3);
    // Removes byte 376, which is the third sync byte, leaving two sync bytes in 376 bytes.
    shortTransport.pop_back();
    std::vector<uint8_t> dv(56, 0xFF);
    dv[0] = 0x1F;
    dv[1] = 0x07;
    dv[2] = 0x00;
    dv[3] = 0xBF;  // 625 lines, 50 fields
    std::vector<uint8_t> dv60 = dv;
    dv60[3] = 0x3F;
    // The two DV heads above differ only in the top bit of byte 3, which tells 50 fields from 60;
    // their other bits there are set. This one clears the whole byte and keeps the first three, so
    // those alone must not be enough.
    std::vector<uint8_t> notDv = dv;
    notDv[3] = 0x00;
    const Case cases[] = {
        {"15 bytes never match", std::vector<uint8_t>(ps.begin(), ps.begin() + 15), -1},
        {"pack start code", ps, 0},
        {"ftyp box", mp4, 0},
        {"avi", avi, 5},
        {"moov first", text("moov", 4), 7},
        {"wide at 24", text("wide", 24), 7},
        {"flv", text("FLV"), 8},
        {"ogg", text("OggS"), 9},
        {"matroska", ebml, 10},
        {"transport stream", transport(3), 1},
        {"two transport packets are no proof", transport(2), -1},
        {"transport probe cut short", shortTransport, -1},
        {"DV of 50 fields", dv, 11},
        {"DV of 60 fields", dv60, 11},
        {"DIF ids without the header's flags", notDv, -1},
        {"unknown", text("hello, world, not a video"), -1},
    };
    // The probe is given each vector's real size, so the short cases test its length checks and
    // not just the bytes.
    for (const Case &c : cases)
        EXPECT_EQ(ffmpegCodecHeader()->probe(c.head.data(), static_cast<uint32_t>(c.head.size())), c.item)
            << c.name;
}

// Each writable item: 30 pages written and read back, page 0 red, the item
// the demuxer gives, random access equal to a sequential pass.
TEST(VideoCodec, RoundTripEveryWritableItem)
{
    struct Case {
        const char *format;
        const char *file;
        // Index of the item the session reports after opening, which need not be the one written:
        // a file written as "MPEG2" opens as 0, like "MPEG", and one written as "MPEG4" opens as
        // 7, like "QuickTime".
        int itemAfterOpen;
        bool probed;  // raw Motion JPEG starts like a JPEG file, so it is named
    };
    const Case cases[] = {
        {"MPEG", "a.mpg", 0, true},     {"MPEG2", "a.m2v", 0, true},      {"MPEG4", "a.m4v", 7, true},
        {"MJPEG", "a.mjpeg", 3, false}, {"AVI", "a.avi", 5, true},        {"WMV", "a.wmv", 6, true},
        {"QuickTime", "a.mov", 7, true}, {"Flash", "a.swf", 8, true},     {"Matroska", "a.mkv", 10, true},
        {"FLV", "a.flv", 12, true},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const std::string path = dir.path(c.file);
        ASSERT_EQ(videotest::writeTestVideo(path, c.format, 30), 0);
        // A null format leaves the session to find the item from the file; a name settles it
        // beforehand. The same choice is passed to both reading helpers below.
        const char *readFormat = c.probed ? nullptr : c.format;
        FormatManager manager;
        ASSERT_EQ(manager.startReadSession(path.c_str(), readFormat), 0);
        EXPECT_EQ(manager.sessionPageCount(), 30u);
        EXPECT_EQ(manager.sessionItemIndex(), c.itemAfterOpen);
        TestBitmap page;
        ASSERT_EQ(manager.readSessionPage(page.get(), 0), 0);
        EXPECT_EQ(page.info().width, kWidth);
        EXPECT_EQ(page.info().height, kHeight);
        EXPECT_EQ(page.info().channels, 3u);
        // Channel 0 is red. The margin of 5 levels allows for lossy coding and colour conversion,
        // yet swapped channels would miss it by far.
        EXPECT_GE(page.at(0, 20, 20), 250);
        EXPECT_LE(page.at(1, 20, 20), 5);
        EXPECT_LE(page.at(2, 20, 20), 5);
        manager.endSession();

        const auto sequential = readAllPages(path, readFormat);
        ASSERT_EQ(sequential.size(), 30u);
        expectRandomAccessMatches(path, sequential, readFormat);
    }
    // Opens the reader itself on the file the AVI case left in the directory, because the session
    // calls used here do not give the codec tag. The tag has its first letter in the lowest byte,
    // so "XVID" is 0x44495658.
    VideoIO::FfmpegIVideo reader;
    reader.open(dir.path("a.avi"));
    EXPECT_EQ(reader.fourcc(), static_cast<unsigned>('X' | 'V' << 8 | 'I' << 16 | 'D' << 24));
}

// realshort.mp4: values from ffprobe and from `ffmpeg -pix_fmt bgr24`.
TEST(VideoCodec, RealShortMp4)
{
    const std::string path = testDataPath("video/realshort.mp4");
    if (!std::ifstream(path))
        GTEST_SKIP() << "sample files not present in ../shared/testdata/video";
    MetadataSession session;
    ASSERT_EQ(session.startReading(path), 0);
    EXPECT_EQ(session.sessionPageCount(), 36u);
    EXPECT_EQ(session.sessionItemIndex(), 7);
    // Reference values for one page: the mean of each channel and the sample of each channel at
    // the centre pixel. The pages are the first and the last of the 36.
    struct Expected {
        uint32_t page;
        double means[3];
        uint8_t centre[3];
    };
    const Expected expected[] = {
        {0, {154.170, 157.722, 154.099}, {84, 114, 77}},
        {35, {138.639, 152.544, 150.403}, {130, 178, 178}},
    };
    for (const Expected &e : expected) {
        TestBitmap page;
        ASSERT_EQ(session.readPage(page.get(), e.page), 0);
        ASSERT_EQ(page.info().width, 320u);
        ASSERT_EQ(page.info().height, 240u);
        ASSERT_EQ(page.info().channels, 3u);
        for (uint32_t c = 0; c < 3; ++c) {
            // The references have three decimals, so the tolerance is half of the last one. Over
            // 320 * 240 = 76800 samples that allows a summed difference of about 38 levels, so
            // even a slight change in colour conversion across the page fails.
            EXPECT_NEAR(planeMean(page, c), e.means[c], 0.0005) << "page " << e.page << " channel " << c;
            EXPECT_EQ(page.at(c, 160, 120), e.centre[c]) << "page " << e.page << " channel " << c;
        }
    }
    // Page 0 is parsed before the tags are looked up.
    session.parsePageMetadata(0);
    const DTagMap &tags = session.metadata();
    EXPECT_EQ(tags.getTag("format_name"), "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(tags.getTag("codec_name"), "h264");
    // 45000 / 1499 frames per second, as an independent reader states the rate.
    EXPECT_EQ(tags.getTag("frames_per_second"), "30.020013342228154");
    // The time between frames is the inverse of the rate: 1499 / 45000 seconds. Both tags are
    // compared as text, so the number of digits printed matters too.
    EXPECT_EQ(tags.getTag("pixel_resolution_t"), "0.03331111111111111");
    EXPECT_EQ(tags.getTag("pixel_resolution_unit_t"), "seconds");
    session.endSession();

    const auto sequential = readAllPages(path);
    ASSERT_EQ(sequential.size(), 36u);
    expectRandomAccessMatches(path, sequential);
}

// Writes short videos with an options text and takes the frame rate back from the finished file,
// so a case passes only when the option has gone through parsing, encoder and container.
TEST(VideoCodec, OptionsReachTheWriter)
{
    // fps 29.97 must give a time base every MPEG encoder accepts.
    ScratchDir dir;
    for (const char *format : {"MPEG", "MPEG2", "MPEG4", "AVI", "Matroska"}) {
        // The name has no extension, so the suffix cannot supply the container, neither when
        // writing nor when reading.
        const std::string path = dir.path(std::string("r-") + format);
        EXPECT_EQ(videotest::writeTestVideo(path, format, 3, "fps 29.97 bitrate 800000"), 0) << format;
        VideoIO::FfmpegIVideo reader;
        reader.open(path);
        // 30000 / 1001 is about 29.97003, so 29.97 fits easily, while a rate rounded to 30 would
        // be 0.03 away and fail.
        EXPECT_NEAR(reader.fps(), 30000.0 / 1001, 0.01) << format;
    }
    struct Case {
        const char *options;
        double fps;
    };
    // 30000 / 1001 is the rate a file gets when the text holds no usable fps. The last row shows
    // that a repeated key takes its later value.
    const Case cases[] = {
        {"fps 25 bitrate 800000", 25},
        {"fps 12.5", 12.5},
        {"bitrate 800000 fps", 30000.0 / 1001},  // a key without a value is ignored
        {"fps  25", 30000.0 / 1001},             // its value is the empty token
        {"fps 10 fps 20", 20},
    };
    for (const Case &c : cases) {
        const std::string path = dir.path("o.avi");
        ASSERT_EQ(videotest::writeTestVideo(path, "AVI", 2, c.options), 0) << c.options;
        VideoIO::FfmpegIVideo reader;
        reader.open(path);
        EXPECT_NEAR(reader.fps(), c.fps, 0.001) << c.options;
    }
}

// Each refusal must both return a failure and report a text that names the reason; the fragments
// are searched for, so the rest of the wording is free.
TEST(VideoCodec, WritePageRefusals)
{
    ScratchDir dir;
    FormatManager manager;
    manager.error = keepError;
    struct Case {
        const char *name;
        const char *format;
        uint32_t channels;
        uint32_t depth;
        const char *error;
    };
    const Case cases[] = {
        {"16-bit page", "AVI", 3, 16, "16 bits per sample"},
        {"1-bit page", "AVI", 1, 1, "1 bits per sample"},
        {"read-only item", "MJPEG2000", 3, 8, "cannot be written"},
    };
    for (const Case &c : cases) {
        TestBitmap page;
        page.makePattern(kWidth, kHeight, c.channels, c.depth);
        g_lastError.clear();
        EXPECT_NE(manager.writeImageFile(dir.path("x.avi").c_str(), page.get(), c.format, 100), 0) << c.name;
        EXPECT_NE(g_lastError.find(c.error), std::string::npos) << c.name << ": " << g_lastError;
    }
    // A memory write is refused rather than written to a file named buffer.dat.
    TestBitmap page;
    videotest::fillPage(page, 1);
    // Starts at 1 so that the check for 0 below proves the refused call resets it.
    uint32_t length = 1;
    g_lastError.clear();
    EXPECT_EQ(manager.writeImageToMemory(page.get(), "AVI", &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_NE(g_lastError.find("by name only"), std::string::npos);
}

// Writes pages of a single channel into a colour video and expects three channels back, each close
// to the grey level that went in.
TEST(VideoCodec, GreyPageWritesGrey)
{
    ScratchDir dir;
    const std::string path = dir.path("grey.avi");
    FormatManager manager;
    ASSERT_EQ(manager.startWriteSession(path.c_str(), "AVI"), 0);
    for (uint32_t k = 0; k < 3; ++k) {
        TestBitmap page;
        allocBitmap(page.get(), kWidth, kHeight, 1, 8);
        // One byte per sample with rows packed together, so width times height covers the plane.
        std::memset(page.plane(0), 128, kWidth * kHeight);
        ASSERT_EQ(manager.writeSessionPage(page.get(), k), 0);
    }
    // The write session has to end before the same manager opens the finished file for reading.
    manager.endSession();
    ASSERT_EQ(manager.startReadSession(path.c_str()), 0);
    TestBitmap page;
    ASSERT_EQ(manager.readSessionPage(page.get(), 1), 0);
    // All three channels are checked, so a colour tint fails as well as a wrong brightness. The
    // margin of 4 covers the lossy coding.
    for (uint32_t c = 0; c < 3; ++c)
        EXPECT_NEAR(page.at(c, 30, 20), 128, 4) << c;
}

// Abort callback that asks to stop each time it is called; a nonzero result means stop.
int32_t abortAlways()
{
    return 1;
}

// The callback is set on this manager only, after the test video has been written. Starting a
// session still has to succeed with it in place; reading or writing a page must return 1.
TEST(VideoCodec, AbortFailsAndEncodesNothing)
{
    ScratchDir dir;
    const std::string path = dir.path("abort.avi");
    ASSERT_EQ(videotest::writeTestVideo(path, "AVI", 3), 0);
    FormatManager manager;
    manager.error = keepError;
    manager.testAbort = abortAlways;
    ASSERT_EQ(manager.startReadSession(path.c_str()), 0);
    TestBitmap page;
    g_lastError.clear();
    EXPECT_EQ(manager.readSessionPage(page.get(), 0), 1);
    EXPECT_NE(g_lastError.find("aborted"), std::string::npos);
    manager.endSession();

    ASSERT_EQ(manager.startWriteSession(dir.path("aborted.avi").c_str(), "AVI"), 0);
    videotest::fillPage(page, 1);
    EXPECT_EQ(manager.writeSessionPage(page.get(), 0), 1);
    manager.endSession();
}

TEST(VideoCodec, HostileAndForeignInputFailsCleanly)
{
    FormatManager manager;
    manager.error = keepError;
    ScratchDir dir;
    const std::string path = dir.path("a.avi");
    ASSERT_EQ(videotest::writeTestVideo(path, "AVI", 4), 0);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses round the first iterator are needed: without them the line would
    // declare a function and not a vector.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // A memory read is refused: FFmpeg would open a file named buffer.dat.
    TestBitmap page;
    g_lastError.clear();
    EXPECT_NE(manager.readImageFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), page.get()), 0);
    EXPECT_NE(g_lastError.find("by name only"), std::string::npos);

    // Cut short at every tenth of its length: open fails or pages read.
    for (size_t cut = bytes.size() / 10; cut < bytes.size(); cut += bytes.size() / 10) {
        // The cut grows by a whole tenth of the size, so the file needs at least ten bytes or the
        // loop would not advance; an AVI header alone is longer. For 1005 bytes the cuts are 100,
        // 200 and so on to 1000.
        const std::string cutPath = dir.path("cut.avi");
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is opened for reading. Opening it also empties the file of the
        // previous round.
        std::ofstream(cutPath, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                       static_cast<std::streamsize>(cut));
        if (manager.startReadSession(cutPath.c_str()) != 0)
            continue;
        // Counts down from the last page to 0, and runs not at all for zero pages, without the
        // unsigned counter wrapping inside the loop. Results are ignored because a page of a cut
        // file may fail; the calls only have to return.
        for (uint32_t p = manager.sessionPageCount(); p-- > 0;)
            manager.readSessionPage(page.get(), p);
        manager.endSession();
    }
}

// Drives the codec's function table directly, with no manager in between, to pin down what each
// call does before opening, when opened twice and after closing.
TEST(VideoCodec, HandleLifecycleAndMetadata)
{
    ScratchDir dir;
    const std::string path = dir.path("m.avi");
    ASSERT_EQ(videotest::writeTestVideo(path, "AVI", 3, "fps 25"), 0);
    const CodecHeader *codec = ffmpegCodecHeader();
    CodecHandle h = codec->createHandle();
    codec->close(&h);  // never opened: nothing happens
    // The handle is given a pointer into `path`, which therefore has to outlive it.
    h.fileName = path.c_str();
    ASSERT_EQ(codec->open(&h, 0), 0);
    ASSERT_EQ(codec->open(&h, 0), 0);  // the first state is released
    EXPECT_EQ(codec->pageCount(&h), 3u);
    const ImageInfo info = codec->pageInfo(&h, 2);
    // Frames count along time, not depth: three frames are tsize 3 and zsize 1.
    EXPECT_EQ(info.tsize, 3u);
    EXPECT_EQ(info.zsize, 1u);
    EXPECT_EQ(info.channels, 3u);
    EXPECT_EQ(info.depth, 8u);
    DTagMap tags;
    // Set beforehand to show that the export leaves an existing tag alone while adding the missing
    // ones. At 25 frames per second the time step is 1 / 25 = 0.04.
    tags.setTag("format_name", "kept");
    codec->exportMetadata(&h, &tags);
    EXPECT_EQ(tags.getTag("format_name"), "kept");
    EXPECT_EQ(tags.getTag("frames_per_second"), "25");
    EXPECT_EQ(tags.getTag("pixel_resolution_t"), "0.04");
    EXPECT_EQ(codec->readTags(&h, 0, 0, 0, 0), 1);
    EXPECT_EQ(codec->tagsAsText(&h), nullptr);
    codec->close(&h);
    // Closing a second time must do nothing, and a closed handle still answers with 0 pages.
    codec->close(&h);
    EXPECT_EQ(codec->pageCount(&h), 0u);
    codec->destroyHandle(&h);
}

// Ogg Theora is read (item 9) though the codec does not write it.
// Files as FFmpeg's command-line tool writes them: DV of 720 x 576 and
// MPEG-2 in a transport stream are found by their bytes and open.
TEST(VideoCodec, DvAndTransportStreamsOpen)
{
    // The shell returns 0 only if the tool was found and ran; otherwise the test is skipped, not
    // failed.
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg, which writes the files, is not installed";
    struct Case {
        const char *file;
        // The frame count given here is the number of pages expected below.
        const char *options;
        int item;
        uint32_t width;
        uint32_t height;
        uint32_t pages;
    };
    const Case cases[] = {
        {"a.dv", "-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 2 -c:v dvvideo -pix_fmt yuv420p", 11, 720,
         576, 2},
        {"a.ts", "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -c:v mpeg2video", 1, 64, 48, 3},
    };
    ScratchDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.path(c.file);
        // -nostdin keeps the tool from reading the terminal of the test run and -y from asking
        // before overwriting. The quotes protect spaces in the path.
        const std::string command = std::string("ffmpeg -nostdin -v error -y ") + c.options + " '" + path + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        FormatManager manager;
        ASSERT_EQ(manager.startReadSession(path.c_str()), 0);
        EXPECT_EQ(manager.sessionItemIndex(), c.item);
        EXPECT_EQ(manager.sessionPageCount(), c.pages);
        TestBitmap page;
        // Reading the last page shows that the reported count can really be reached.
        ASSERT_EQ(manager.readSessionPage(page.get(), c.pages - 1), 0);
        EXPECT_EQ(page.info().width, c.width);
        EXPECT_EQ(page.info().height, c.height);
        manager.endSession();
    }
}

TEST(VideoCodec, OggTheoraReads)
{
    ScratchDir dir;
    const std::string path = dir.path("t.ogv");
    {
        // The inner block ends the writer's life before the file is read, so the file is complete
        // by then. Size, container and codec are set before open, which is where a missing encoder
        // shows as an exception.
        VideoIO::FfmpegOVideo writer;
        writer.setWidth(kWidth);
        writer.setHeight(kHeight);
        writer.setFormatName("ogg");
        writer.setCodec(AV_CODEC_ID_THEORA);
        try {
            writer.open(path);
        } catch (const VideoIO::VrRecoverableException &) {
            GTEST_SKIP() << "this FFmpeg has no Theora encoder";
        }
        for (int k = 0; k < 4; ++k) {
            // Frame k is a flat grey of 40 * k: 0, 40, 80 and 120. Page 3 must therefore come back
            // near 120, which also proves the order of the pages.
            std::memset(writer.rgbFrameData(), 40 * k, kWidth * kHeight * 3);
            writer.addFromRawFrame(kWidth, kHeight, 3);
        }
    }
    FormatManager manager;
    ASSERT_EQ(manager.startReadSession(path.c_str()), 0);
    EXPECT_EQ(manager.sessionItemIndex(), 9);
    EXPECT_EQ(manager.sessionPageCount(), 4u);
    TestBitmap page;
    ASSERT_EQ(manager.readSessionPage(page.get(), 3), 0);
    EXPECT_NEAR(page.at(0, 10, 10), 120, 3);
}

// The outcome of reading a page: its bytes, or empty when it failed.
std::vector<uint8_t> pageOrFailure(FormatManager &manager, uint32_t page)
{
    TestBitmap bitmap;
    // An empty vector can stand for failure because a page that was read has bytes.
    if (manager.readSessionPage(bitmap.get(), page) != 0)
        return {};
    return videotest::pageBytes(bitmap);
}

// Unlike readAllPages, keeps an empty entry for each page that fails, so the index in the list
// remains the page number and two readings can be compared whole, failures included.
std::vector<std::vector<uint8_t>> everyPageOrFailure(const std::string &path)
{
    FormatManager manager;
    EXPECT_EQ(manager.startReadSession(path.c_str()), 0);
    std::vector<std::vector<uint8_t>> pages;
    for (uint32_t p = 0; p < manager.sessionPageCount(); ++p)
        pages.push_back(pageOrFailure(manager, p));
    return pages;
}

// 4 KiB overwritten in the middle of an H.264 video, just before its second
// key frame: the decoder refuses the packets there. Only the frames it
// cannot decode fail; from the key frame on every page is the undamaged
// one, and so is every page before the damage. In order, alone or on a
// second reading: the same pages fail and the others hold the same bytes.
TEST(VideoCodec, DamagedH264ResumesAtTheNextKeyFrame)
{
    // With a key frame every 140 frames, 280 frames have key frames at 0 and 140: one group to
    // damage and one to recover in.
    constexpr int kFrames = 280;
    constexpr int kKeyFrameInterval = 140;
    constexpr size_t kDamageBytes = 4096;
    ScratchDir dir;
    const std::string whole = dir.path("whole.mp4");
    const std::string damaged = dir.path("damaged.mp4");
    encodedvideo::VideoSettings settings;
    settings.encoder = "libx264";
    settings.width = 160;
    settings.height = 120;
    settings.frames = kFrames;
    settings.keyFrameInterval = kKeyFrameInterval;
    const std::string written = encodedvideo::writeVideo(whole, settings, [](AVFrame *picture, int k) {
        // Moving texture: every predicted frame depends on the ones before.
        for (int y = 0; y < picture->height; ++y)
            for (int x = 0; x < picture->width; ++x)
                picture->data[0][y * picture->linesize[0] + x] = static_cast<uint8_t>(((x + 2 * k) * (y + k)) / 7);
        // The two chroma planes have half the width and height. Their levels run from 128 to 159
        // in plane 1 and from 192 to 223 in plane 2, so the sums stay within a byte.
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < picture->height / 2; ++y)
                std::memset(picture->data[p] + y * picture->linesize[p], 64 + 64 * p + (k + y) % 32, picture->width / 2);
    });
    if (written == "no encoder libx264")
        GTEST_SKIP() << "this FFmpeg has no H.264 encoder";
    ASSERT_EQ(written, "");

    // The damage ends before the second key frame's packet and starts at
    // the first packet it covers whole, so that packet is refused.
    const std::vector<encodedvideo::PacketPlace> packets = encodedvideo::videoPackets(whole);
    ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
    ASSERT_TRUE(packets[kKeyFrameInterval].key);
    const int64_t keyFrameAt = packets[kKeyFrameInterval].position;
    // Walks back from packet 139 until the damage fits before the key frame. With the key frame at
    // byte 100000, a packet starting at 95904 is the latest that will do, since 95904 + 4096 =
    // 100000.
    size_t first = kKeyFrameInterval - 1;
    while (first > 0 && packets[first].position + static_cast<int64_t>(kDamageBytes) > keyFrameAt)
        --first;
    // Keeps the subtraction of 4 below from wrapping and leaves some pages before the damage to
    // compare.
    ASSERT_GT(first, 8u) << "the frames are too large for the damage";
    {
        // The copy has its own block so that both streams are closed, and the copy fully written,
        // before bytes in it are overwritten.
        std::ifstream in(whole, std::ios::binary);
        std::ofstream out(damaged, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_TRUE(damagedvideo::damageBytes(damaged, static_cast<size_t>(packets[first].position), kDamageBytes));

    const std::vector<std::vector<uint8_t>> original = everyPageOrFailure(whole);
    const std::vector<std::vector<uint8_t>> inOrder = everyPageOrFailure(damaged);
    ASSERT_EQ(original.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(inOrder.size(), static_cast<size_t>(kFrames));
    std::vector<uint32_t> failed;
    for (uint32_t p = 0; p < kFrames; ++p) {
        ASSERT_FALSE(original[p].empty()) << "page " << p;
        if (inOrder[p].empty())
            failed.push_back(p);
    }
    // The frames in presentation order lie within a few (B-frames) of their
    // packets in decoding order.
    const uint32_t firstDamaged = static_cast<uint32_t>(first) - 4;
    ASSERT_FALSE(failed.empty());
    EXPECT_GE(failed.front(), firstDamaged);
    EXPECT_LT(failed.back(), static_cast<uint32_t>(kKeyFrameInterval));
    for (uint32_t p = 0; p < kFrames; ++p) {
        if (p < firstDamaged || p >= static_cast<uint32_t>(kKeyFrameInterval)) {
            EXPECT_TRUE(inOrder[p] == original[p]) << "page " << p;
        }
    }

    EXPECT_TRUE(everyPageOrFailure(damaged) == inOrder) << "a second reading differs";
    // The first and last failing pages, the page right after them, the key frame and the last page
    // of the video.
    std::vector<uint32_t> alone = {failed.front(), failed.back(), failed.back() + 1,
                                   static_cast<uint32_t>(kKeyFrameInterval), kFrames - 1};
    for (uint32_t p : alone) {
        // A new manager for each page, so no decoder state from another page can help or spoil the
        // read. Where the pass in order failed, failing here too is the match.
        FormatManager manager;
        ASSERT_EQ(manager.startReadSession(damaged.c_str()), 0);
        EXPECT_TRUE(pageOrFailure(manager, p) == inOrder[p]) << "page " << p << " read alone";
    }
}

} // namespace
