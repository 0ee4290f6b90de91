#pragma once
// The two JPEG pictures of a frame-file frame, decoded straight into a layer's pixels.
//
// Threads: any; the functions keep no state.
#include <cstddef>
#include <cstdint>

#include "core/pixel_buffer.h"

namespace koromi::movie {

enum class JpegStatus {
  Ok,
  Damaged,      // the library stopped on the stream; rows already written stay
  SizeDiffers,  // an alpha picture whose size is not the colour picture's
};

// Reads the picture's size without decoding it. False when the header cannot be read.
bool jpeg_size(const uint8_t* data, size_t size, int& width, int& height);

// Decodes a colour or greyscale picture into `out`, which has the picture's size: each
// pixel becomes its colour (grey as equal red, green and blue) with alpha 255.
JpegStatus decode_colour_jpeg(const uint8_t* data, size_t size, PixelBuffer& out);

// Decodes a greyscale picture of `out`'s size into the alpha byte of each pixel of `out`.
JpegStatus decode_alpha_jpeg(const uint8_t* data, size_t size, PixelBuffer& out);

}  // namespace koromi::movie
