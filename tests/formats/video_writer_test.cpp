// The video writer on its own: its settings, the setters' refusals, setup's
// keys and their failure texts, the frame layout of addframe, and files that
// are finished (or never begun) whatever failed.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ffmpegivideo.h"
#include "ffmpegovideo.h"
#include "formattestsupport.h"

namespace {

using VideoIO::FfmpegOVideo;
using VideoIO::KeyValueMap;
using VideoIO::VrRecoverableException;

// Runs fn and turns its outcome into text: the message of a VrRecoverableException, or the marker
// "no exception" when nothing was thrown. Any other exception type passes through and fails the
// calling test.
template <typename Fn>
std::string thrownText(Fn fn)
{
    try {
        fn();
    } catch (const VrRecoverableException &e) {
        return e.what();
    }
    return "no exception";
}

bool startsWith(const std::string &text, const std::string &prefix)
{
    // compare clips the count to the text's length, so a text shorter than the prefix simply
    // compares unequal: "ab" against "abc" gives false and does not throw.
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string firstBytes(const std::string &path, size_t n)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(n));
    // gcount cuts the result to what was really read. A shorter file gives fewer than n bytes and
    // one that cannot be opened gives an empty string, so neither passes for a full run of zeros.
    return bytes.substr(0, static_cast<size_t>(in.gcount()));
}

// Writes `frames` grey frames of the writer's size; the writer stays open.
void addGreyFrames(FfmpegOVideo &writer, int frames)
{
    for (int i = 0; i < frames; ++i) {
        // One value for all three channels makes the frame grey, and 100 + i makes each frame of a
        // short run differ. The cast comes first so that the whole product is computed in size_t.
        std::memset(writer.rgbFrameData(), 100 + i, static_cast<size_t>(writer.getWidth()) * writer.getHeight() * 3);
        writer.addFromRawFrame(writer.getWidth(), writer.getHeight(), 3);
    }
}

TEST(VideoWriter, NewWriterSettings)
{
    FfmpegOVideo writer;
    // The whole map is compared, so a key added to or dropped from the settings fails here just as
    // a changed default does.
    const KeyValueMap expected = [] {
        KeyValueMap kvm;
        kvm["fps"] = "29.97";
        kvm["bitRate"] = "-1";
        kvm["bitRateTolerance"] = "-1";
        kvm["width"] = "352";
        kvm["height"] = "288";
        kvm["depth"] = "3";
        kvm["gopSize"] = "-1";
        kvm["maxBFrames"] = "-1";
        kvm["codec"] = "MPEG1VIDEO";
        kvm["filename"] = "";
        return kvm;
    }();
    EXPECT_EQ(writer.settings(), expected);
}

TEST(VideoWriter, SetupKeysAndTheirFailures)
{
    struct Case {
        const char *name;
        KeyValueMap kvm;
        const char *error;  // null: accepted
        const char *codec;  // settings' codec afterwards, when accepted
    };
    auto kv = [](std::initializer_list<std::pair<const std::string, std::string>> e) {
        KeyValueMap m;
        m.insert(e);
        return m;
    };
    // The two rate cases show the scaling to a fraction over 1000000: 0.0000001 becomes 0.1 and is
    // cut to 0, while 2147.483648 becomes 2147483648, one more than a signed 32-bit number holds,
    // and turns up as -2147483648. In "64px" the parse stops at character 2, counted from 0, just
    // after the digits.
    const Case cases[] = {
        {"lone numerator", kv({{"framesPerSecond_num", "25"}}),
         "Either both or neither of \"framesPerSecond_num\" and \"framesPerSecond_denom\" must be supplied.", nullptr},
        {"fps wins over the lone numerator", kv({{"fps", "25"}, {"framesPerSecond_num", "25"}}), nullptr, "MPEG1VIDEO"},
        {"rate below a millionth", kv({{"fps", "0.0000001"}}),
         "frame rate values must be positive, but 0 / 1000000 was supplied.", nullptr},
        {"rate beyond 32 bits", kv({{"fps", "2147.483648"}}),
         "frame rate values must be positive, but -2147483648 / 1000000 was supplied.", nullptr},
        {"codec in any case", kv({{"codec", "mPeG4"}}), nullptr, "MPEG4"},
        {"DEFAULT", kv({{"codec", "DEFAULT"}}), nullptr, "MPEG1VIDEO"},
        {"NONE", kv({{"codec", "NONE"}}), "The \"NONE\" codec is not recognized by your version of ffmpeg.", nullptr},
        {"empty codec", kv({{"codec", ""}}), "The \"\" codec is not recognized", nullptr},
        {"codec gone from FFmpeg", kv({{"codec", "XVID"}}), "The \"XVID\" codec is not recognized", nullptr},
        {"SVQ1", kv({{"codec", "SVQ1"}}), "The SVQ1 codec segfaults (crashes) in some versions of ffmpeg.", nullptr},
        {"bad width", kv({{"width", "64px"}}), "Parse error at character 2 when attempting to convert width's value",
         nullptr},
    };
    for (const Case &c : cases) {
        // A fresh writer for each case keeps a codec set by an earlier row from showing up in a
        // later one.
        FfmpegOVideo writer;
        const std::string text = thrownText([&] { writer.setup(c.kvm); });
        if (c.error)
            EXPECT_TRUE(startsWith(text, c.error)) << c.name << ": " << text;
        else
            EXPECT_EQ(writer.settings()["codec"], c.codec) << c.name << ": " << text;
    }
    // An empty width counts as absent; a number is stored without checks.
    FfmpegOVideo writer;
    // "0x20" is read as hexadecimal, 2 * 16 = 32, and the empty width leaves the default 352 in
    // place.
    writer.setup([&] { KeyValueMap m; m["width"] = ""; m["height"] = "0x20"; m["fps"] = "12.5"; return m; }());
    EXPECT_EQ(writer.getWidth(), 352);
    EXPECT_EQ(writer.getHeight(), 32);
    EXPECT_EQ(writer.settings()["fps"], "12.5");
}

TEST(VideoWriter, SettersRefuseWhileOpen)
{
    ScratchDir dir;
    FfmpegOVideo writer;
    EXPECT_TRUE(startsWith(thrownText([&] { writer.setFramesPerSecond(0.0); }),
                           "frame rate values must be positive (0 requested).\n"));
    writer.setFramesPerSecond(29.97);
    EXPECT_EQ(writer.settings()["fps"], "29.97");
    writer.setWidth(32);
    writer.setHeight(32);
    // Size and rate have to be set before this call, because the setters assert that the writer is
    // not open.
    writer.open(dir.path("a.mpg"));
    ASSERT_TRUE(writer.isOpen());
    EXPECT_NE(thrownText([&] { writer.setBitRate(1); }).find("Failed assertion : !isOpen()"), std::string::npos);
    EXPECT_NE(thrownText([&] { writer.setCodec(AV_CODEC_ID_MPEG4); }).find("!isOpen()"), std::string::npos);
    // Refused frames leave the writer open.
    EXPECT_NE(thrownText([&] { writer.addFromRawFrame(31, 32, 3); }).find("w == getWidth()"), std::string::npos);
    // The vector must hold exactly 32 * 32 * 3 = 3072 bytes; 5 are given, with a matching size and
    // depth, so that only the length check can refuse the frame.
    EXPECT_NE(thrownText([&] { writer.addframe(32, 32, 3, std::vector<unsigned char>(5)); })
                  .find("f.size() == getWidth() * getHeight() * getDepth()"),
              std::string::npos);
    EXPECT_TRUE(writer.isOpen());
    addGreyFrames(writer, 3);
    EXPECT_EQ(writer.settings()["filename"], dir.path("a.mpg"));
    writer.close();
    EXPECT_NE(thrownText([&] { writer.addFromRawFrame(32, 32, 3); }).find("isOpen()"), std::string::npos);
}

TEST(VideoWriter, AddframeTakesColumnsOfPlanes)
{
    ScratchDir dir;
    FfmpegOVideo writer;
    writer.setWidth(2);
    writer.setHeight(2);
    writer.setFormatName("avi");
    writer.setCodec(AV_CODEC_ID_MPEG4);
    writer.open(dir.path("tiny.avi"));
    std::vector<unsigned char> f(12);
    // Each byte holds its own index, so the values found in the frame buffer name the input
    // position they came from.
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<unsigned char>(i);
    writer.addframe(2, 2, 3, f);
    const std::vector<unsigned char> rgb(writer.rgbFrameData(), writer.rgbFrameData() + 12);
    // Input is plane by plane, and column by column within a plane; the frame buffer is row by row
    // with the channels interleaved. The sample at x, y, c comes from f[(c * width + x) * height +
    // y]: the second pixel of the top row takes (0 * 2 + 1) * 2 + 0 = 2, then 6 and 10.
    EXPECT_EQ(rgb, (std::vector<unsigned char>{0, 4, 8, 2, 6, 10, 1, 5, 9, 3, 7, 11}));
}

TEST(VideoWriter, ContainerChoice)
{
    ScratchDir dir;
    struct Case {
        const char *formatName;
        const char *file;
        // A std::string with an explicit length, since a signature may begin with zero bytes that
        // would end a C string at once.
        std::string magic;
    };
    const Case cases[] = {
        {"avi", "named.mkv", "RIFF"},                       // the name wins over the extension
        {"", "guessed.avi", "RIFF"},                        // no name: the extension
        {"no-such-muxer", "fallback.avi", std::string("\0\0\x01\xba", 4)},  // unknown name: MPEG program stream
    };
    for (const Case &c : cases) {
        FfmpegOVideo writer;
        writer.setWidth(32);
        writer.setHeight(32);
        // A new writer starts with MPEG1VIDEO, so the codec has to be cleared before the container
        // can choose its own.
        writer.setCodec(AV_CODEC_ID_NONE);
        writer.setFormatName(c.formatName);
        writer.open(dir.path(c.file));
        addGreyFrames(writer, 2);
        writer.close();
        EXPECT_EQ(firstBytes(dir.path(c.file), c.magic.size()), c.magic) << c.file;
    }
    // The container's default codec takes the place of 0 and stays.
    FfmpegOVideo writer;
    writer.setWidth(32);
    writer.setHeight(32);
    writer.setCodec(AV_CODEC_ID_NONE);
    writer.setFormatName("avi");
    writer.open(dir.path("default.avi"));
    writer.close();
    EXPECT_EQ(writer.settings()["codec"], "MPEG4");
}

TEST(VideoWriter, FailuresLeaveNoHalfFile)
{
    ScratchDir dir;
    // A refused header is never followed by a trailer.
    {
        FfmpegOVideo writer;
        writer.setWidth(32);
        writer.setHeight(32);
        writer.setCodec(AV_CODEC_ID_H264);
        writer.setFormatName("matroska");
        const std::string text = thrownText([&] { writer.open(dir.path("h264.mkv")); });
        EXPECT_TRUE(startsWith(text, "Could not write file header for \"")) << text;
        // The writer is also destroyed at the end of this block, so its destructor has to cope
        // with an open that failed halfway.
        EXPECT_FALSE(writer.isOpen());
    }
    // An encoder that names no pixel format is refused before it opens.
    {
        FfmpegOVideo writer;
        writer.setWidth(32);
        writer.setHeight(32);
        writer.setCodec(AV_CODEC_ID_RAWVIDEO);
        writer.setFormatName("matroska");
        EXPECT_NE(thrownText([&] { writer.open(dir.path("raw.mkv")); }), "no exception");
        EXPECT_FALSE(writer.isOpen());
    }
    // A folder that does not exist.
    {
        FfmpegOVideo writer;
        const std::string text = thrownText([&] { writer.open(dir.path("missing/x.avi")); });
        EXPECT_NE(text.find("for writing."), std::string::npos) << text;
    }
}

TEST(VideoWriter, SetupFinishesTheOpenFileAndFramesCarryTimes)
{
    ScratchDir dir;
    const std::string path = dir.path("rate.mov");
    FfmpegOVideo writer;
    writer.setWidth(32);
    writer.setHeight(32);
    writer.setFramesPerSecond(25.0);
    writer.setFormatName("mov");
    writer.setCodec(AV_CODEC_ID_NONE);
    writer.open(path);
    addGreyFrames(writer, 10);
    // An empty map changes the subject to setup alone: it must close the file that is still open.
    writer.setup(KeyValueMap());
    EXPECT_FALSE(writer.isOpen());

    // The writer is still alive here, so the file has to be complete through setup and not through
    // the writer's destructor.
    VideoIO::FfmpegIVideo reader;
    reader.open(path);
    EXPECT_EQ(reader.numFrames(), 10);
    EXPECT_NEAR(reader.fps(), 25.0, 1e-9);
    // Frames count from 0, so 9 is the last of the ten.
    EXPECT_TRUE(reader.seek(9));
}

// A frame whose packet cannot be written fails and closes the writer.
TEST(VideoWriter, FailedWriteClosesTheWriter)
{
    // Linux's /dev/full can be opened, but each write to it fails as on a full disk. Systems
    // without it skip the test.
    if (!std::ifstream("/dev/full"))
        GTEST_SKIP() << "no /dev/full to write to";
    FfmpegOVideo writer;
    writer.setFormatName("mpeg");
    writer.open("/dev/full");
    std::string text = "no exception";
    // Output may be buffered, so the failure can surface some frames after the one that caused it.
    // The loop ends at the first exception; if 200 frames pass without one, the marker text fails
    // the check below.
    for (int i = 0; i < 200 && text == "no exception"; ++i) {
        unsigned char *rgb = writer.rgbFrameData();
        // A scattered pattern compresses badly, which gives large packets and fills any buffer
        // sooner than flat grey would. The bound is one frame at the default size, which this test
        // leaves unchanged.
        for (size_t b = 0; b < 352u * 288u * 3u; ++b)
            rgb[b] = static_cast<unsigned char>((b * 2654435761u + i * 97u) >> 13);
        text = thrownText([&] { writer.addFromRawFrame(352, 288, 3); });
    }
    EXPECT_TRUE(startsWith(text, "Could not write frame ")) << text;
    EXPECT_FALSE(writer.isOpen());
}

} // namespace
