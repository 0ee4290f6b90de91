#pragma once
// Writes Ogg Theora movies from pictures, for tests and for authors who want a movie the
// engine plays into a layer.
#include <cstdint>
#include <vector>

#include "kcg_codec.h"

namespace koromi::kcgtool {

struct TheoraOptions {
  int fps = 30;             // frames per second stored in the movie
  int quality = 48;         // 0-63
  int keyframe_every = 64;  // a keyframe at least this often (frames)
  // A sound track beside the pictures (Vorbis): interleaved samples in -1..1, 1 or 2
  // channels; none when empty.
  std::vector<float> audio;
  int audio_channels = 1;
  int audio_rate = 48000;
};

// Encodes the pictures (all of the first one's size; alpha is ignored) as one Theora
// stream in Ogg, 4:2:0, one picture per frame, with the sound track (if any) as a Vorbis
// stream whose pages are interleaved with the pictures' by time.
Status encode_theora(const std::vector<Image>& frames, const TheoraOptions& options, std::vector<uint8_t>& out);

}  // namespace koromi::kcgtool
