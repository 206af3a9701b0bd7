// Classification of an opened TIFF file into the codec's sub-formats, and the
// table of hooks through which each variant's reader joins plain TIFF reading.
//
// The variants are told apart by private tags of the first directory, tested
// in a fixed order (the first that holds decides): MetaMorph STK by its UIC2,
// UIC3 or UIC4 tables; PSIA by its data or header block; Fluoview by its
// header, stamp or user block; Zeiss LSM by its information block; OME-TIFF by
// an OME-XML document in the first ImageDescription. BigTIFF files are always
// plain BigTIFF pages: the own directory reader sees no tags in them.
//
// A variant whose reader has not been built yet has empty hooks and reads as
// plain TIFF pages.

#include <algorithm>
#include <array>
#include <initializer_list>

#include "tiffinternal.h"

namespace {

constexpr uint16_t kTagImageDescription = 270;
constexpr uint16_t kTagStkUic2 = 33629;
constexpr uint16_t kTagStkUic3 = 33630;
constexpr uint16_t kTagStkUic4 = 33631;
constexpr uint16_t kTagPsiaData = 50434;
constexpr uint16_t kTagPsiaHeader = 50435;
constexpr uint16_t kTagFluoviewHeader = 34361;
constexpr uint16_t kTagFluoviewStamp = 34362;
constexpr uint16_t kTagFluoviewUserBlock = 34386;
constexpr uint16_t kTagLsmInfo = 34412;

// Index = variant. Each variant reader fills its hooks by name in its own
// file (tiffvariant_*.cpp); a null hook keeps the plain behaviour (plain
// pages read and written, the text tags exported).
std::array<TiffVariantOps, TiffVariantCount> makeVariantOps()
{
    std::array<TiffVariantOps, TiffVariantCount> ops{};
    ops[TiffVariantStk] = stkVariantOps();
    ops[TiffVariantPsia] = psiaVariantOps();
    ops[TiffVariantFluoview] = fluoviewVariantOps();
    ops[TiffVariantLsm] = lsmVariantOps();
    ops[TiffVariantOmeTiff] = omeTiffVariantOps();
    ops[TiffVariantOmeBigTiff] = omeBigTiffVariantOps();
    return ops;
}

const std::array<TiffVariantOps, TiffVariantCount> kVariantOps = makeVariantOps();

bool firstIfdHasAny(const TiffIfdChain &chain, std::initializer_list<uint16_t> tags)
{
    for (uint16_t tag : tags) {
        if (chainHasTag(chain, tag))
            return true;
    }
    return false;
}

} // namespace

const TiffVariantOps &tiffVariantOps(uint32_t variant)
{
    return kVariantOps[variant < TiffVariantCount ? variant : TiffVariantPlain];
}

void setTiffStackAxes(ImageInfo &info, int64_t zsize, int64_t tsize)
{
    const auto count = [](int64_t n) {
        return static_cast<uint32_t>(std::clamp<int64_t>(n, 1, UINT32_MAX));
    };
    info.zsize = count(zsize);
    info.tsize = count(tsize);
    info.dimensionCount = 3;
    info.dimensions[0].axis = kov::AxisX;
    info.dimensions[1].axis = kov::AxisY;
    info.dimensions[2].axis = kov::AxisC;
    if (info.zsize > 1)
        info.dimensions[info.dimensionCount++].axis = kov::AxisZ;
    if (info.tsize > 1)
        info.dimensions[info.dimensionCount++].axis = kov::AxisT;
    for (uint32_t i = info.dimensionCount; i < kov::kMaxDimensions; ++i)
        info.dimensions[i].axis = kov::AxisNone;
}

bool isOmeTiff(const TiffCodecState &state)
{
    if (!state.tif || TIFFIsBigTIFF(state.tif) || state.ifdChain.ifds.empty())
        return false;
    const TiffIfd &first = state.ifdChain.ifds[0];
    if (!ifdHasTag(first, kTagImageDescription))
        return false;
    const std::string text = ifdTagText(state.tif, state.ifdChain, first, kTagImageDescription);
    return text.find("<OME") != std::string::npos && text.find("<Image") != std::string::npos &&
           text.find("<Pixels") != std::string::npos;
}

int detectTiffVariant(TiffCodecState &state, CodecHandle *h)
{
    state.variant = TiffVariantPlain;
    state.info.pages = countTiffDirectories(state);
    const TiffIfdChain &chain = state.ifdChain;
    if (TIFFIsBigTIFF(state.tif))
        state.variant = TiffVariantBigTiff;
    else if (firstIfdHasAny(chain, {kTagStkUic2, kTagStkUic3, kTagStkUic4}))
        state.variant = TiffVariantStk;
    else if (firstIfdHasAny(chain, {kTagPsiaData, kTagPsiaHeader}))
        state.variant = TiffVariantPsia;
    else if (firstIfdHasAny(chain, {kTagFluoviewHeader, kTagFluoviewStamp, kTagFluoviewUserBlock}))
        state.variant = TiffVariantFluoview;
    else if (chainHasTag(chain, kTagLsmInfo))
        state.variant = TiffVariantLsm;
    else if (isOmeTiff(state))
        state.variant = TiffVariantOmeTiff;

    const TiffVariantOps &ops = tiffVariantOps(state.variant);
    if (ops.setUp) {
        const int result = ops.setUp(state, h);
        if (result != 0)
            return result;
    }
    fillTiffImageInfo(state);
    return 0;
}

