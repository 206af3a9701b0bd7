#pragma once
// BioRad PIC codec: confocal Z stacks of 8- or 16-bit grey images, or one RGB
// page made of two or three images, with text notes after the pixels.

#include "kovcodec.h"

// The codec's static record; the same pointer on every call.
const CodecHeader *bioradCodecHeader();
