#pragma once
// Shared internals of the JPEG codec: the libjpeg error trap and the source
// and destination managers that move bytes through a CodecHandle's stream,
// and the codec's read and write steps.
//
// libjpeg reports errors by calling error_exit, which must not return: the
// trap long-jumps back to the codec's jump point. Everything that lives
// across that jump (managers, row buffers, the libjpeg object itself) sits
// in one heap record made before the jump point, and the frames between
// setjmp and longjmp hold no object with a destructor.

#include <csetjmp>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include "kovcodec.h"

constexpr uint32_t kJpegStreamBufferBytes = 4096;

// libjpeg's standard error manager with error_exit replaced: the manager
// must stay the first member, since libjpeg hands back its address.
struct JpegErrorTrap {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];  // libjpeg's text of the error that jumped
};

struct JpegStreamSource {
    jpeg_source_mgr manager;  // first: libjpeg sees only this part
    CodecHandle *handle;
    JOCTET buffer[kJpegStreamBufferBytes];
};

struct JpegStreamDestination {
    jpeg_destination_mgr manager;  // first: libjpeg sees only this part
    CodecHandle *handle;
    JOCTET buffer[kJpegStreamBufferBytes];
};

// Fills the trap (jpeg_std_error, then the codec's error exit and a silent
// message output) and points the object's error manager at it. Called before
// the libjpeg object is created, so an error during creation is trapped too.
void installJpegErrorTrap(j_common_ptr object, JpegErrorTrap *trap);

// Sets up the managers for the handle and attaches them to the object.
void attachJpegSource(j_decompress_ptr decoder, JpegStreamSource *source, CodecHandle *h);
void attachJpegDestination(j_compress_ptr encoder, JpegStreamDestination *destination,
                           CodecHandle *h);

// The value of the writer's "quality" option, limited to 1..100, or
// `current` when the options do not set it.
uint8_t parseJpegQuality(const char *options, uint8_t current);

// readPage and writePage of the codec (jpegread.cpp, jpegwrite.cpp).
int32_t jpegReadPage(CodecHandle *h, uint32_t page);
int32_t jpegWritePage(CodecHandle *h);

// Reports "JPEG: " and the formatted text through the error callback and
// answers 1. Allocates nothing, so it is safe anywhere in the codec.
int32_t jpegFailure(CodecHandle *h, const char *format, ...) __attribute__((format(printf, 2, 3)));
