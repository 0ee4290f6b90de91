// PNG through libspng. The header alone tells whether the image is opaque (no alpha in
// the colour type and no transparency chunk), which decides the use-alpha-channel flag.
#include <spng.h>

#include <cstring>
#include <memory>

#include "data/decode.h"
#include "format/hash.h"

namespace koromi::data {

namespace {

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngPtr = std::unique_ptr<spng_ctx, SpngFree>;

// Limits that keep a hostile file's chunks from asking for unbounded memory: the largest
// ancillary chunk we accept and the sum of all of them.
constexpr size_t kChunkSizeLimit = 64u << 20;
constexpr size_t kChunkCacheLimit = 128u << 20;

// Swaps red and blue in place: libspng writes RGBA, the engine keeps BGRA.
void rgba_to_bgra(uint8_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i, p += 4) {
    const uint8_t r = p[0];
    p[0] = p[2];
    p[2] = r;
  }
}

// Every chunk's checksum, IDAT included: the library may draw rows of a damaged IDAT
// before it reaches the chunk's end and its checksum. False on a wrong checksum or a
// chunk that runs past the file; the walk ends at IEND or at the end of the file.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool chunk_checksums_hold(format::Bytes file) {
  size_t at = 8;  // after the signature
  while (at + 12 <= file.size()) {
    const uint32_t length = be32(file.data() + at);
    if (length > file.size() - at - 12) return false;
    const uint8_t* type = file.data() + at + 4;
    const uint32_t stored = be32(type + 4 + length);
    if (format::crc32(type, size_t(length) + 4) != stored) return false;
    if (std::memcmp(type, "IEND", 4) == 0) return true;
    at += size_t(length) + 12;
  }
  return true;
}

}  // namespace

int decode_png(const DecodeEnv& env, const std::string& name, format::Bytes file, DecodedImage& out) {
  // The header step: size and opacity, or 101 (not a PNG we can read) / 102 (too large).
  SpngPtr ctx(spng_ctx_new(0));
  if (!ctx) return kResultPngError;
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  spng_set_chunk_limits(ctx.get(), kChunkSizeLimit, kChunkCacheLimit);
  spng_set_image_limits(ctx.get(), 1u << 30, 1u << 30);
  if (spng_set_png_buffer(ctx.get(), file.data(), file.size()) != 0) return kResultPngError;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return kResultPngError;
  if (ihdr.width > uint32_t(kMaxImageWidth) || ihdr.height > uint32_t(kMaxImageWidth)) return kResultTooLarge;
  if (!chunk_checksums_hold(file)) return kResultPngError;

  bool opaque =
      ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR_ALPHA && ihdr.color_type != SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
  spng_trns trns{};
  if (opaque && spng_get_trns(ctx.get(), &trns) == 0) opaque = false;

  const int width = int(ihdr.width);
  const int height = int(ihdr.height);
  if (allocate_image(env, name, width, height, out) != 0) return -1;
  out.use_alpha = opaque ? UseAlpha::No : UseAlpha::Yes;

  // The load step: every row top to bottom at pitch width x 4. A stream that breaks off
  // or fails its checks is a PNG error like an unreadable header.
  const size_t bytes = size_t(width) * size_t(height) * 4;
  const int rc = spng_decode_image(ctx.get(), out.pixels.data(), bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  rgba_to_bgra(out.pixels.data(), size_t(width) * size_t(height));
  return rc == 0 ? 0 : kResultPngError;
}

}  // namespace koromi::data
