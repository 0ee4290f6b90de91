/*
 * Turns a BGRA frame into a packed RGB buffer, encodes it with libspng into memory and hands the
 * finished bytes to write_file_atomic; the shorter overload does the same and drops the reason for
 * failure.
 */
#include "platform/png_file.h"

#include "platform/file_write.h"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace koromi::platform {

bool write_png_file(const std::string& path, const uint8_t* bgra, int width, int height, size_t pitch) {
  std::string error;
  return write_png_file(path, bgra, width, height, pitch, error);
}

bool write_png_file(const std::string& path, const uint8_t* bgra, int width, int height, size_t pitch,
                    std::string& error) {
  if (!bgra || width <= 0 || height <= 0) {
    error = "no frame was presented";
    return false;
  }
  std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    // Source rows are `pitch` bytes apart and may be padded, while RGB rows are packed at width *
    // 3; a pixel stored as 10, 20, 30, 255 becomes 30, 20, 10.
    const uint8_t* row = bgra + pitch * size_t(y);
    uint8_t* out = rgb.data() + size_t(y) * size_t(width) * 3;
    for (int x = 0; x < width; ++x) {
      out[x * 3 + 0] = row[x * 4 + 2];
      out[x * 3 + 1] = row[x * 4 + 1];
      out[x * 3 + 2] = row[x * 4 + 0];
    }
  }
  // Set before encoding so every early return below reports it; it is cleared only once the PNG is
  // complete, and write_file_atomic then gives its own reason.
  error = "the picture could not be encoded";
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) return false;
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(width);
  ihdr.height = uint32_t(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  if (spng_set_ihdr(ctx.get(), &ihdr) != 0) return false;
  if (spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) return false;
  size_t size = 0;
  int encode_error = 0;
  std::unique_ptr<void, void (*)(void*)> png(spng_get_png_buffer(ctx.get(), &size, &encode_error), std::free);
  if (!png || encode_error != 0) return false;
  error.clear();
  return write_file_atomic(path, std::span<const uint8_t>(static_cast<const uint8_t*>(png.get()), size), error);
}

}  // namespace koromi::platform
