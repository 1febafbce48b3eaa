#pragma once

// What the JPEG decoder (ImageCodecJpeg.cpp) and encoder (ImageCodecJpegEncode.cpp) share:
// libjpeg's header, the largest side it codes, and the error manager. libjpeg reports errors by
// calling error_exit, which must not return; ours longjmps back to the function that called
// into libjpeg. No C++ object with a destructor lives in the frames that jump skips, and no
// exception crosses libjpeg. Only those two sources include it.

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace skervo::jpeg
{

inline constexpr int largestJpegSide = JPEG_MAX_DIMENSION;

struct ErrorManager
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// The error manager's error_exit: jumps to the ErrorManager's jump. C functions share one
// namespace whatever the C++ one, hence the prefix.
extern "C" void skervoJpegJumpOnError(j_common_ptr info);

// The error manager's output_message: warnings are neither printed nor fatal.
extern "C" void skervoJpegIgnoreMessage(j_common_ptr);

} // namespace skervo::jpeg
