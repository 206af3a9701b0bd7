#pragma once
// Olympus Image Binary (OIB): an OLE2 compound document holding the texts
// and TIFF planes of a confocal acquisition. Read only, by file name.

#include "kovcodec.h"

// The codec's static record; the same pointer on every call.
const CodecHeader *oibCodecHeader();
