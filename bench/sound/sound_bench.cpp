// The sound hot paths against what they must beat.
//   BM_Mix64Voices: 64 voices of different rates, channels, pans and speeds, their
//     volumes moving every block as in fades, mixed to 48 kHz stereo. The counter
//     "audio_s_per_s" is the real-time factor: seconds of sound mixed per second.
//   BM_OggEngine / BM_OggLibvorbisfile: the same Ogg Vorbis files decoded whole by the
//     engine (half-buffers with its memory reader) and by libvorbisfile read directly.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sound/decoder.h"
#include "sound_samples.h"

namespace {

using namespace koromi;
using namespace koromi::sound;

void BM_Mix64Voices(benchmark::State& state) {
  Mixer mixer(48000);
  std::vector<std::unique_ptr<Voice>> voices;
  const uint32_t rates[] = {22050, 32000, 44100, 48000};
  for (int i = 0; i < 64; ++i) {
    const uint16_t channels = uint16_t(1 + i % 2);
    const uint32_t rate = rates[i % 4];
    WaveFormat f{1, channels, rate, rate * channels * 2u, uint16_t(channels * 2), 16};
    auto v = std::make_unique<Voice>(mixer, f, f.average_bytes_per_second);
    const testing::Tone t = testing::sine(channels, int(rate), 200.0 + 37.0 * i, 1.0, 0.01);
    std::vector<uint8_t> bytes(f.average_bytes_per_second);
    for (size_t k = 0; k < t.samples.size() && 2 * k + 1 < bytes.size(); ++k) {
      const int16_t s = int16_t(t.samples[k] * 32767.0f);
      bytes[2 * k] = uint8_t(s);
      bytes[2 * k + 1] = uint8_t(uint16_t(s) >> 8);
    }
    v->write(0, bytes.data(), uint32_t(bytes.size()));
    const int speed = (i * 97) % 513;  // 0..512 as scripts give it
    v->set_frequency(uint32_t(int64_t(rate) + (speed - 256) * int64_t(rate / 2) / 256));
    v->set_pan((i * 613) % 20001 - 10000);
    v->play();
    voices.push_back(std::move(v));
  }
  std::vector<float> out(2 * 240);
  int64_t blocks = 0;
  for (auto _ : state) {
    for (int b = 0; b < 200; ++b) {  // one second in 5 ms blocks
      for (size_t i = 0; i < voices.size(); ++i)
        voices[i]->set_volume(-int32_t((blocks * 7 + int64_t(i) * 131) % 3000));  // fades in steps
      mixer.mix(out.data(), 240);
      ++blocks;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mix64Voices)->Unit(benchmark::kMillisecond);

const std::vector<std::vector<uint8_t>>& ogg_files() {
  static const std::vector<std::vector<uint8_t>> files = [] {
    std::vector<std::vector<uint8_t>> v;
    v.push_back(testing::ogg_vorbis(testing::sine(2, 44100, 440, 4.0, 0.4)));
    v.push_back(testing::ogg_vorbis(testing::sine(1, 22050, 660, 3.0, 0.4)));
    v.push_back(testing::ogg_vorbis(testing::sine(2, 48000, 1000, 3.0, 0.3)));
    return v;
  }();
  return files;
}

void BM_OggEngine(benchmark::State& state) {
  Mixer mixer(48000);
  int64_t bytes = 0;
  ogg_files();  // encoded before the clock runs
  for (auto _ : state) {
    for (const auto& file : ogg_files()) {
      SoundRecord rec;
      rec.file_kind = FileKind::Ogg;
      take_file(rec, file);
      if (open_sound(rec, mixer) != 0 || seek_sound(rec, 0) != 0) state.SkipWithError("open");
      rec.decoder_passes_left = 1;
      const int64_t halves = rec.length / 500 + 1;
      for (int64_t h = 0; h < halves; ++h) {
        rec.write_offset = uint32_t(h & 1) * (rec.buffer_size / 2);
        if (fill_half(rec) != 0) break;
        bytes += rec.buffer_size / 2;
      }
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_OggEngine)->Unit(benchmark::kMillisecond);

struct Memory {
  const std::vector<uint8_t>* data;
  size_t at = 0;
};
size_t mem_read(void* d, size_t size, size_t count, void* s) {
  Memory& m = *static_cast<Memory*>(s);
  const size_t n = std::min(size * count, m.data->size() - m.at);
  std::memcpy(d, m.data->data() + m.at, n);
  m.at += n;
  return size ? n / size : 0;
}
int mem_seek(void* s, ogg_int64_t off, int whence) {
  Memory& m = *static_cast<Memory*>(s);
  const int64_t to = whence == SEEK_SET ? off : whence == SEEK_CUR ? int64_t(m.at) + off : int64_t(m.data->size()) + off;
  if (to < 0) return -1;
  m.at = std::min<size_t>(size_t(to), m.data->size());
  return 0;
}
long mem_tell(void* s) { return long(static_cast<Memory*>(s)->at); }

void BM_OggLibvorbisfile(benchmark::State& state) {
  const ov_callbacks cb{mem_read, mem_seek, nullptr, mem_tell};
  std::vector<char> buf(4096);
  int64_t bytes = 0;
  ogg_files();
  for (auto _ : state) {
    for (const auto& file : ogg_files()) {
      Memory m{&file};
      OggVorbis_File vf;
      if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) != 0) state.SkipWithError("open");
      int section = 0;
      long got;
      while ((got = ov_read(&vf, buf.data(), int(buf.size()), 0, 2, 1, &section)) > 0) bytes += got;
      ov_clear(&vf);
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_OggLibvorbisfile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
