#pragma once
// The OME-XML codec: writes an image or a stack of pages as an Open
// Microscopy Environment XML document with every channel plane embedded as
// Base64 text. It cannot read: its probe never recognises a file, so the
// format manager uses it only when a caller names it for writing.

#include "kovcodec.h"

// The codec's static record; the same pointer on every call.
const CodecHeader *omeXmlCodecHeader();
