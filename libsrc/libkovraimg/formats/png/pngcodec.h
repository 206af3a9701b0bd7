#pragma once
// PNG codec: one page of every colour type read through libpng, with the
// file's text chunks as group-6 tags and as metadata text; one image written
// with the handle's text tags as tEXt or zTXt chunks.

#include <cstdint>

#include "kovcodec.h"

// The codec's static record; the same pointer on every call.
const CodecHeader *pngCodecHeader();

// Set fileName (and image) and open; the format manager does not use them.
int32_t pngOpenFile(CodecHandle *h, const char *fileName, uint32_t mode);
int32_t pngOpenFileWithImage(CodecHandle *h, const char *fileName, ImageBitmap *bitmap, uint32_t mode);
