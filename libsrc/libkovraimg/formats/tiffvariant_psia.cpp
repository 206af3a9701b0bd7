// The PSIA variant of the TIFF codec: scanning-probe (AFM) files whose TIFF
// image is only a rendered picture of the measurement. The measured heights
// are a block of samples in the private tag PsiaData (50434), bottom row
// first, described by the header block in PsiaHeader (50435); PsiaComments
// (50436) holds a free text. Both blocks are little-endian whatever the TIFF
// file's own byte order.
//
// The header's 276 leading bytes carry the fields read here (texts are
// 16-bit characters of which the low byte is kept). Newer files have a longer
// header whose 32-bit integer at byte 348 names the sample type: 0 for the
// 16-bit samples of the original layout, 2 for 32-bit floats.

#include <cmath>
#include <cstring>

#include "codecio.h"
#include "dstring.h"
#include "dtagmap.h"
#include "tiffinternal.h"
#include "tiffleblock.h"

namespace {

constexpr uint16_t kTagPsiaData = 50434;
constexpr uint16_t kTagPsiaHeader = 50435;
constexpr uint16_t kTagPsiaComments = 50436;

// Bytes of the header that hold the fields read here.
constexpr uint64_t kPsiaHeaderBytes = 276;
// Headers this long or longer name the sample type at kPsiaDataTypeOffset.
constexpr uint64_t kPsiaTypedHeaderBytes = 352;
constexpr uint64_t kPsiaDataTypeOffset = 348;
// Rows copied between two progress reports.
constexpr uint32_t kPsiaRowsPerReport = 256;

enum PsiaSampleType : int32_t {
    PsiaSamples16 = 0,
    PsiaSamplesFloat = 2,
};

struct PsiaInfo : TiffVariantInfo {
    bool headerRead = false;
    std::string sourceName;
    std::string headMode;
    double lowPassFilter = 0.0;
    uint32_t autoFlatten = 0;
    uint32_t acTrack = 0;
    int32_t dataWidth = 0;
    int32_t dataHeight = 0;
    double rotation = 0.0;
    uint32_t sineScan = 0;
    double overScan = 0.0;
    uint32_t fastScanDir = 0;
    uint32_t slowScanDir = 0;
    uint32_t fastScanAxis = 0;
    double xScanSize = 0.0;
    double yScanSize = 0.0;
    double xScanOffset = 0.0;
    double yScanOffset = 0.0;
    double scanRate = 0.0;
    double setPoint = 0.0;
    std::string setPointUnit;
    double tipBias = 0.0;
    double sampleBias = 0.0;
    double dataGain = 0.0;
    double zScale = 0.0;
    double zOffset = 0.0;
    std::string unitText;
    int32_t dataMin = 0;
    int32_t dataMax = 0;
    int32_t dataAvg = 0;
    int32_t nCompression = 0;
    int32_t sampleType = PsiaSamples16;
};

PsiaInfo *psiaInfo(const TiffCodecState &state)
{
    return dynamic_cast<PsiaInfo *>(state.variantInfo.get());
}

const TiffIfd *firstDirectory(const TiffCodecState &state)
{
    return state.ifdChain.ifds.empty() ? nullptr : &state.ifdChain.ifds[0];
}

void parsePsiaHeader(const LeBlock &b, PsiaInfo &p)
{
    p.sourceName = b.narrowText(4, 32);
    p.headMode = b.narrowText(68, 8);
    p.lowPassFilter = b.f64(84);
    p.autoFlatten = b.u32(92);
    p.acTrack = b.u32(96);
    p.dataWidth = b.i32(100);
    p.dataHeight = b.i32(104);
    p.rotation = b.f64(108);
    p.sineScan = b.u32(116);
    p.overScan = b.f64(120);
    p.fastScanDir = b.u32(128);
    p.slowScanDir = b.u32(132);
    p.fastScanAxis = b.u32(136);
    p.xScanSize = b.f64(140);
    p.yScanSize = b.f64(148);
    p.xScanOffset = b.f64(156);
    p.yScanOffset = b.f64(164);
    p.scanRate = b.f64(172);
    p.setPoint = b.f64(180);
    p.setPointUnit = b.narrowText(188, 8);
    p.tipBias = b.f64(204);
    p.sampleBias = b.f64(212);
    p.dataGain = b.f64(220);
    p.zScale = b.f64(228);
    p.zOffset = b.f64(236);
    p.unitText = b.narrowText(244, 8);
    p.dataMin = b.i32(260);
    p.dataMax = b.i32(264);
    p.dataAvg = b.i32(268);
    p.nCompression = b.i32(272);
    p.sampleType = b.size() >= kPsiaTypedHeaderBytes ? b.i32(kPsiaDataTypeOffset) : PsiaSamples16;
}

// A header shorter than its fields is unreadable: the file still opens as
// PSIA, with every field 0 (its page then has no samples and fails to read).
int psiaSetUp(TiffCodecState &state, CodecHandle *)
{
    auto info = std::make_unique<PsiaInfo>();
    const TiffIfd *first = firstDirectory(state);
    TiffTagData header;
    if (state.tif && first && readIfdTagData(state.tif, state.ifdChain, *first, kTagPsiaHeader, &header) &&
        header.bytes.size() >= kPsiaHeaderBytes) {
        parsePsiaHeader(LeBlock(std::move(header.bytes)), *info);
        info->headerRead = true;
    }
    state.variantInfo = std::move(info);
    return 0;
}

uint32_t bytesPerSample(int32_t sampleType)
{
    return sampleType == PsiaSamplesFloat ? 4 : 2;
}

// The page is the data block, not the TIFF picture.
void psiaImageInfo(TiffCodecState &state)
{
    const PsiaInfo *p = psiaInfo(state);
    if (!p)
        return;
    ImageInfo &info = state.info;
    info.width = p->dataWidth > 0 ? static_cast<uint32_t>(p->dataWidth) : 0;
    info.height = p->dataHeight > 0 ? static_cast<uint32_t>(p->dataHeight) : 0;
    info.channels = 1;
    info.imageMode = kov::ImageModeGrey;
    info.tileWidth = 0;
    info.tileHeight = 0;
    if (p->sampleType == PsiaSamplesFloat) {
        info.depth = 32;
        info.pixelType = kov::PixelFloat;
    } else {
        info.depth = 16;
        info.pixelType = kov::PixelUnsigned;
    }
    info.resUnits = 5;  // micrometres per pixel
    info.xRes = info.width > 0 ? p->xScanSize / info.width : 0.0;
    info.yRes = info.height > 0 ? p->yScanSize / info.height : 0.0;
}

int psiaFail(CodecHandle *h, TiffCodecState &state, const std::string &message)
{
    return tiffFail(h, state, "PSIA: " + message);
}

int psiaReadPage(TiffCodecState &state, CodecHandle *h, ImageBitmap *bitmap)
{
    const PsiaInfo *p = psiaInfo(state);
    const TiffIfd *first = firstDirectory(state);
    if (!p || !first)
        return psiaFail(h, state, "no header was read");
    if (!p->headerRead)
        return psiaFail(h, state, "the header is missing or shorter than 276 bytes");
    if (p->sampleType != PsiaSamples16 && p->sampleType != PsiaSamplesFloat)
        return psiaFail(h, state, DString::format("sample type %d (0 and 2 are supported)", p->sampleType));
    if (p->dataWidth < 1 || p->dataHeight < 1)
        return psiaFail(h, state, DString::format("data of %d x %d samples", p->dataWidth, p->dataHeight));

    const uint32_t width = static_cast<uint32_t>(p->dataWidth);
    const uint32_t height = static_cast<uint32_t>(p->dataHeight);
    const uint32_t sampleBytes = bytesPerSample(p->sampleType);
    uint64_t rowBytes = 0;
    uint64_t blockBytes = 0;
    if (!checkedMultiply(width, sampleBytes, &rowBytes) || !checkedMultiply(rowBytes, height, &blockBytes))
        return psiaFail(h, state, "the data size overflows");
    const int64_t stored = ifdEntryCount(*first, kTagPsiaData);
    if (stored < 0)
        return psiaFail(h, state, "the file has no data block");
    if (static_cast<uint64_t>(stored) < blockBytes)
        return psiaFail(h, state, DString::format("the data block holds %lld bytes, %llu are needed for %u x %u samples",
                                                  static_cast<long long>(stored),
                                                  static_cast<unsigned long long>(blockBytes), width, height));
    if (checkClaimedBytes(h, "PSIA data", blockBytes, tiffFileSize(state.tif), false) != 0)
        return 1;

    TiffTagData data;
    if (!readIfdTagData(state.tif, state.ifdChain, *first, kTagPsiaData, &data) || data.bytes.size() < blockBytes)
        return psiaFail(h, state, "the data block cannot be read");
    if (allocBitmapFromInfo(h, &state.info, bitmap) != 0)
        return psiaFail(h, state, DString::format("cannot allocate %u x %u samples", width, height));

    // Block row i is image row height - 1 - i.
    uint8_t *plane = static_cast<uint8_t *>(bitmap->bits[0]);
    for (uint32_t i = 0; i < height; ++i) {
        // Progress and the abort test once per band, not per (possibly
        // one-sample) row.
        if (i % kPsiaRowsPerReport == 0) {
            CodecHandle::reportProgress(h, i, height, "Reading PSIA");
            if (CodecHandle::abortRequested(h) == 1)
                return psiaFail(h, state, DString::format("reading aborted at row %u", i));
        }
        std::memcpy(plane + static_cast<uint64_t>(height - 1 - i) * rowBytes,
                    data.bytes.data() + static_cast<uint64_t>(i) * rowBytes, rowBytes);
    }
    if (hostIsBigEndian()) {
        const uint64_t count = static_cast<uint64_t>(width) * height;
        if (sampleBytes == 2)
            swapByTiffType(3, static_cast<uint32_t>(count), plane);
        else
            swapByTiffType(11, static_cast<uint32_t>(count), plane);
    }
    // The instrument stores depths as heights: every page is inverted,
    // whatever Photometric says.
    invertMinIsWhite(bitmap);
    return 0;
}

const char *onOff(uint32_t value)
{
    return value == 0 ? "Off" : value == 1 ? "On" : "";
}

void psiaMetadata(TiffCodecState &state, CodecHandle *, DTagMap &map)
{
    const PsiaInfo *p = psiaInfo(state);
    if (!p)
        return;
    const std::string unit = p->unitText;
    const char *u = unit.c_str();
    map.addTag("custom/Source", p->sourceName);
    map.addTag("custom/Head Mode", p->headMode);
    map.addTag("custom/Low Pass Filter", DString::format("%f", p->lowPassFilter));
    map.addTag("custom/Auto Flatten", onOff(p->autoFlatten));
    map.addTag("custom/AC Track", onOff(p->acTrack));
    map.addTag("custom/Data Width", DString::format("%d (pixels)", p->dataWidth));
    map.addTag("custom/Data Height", DString::format("%d (pixels)", p->dataHeight));
    map.addTag("custom/Rotation", DString::format("%.2f (deg)", p->rotation));
    map.addTag("custom/Sine Scan", onOff(p->sineScan));
    map.addTag("custom/Over Scan", DString::format("%.2f (%%)", p->overScan));
    map.addTag("custom/Fast Scan Dir", p->fastScanDir != 0 ? "Left to Right" : "Right to Left");
    map.addTag("custom/Slow Scan Dir", p->slowScanDir != 0 ? "Bottom to Top" : "Top to Bototm");
    map.addTag("custom/Fast Scan Axis", p->fastScanAxis != 0 ? "Y" : "X");
    map.addTag("custom/X Scan Size", DString::format("%.2f (%s)", p->xScanSize, u));
    map.addTag("custom/Y Scan Size", DString::format("%.2f (%s)", p->yScanSize, u));
    map.addTag("custom/X Scan Offset", DString::format("%.2f (%s)", p->xScanOffset, u));
    map.addTag("custom/Y Scan Offset", DString::format("%.2f (%s)", p->yScanOffset, u));
    map.addTag("custom/Scan Rate", DString::format("%.2f (Hz)", p->scanRate));
    map.addTag("custom/Set Point", DString::format("%.4f (%s)", p->setPoint, p->setPointUnit.c_str()));
    map.addTag("custom/Tip Bias", DString::format("%.2f (V)", p->tipBias));
    map.addTag("custom/Sample Bias", DString::format("%.2f (V)", p->sampleBias));
    map.addTag("custom/Data Gain", DString::format("%.4E (%s/step)", p->dataGain, u));
    map.addTag("custom/Data Min", DString::format("%.4G (%s)", p->dataMin * p->dataGain, u));
    map.addTag("custom/Data Max", DString::format("%.4G (%s)", p->dataMax * p->dataGain, u));
    map.addTag("custom/Data Avg", DString::format("%d", p->dataAvg));
    map.addTag("custom/Z Scale", DString::format("%f", p->zScale));
    map.addTag("custom/Z Offset", DString::format("%f", p->zOffset));
    map.addTag("custom/NCompression", DString::format("%d", p->nCompression));
    const TiffIfd *first = firstDirectory(state);
    if (first && state.tif) {
        const std::string comments = ifdTagText(state.tif, state.ifdChain, *first, kTagPsiaComments);
        if (!comments.empty())
            map.addTag("custom/Comments", comments);
    }
}

} // namespace

TiffVariantOps psiaVariantOps()
{
    TiffVariantOps ops = {};
    // Reads the header once; never fails the open (a file without a
    // readable header opens with a page of no samples).
    ops.setUp = psiaSetUp;
    // Describes the data block (one channel), not the TIFF picture.
    ops.imageInfo = psiaImageInfo;
    // The picture's palette has nothing to do with the data.
    ops.keepsPalette = true;
    // Every page is the data block, turned top row first and inverted.
    ops.readPage = psiaReadPage;
    // The header fields as "custom/" keys, in place of the text tags.
    ops.exportMetadata = psiaMetadata;
    return ops;
}
