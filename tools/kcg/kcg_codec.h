#pragma once
// Encoding and decoding of the image tool. Input pictures are decoded with the engine's
// own decoders, so the tool sees every file exactly as the engine will.
#include <cstdint>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/kcg.h"

namespace koromi::kcgtool {

// Engine-format pixels (blue, green, red, alpha; rows top to bottom; pitch width x 4).
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
  bool use_alpha = false;
};

// Outcome of a tool step; `error` says what went wrong for the author.
struct Status {
  bool ok = true;
  std::string error;
  static Status failure(std::string text) { return {false, std::move(text)}; }
};

// WebP quality 0-100, or kLossless.
inline constexpr int kLossless = -1;

// Decodes a .bmp, .png, .jpg, .gif, .webp or .kcg file (chosen by its first bytes) with
// the engine's decoders. Transparent pixels come out as the engine stores them.
Status decode_picture(const std::string& name, format::Bytes file, Image& out);

// Encodes an image as .kcg: the upper half of the rows (rounded up) in part 0, the rest
// in part 1, each encoded on its own.
Status encode_kcg(const Image& image, format::KcgEncoding encoding, int webp_quality, std::vector<uint8_t>& out);

// Encodes an image as PNG (RGBA when it uses its alpha channel, else RGB).
Status encode_png(const Image& image, std::vector<uint8_t>& out);

// Encodes the colour of an image as a baseline JPEG (quality 1-100), and its alpha
// channel as a greyscale JPEG: the two pictures of a frame-file frame.
Status encode_jpeg(const Image& image, int quality, std::vector<uint8_t>& out);
Status encode_alpha_jpeg(const Image& image, int quality, std::vector<uint8_t>& out);

// Parses "raw", "zlib", "snappy" or "webp".
bool parse_encoding(const std::string& text, format::KcgEncoding& out);

}  // namespace koromi::kcgtool
