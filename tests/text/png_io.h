/*
 * Encodes an RGBA byte vector into a PNG file and decodes a PNG file back into RGBA bytes with
 * libspng. Both functions return false on any failure instead of throwing. Each one holds its spng
 * context in a unique_ptr, so every early return frees it.
 */
#pragma once
// Writing and reading 8-bit RGBA PNG files for the picture tests.
#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace koromi::text::testing {

// rgba must hold w * h * 4 bytes, row by row. The image is encoded and finalized into a memory
// buffer, and then written to the file.
inline bool write_png(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(w);
  ihdr.height = uint32_t(h);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  if (spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) return false;
  size_t size = 0;
  int error = 0;
  void* png = spng_get_png_buffer(ctx.get(), &size, &error);
  if (!png) return false;
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(png), std::streamsize(size));
  // The buffer taken from spng_get_png_buffer belongs to the caller and is released with
  // std::free.
  std::free(png);
  return bool(f);
}

inline bool read_png(const std::string& path, std::vector<uint8_t>& rgba, int& w, int& h) {
  std::ifstream f(path, std::ios::binary);
  // The whole file is read; a missing or empty file returns false.
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return false;
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return false;
  size_t size = 0;
  // The output is always RGBA8, whatever the file's colour type, and w and h are set only on
  // success.
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return false;
  rgba.resize(size);
  if (spng_decode_image(ctx.get(), rgba.data(), size, SPNG_FMT_RGBA8, 0) != 0) return false;
  w = int(ihdr.width);
  h = int(ihdr.height);
  return true;
}

}  // namespace koromi::text::testing
