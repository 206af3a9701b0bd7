// The video reader on its own: the settings it opens with, moving between
// frames (never answering with a frame other than the one asked for), the
// end of the video, streams that change size, and files it must refuse or
// read without a picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "damagedvideo.h"
#include "encodedvideo.h"
#include "ffmpegcodec.h"
#include "ffmpegivideo.h"
#include "videotestsupport.h"

namespace {

using VideoIO::FfmpegIVideo;
using VideoIO::KeyValueMap;
using VideoIO::VrRecoverableException;

// An H.264 QuickTime file of three frames, its header moved before the
// samples (ffmpeg -c copy -movflags faststart) and cut right after the
// "mdat" box type: it states its frames and size but holds no sample.
const unsigned char kCutMov[] = {
    0x00, 0x00, 0x00, 0x14, 0x66, 0x74, 0x79, 0x70, 0x71, 0x74, 0x20, 0x20, 0x00, 0x00, 0x02, 0x00,
    0x71, 0x74, 0x20, 0x20, 0x00, 0x00, 0x02, 0xec, 0x6d, 0x6f, 0x6f, 0x76, 0x00, 0x00, 0x00, 0x6c,
    0x6d, 0x76, 0x68, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x03, 0xe8, 0x00, 0x00, 0x00, 0x64, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02, 0x57, 0x74, 0x72, 0x61, 0x6b,
    0x00, 0x00, 0x00, 0x5c, 0x74, 0x6b, 0x68, 0x64, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x40, 0x00, 0x00, 0x00, 0x01, 0x40, 0x00, 0x00, 0x00, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24,
    0x65, 0x64, 0x74, 0x73, 0x00, 0x00, 0x00, 0x1c, 0x65, 0x6c, 0x73, 0x74, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x01, 0xcf, 0x6d, 0x64, 0x69, 0x61, 0x00, 0x00, 0x00, 0x20, 0x6d, 0x64, 0x68, 0x64,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x5f, 0x90,
    0x00, 0x00, 0x23, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x68, 0x64, 0x6c, 0x72,
    0x00, 0x00, 0x00, 0x00, 0x6d, 0x68, 0x6c, 0x72, 0x76, 0x69, 0x64, 0x65, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0b, 0x56, 0x69, 0x64, 0x65, 0x6f, 0x48, 0x61,
    0x6e, 0x64, 0x6c, 0x65, 0x00, 0x00, 0x01, 0x7b, 0x6d, 0x69, 0x6e, 0x66, 0x00, 0x00, 0x00, 0x14,
    0x76, 0x6d, 0x68, 0x64, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x2c, 0x68, 0x64, 0x6c, 0x72, 0x00, 0x00, 0x00, 0x00, 0x64, 0x68, 0x6c, 0x72,
    0x75, 0x72, 0x6c, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x0b, 0x44, 0x61, 0x74, 0x61, 0x48, 0x61, 0x6e, 0x64, 0x6c, 0x65, 0x72, 0x00, 0x00, 0x00, 0x24,
    0x64, 0x69, 0x6e, 0x66, 0x00, 0x00, 0x00, 0x1c, 0x64, 0x72, 0x65, 0x66, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0c, 0x75, 0x72, 0x6c, 0x20, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x01, 0x0f, 0x73, 0x74, 0x62, 0x6c, 0x00, 0x00, 0x00, 0x8b, 0x73, 0x74, 0x73, 0x64,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x7b, 0x61, 0x76, 0x63, 0x31,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x46, 0x46, 0x4d, 0x50,
    0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x40, 0x00, 0xf0, 0x00, 0x48, 0x00, 0x00,
    0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x1f, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00, 0x18, 0xff, 0xff, 0x00, 0x00,
    0x00, 0x25, 0x61, 0x76, 0x63, 0x43, 0x01, 0x64, 0x00, 0x28, 0xff, 0xe1, 0x00, 0x0d, 0x27, 0x64,
    0x00, 0x28, 0xac, 0x2b, 0x40, 0xa0, 0xfd, 0x00, 0xf1, 0x22, 0x6a, 0x01, 0x00, 0x05, 0x28, 0xee,
    0x02, 0x5c, 0xb0, 0x00, 0x00, 0x00, 0x18, 0x73, 0x74, 0x74, 0x73, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x0b, 0xb6, 0x00, 0x00, 0x00, 0x14, 0x73,
    0x74, 0x73, 0x73, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x1c, 0x73, 0x74, 0x73, 0x63, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x20, 0x73,
    0x74, 0x73, 0x7a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00,
    0x00, 0x14, 0x6f, 0x00, 0x00, 0x03, 0x33, 0x00, 0x00, 0x04, 0x8d, 0x00, 0x00, 0x00, 0x14, 0x73,
    0x74, 0x63, 0x6f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x10, 0x00,
    0x00, 0x00, 0x21, 0x75, 0x64, 0x74, 0x61, 0x00, 0x00, 0x00, 0x19, 0xa9, 0x73, 0x77, 0x72, 0x00,
    0x0d, 0x55, 0xc4, 0x4c, 0x61, 0x76, 0x66, 0x35, 0x39, 0x2e, 0x32, 0x37, 0x2e, 0x31, 0x30, 0x30,
    0x00, 0x00, 0x00, 0x08, 0x77, 0x69, 0x64, 0x65, 0x00, 0x00, 0x1c, 0x37, 0x6d, 0x64, 0x61, 0x74,
};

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
    return text.compare(0, prefix.size(), prefix) == 0;
}

void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A second of 8 kHz 16-bit mono sound, without any picture.
std::vector<uint8_t> waveFile()
{
    const uint32_t samples = 8000;
    std::vector<uint8_t> v;
    auto put = [&v](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            v.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    auto text = [&v](const char *s) { v.insert(v.end(), s, s + 4); };
    text("RIFF");
    put(36 + samples * 2, 4);
    text("WAVE");
    text("fmt ");
    put(16, 4);
    put(1, 2);       // PCM
    put(1, 2);       // mono
    put(8000, 4);    // samples per second
    put(16000, 4);   // bytes per second
    put(2, 2);       // block
    put(16, 2);      // bits
    text("data");
    put(samples * 2, 4);
    for (uint32_t i = 0; i < samples; ++i)
        put((i * 37) & 0xFFFF, 2);
    return v;
}

class VideoReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(ffmpegCodecHeader(), nullptr);
        path = dir.path("ten.avi");
        ASSERT_EQ(videotest::writeTestVideo(path, "AVI", 10), 0);
    }

    ScratchDir dir;
    std::string path;
};

TEST_F(VideoReader, OpenBySettings)
{
    struct Case {
        const char *name;
        KeyValueMap kvm;
        const char *error;
    };
    auto kv = [](std::initializer_list<std::pair<const std::string, std::string>> e) {
        KeyValueMap m;
        m.insert(e);
        return m;
    };
    const Case cases[] = {
        {"filename and its capitals", kv({{"filename", path}, {"FILENAME", "nonsense"}}), nullptr},
        {"preciseFrames", kv({{"filename", path}, {"preciseFrames", "1"}}), nullptr},
        {"only a capitalised name", kv({{"Filename", path}}), "The filename must be specified\n\n"},
        {"unknown key", kv({{"filename", path}, {"colour", "red"}}),
         "Unrecognnized argument name: colour    Function: "},
        {"no such file", kv({{"filename", dir.path("none.avi")}}), "Could not open \""},
    };
    for (const Case &c : cases) {
        FfmpegIVideo reader;
        const std::string text = thrownText([&] { reader.open(c.kvm); });
        if (c.error) {
            EXPECT_TRUE(startsWith(text, c.error)) << c.name << ": " << text;
            EXPECT_FALSE(reader.isOpen()) << c.name;
        } else {
            EXPECT_TRUE(reader.isOpen()) << c.name << ": " << text;
            EXPECT_EQ(reader.filename(), path);
        }
    }
}

TEST_F(VideoReader, MovesAndTheEnd)
{
    FfmpegIVideo reader;
    reader.open(path);
    EXPECT_EQ(reader.numFrames(), 10);
    EXPECT_EQ(reader.numHiddenFinalFrames(), 0);
    std::vector<std::vector<unsigned char>> frames;
    while (reader.next())
        frames.push_back(*reader.currBGR());
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(reader.currFrameNum(), 9);

    reader.open(path);
    EXPECT_EQ(reader.currFrameNum(), -1);
    EXPECT_TRUE(reader.seek(0));
    EXPECT_EQ(reader.currFrameNum(), 0);
    EXPECT_TRUE(reader.seek(0));
    EXPECT_TRUE(reader.seek(1));
    EXPECT_FALSE(reader.step(-3));
    EXPECT_EQ(reader.currFrameNum(), 1);
    EXPECT_TRUE(reader.seek(5));
    EXPECT_TRUE(reader.seek(2));
    EXPECT_EQ(reader.currFrameNum(), 2);
    EXPECT_EQ(*reader.currBGR(), frames[2]);
    // Past the last frame: no frame, and the reader stays where it was.
    EXPECT_TRUE(reader.seek(7));
    EXPECT_FALSE(reader.seek(10));
    EXPECT_TRUE(reader.isOpen());
    EXPECT_EQ(reader.currFrameNum(), 7);
    EXPECT_EQ(*reader.currBGR(), frames[7]);
    EXPECT_TRUE(reader.seek(9));
    EXPECT_EQ(*reader.currBGR(), frames[9]);
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.currFrameNum(), 9);
}

TEST_F(VideoReader, AudioOnlyFileIsRefused)
{
    const std::string wav = dir.path("tone.wav");
    writeBytes(wav, waveFile());
    FfmpegIVideo reader;
    const std::string text = thrownText([&] { reader.open(wav); });
    EXPECT_TRUE(startsWith(text, "Could not find any video streams in \"" + wav + "\".  Is this an audio file?\n"))
        << text;
    EXPECT_FALSE(reader.isOpen());
    EXPECT_NE(thrownText([&] { reader.filename(); }), "no exception");
}

// Two raw MPEG-2 streams one after the other, the second twice the size:
// every frame is converted to the size of the first. The decoder drops one
// picture where the size changes (as FFmpeg's own tools do), so the last
// page counted may fail, but only with a clean failure.
TEST_F(VideoReader, StreamThatGrowsIsReadAtItsFirstSize)
{
    const std::string small = dir.path("small.m2v");
    const std::string large = dir.path("large.m2v");
    ASSERT_EQ(videotest::writeTestVideo(small, "MPEG2", 4, nullptr, 64, 48), 0);
    ASSERT_EQ(videotest::writeTestVideo(large, "MPEG2", 4, nullptr, 128, 96), 0);
    std::vector<uint8_t> both = readBytes(small);
    const std::vector<uint8_t> second = readBytes(large);
    both.insert(both.end(), second.begin(), second.end());
    const std::string joined = dir.path("joined.m2v");
    writeBytes(joined, both);

    FormatManager manager;
    ASSERT_EQ(manager.startReadSession(joined.c_str()), 0);
    EXPECT_EQ(manager.sessionPageCount(), 8u);
    int read = 0;
    for (uint32_t p : {7u, 0u, 5u, 3u, 6u, 1u}) {
        TestBitmap page;
        if (manager.readSessionPage(page.get(), p) != 0)
            continue;
        ++read;
        EXPECT_EQ(page.info().width, 64u);
        EXPECT_EQ(page.info().height, 48u);
    }
    EXPECT_GE(read, 5);
    TestBitmap red;
    ASSERT_EQ(manager.readSessionPage(red.get(), 0), 0);
    EXPECT_GE(red.at(0, 30, 20), 250);
    EXPECT_LE(red.at(1, 30, 20), 5);
    TestBitmap grown;
    ASSERT_EQ(manager.readSessionPage(grown.get(), 5), 0);
    EXPECT_EQ(grown.info().width, 64u);
}

std::string g_lastError;

int32_t keepError(uint32_t, const char *text)
{
    g_lastError = text ? text : "";
    return 0;
}

// The cut file states three frames and a size, but no picture ever comes:
// each page fails, and nothing is converted from a picture that is not there.
TEST_F(VideoReader, CutMovieFailsEveryPageCleanly)
{
    const std::string cut = dir.path("cut.mov");
    writeBytes(cut, std::vector<uint8_t>(kCutMov, kCutMov + sizeof kCutMov));
    FormatManager manager;
    manager.error = keepError;
    g_lastError.clear();
    if (manager.startReadSession(cut.c_str()) != 0) {
        EXPECT_FALSE(g_lastError.empty());
        return;
    }
    EXPECT_EQ(manager.sessionPageCount(), 3u);
    for (uint32_t p : {0u, 2u, 1u}) {
        TestBitmap page;
        g_lastError.clear();
        EXPECT_EQ(manager.readSessionPage(page.get(), p), 1) << p;
        EXPECT_NE(g_lastError.find("cannot be decoded"), std::string::npos) << g_lastError;
    }
}

// Pages are converted band by band straight into their planes; the bytes
// are those of the whole frame converted to BGR.
TEST_F(VideoReader, PlanesEqualTheBgrFrame)
{
    const std::string odd = dir.path("odd.avi");
    ASSERT_EQ(videotest::writeTestVideo(odd, "AVI", 4, nullptr, 64, 40), 0);
    FfmpegIVideo reader;
    reader.open(odd);
    ASSERT_TRUE(reader.seek(2));
    const size_t pixels = 64 * 40;
    std::vector<unsigned char> planes(3 * pixels);
    reader.currPlanes(0, 16, planes.data(), planes.data() + pixels, planes.data() + 2 * pixels, 64);
    reader.currPlanes(16, 24, planes.data() + 16 * 64, planes.data() + pixels + 16 * 64,
                      planes.data() + 2 * pixels + 16 * 64, 64);
    const std::vector<unsigned char> bgr = *reader.currBGR();
    for (size_t i = 0; i < pixels; ++i) {
        ASSERT_EQ(planes[i], bgr[3 * i + 2]) << i;
        ASSERT_EQ(planes[pixels + i], bgr[3 * i + 1]) << i;
        ASSERT_EQ(planes[2 * pixels + i], bgr[3 * i]) << i;
    }
    EXPECT_NE(thrownText([&] { reader.currPlanes(8, 8, planes.data(), planes.data(), planes.data(), 64); }),
              "no exception");
}

// ---- odd sizes in every chroma layout -------------------------------------------------------

// Component c of the test pictures at (x, y) of its own grid of columns x
// rows, in 8 bits: mid-range and smooth, so that every pixel has a colour far
// from black, and a pixel that takes its samples from another row or block,
// or none, shows.
int testSample(int c, int x, int y, int columns, int rows)
{
    switch (c) {
    case 0:
        return 90 + x + 2 * y;
    case 1:
        return 100 + 56 * x / columns;
    case 2:
        return 156 - 56 * y / rows;
    default:
        return 255;  // opaque
    }
}

int columnsOf(const AVPixFmtDescriptor *desc, int c, int width)
{
    return c == 1 || c == 2 ? AV_CEIL_RSHIFT(width, desc->log2_chroma_w) : width;
}

int rowsOf(const AVPixFmtDescriptor *desc, int c, int height)
{
    return c == 1 || c == 2 ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
}

void fillTestPicture(AVFrame *picture)
{
    const AVPixelFormat format = static_cast<AVPixelFormat>(picture->format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    // The samples are or-ed into the planes.
    size_t planeBytes[4] = {};
    const ptrdiff_t linesizes[4] = {picture->linesize[0], picture->linesize[1], picture->linesize[2],
                                    picture->linesize[3]};
    ASSERT_GE(av_image_fill_plane_sizes(planeBytes, format, picture->height, linesizes), 0);
    for (int p = 0; p < 4; ++p) {
        if (picture->data[p])
            std::memset(picture->data[p], 0, planeBytes[p]);
    }
    for (int c = 0; c < desc->nb_components; ++c) {
        const int columns = columnsOf(desc, c, picture->width);
        const int rows = rowsOf(desc, c, picture->height);
        std::vector<uint16_t> line(static_cast<size_t>(columns));
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < columns; ++x)
                line[x] = static_cast<uint16_t>(testSample(c, x, y, columns, rows) << (desc->comp[c].depth - 8));
            av_write_image_line2(line.data(), picture->data, picture->linesize, desc, 0, y, c, columns, 2);
        }
    }
}

// The colour of pixel (x, y) of a test picture: its luma and the chroma of
// its block, ITU-R BT.601 in limited range, as blue, green, red.
std::array<int, 3> expectedBgr(const AVPixFmtDescriptor *desc, int x, int y, int width, int height)
{
    const int cx = x >> desc->log2_chroma_w;
    const int cy = y >> desc->log2_chroma_h;
    const double luma = (testSample(0, x, y, width, height) - 16) * 255.0 / 219.0;
    const double u = (testSample(1, cx, cy, columnsOf(desc, 1, width), rowsOf(desc, 1, height)) - 128) * 255.0 / 224.0;
    const double v = (testSample(2, cx, cy, columnsOf(desc, 2, width), rowsOf(desc, 2, height)) - 128) * 255.0 / 224.0;
    const auto level = [](double value) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, value)))); };
    return {level(luma + 1.772 * u), level(luma - 0.344136 * u - 0.714136 * v), level(luma + 1.402 * v)};
}

// Every column and row of a picture whose sizes are no multiple of its
// chroma blocks has its own colour, in the pages' bands and in the whole
// frame alike: the fast conversion of 4:2:0 and 4:2:2 left the last column
// of an odd width black.
TEST_F(VideoReader, OddSizesInEveryChromaLayout)
{
    struct Layout {
        const char *name;
        const char *encoder;
        AVPixelFormat format;
        const char *file;
    };
    const Layout layouts[] = {
        {"4:2:0", "ffv1", AV_PIX_FMT_YUV420P, "odd.mkv"},
        {"4:2:2", "ffv1", AV_PIX_FMT_YUV422P, "odd.mkv"},
        {"4:4:4", "ffv1", AV_PIX_FMT_YUV444P, "odd.mkv"},
        {"4:1:1", "ffv1", AV_PIX_FMT_YUV411P, "odd.mkv"},
        {"4:1:0", "ffv1", AV_PIX_FMT_YUV410P, "odd.mkv"},
        {"4:4:0", "ffv1", AV_PIX_FMT_YUV440P, "odd.mkv"},
        {"4:2:0 with alpha", "ffv1", AV_PIX_FMT_YUVA420P, "odd.mkv"},
        {"4:2:0 of 10 bits", "ffv1", AV_PIX_FMT_YUV420P10LE, "odd.mkv"},
        {"4:2:0 semi-planar", "rawvideo", AV_PIX_FMT_NV12, "odd.nut"},
        {"4:2:2 packed", "rawvideo", AV_PIX_FMT_YUYV422, "odd.nut"},
    };
    // Widths and heights: odd, even but no multiple of 4, a multiple of the
    // bands, a last band of 5 or 3 rows, and smaller than one chroma block.
    const int sizes[][2] = {{35, 37}, {34, 19}, {33, 32}, {3, 5}};
    constexpr int kTolerance = 5;
    for (const Layout &layout : layouts) {
        for (const auto &size : sizes) {
            const int width = size[0];
            const int height = size[1];
            SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(width) + " x " + std::to_string(height));
            const std::string path = dir.path(layout.file);
            encodedvideo::VideoSettings settings;
            settings.encoder = layout.encoder;
            settings.format = layout.format;
            settings.width = width;
            settings.height = height;
            ASSERT_EQ(encodedvideo::writeVideo(path, settings, [](AVFrame *picture, int) { fillTestPicture(picture); }), "");
            FfmpegIVideo reader;
            reader.open(path);
            ASSERT_TRUE(reader.seek(0)) << reader.lastError();
            const size_t pixels = static_cast<size_t>(width) * height;
            std::vector<unsigned char> planes(3 * pixels);
            for (int y = 0; y < height; y += FfmpegIVideo::kPlaneBandRows) {
                const size_t at = static_cast<size_t>(y) * width;
                reader.currPlanes(y, std::min(FfmpegIVideo::kPlaneBandRows, height - y), planes.data() + at,
                                  planes.data() + pixels + at, planes.data() + 2 * pixels + at, width);
            }
            const std::vector<unsigned char> bgr = *reader.currBGR();
            const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(layout.format);
            int worst = 0;
            int worstAt = 0;
            int unlikeWholeFrame = 0;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const size_t i = static_cast<size_t>(y) * width + x;
                    const std::array<int, 3> expected = expectedBgr(desc, x, y, width, height);
                    for (int k = 0; k < 3; ++k) {
                        const int got = planes[(2 - k) * pixels + i];
                        unlikeWholeFrame += got != bgr[3 * i + k] ? 1 : 0;
                        if (std::abs(got - expected[k]) > worst) {
                            worst = std::abs(got - expected[k]);
                            worstAt = static_cast<int>(i);
                        }
                    }
                }
            }
            EXPECT_LE(worst, kTolerance) << "at column " << worstAt % width << ", row " << worstAt / width;
            EXPECT_EQ(unlikeWholeFrame, 0);
            // The codec's pages are these planes (Matroska is one of its formats).
            if (std::string(layout.file) == "odd.mkv") {
                FormatManager manager;
                ASSERT_EQ(manager.startReadSession(path.c_str()), 0);
                TestBitmap page;
                ASSERT_EQ(manager.readSessionPage(page.get(), 0), 0);
                EXPECT_EQ(videotest::pageBytes(page), planes);
            }
        }
    }
}

// A damaged H.264 stream decodes to the same pictures on every reading, in
// order and when moving back: the decoder's threads must not race on the
// concealment of its errors.
TEST_F(VideoReader, DamagedH264DecodesAlikeEveryTime)
{
    const int frames = 48;
    const int readings = 5;
    const std::string damaged = dir.path("damaged.mov");
    ASSERT_EQ(videotest::writeTestVideo(damaged, "QuickTime", frames, nullptr, 320, 240), 0);
    {
        FfmpegIVideo reader;
        reader.open(damaged);
        if (std::string(reader.codecName()) != "h264")
            GTEST_SKIP() << "this FFmpeg writes QuickTime files without H.264";
    }
    ASSERT_TRUE(damagedvideo::damageMediaData(damaged, 24));
    std::vector<std::vector<unsigned char>> first;
    for (int reading = 0; reading < readings; ++reading) {
        FfmpegIVideo reader;
        reader.open(damaged);
        std::vector<std::vector<unsigned char>> pictures;
        while (reader.next())
            pictures.push_back(*reader.currBGR());
        const size_t inOrder = pictures.size();
        FfmpegIVideo moving;
        moving.open(damaged);
        for (int frame : {40, 10, 30, 5}) {
            ASSERT_TRUE(moving.seek(frame)) << moving.lastError();
            pictures.push_back(*moving.currBGR());
        }
        if (reading == 0) {
            EXPECT_EQ(inOrder, static_cast<size_t>(frames));
            first = pictures;
            continue;
        }
        ASSERT_EQ(pictures.size(), first.size()) << "reading " << reading;
        int differing = 0;
        for (size_t k = 0; k < pictures.size(); ++k)
            differing += pictures[k] != first[k] ? 1 : 0;
        EXPECT_EQ(differing, 0) << "reading " << reading;
    }
}

} // namespace
