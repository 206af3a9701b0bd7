#pragma once
// NanoScope II/III codec: scanning-probe images after a text header, each
// image section one 16-bit grey page.

#include "kovcodec.h"

// The codec's static record; the same pointer on every call.
const CodecHeader *nanoscopeCodecHeader();
