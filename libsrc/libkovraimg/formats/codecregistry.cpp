// The one list of codecs a FormatManager registers, in probing order.
//
// The order is fixed: probing asks each codec in turn and the first that
// recognises the bytes wins, and callers rely on the indexes. The narrow
// signatures go before the broad ones: JPEG (3 bytes) and TIFF (4 bytes)
// first, BioRad PIC needs 56 bytes of header, the OIB compound document
// (an OLE2 file) must be claimed before the video codec, which also
// recognises the OLE2 signature, and the video codec, the broadest, comes
// last. OME and RAW never recognise a file; they are reached by name.
//
// A codec joins at its place once it exists; the places of codecs not built
// yet are kept as comments so that the order stays visible. The registry
// holds only real codecs.

#include "codecregistry.h"

#include "bmpcodec.h"
#include "ffmpegcodec.h"
#include "rawcodec.h"
#include "tiffcodec.h"

std::vector<const CodecHeader *> registeredCodecHeaders()
{
    return {
        // 0: JPEG                 jpegCodecHeader()
        tiffCodecHeader(),         // 1: TIFF family
        // 2: BioRad PIC           bioradCodecHeader()
        bmpCodecHeader(),          // 3: BMP
        // 4: PNG                  pngCodecHeader()
        // 5: NanoScope            nanoscopeCodecHeader()
        // 6: IBW                  ibwCodecHeader()
        // 7: OME-XML              omeCodecHeader()
        rawCodecHeader(),          // 8: RAW
        // 9: OIB                  oibCodecHeader()
        ffmpegCodecHeader(),       // 10: video
    };
}
