#pragma once
// Igor binary wave (version 5) codec: two- and three-dimensional waves,
// each layer scaled into one 8-bit grey page.

#include "kovcodec.h"

// The codec's static record; the same pointer on every call.
const CodecHeader *ibwCodecHeader();

// The note text of a handle the codec opened (carriage returns made line
// feeds); empty without a state.
const char *ibwNoteText(const CodecHandle *h);
