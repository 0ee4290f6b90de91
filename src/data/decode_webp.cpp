// WebP through libwebp, decoded straight into the engine's blue-green-red-alpha order.
#include <webp/decode.h>

#include <cstring>

#include "data/decode.h"

namespace koromi::data {

int decode_webp(const DecodeEnv& env, const std::string& name, format::Bytes file, DecodedImage& out) {
  auto check_error = [&] {
    env.show("File Check Error.");
    return -1;
  };
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WEBP", 4) != 0)
    return check_error();
  int width = 0;
  int height = 0;
  // A RIFF/WEBP file the library cannot size is damaged inside its chunks; it fails the
  // same way as a wrong signature.
  if (!WebPGetInfo(file.data(), file.size(), &width, &height)) return check_error();
  if (width > kMaxImageWidth || height > kMaxImageWidth) return report_too_large(env, name);
  if (allocate_image(env, name, width, height, out) != 0) return -1;
  out.use_alpha = UseAlpha::Yes;
  const size_t bytes = size_t(width) * size_t(height) * 4;
  if (!WebPDecodeBGRAInto(file.data(), file.size(), out.pixels.data(), bytes, width * 4)) return check_error();
  return 0;
}

}  // namespace koromi::data
