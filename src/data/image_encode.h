#pragma once
// Image files from the engine's pixels (blue, green, red, alpha bytes, rows top to
// bottom): BMP, PNG, JPEG and WebP encoders for saving a layer's image. Each returns the
// file's bytes; writing them is the caller's business.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace koromi::data {

struct PixelView {
  const uint8_t* bgra = nullptr;
  int width = 0;
  int height = 0;
  size_t pitch = 0;
};

// A 24-bit bottom-up BMP (alpha dropped). False for an empty or oversized image.
bool encode_bmp(const PixelView& image, std::vector<uint8_t>& out);

// PNG at zlib level 0..9 (clamped): RGBA when `keep_alpha`, else RGB. False when the
// encoder fails.
bool encode_png(const PixelView& image, int level, bool keep_alpha, std::vector<uint8_t>& out);

// Baseline JPEG at quality 1..100 (clamped), 4:2:0, from the blue, green and red bytes.
bool encode_jpeg(const PixelView& image, int quality, std::vector<uint8_t>& out);

// WebP: quality 0..100 lossy (values outside are clamped), kWebpLossless lossless with
// the colours under transparent pixels kept exactly.
// Encoding effort is the encoder's slowest and best (method 6). `keep_alpha` false
// stores an opaque image.
inline constexpr int kWebpLossless = -1;
bool encode_webp(const PixelView& image, int quality, bool keep_alpha, std::vector<uint8_t>& out);

}  // namespace koromi::data
