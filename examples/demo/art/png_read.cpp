/*
 * Reads a PNG through libspng into the caller's Rgba8 as 8-bit RGBA. It opens the file, takes
 * width and height from the header, sizes the pixel buffer from libspng's decoded size and decodes
 * into it, while unique_ptr closes the file and frees the context on every return path. On a
 * failed decode, out already holds the new width and height.
 */
#include "png_read.hpp"

#include <spng.h>

#include <cstdio>
#include <memory>

namespace art {

bool readPng(const std::string& path, Rgba8& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(f, std::fclose);
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx || spng_set_png_file(ctx.get(), f) != 0) return false;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return false;
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return false;
  out.width = static_cast<int>(ihdr.width);
  out.height = static_cast<int>(ihdr.height);
  out.px.assign(size, 0);
  return spng_decode_image(ctx.get(), out.px.data(), size, SPNG_FMT_RGBA8, 0) == 0;
}

}  // namespace art
