// Feeds arbitrary bytes to the Theora path the way the movie command and clock do: open
// the file image, then decode frames forwards, backwards and with skips, and the sound
// track (when there is one) through to its end. Any crash, hang
// or out-of-bounds access is a finding; refused files are expected.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "movie/theora_decoder.h"

using namespace koromi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  movie::TheoraDecoder decoder;
  if (decoder.open(format::Bytes(data, size)) != movie::TheoraOpen::Ok) return 0;
  // Large pictures are valid but slow; the fuzzer looks for faults, not for big movies.
  if (int64_t(decoder.width()) * decoder.height() > 1024 * 1024) return 0;
  PixelBuffer frame;
  const int64_t total = decoder.total_frames();
  for (int64_t n : {int64_t(0), int64_t(1), int64_t(5), int64_t(2), total - 1, total, int64_t(-1)})
    decoder.decode_frame(n, frame);
  std::vector<float> sound;
  for (int chunk = 0; chunk < 64 && decoder.decode_audio(sound, 4096) > 0; ++chunk) sound.clear();
  return 0;
}
