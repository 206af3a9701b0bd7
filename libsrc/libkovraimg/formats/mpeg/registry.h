#pragma once
// What the video reader and writer share besides their failure texts: the
// once-per-process start of FFmpeg (log capture installed, name tables of
// FFmpeg's formats, codecs and protocols built), and the registry of video
// factories with the two FFmpeg factories.
//
// The factories are installed by the video codec's file (ffmpegcodec.cpp):
// the library is static, and a start-up object in a file that nothing
// references would never be linked into a program.

#include <map>
#include <set>
#include <string>

struct AVStream;
struct AVCodecParameters;

namespace VideoIO {

class IVideo;
class OVideo;

// Starts FFmpeg once per process: zeroes the log capture, installs the log
// callback and builds the name tables. Later calls do nothing.
void initFfmpeg();

// The stream's codec parameters (FFmpeg keeps no decoder context in a stream).
AVCodecParameters *getCodecFromStream(AVStream *stream);

// ---- name tables (each getter starts FFmpeg first) --------------------------------
// Short name of every demuxer to its long name; a name that is also a
// muxer's carries the muxer's long name.
const std::map<std::string, std::string> &ffmpegInputFormats();
const std::set<std::string> &ffmpegInputFormatNames();
const std::map<std::string, std::string> &ffmpegOutputFormats();
const std::set<std::string> &ffmpegOutputFormatNames();
// Names of video codecs that can decode, and that can encode.
const std::set<std::string> &ffmpegVideoDecoders();
const std::set<std::string> &ffmpegVideoEncoders();
const std::set<std::string> &ffmpegProtocols();

// ---- factories ------------------------------------------------------------------------

// A factory of videos. It deletes the videos it holds when it is destroyed
// (nothing in this library puts one there).
template <typename Video>
class VideoManager {
public:
    virtual Video *createVideo() = 0;
    // Virtual, so that deleting an installed factory through the registry's
    // pointer runs the derived destructor as well.
    virtual ~VideoManager()
    {
        for (auto &entry : m_videos)
            delete entry.second;
    }

protected:
    std::map<std::string, Video *> m_videos;
};

class OVideoManager : public VideoManager<OVideo> {
public:
    // The names of the video codecs that can encode.
    virtual std::set<std::string> codecNames() = 0;
};

class FfmpegIVideoManager : public VideoManager<IVideo> {
public:
    // A new FfmpegIVideo; the caller owns it.
    IVideo *createVideo() override;
};

class FfmpegOVideoManager : public OVideoManager {
public:
    // A new FfmpegOVideo; the caller owns it.
    OVideo *createVideo() override;
    // A copy of ffmpegVideoEncoders().
    std::set<std::string> codecNames() override;
};

// Install a factory; each answers the one installed before (the caller then owns it).
VideoManager<IVideo> *setIVideoManager(VideoManager<IVideo> *manager);
OVideoManager *setOVideoManager(OVideoManager *manager);
// The installed factories; throw when none is installed.
VideoManager<IVideo> *iVideoManager();
OVideoManager *oVideoManager();
// Destroys both installed factories and empties the registry.
void destroyVideoManagers();

} // namespace VideoIO
