// Arbitrary bytes through the sound decoders and the mixer. Any crash, hang or
// out-of-bounds access is a finding; refusals with a DecodeError are expected.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/decoder.h"

using namespace koromi::sound;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const int8_t start_tenths = int8_t(data[1]);
  const uint8_t loop = data[2];
  Mixer mixer(48000);
  SoundRecord rec;
  rec.file_kind = (mode & 1) ? FileKind::Ogg : FileKind::Wav;
  if (take_file(rec, std::vector<uint8_t>(data + 3, data + size)) != 0) return 0;
  if (open_sound(rec, mixer) != 0) return 0;
  rec.decoder_passes_left = (mode >> 1) & 3;
  rec.loop_start = rec.length * (loop & 15) / 16;
  rec.loop_end = rec.length * ((loop >> 4) + 1) / 16;
  if (seek_sound(rec, int64_t(start_tenths) * rec.length / 100) != 0) return 0;
  std::vector<float> out(2 * 512);
  rec.voice->set_frequency(rec.format.samples_per_second * ((mode >> 3) % 3 + 1) / 2);
  rec.voice->play();
  for (int half = 0; half < 6; ++half) {
    rec.write_offset = (half & 1) * (rec.buffer_size / 2);
    if (fill_half(rec) != 0) break;
    mixer.mix(out.data(), 512);
  }
  return 0;
}
