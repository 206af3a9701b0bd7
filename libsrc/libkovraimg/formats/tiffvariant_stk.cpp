// The MetaMorph STK variant of the TIFF codec: a classic TIFF file with one
// directory whose image data holds N planes of the same size one after
// another, described by the private tags UIC1 to UIC4 of that directory
// (calibration, dates and times, stage positions, acquisition values).
// The planes are the file's pages: a time series, or a Z series when the
// first plane's z distance is positive. The description's text, one per
// plane, carries the acquisition settings.
//
// The hooks here join the reader (tiffstk_*.cpp) to plain TIFF reading: the
// open parses the tables into an StkInfo record, every page maps to the one
// directory, and plane p is read from its own part of the image data.

#include <memory>

#include "codecio.h"
#include "dstring.h"
#include "tiffstk.h"

namespace {

StkInfo *mutableStkInfo(TiffCodecState &state)
{
    return state.variant == TiffVariantStk ? dynamic_cast<StkInfo *>(state.variantInfo.get()) : nullptr;
}

// Every plane lives in the first directory.
int openStk(TiffCodecState &state, CodecHandle *h)
{
    std::string why;
    if (!selectTiffDirectory(state, 0, &why)) {
        CodecHandle::reportError(h, 1, ("TIFF: STK: " + why).c_str());
        return 1;
    }
    auto stk = std::make_unique<StkInfo>();
    if (parseStkInfo(state, *stk, &why) != 0) {
        CodecHandle::reportError(h, 1, ("TIFF: STK: " + why).c_str());
        return 1;
    }
    state.info.pages = stk->planeCount;
    state.variantInfo = std::move(stk);
    return 0;
}

// Pages beyond the planes map past the directories, so selecting them fails.
uint32_t stkPageDirectory(const TiffCodecState &state, uint32_t page)
{
    const StkInfo *stk = stkInfo(state);
    if (!stk)
        return page;
    return page < stk->planeCount ? 0 : static_cast<uint32_t>(state.directoryOffsets.size());
}

// fillTiffImageInfo rebuilds the description on every call, keeping only
// the page count, so the axes are set again each time.
void stkImageInfo(TiffCodecState &state)
{
    if (const StkInfo *stk = mutableStkInfo(state))
        setTiffStackAxes(state.info, stk->zsize, stk->tsize);
}

int stkReadTagsHook(TiffCodecState &state, CodecHandle *h, uint32_t group, uint32_t, uint32_t)
{
    return stkReadTags(state, h, group);
}

void stkMetadataHook(TiffCodecState &state, CodecHandle *, DTagMap &map)
{
    stkMetadata(state, map);
}

} // namespace

const StkInfo *stkInfo(const TiffCodecState &state)
{
    return state.variant == TiffVariantStk ? dynamic_cast<const StkInfo *>(state.variantInfo.get())
                                           : nullptr;
}

TiffVariantOps stkVariantOps()
{
    TiffVariantOps ops = {};
    // Parses UIC1-4 into the state's StkInfo and makes the page count the
    // plane count; fails (reported) for no planes or tables outside the file.
    ops.setUp = openStk;
    // 0 for every plane, an index past the directories for any other page.
    ops.pageDirectory = stkPageDirectory;
    // zsize, tsize and the axes of the stack.
    ops.imageInfo = stkImageInfo;
    // Plane pageNumber into the allocated single-sample plane; 0 or 1.
    ops.readPlanes = readStkPlane;
    // The page dates as group 5; the directory's own tags follow.
    ops.readTags = stkReadTagsHook;
    // The STK keys in place of the plain text tags.
    ops.exportMetadata = stkMetadataHook;
    return ops;
}
