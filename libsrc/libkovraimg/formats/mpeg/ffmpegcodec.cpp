// Video files (MPEG-1 and -2 program and elementary streams, MP4 and
// QuickTime, AVI, ASF, Matroska, Flash, Ogg, DV and whatever else FFmpeg
// demultiplexes) as multi-page images: every frame is one page of three
// 8-bit channels, red, green and blue, all of the size the first video
// stream has when the file is opened. The sub-format of a file read is the
// item of the demuxer that FFmpeg chose; the probe only has to tell that the
// bytes are a video. Metadata: the demuxer and decoder names and the frame
// rate, which also gives the time between pages ("pixel_resolution_t").
//
// FFmpeg opens the files by name, so the codec refuses a caller's stream
// (and so the format manager's memory reads and writes). Every exception of
// the video reader and writer stops at the entry points and is reported
// through the handle's error callback.

#include "ffmpegcodec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "codecio.h"
#include "dstring.h"
#include "dtagmap.h"
#include "ffmpegivideo.h"
#include "ffmpegovideo.h"
#include "registry.h"

namespace {

constexpr uint32_t kItemCount = 13;
constexpr uint32_t kMinProbeBytes = 16;
constexpr uint32_t kChannels = 3;
constexpr uint32_t kBitsPerSample = 8;
constexpr const char *kReadingText = "Reading Video";
constexpr const char *kWritingText = "Writing video";

// maxWidth, maxHeight, maxPages, samples 1..3, bits 1..8, lutUnsupported
#define VIDEO_LIMITS {0, 0, 1, 1, 3, 1, 8, 0}
const CodecFormatItem kVideoItems[kItemCount] = {
    {"MPEG", "MPEG I", "mpg|mpeg|m1v", 1, 1, 0, 0, 1, VIDEO_LIMITS},
    {"MPEG2", "MPEG 2", "mpg|mpeg|m2v|m2t", 1, 1, 0, 0, 1, VIDEO_LIMITS},
    {"MPEG4", "MPEG 4", "m4v", 1, 1, 0, 0, 1, VIDEO_LIMITS},
    {"MJPEG", "Motion JPEG", "mjpeg|mjp|mjpg", 1, 1, 0, 0, 1, VIDEO_LIMITS},
    {"MJPEG2000", "Motion JPEG-2000", "mj2|mjp2", 1, 0, 0, 0, 0, VIDEO_LIMITS},
    {"AVI", "Microsoft Windows AVI", "avi", 1, 1, 0, 0, 1, VIDEO_LIMITS},
    {"WMV", "Microsoft Windows Media Video", "wmv|asf", 1, 1, 0, 0, 1, VIDEO_LIMITS},
    {"QuickTime", "Apple QuickTime", "mov", 1, 1, 0, 0, 1, VIDEO_LIMITS},
    {"Flash", "Adobe Flash", "swf", 0, 1, 0, 0, 1, VIDEO_LIMITS},
    {"OGG", "OGG Theora Video Format", "ogg|ogv", 1, 0, 0, 0, 0, VIDEO_LIMITS},
    {"Matroska", "Matroska Multimedia Container", "mkv", 1, 1, 0, 0, 1, VIDEO_LIMITS},
    {"DV", "Digital Video", "dv", 1, 0, 0, 0, 0, VIDEO_LIMITS},
    {"FLV", "Adobe Flash Video", "flv", 0, 1, 0, 0, 1, VIDEO_LIMITS},
};
#undef VIDEO_LIMITS
// What the demuxers of kVideoDemuxerItems open beyond the items' own
// extensions, read through the item they map to: MP4 and 3GPP through the
// QuickTime demuxer ("mov,mp4,m4a,3gp,3g2,mj2"; m4a is sound only), WebM
// through the Matroska one ("matroska,webm"). Never written: the writers'
// containers are QuickTime and Matroska proper.
const char *const kVideoReadOnlyPatterns[kItemCount] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "mp4|3gp|3g2", nullptr, nullptr, "webm",
    nullptr, nullptr,
};

// The writing tables, by item. Codec 0 is the container's default; item 2
// is pinned to MPEG-4 part 2 as its name says (the MP4 muxer's default is
// H.264), and AVI and Matroska write MPEG-4 part 2 tagged "XVID".
const char *const kVideoMuxerNames[kItemCount] = {
    "mpeg", "mpeg2video", "mp4", "mjpeg", "mjpeg2000", "avi", "asf", "mov", "swf", "ogg", "matroska", "dv", "flv",
};
const AVCodecID kVideoCodecIds[kItemCount] = {
    AV_CODEC_ID_NONE, AV_CODEC_ID_NONE,  AV_CODEC_ID_MPEG4, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE,
    AV_CODEC_ID_MPEG4, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE,  AV_CODEC_ID_NONE, AV_CODEC_ID_NONE,
    AV_CODEC_ID_MPEG4, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE,
};
const char *const kVideoCodecTags[kItemCount] = {
    "", "", "", "", "", "XVID", "", "", "", "", "XVID", "", "",
};

// The demuxer that opened a file, to its item.
struct DemuxerItem {
    const char *demuxer;
    uint32_t item;
};
const DemuxerItem kVideoDemuxerItems[] = {
    {"mpeg", 0},       {"mpegvideo", 0},  {"mpeg1video", 0},
    {"mpegts", 1},     {"mpegtsraw", 1},  {"mpeg2video", 1},
    {"m4v", 2},        {"h264", 2},       {"mjpeg", 3},
    {"ingenient", 3},  {"avi", 5},        {"asf", 6},
    {"mov,mp4,m4a,3gp,3g2,mj2", 7},       {"swf", 8},
    {"ogg", 9},        {"matroska,webm", 10},
    {"dv", 11},        {"flv", 12},
};

struct VideoCodecState {
    ImageInfo info = initImageInfo();
    VideoIO::FfmpegIVideo reader;
    VideoIO::FfmpegOVideo writer;
    bool writerOpened = false;
    // Kept in double precision: 29.97 held as a float becomes 29969999 /
    // 1000000, a time base that MPEG-1, MPEG-2 and MPEG-4 refuse.
    double fps = 0;
    int bitrate = 0;
};

// Installs the FFmpeg video factories when the program starts. It lives in
// this file because the format registry references it: a start-up object
// in a file of its own would never be linked from the static library.
struct VideoFactoryInstaller {
    VideoFactoryInstaller()
    {
        replacedReaders.reset(VideoIO::setIVideoManager(new VideoIO::FfmpegIVideoManager()));
        replacedWriters.reset(VideoIO::setOVideoManager(new VideoIO::FfmpegOVideoManager()));
    }
    std::unique_ptr<VideoIO::VideoManager<VideoIO::IVideo>> replacedReaders;
    std::unique_ptr<VideoIO::OVideoManager> replacedWriters;
};
const VideoFactoryInstaller g_videoFactories;

VideoCodecState *stateOf(CodecHandle *h)
{
    return h ? static_cast<VideoCodecState *>(h->codecParams) : nullptr;
}

int32_t fail(const CodecHandle *h, const std::string &text)
{
    CodecHandle::reportError(h, 1, text.c_str());
    return 1;
}

// The first line of an exception text: its message, or its condition.
std::string firstLines(const char *what)
{
    std::string text = what ? what : "";
    while (!text.empty() && text[0] == '\n')
        text.erase(0, 1);
    const size_t end = text.find("\n      Function");
    return end == std::string::npos ? text : text.substr(0, end);
}

bool matchAt(const uint8_t *bytes, uint32_t length, uint32_t offset, const void *pattern, uint32_t size)
{
    return static_cast<uint64_t>(offset) + size <= length && std::memcmp(bytes + offset, pattern, size) == 0;
}

int32_t videoProbe(const uint8_t *bytes, uint32_t length)
{
    if (!bytes || length < kMinProbeBytes)
        return -1;
    static const uint8_t kStartCode[] = {0x00, 0x00, 0x01};
    static const uint8_t kZeros[] = {0x00, 0x00, 0x00};
    static const uint8_t kTransport[] = {0x47, 0x08, 0x10};
    static const uint8_t kCompound[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    static const uint8_t kAsf[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static const uint8_t kJpeg2000[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    static const uint8_t kEbml[] = {0x1A, 0x45, 0xDF, 0xA3};
    if (matchAt(bytes, length, 0, kStartCode, 3) && (bytes[3] & 0xF0) == 0xB0)
        return 0;
    if (matchAt(bytes, length, 0, kZeros, 3) && matchAt(bytes, length, 4, "ftyp", 4))
        return 0;
    if (matchAt(bytes, length, 0, kTransport, 3) || matchAt(bytes, length, 0, "ENTRYVCD", 8))
        return 0;
    if (matchAt(bytes, length, 0, "RIFF", 4) && matchAt(bytes, length, 8, "AVI", 3))
        return 5;
    static const char *const kQuickTimeBoxes[] = {"moov", "free", "mdat", "wide", "pnot", "skip"};
    for (const char *box : kQuickTimeBoxes) {
        if (matchAt(bytes, length, 4, box, 4))
            return 7;
    }
    if (matchAt(bytes, length, 4, "ftypqt", 6) || matchAt(bytes, length, 24, "wide", 4))
        return 7;
    if (matchAt(bytes, length, 0, "FLV", 3) || matchAt(bytes, length, 0, "FWS", 3)
        || matchAt(bytes, length, 0, "CWS", 3) || matchAt(bytes, length, 0, kCompound, sizeof kCompound))
        return 8;
    if (matchAt(bytes, length, 0, kAsf, sizeof kAsf))
        return 6;
    if (matchAt(bytes, length, 0, kJpeg2000, sizeof kJpeg2000))
        return 4;
    if (matchAt(bytes, length, 0, "OggS", 4))
        return 9;
    if (matchAt(bytes, length, 0, kEbml, sizeof kEbml))
        return 10;
    return -1;
}

CodecHandle videoCreateHandle()
{
    return initCodecHandle();
}

void videoClose(CodecHandle *h)
{
    VideoCodecState *s = stateOf(h);
    if (!s)
        return;
    h->codecParams = nullptr;
    // Destroying the writer finishes a file being written; nothing throws.
    s->reader.close();
    s->writer.close();
    delete s;
}

// The frame count, size and names of the open reader; false (reported)
// when the video cannot give pages.
bool readVideoInfo(CodecHandle *h, VideoCodecState *s)
{
    s->info = initImageInfo();
    const int frames = s->reader.numFrames();
    if (frames <= 0) {
        fail(h, "Video: the file holds no video frames");
        return false;
    }
    const int width = s->reader.width();
    const int height = s->reader.height();
    uint64_t frameBytes = 0;
    if (!checkedMultiply(static_cast<uint64_t>(width), static_cast<uint64_t>(height), &frameBytes)
        || frameBytes > kov::kMaxPlaneBytes) {
        fail(h, DString::format("Video: a frame of %d x %d pixels exceeds the largest plane", width, height));
        return false;
    }
    // The file's size through the codec's own stream operations (a caller's
    // stream is refused before this point).
    uint64_t fileSize = 0;
    if (openHandleStream(h, 0) == 0) {
        fileSize = streamSize(h);
        streamClose(h);
    }
    if (checkClaimedBytes(h, "Video frame", frameBytes * kChannels, fileSize, true) != 0)
        return false;
    s->info.width = static_cast<uint32_t>(width);
    s->info.height = static_cast<uint32_t>(height);
    s->info.depth = kBitsPerSample;
    s->info.channels = static_cast<uint32_t>(s->reader.depth());
    s->info.pages = static_cast<uint32_t>(frames);
    s->info.tsize = static_cast<uint32_t>(frames);
    s->info.zsize = 1;
    s->info.imageMode = kov::ImageModeRgb;
    s->info.pixelType = kov::PixelUnsigned;
    const char *demuxer = s->reader.formatName();
    for (const DemuxerItem &entry : kVideoDemuxerItems) {
        if (std::strcmp(entry.demuxer, demuxer) == 0) {
            h->subFormat = entry.item;
            break;
        }
    }
    return true;
}

// "fps" and "bitrate" tokens of the options text; later ones win.
void readOptions(const char *options, VideoCodecState *s)
{
    if (!options)
        return;
    const std::vector<std::string> tokens = DString(options).split(" ");
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i] == "fps") {
            s->fps = DString(tokens[i + 1]).toDouble(0);
            ++i;
        } else if (tokens[i] == "bitrate") {
            s->bitrate = DString(tokens[i + 1]).toInt(0);
            ++i;
        }
    }
}

int32_t videoOpen(CodecHandle *h, uint32_t mode)
{
    if (!h)
        return 1;
    videoClose(h);
    // FFmpeg reads and writes files by name; a caller's stream (also the
    // format manager's memory reads and writes) would be bypassed.
    if (h->stream || h->read || h->write)
        return fail(h, "Video: files are read and written by name only, not through a caller's stream or memory");
    try {
        std::unique_ptr<VideoCodecState> s(new VideoCodecState());
        if (mode == 0) {
            if (!h->fileName)
                return fail(h, "Video: no file name to read");
            VideoIO::KeyValueMap kvm;
            kvm["filename"] = h->fileName;
            s->reader.open(kvm);
            if (!readVideoInfo(h, s.get()))
                return 1;
        } else if (mode == 1) {
            readOptions(h->options, s.get());
        }
        h->codecParams = s.release();
        return 0;
    } catch (const std::exception &e) {
        return fail(h, std::string("Video: cannot open the file: ") + firstLines(e.what()));
    } catch (...) {
        return fail(h, "Video: cannot open the file");
    }
}

uint32_t videoPageCount(CodecHandle *h)
{
    const VideoCodecState *s = stateOf(h);
    return s ? s->info.pages : 0;
}

ImageInfo videoPageInfo(CodecHandle *h, uint32_t)
{
    const VideoCodecState *s = stateOf(h);
    return s ? s->info : initImageInfo();
}

// The bitmap already holds three distinct 8-bit planes of the page's size,
// which every page overwrites whole: reading page after page into one
// bitmap then costs no allocation.
bool planesFit(const ImageBitmap *image, const ImageInfo &info)
{
    const ImageInfo &have = image->info;
    return have.width == info.width && have.height == info.height && have.channels == kChannels
           && have.depth == kBitsPerSample && image->bits[0] && image->bits[1] && image->bits[2]
           && image->bits[0] != image->bits[1] && image->bits[1] != image->bits[2]
           && image->bits[0] != image->bits[2];
}

void clearPlanes(ImageBitmap *image)
{
    const uint64_t bytes = planeSizeInBytes(image->info);
    for (uint32_t c = 0; c < kChannels; ++c)
        std::memset(image->bits[c], 0, static_cast<size_t>(bytes));
}

// Converts the reader's current frame into the page's planes, band by band
// between progress reports; 1 (reported) on an abort.
int32_t copyFrame(CodecHandle *h, VideoCodecState *s, ImageBitmap *image)
{
    const ImageInfo &info = s->info;
    const size_t lineBytes = static_cast<size_t>(bytesPerLine(image));
    const int height = static_cast<int>(info.height);
    const int band = VideoIO::FfmpegIVideo::kPlaneBandRows;
    for (int y = 0; y < height; y += band) {
        CodecHandle::reportProgress(h, static_cast<uint32_t>(y), info.height, kReadingText);
        if (CodecHandle::abortRequested(h) == 1)
            return fail(h, "Video: reading was aborted");
        const size_t offset = static_cast<size_t>(y) * lineBytes;
        s->reader.currPlanes(y, std::min(band, height - y), static_cast<uint8_t *>(image->bits[0]) + offset,
                             static_cast<uint8_t *>(image->bits[1]) + offset,
                             static_cast<uint8_t *>(image->bits[2]) + offset, lineBytes);
    }
    return 0;
}

int32_t videoReadPage(CodecHandle *h, uint32_t page)
{
    VideoCodecState *s = stateOf(h);
    if (!s)
        return fail(h, "Video: no file is open");
    ImageBitmap *image = h->image;
    if (!image)
        return fail(h, "Video: no bitmap to read into");
    h->pageNumber = page;
    bool planesReady = false;
    try {
        if (!s->reader.isOpen())
            return fail(h, "Video: the file is not open for reading");
        if (page >= s->info.pages)
            return fail(h, DString::format("Video: page %u asked for, the video has %u", page, s->info.pages));
        if (planesFit(image, s->info)) {
            image->info = s->info;
        } else if (CodecHandle::allocImage(h, &s->info) != 0) {
            return fail(h, "Video: cannot allocate the page");
        }
        planesReady = true;
        int32_t result = 0;
        if (!s->reader.seek(static_cast<int>(page))) {
            std::string text = DString::format("Video: frame %u cannot be decoded", page);
            if (!s->reader.lastError().empty())
                text += ": " + firstLines(s->reader.lastError().c_str());
            result = fail(h, text);
        } else {
            result = copyFrame(h, s, image);
        }
        // A failed page holds no samples of another page.
        if (result != 0)
            clearPlanes(image);
        return result;
    } catch (const std::exception &e) {
        if (planesReady)
            clearPlanes(image);
        return fail(h, std::string("Video: ") + firstLines(e.what()));
    } catch (...) {
        if (planesReady)
            clearPlanes(image);
        return fail(h, "Video: reading the page failed");
    }
}

// Configures and opens the writer for the first page; the writer's own
// failure text is reported.
int32_t openWriter(CodecHandle *h, VideoCodecState *s)
{
    const uint32_t item = h->subFormat;
    if (item >= kItemCount || !codecFlagSet(kVideoItems[item].canWrite))
        return fail(h, DString::format("Video: sub-format %u cannot be written", item));
    if (!h->fileName)
        return fail(h, "Video: no file name to write");
    VideoIO::FfmpegOVideo &writer = s->writer;
    writer.setWidth(static_cast<int>(s->info.width));
    writer.setHeight(static_cast<int>(s->info.height));
    writer.setFormatName(kVideoMuxerNames[item]);
    writer.setCodec(kVideoCodecIds[item]);
    writer.setFourcc(kVideoCodecTags[item]);
    if (s->fps > 0)
        writer.setFramesPerSecond(s->fps);
    if (s->bitrate > 0)
        writer.setBitRate(s->bitrate);
    writer.open(h->fileName);
    if (!writer.isOpen())
        return fail(h, "Video: the writer did not open");
    s->writerOpened = true;
    return 0;
}

int32_t videoWritePage(CodecHandle *h)
{
    VideoCodecState *s = stateOf(h);
    if (!s)
        return fail(h, "Video: no file is open");
    const ImageBitmap *image = h->image;
    if (!image)
        return fail(h, "Video: no page to write");
    const ImageInfo &page = image->info;
    if (page.depth != kBitsPerSample)
        return fail(h, DString::format("Video: pages of %u bits per sample cannot be written, only 8", page.depth));
    if (page.channels == 0 || page.width == 0 || page.height == 0)
        return fail(h, "Video: an empty page cannot be written");
    for (uint32_t c = 0; c < page.channels && c < kChannels; ++c) {
        if (!image->bits[c])
            return fail(h, "Video: the page has a channel without samples");
    }
    try {
        if (!s->writerOpened) {
            s->info = page;
            if (openWriter(h, s) != 0)
                return 1;
        }
        VideoIO::FfmpegOVideo &writer = s->writer;
        if (!writer.isOpen())
            return fail(h, "Video: the writer was closed by an earlier failure");
        if (static_cast<int>(page.width) != writer.getWidth() || static_cast<int>(page.height) != writer.getHeight())
            return fail(h, DString::format("Video: a page of %u x %u in a video of %d x %d", page.width, page.height,
                                           writer.getWidth(), writer.getHeight()));
        s->info = page;
        unsigned char *rgb = writer.rgbFrameData();
        const size_t width = page.width;
        const size_t lineBytes = static_cast<size_t>(bytesPerLine(image));
        // One channel is grey; with two, blue stays 0.
        const uint8_t *planes[kChannels] = {};
        for (uint32_t c = 0; c < kChannels; ++c)
            planes[c] = c < page.channels ? static_cast<const uint8_t *>(image->bits[c])
                        : page.channels == 1 ? static_cast<const uint8_t *>(image->bits[0])
                                             : nullptr;
        for (uint32_t y = 0; y < page.height; ++y) {
            CodecHandle::reportProgress(h, y, page.height, kWritingText);
            if (CodecHandle::abortRequested(h) == 1)
                return fail(h, "Video: writing was aborted; the page was not encoded");
            unsigned char *out = rgb + y * width * kChannels;
            for (uint32_t c = 0; c < kChannels; ++c) {
                const uint8_t *row = planes[c] ? planes[c] + y * lineBytes : nullptr;
                for (size_t x = 0; x < width; ++x)
                    out[x * kChannels + c] = row ? row[x] : 0;
            }
        }
        writer.addFromRawFrame(static_cast<int>(page.width), static_cast<int>(page.height), 3);
        return 0;
    } catch (const std::exception &e) {
        return fail(h, std::string("Video: ") + firstLines(e.what()));
    } catch (...) {
        return fail(h, "Video: writing the page failed");
    }
}

int32_t videoReadTags(CodecHandle *, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return 1;
}

int32_t videoAddTags(CodecHandle *)
{
    return 1;
}

char *videoTagsAsText(CodecHandle *)
{
    return nullptr;
}

void videoExportMetadata(CodecHandle *h, DTagMap *map)
{
    VideoCodecState *s = stateOf(h);
    if (!s || !map || !s->reader.isOpen())
        return;
    try {
        const double fps = s->reader.fps();
        map->addTag("format_name", s->reader.formatName());
        map->addTag("codec_name", s->reader.codecName());
        map->addTagDouble("frames_per_second", fps);
        map->addTagDouble("pixel_resolution_t", 1.0 / fps);
        map->addTag("pixel_resolution_unit_t", "seconds");
    } catch (...) {
        CodecHandle::reportError(h, 1, "Video: the metadata could not be read");
    }
}

CodecHeader makeVideoHeader()
{
    CodecHeader header = {};
    header.headerSize = sizeof(CodecHeader);
    header.version = "1.0.4";
    header.name = "FFMPEG CODEC";
    header.description = "FFMPEG CODEC";
    header.probeSize = 20;  // the manager's buffer is larger; patterns need up to 28 bytes
    header.itemListVersion = 1;
    header.itemCount = kItemCount;
    header.items = kVideoItems;
    header.readOnlyPatterns = kVideoReadOnlyPatterns;
    header.probe = videoProbe;                  // a video signature, or -1; reads only the bytes given
    header.createHandle = videoCreateHandle;    // initCodecHandle, no state
    header.destroyHandle = videoClose;          // as close
    header.open = videoOpen;                    // refuses streams; reading opens the reader, writing only reads options
    header.close = videoClose;                  // finishes a file being written; repeatable
    header.pageCount = videoPageCount;          // frames of the video; 0 without a state
    header.pageInfo = videoPageInfo;            // every page alike: 3 x 8-bit RGB
    header.readPage = videoReadPage;            // the frame of that number, never another
    header.writePage = videoWritePage;          // the next frame; 8-bit pages of writable items only
    header.readTags = videoReadTags;            // unsupported: 1
    header.addTags = videoAddTags;              // unsupported: 1
    header.tagsAsText = videoTagsAsText;        // no text metadata: null
    header.exportMetadata = videoExportMetadata;  // names and frame rate, never replacing a value
    return header;
}

} // namespace

const CodecHeader *ffmpegCodecHeader()
{
    static const CodecHeader header = makeVideoHeader();
    return &header;
}
