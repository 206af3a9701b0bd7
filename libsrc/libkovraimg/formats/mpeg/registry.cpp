// FFmpeg's start-up, its name tables and the registry of video factories.

#include "registry.h"

#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "ffmpegivideo.h"
#include "ffmpegovideo.h"
#include "videoerror.h"

namespace VideoIO {

namespace {

// Names at or below this one are never taken into the tables.
const std::string kLowestName = "000";

// Filled once, by buildNameTables inside initFfmpeg's call_once, and only read afterwards. The
// getters hand out references to these members, so a later change would show through to every
// holder of one.
struct NameTables {
    std::map<std::string, std::string> inputFormats;
    std::set<std::string> inputFormatNames;
    std::map<std::string, std::string> outputFormats;
    std::set<std::string> outputFormatNames;
    std::set<std::string> videoDecoders;
    std::set<std::string> videoEncoders;
    std::set<std::string> protocols;
};

NameTables &tables()
{
    // Constructed on first use and kept until the process ends, so references into it stay valid
    // that long.
    static NameTables instance;
    return instance;
}

void buildNameTables(NameTables &t)
{
    std::map<std::string, std::string> muxers;
    std::map<std::string, std::string> demuxers;
    // FFmpeg's iterators keep their place in this cursor; it must be null again before each new
    // walk.
    void *opaque = nullptr;
    while (const AVOutputFormat *f = av_muxer_iterate(&opaque)) {
        // Compared as text, character by character: "000" itself is left out, while "avi" passes
        // because 'a' sorts after '0'.
        if (f->name && f->name > kLowestName)
            muxers.emplace(f->name, f->long_name ? f->long_name : "");
    }
    opaque = nullptr;
    while (const AVInputFormat *f = av_demuxer_iterate(&opaque)) {
        if (f->name && f->name > kLowestName)
            demuxers.emplace(f->name, f->long_name ? f->long_name : "");
    }
    for (const auto &m : muxers) {
        t.outputFormats[m.first] = m.second;
        t.outputFormatNames.insert(m.first);
    }
    for (const auto &d : demuxers) {
        const auto muxer = muxers.find(d.first);
        // The demuxer's name is looked up whole, so a comma-joined one such as "mov,mp4,m4a" does
        // not match the muxer "mp4" and keeps its own long name.
        t.inputFormats[d.first] = muxer != muxers.end() ? muxer->second : d.second;
        t.inputFormatNames.insert(d.first);
    }

    // All codecs of one name count as one; its first registered codec decides
    // whether the name is a video codec's.
    struct CodecName {
        bool video = false;
        bool decodes = false;
        bool encodes = false;
    };
    std::map<std::string, CodecName> codecs;
    opaque = nullptr;
    while (const AVCodec *c = av_codec_iterate(&opaque)) {
        if (!c->name || c->name <= kLowestName)
            continue;
        // For a name already present emplace changes nothing and returns the existing entry, with
        // second false.
        auto inserted = codecs.emplace(c->name, CodecName());
        CodecName &entry = inserted.first->second;
        if (inserted.second)
            entry.video = c->type == AVMEDIA_TYPE_VIDEO;
        // FFmpeg registers a decoder and an encoder of one name as separate codecs. The flags
        // therefore add up over the walk: "png" ends with both set and goes into both name sets.
        entry.decodes = entry.decodes || av_codec_is_decoder(c);
        entry.encodes = entry.encodes || av_codec_is_encoder(c);
    }
    for (const auto &c : codecs) {
        if (!c.second.video)
            continue;
        if (c.second.decodes)
            t.videoDecoders.insert(c.first);
        if (c.second.encodes)
            t.videoEncoders.insert(c.first);
    }

    // 0 walks the input protocols and 1 the output ones; a name found in both, such as "file", is
    // kept once by the set.
    for (int output = 0; output <= 1; ++output) {
        opaque = nullptr;
        while (const char *name = avio_enum_protocols(&opaque, output))
            t.protocols.insert(name);
    }
}

// Null until a factory is installed. The registry owns what these point to, and no lock guards
// them.
VideoManager<IVideo> *g_iVideoManager = nullptr;
OVideoManager *g_oVideoManager = nullptr;

} // namespace

void initFfmpeg()
{
    static std::once_flag once;
    // Threads arriving during the first call wait until the tables are complete. If building
    // throws, the flag stays unset and the next call starts over.
    std::call_once(once, [] {
        resetFfmpegLog();
        av_log_set_callback(ffmpegLogCallback);
        buildNameTables(tables());
    });
}

// The result still belongs to the stream and must not be freed by the caller; a null stream gives
// null.
AVCodecParameters *getCodecFromStream(AVStream *stream)
{
    return stream ? stream->codecpar : nullptr;
}

const std::map<std::string, std::string> &ffmpegInputFormats()
{
    // Without this the caller could be handed tables that are still empty.
    initFfmpeg();
    return tables().inputFormats;
}

const std::set<std::string> &ffmpegInputFormatNames()
{
    initFfmpeg();
    return tables().inputFormatNames;
}

const std::map<std::string, std::string> &ffmpegOutputFormats()
{
    initFfmpeg();
    return tables().outputFormats;
}

const std::set<std::string> &ffmpegOutputFormatNames()
{
    initFfmpeg();
    return tables().outputFormatNames;
}

const std::set<std::string> &ffmpegVideoDecoders()
{
    initFfmpeg();
    return tables().videoDecoders;
}

const std::set<std::string> &ffmpegVideoEncoders()
{
    initFfmpeg();
    return tables().videoEncoders;
}

const std::set<std::string> &ffmpegProtocols()
{
    initFfmpeg();
    return tables().protocols;
}

IVideo *FfmpegIVideoManager::createVideo()
{
    // Not entered in m_videos, so the factory's destructor does not delete it a second time.
    return new FfmpegIVideo();
}

OVideo *FfmpegOVideoManager::createVideo()
{
    return new FfmpegOVideo();
}

std::set<std::string> FfmpegOVideoManager::codecNames()
{
    return ffmpegVideoEncoders();
}

VideoManager<IVideo> *setIVideoManager(VideoManager<IVideo> *manager)
{
    // The old factory is handed back, not deleted; passing null empties the slot.
    VideoManager<IVideo> *previous = g_iVideoManager;
    g_iVideoManager = manager;
    return previous;
}

OVideoManager *setOVideoManager(OVideoManager *manager)
{
    OVideoManager *previous = g_oVideoManager;
    g_oVideoManager = manager;
    return previous;
}

VideoManager<IVideo> *iVideoManager()
{
    VideoManager<IVideo> *ivm = g_iVideoManager;
    VR_ASSERT(ivm != nullptr, "ivm != 0", "iVideoManager is NULL");
    return ivm;
}

OVideoManager *oVideoManager()
{
    OVideoManager *ovm = g_oVideoManager;
    VR_ASSERT(ovm != nullptr, "ovm != 0", "oVideoManager is NULL");
    return ovm;
}

void destroyVideoManagers()
{
    // Deleting null does nothing, so repeated calls are harmless. Clearing the pointer makes a
    // later iVideoManager() throw instead of returning a destroyed factory.
    delete g_iVideoManager;
    g_iVideoManager = nullptr;
    delete g_oVideoManager;
    g_oVideoManager = nullptr;
}

} // namespace VideoIO
