// The writer's table of codec names. The names are those of the original
// table; each maps to FFmpeg's identifier of the same name, so a renumbering
// of FFmpeg's identifiers changes nothing here. Names whose codec FFmpeg no
// longer has are kept as entries without an identifier and are therefore
// not recognised.

#include <strings.h>

#include <map>
#include <mutex>
#include <utility>

#include "ffmpegovideo.h"

namespace VideoIO {

namespace {

// AV_CODEC_ID_NONE stands for a codec this FFmpeg no longer has.
const std::pair<const char *, AVCodecID> kCodecNames[] = {
    {"DEFAULT", AV_CODEC_ID_MPEG1VIDEO},
    {"MPEG1VIDEO", AV_CODEC_ID_MPEG1VIDEO},
    {"MPEG2VIDEO", AV_CODEC_ID_MPEG2VIDEO},
    {"MPEG2VIDEO_XVMC", AV_CODEC_ID_NONE},
    {"H261", AV_CODEC_ID_H261},
    {"H263", AV_CODEC_ID_H263},
    {"RV10", AV_CODEC_ID_RV10},
    {"RV20", AV_CODEC_ID_RV20},
    {"MJPEG", AV_CODEC_ID_MJPEG},
    {"MJPEGB", AV_CODEC_ID_MJPEGB},
    {"LJPEG", AV_CODEC_ID_LJPEG},
    {"SP5X", AV_CODEC_ID_SP5X},
    {"MPEG4", AV_CODEC_ID_MPEG4},
    {"RAWVIDEO", AV_CODEC_ID_RAWVIDEO},
    {"MSMPEG4V1", AV_CODEC_ID_MSMPEG4V1},
    {"MSMPEG4V2", AV_CODEC_ID_MSMPEG4V2},
    {"MSMPEG4V3", AV_CODEC_ID_MSMPEG4V3},
    {"WMV1", AV_CODEC_ID_WMV1},
    {"WMV2", AV_CODEC_ID_WMV2},
    {"H263P", AV_CODEC_ID_H263P},
    {"H263I", AV_CODEC_ID_H263I},
    {"FLV1", AV_CODEC_ID_FLV1},
    {"SVQ1", AV_CODEC_ID_SVQ1},
    {"SVQ3", AV_CODEC_ID_SVQ3},
    {"DVVIDEO", AV_CODEC_ID_DVVIDEO},
    {"HUFFYUV", AV_CODEC_ID_HUFFYUV},
    {"CYUV", AV_CODEC_ID_CYUV},
    {"H264", AV_CODEC_ID_H264},
    {"INDEO3", AV_CODEC_ID_INDEO3},
    {"VP3", AV_CODEC_ID_VP3},
    {"THEORA", AV_CODEC_ID_THEORA},
    {"ASV1", AV_CODEC_ID_ASV1},
    {"ASV2", AV_CODEC_ID_ASV2},
    {"FFV1", AV_CODEC_ID_FFV1},
    {"4XM", AV_CODEC_ID_4XM},
    {"VCR1", AV_CODEC_ID_VCR1},
    {"CLJR", AV_CODEC_ID_CLJR},
    {"MDEC", AV_CODEC_ID_MDEC},
    {"ROQ", AV_CODEC_ID_ROQ},
    {"INTERPLAY_VIDEO", AV_CODEC_ID_INTERPLAY_VIDEO},
    {"XAN_WC3", AV_CODEC_ID_XAN_WC3},
    {"XAN_WC4", AV_CODEC_ID_XAN_WC4},
    {"RPZA", AV_CODEC_ID_RPZA},
    {"CINEPAK", AV_CODEC_ID_CINEPAK},
    {"WS_VQA", AV_CODEC_ID_WS_VQA},
    {"MSRLE", AV_CODEC_ID_MSRLE},
    {"MSVIDEO1", AV_CODEC_ID_MSVIDEO1},
    {"IDCIN", AV_CODEC_ID_IDCIN},
    {"8BPS", AV_CODEC_ID_8BPS},
    {"SMC", AV_CODEC_ID_SMC},
    {"FLIC", AV_CODEC_ID_FLIC},
    {"TRUEMOTION1", AV_CODEC_ID_TRUEMOTION1},
    {"VMDVIDEO", AV_CODEC_ID_VMDVIDEO},
    {"MSZH", AV_CODEC_ID_MSZH},
    {"ZLIB", AV_CODEC_ID_ZLIB},
    {"QTRLE", AV_CODEC_ID_QTRLE},
    {"SNOW", AV_CODEC_ID_SNOW},
    {"TSCC", AV_CODEC_ID_TSCC},
    {"ULTI", AV_CODEC_ID_ULTI},
    {"QDRAW", AV_CODEC_ID_QDRAW},
    {"VIXL", AV_CODEC_ID_VIXL},
    {"QPEG", AV_CODEC_ID_QPEG},
    {"XVID", AV_CODEC_ID_NONE},
    {"PNG", AV_CODEC_ID_PNG},
    {"PPM", AV_CODEC_ID_PPM},
    {"PBM", AV_CODEC_ID_PBM},
    {"PGM", AV_CODEC_ID_PGM},
    {"PGMYUV", AV_CODEC_ID_PGMYUV},
    {"PAM", AV_CODEC_ID_PAM},
    {"FFVHUFF", AV_CODEC_ID_FFVHUFF},
    {"RV30", AV_CODEC_ID_RV30},
    {"RV40", AV_CODEC_ID_RV40},
    {"WMV3", AV_CODEC_ID_WMV3},
    {"LOCO", AV_CODEC_ID_LOCO},
    {"VC1", AV_CODEC_ID_VC1},
    {"WNV1", AV_CODEC_ID_WNV1},
    {"AASC", AV_CODEC_ID_AASC},
    {"INDEO2", AV_CODEC_ID_INDEO2},
    {"FRAPS", AV_CODEC_ID_FRAPS},
    {"TRUEMOTION2", AV_CODEC_ID_TRUEMOTION2},
};

struct CaseInsensitiveLess {
    bool operator()(const std::string &a, const std::string &b) const
    {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

struct CodecNameTables {
    std::map<std::string, AVCodecID, CaseInsensitiveLess> idByName;
    std::map<AVCodecID, std::string> nameById;
};

// Filled in table order, so an identifier listed twice maps back to its
// later name (MPEG-1 video to "MPEG1VIDEO", not "DEFAULT").
const CodecNameTables &codecNameTables()
{
    static CodecNameTables tables;
    static std::once_flag once;
    std::call_once(once, [] {
        for (const auto &entry : kCodecNames) {
            if (entry.second == AV_CODEC_ID_NONE)
                continue;
            tables.idByName[entry.first] = entry.second;
            tables.nameById[entry.second] = entry.first;
        }
    });
    return tables;
}

} // namespace

AVCodecID codecIdFromName(const std::string &name)
{
    const auto &byName = codecNameTables().idByName;
    const auto it = byName.find(name);
    return it == byName.end() ? AV_CODEC_ID_NONE : it->second;
}

std::string codecNameFromId(AVCodecID id)
{
    const auto &byId = codecNameTables().nameById;
    const auto it = byId.find(id);
    return it == byId.end() ? "NONE" : it->second;
}

} // namespace VideoIO
