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

void setTiffStackAxes(ImageInfo &info, uint32_t zsize, uint32_t tsize)
{
    info.zsize = zsize > 0 ? zsize : 1;
    info.tsize = tsize > 0 ? tsize : 1;
    const uint32_t axes[] = {kov::AxisX, kov::AxisY, kov::AxisC};
    uint32_t count = 0;
    for (uint32_t axis : axes)
        info.dimensions[count++].axis = axis;
    if (info.zsize > 1)
        info.dimensions[count++].axis = kov::AxisZ;
    if (info.tsize > 1)
        info.dimensions[count++].axis = kov::AxisT;
    for (uint32_t i = count; i < kov::kMaxDimensions; ++i)
        info.dimensions[i].axis = kov::AxisNone;
    info.dimensionCount = count;
}
