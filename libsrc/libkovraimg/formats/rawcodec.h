#pragma once
// Bare sample planes without a header of their own: page after page, each
// page its channel planes in memory layout. Reached only by the name "RAW";
// the reader's target bitmap must already carry its description and planes.

#include <cstdint>

#include "kovcodec.h"

// The codec's static record; the same pointer on every call.
const CodecHeader *rawCodecHeader();

// Offset of the first sample and byte order of 16- and 32-bit samples
// (1 big-endian, 0 little-endian) of a handle opened for reading; false
// when the handle has no RAW state.
bool rawSetReadLayout(CodecHandle *h, uint32_t headerOffset, uint8_t byteOrder);

int32_t rawOpenFile(CodecHandle *h, const char *fileName, uint32_t mode);
int32_t rawOpenFileWithImage(CodecHandle *h, const char *fileName, ImageBitmap *bitmap,
                             uint32_t mode);

// Writes imageInfoText of h's image into "<fileName>.info". False without a
// handle, state or image, for a file name shorter than 2 characters, or when
// the file cannot be created or written.
bool rawWriteInfoFile(CodecHandle *h);
