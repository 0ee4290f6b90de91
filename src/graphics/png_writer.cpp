/*
 * Turns a buffer of 4 bytes per pixel into PNG bytes with libspng, and can store them in a file.
 * encode_png repacks the pixels into a tight RGB or RGBA array, encodes it in memory and copies
 * the result into out. write_png calls it, then writes the bytes with stdio.
 */
#include "graphics/png_writer.h"

#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace koromi::graphics {

namespace {

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

void set_error(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

bool encode_png(const PixelBuffer& pixels, PngAlpha alpha, std::vector<uint8_t>& out, std::string* error) {
  if (pixels.empty() || pixels.width() <= 0 || pixels.height() <= 0) {
    set_error(error, "empty image");
    return false;
  }
  // Keep writes four bytes per pixel and Drop writes three, so a 3 by 2 image packs to 24 or 18
  // bytes.
  const int channels = alpha == PngAlpha::Keep ? 4 : 3;
  const size_t w = size_t(pixels.width()), h = size_t(pixels.height());
  std::vector<uint8_t> image(w * h * size_t(channels));
  uint8_t* o = image.data();
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* in = pixels.row(int(y));
    // Bytes 2, 1 and 0 of each source pixel go out in that order, then byte 3 only when alpha is
    // kept. Rows are read through row(), so the source pitch may be wider than width * 4.
    for (size_t x = 0; x < w; ++x, in += 4) {
      *o++ = in[2];
      *o++ = in[1];
      *o++ = in[0];
      if (channels == 4) *o++ = in[3];
    }
  }
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) {
    set_error(error, "out of memory");
    return false;
  }
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(w);
  ihdr.height = uint32_t(h);
  ihdr.bit_depth = 8;
  ihdr.color_type = channels == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  int rc = spng_set_ihdr(ctx.get(), &ihdr);
  // The image is encoded only if the header was accepted; either failure code reaches the single
  // report below.
  if (rc == 0) rc = spng_encode_image(ctx.get(), image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (rc != 0) {
    set_error(error, spng_strerror(rc));
    return false;
  }
  size_t len = 0;
  // The returned buffer belongs to the caller, hence the free after the copy.
  void* png = spng_get_png_buffer(ctx.get(), &len, &rc);
  if (!png) {
    set_error(error, spng_strerror(rc));
    return false;
  }
  out.assign(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + len);
  std::free(png);
  return true;
}

int write_png(const std::string& path, const PixelBuffer& pixels, PngAlpha alpha, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!encode_png(pixels, alpha, bytes, error)) return -1;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    set_error(error, "cannot open " + path + " for writing");
    return -1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs even after a short write, so the handle is released. A failing close also counts
  // as a failure, since buffered bytes may not have reached the file.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    set_error(error, "cannot write " + path);
    return -1;
  }
  return 0;
}

}  // namespace koromi::graphics
