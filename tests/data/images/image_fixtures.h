#pragma once
// Small pictures made at test time with each format's own encoder (or, for BMP, written
// field by field), so every decoder is checked against bytes it did not produce itself.
#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "data/decode.h"

namespace koromi::test {

// Pixels as 0xAARRGGBB, rows top to bottom.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

// A deterministic picture with varied colours and alphas.
Picture gradient(int width, int height, bool with_alpha);

std::vector<uint8_t> make_png(const Picture& p, bool with_alpha);
std::vector<uint8_t> make_grey_jpeg(int width, int height, const std::vector<uint8_t>& samples);
std::vector<uint8_t> make_rgb_jpeg(const Picture& p, int quality);
std::vector<uint8_t> make_webp_lossless(const Picture& p);

// Palette GIF: indices per pixel of one image placed at (left, top) on a screen.
struct GifSpec {
  int screen_width = 0, screen_height = 0;
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> indices;   // width x height, rows top to bottom
  std::vector<uint32_t> palette;  // 0xRRGGBB, size a power of two (2..256)
  bool local_palette = false;
  bool interlaced = false;
  int transparent_index = -1;  // -1: no graphic control extension
  // Extra frames after the first, each with its own control extension (transparent or not).
  std::vector<bool> later_frames_transparent;
};
std::vector<uint8_t> make_gif(const GifSpec& spec);

// Bitmap writer. bits 1, 4, 8 use `palette` (0xRRGGBB) and `indices`; 24 and 32 take
// `picture`. Rows are written bottom-up as the format wants.
struct BmpSpec {
  int width = 0, height = 0, bits = 24;
  std::vector<uint32_t> palette;
  std::vector<uint8_t> indices;
  Picture picture;
  uint32_t compression = 0;
};
inline BmpSpec bmp_spec(int width, int height, int bits) {
  BmpSpec s;
  s.width = width, s.height = height, s.bits = bits;
  return s;
}
std::vector<uint8_t> make_bmp(const BmpSpec& spec);

// Reads a decoded buffer back as 0xAARRGGBB.
uint32_t pixel(const PixelBuffer& b, int x, int y);

// An error reporter and a message sink for decoders under test.
struct DecodeHarness {
  RunState run;
  ErrorReporter errors{run};
  std::vector<std::string> messages;
  data::DecodeEnv env{errors, [this](const std::string& t) { messages.push_back(t); }};
};

data::OwnedBytes owned(const std::vector<uint8_t>& bytes);

}  // namespace koromi::test
