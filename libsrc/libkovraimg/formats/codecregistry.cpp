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

#include "bioradcodec.h"
#include "bmpcodec.h"
#include "ibwcodec.h"
#include "nanoscopecodec.h"
#include "oib/oibcodec.h"
#include "jpeg/jpegcodec.h"
#include "png/pngcodec.h"
#include "omexmlcodec.h"
#include "rawcodec.h"
#include "tiffcodec.h"

std::vector<const CodecHeader *> registeredCodecHeaders()
{
    return {
        jpegCodecHeader(),         // 0: JPEG
        tiffCodecHeader(),         // 1: TIFF family
        bioradCodecHeader(),       // 2: BioRad PIC
        bmpCodecHeader(),          // 3: BMP
        pngCodecHeader(),          // 4: PNG
        nanoscopeCodecHeader(),    // 5: NanoScope
        ibwCodecHeader(),          // 6: IBW
        omeXmlCodecHeader(),       // 7: OME-XML
        rawCodecHeader(),          // 8: RAW
        oibCodecHeader(),          // 9: OIB
        // 10: video               ffmpegCodecHeader()
    };
}
