#pragma once
// What an image decode hands over, and the small seams the image loader is built on.
//
// data/ cannot see layer records (they live in graphics/): a decode fills a DecodedImage
// and the layer code moves its pixel buffer into the record, together with the
// use-alpha-channel flag and the E-mote mark. Image size = pixels.width() x height().
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "data/file_layer_request.h"

namespace koromi::data {

// Kind codes of files (stored in archive entries, derived from extensions) that select
// a decoder. 5 and 6 are sounds.
enum ImageKind : int {
  kKindOther = 0,
  kKindBmp = 1,
  kKindPng = 2,
  kKindJpeg = 3,
  kKindGif = 4,
  kKindPsd = 7,
  kKindKcg = 8,
  kKindPsb = 9,
  kKindWebp = 10,
};

// True for the kinds load image accepts: 1-4 and 7-10.
inline bool is_image_kind(int kind) { return (kind >= 1 && kind <= 4) || (kind >= 7 && kind <= 10); }

enum class UseAlpha : uint8_t { No = 0, Yes = 1 };
enum class EmoteLayer : uint8_t { No = 0, Yes = 1 };

// A character file's bytes as the player took them at its decode. They travel with the
// decoded image to the layer that asked for it, and stay with a cached image, so every
// load of the file (decoded now or copied from a cache) brings its own character along
// and no other decode can put its file in its place.
using EmoteFile = std::shared_ptr<const std::vector<uint8_t>>;

struct DecodedImage {
  PixelBuffer pixels;  // engine format; empty when the decode failed before allocating
  UseAlpha use_alpha = UseAlpha::No;
  EmoteLayer emote = EmoteLayer::No;  // the layer is drawn by the E-mote player
  EmoteFile emote_file;               // with emote Yes: the file the player plays
  int decode_result = 0;              // 0, or the failure result of the decoder

  int width() const { return pixels.width(); }
  int height() const { return pixels.height(); }
};

// Plain-text message boxes of the loader and the decoders (empty caption, one OK
// button). The text is UTF-8; file names in it were converted from Shift-JIS.
using MessageFn = std::function<void(const std::string& text)>;

// The E-mote player, when one is loaded. It takes the .psb file's bytes and returns 0
// with the file it will play in `out` when it accepted them, else nonzero (the decode
// then fails with a message).
class EmotePlayer {
 public:
  virtual ~EmotePlayer() = default;
  virtual int load(const std::string& name, OwnedBytes&& bytes, EmoteFile& out) = 0;
};

}  // namespace koromi::data
