/*
 * Holds the helpers shared by the image decoders and the dispatcher that hands a file's bytes to
 * the decoder for its kind. allocate_image checks the width before allocating, and every failure
 * it reports stops the engine. A PSD file always ends in its error. A .psb file yields a 2 x 2
 * image, and its bytes may pass to the E-mote player.
 */
#include "data/decode.h"

#include <cstdio>
#include <cstring>

#include "platform/text_encoding.h"

namespace koromi::data {

std::string name_for_message(const std::string& name) { return platform::sjis_to_utf8(name); }

int report_too_large(const DecodeEnv& env, const std::string& name) {
  return env.errors.report_formatted(kErrTooLarge, Stop::Yes, {name});
}

int allocate_image(const DecodeEnv& env, const std::string& name, int width, int height, DecodedImage& out) {
  // Only the width is tested here; the BMP and GIF decoders refuse heights over the limit before
  // they call.
  if (width > kMaxImageWidth) {
    char text[1024];
    std::snprintf(text, sizeof text, "ＣＧサイズが大きすぎます。X=%d, Y=%d", width, height);
    env.show(text);
    return env.errors.report(kErrNoMemory, Stop::Yes);
  }
  if (!out.pixels.allocate(width, height)) return env.errors.report_formatted(kErrAllocation, Stop::Yes, {name});
  return 0;
}

void normalize_transparent(PixelBuffer& pixels) {
  if (pixels.empty()) return;
  const size_t count = size_t(pixels.width()) * size_t(pixels.height());
  uint8_t* p = pixels.data();
  for (size_t i = 0; i < count; ++i, p += 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    // The top byte is alpha. Pixels that already hold 0x00808080 are skipped, so only differing
    // ones are written: 0x00FF0000 becomes 0x00808080.
    if ((v >> 24) == 0 && v != 0x00808080u) {
      v = 0x00808080u;
      std::memcpy(p, &v, 4);
    }
  }
}

namespace {

int decode_psd(const DecodeEnv& env, const std::string& name) {
  return env.errors.report_formatted(kErrPsd, Stop::Yes, {name});
}

// An E-mote file becomes a 2 x 2 stand-in image; the player, when there is one, draws the
// layer and takes the file's bytes.
int decode_psb(const DecodeEnv& env, const std::string& name, OwnedBytes& bytes, DecodedImage& out) {
  if (allocate_image(env, name, 2, 2, out) != 0) return -1;
  // Without a player the zero-filled 2 x 2 image succeeds and the caller keeps the bytes.
  if (!env.emote) return 0;
  out.emote = EmoteLayer::Yes;
  // A nonzero result or an empty emote_file both fail. The bytes have been moved either way.
  if (env.emote->load(name, std::move(bytes), out.emote_file) != 0 || !out.emote_file) {
    env.show("E-mote 読込に失敗しました. = " + name_for_message(name));
    return -1;
  }
  return 0;
}

}  // namespace

int decode_image(const DecodeEnv& env, const std::string& name, OwnedBytes& bytes, int kind, DecodedImage& out) {
  // The other decoders only read this view; .psb gets `bytes` itself so it can move them.
  const format::Bytes file = bytes.view();
  switch (kind) {
    case kKindBmp:
      return decode_bmp(env, name, file, out);
    case kKindPng:
      return decode_png(env, name, file, out);
    case kKindJpeg:
      return decode_jpeg(env, name, file, out);
    case kKindGif:
      return decode_gif(env, name, file, out);
    case kKindPsd:
      return decode_psd(env, name);
    case kKindKcg:
      return decode_kcg(env, name, file, out);
    case kKindPsb:
      return decode_psb(env, name, bytes, out);
    case kKindWebp:
      return decode_webp(env, name, file, out);
    default:
      return -1;  // load image refuses other kinds before asking for a decode
  }
}

}  // namespace koromi::data
