#pragma once
// JPEG (JFIF) codec: one page of 8-bit planes, read through libjpeg from a
// file or a caller's stream; grey or RGB files written with a "quality"
// option.

#include <cstdint>

#include "kovcodec.h"

// The codec's static record; the same pointer on every call.
const CodecHeader *jpegCodecHeader();

// Set fileName (and image) and open; the format manager does not use them.
int32_t jpegOpenFile(CodecHandle *h, const char *fileName, uint32_t mode);
int32_t jpegOpenFileWithImage(CodecHandle *h, const char *fileName, ImageBitmap *bitmap,
                              uint32_t mode);
