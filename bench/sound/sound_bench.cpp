// The sound hot paths against what they must beat.
//   BM_Mix64Voices: 64 voices of different rates, channels, pans and speeds, their
//     volumes moving every block as in fades, mixed to 48 kHz stereo. The counter
//     "audio_s_per_s" is the real-time factor: seconds of sound mixed per second (of the
//     process's CPU time).
//   BM_Mix64VoicesMostAtTheirOwnRate: the same voices with only every eighth at another
//     speed, as most of a game's sounds play (the 48 kHz ones are then copied, the others
//     still resampled).
//   BM_OggEngine / BM_OggLibvorbisfile: the same Ogg Vorbis files decoded whole by the
//     engine (half-buffers with its memory reader) and by libvorbisfile read directly.
//   BM_PlayToSoundLatency: a play request to the sound thread until its first sample
//     reaches the device (the time it waited in the engine, plus what was queued ahead of
//     it in the device's queue, plus the device's own buffer). It uses SDL's playback
//     device; where there is none (a container) set SDL_AUDIODRIVER=dummy or disk, whose
//     devices consume the queue in real time as a sound card would.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "platform/audio_output.h"
#include "sound/decoder.h"
#include "sound/sound.h"
#include "sound_samples.h"

namespace {

using namespace koromi;
using namespace koromi::sound;

// 64 voices of different rates, channels and pans, their volumes moving every block. With
// `all_speeds`, every voice plays at its own speed (0..512 as scripts give it: half to one
// and a half times its rate); otherwise only every eighth does and the rest play at their
// own rate, as most of a game's sounds do.
void mix_64_voices(benchmark::State& state, bool all_speeds) {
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
    const int speed = all_speeds || i % 8 == 7 ? (i * 97) % 513 : 256;  // 0..512 as scripts give it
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

void BM_Mix64Voices(benchmark::State& state) { mix_64_voices(state, true); }
BENCHMARK(BM_Mix64Voices)->Unit(benchmark::kMillisecond);

void BM_Mix64VoicesMostAtTheirOwnRate(benchmark::State& state) { mix_64_voices(state, false); }
BENCHMARK(BM_Mix64VoicesMostAtTheirOwnRate)->Unit(benchmark::kMillisecond);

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
  const int64_t to = whence == SEEK_SET   ? off
                     : whence == SEEK_CUR ? int64_t(m.at) + off
                                          : int64_t(m.data->size()) + off;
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

// The device output, noting when the first sound after `armed` is handed to it and how
// much was queued ahead of it then.
class ProbeOutput final : public platform::AudioOutput {
 public:
  explicit ProbeOutput(std::unique_ptr<platform::AudioOutput> device) : m_device(std::move(device)) {}
  int rate() const override { return m_device->rate(); }
  bool realtime() const override { return true; }
  size_t queued_frames() override { return m_device->queued_frames(); }
  bool write(const float* lr, size_t frames) override {
    if (armed.load()) {
      for (size_t i = 0; i < frames; ++i) {
        if (std::fabs(lr[2 * i]) > 1e-3f) {
          ahead_frames = m_device->queued_frames() + i;
          heard_at = std::chrono::steady_clock::now();
          armed.store(false);
          heard.store(true);
          break;
        }
      }
    }
    return m_device->write(lr, frames);
  }
  const char* name() const override { return "probe"; }

  std::atomic<bool> armed{false}, heard{false};
  std::chrono::steady_clock::time_point heard_at;
  size_t ahead_frames = 0;

 private:
  std::unique_ptr<platform::AudioOutput> m_device;
};

constexpr double kDeviceBufferFrames = 256;  // what the SDL output asks of the device

void BM_PlayToSoundLatency(benchmark::State& state) {
  std::string error;
  if (!platform::start_device_audio(error)) {
    state.SkipWithError(("no audio driver: " + error).c_str());
    return;
  }
  Context ctx;
  ErrorReporter errors{ctx.run};
  ctx.errors = &errors;
  ProbeOutput* probe = nullptr;
  {
    Sound sound(ctx, 1);
    sound.set_output_opener(
        [&probe](const SoundOutputChoice&, std::string& e) -> std::unique_ptr<platform::AudioOutput> {
          auto device = platform::open_device_audio_output(kOutputRate, e);
          if (!device) return nullptr;
          auto p = std::make_unique<ProbeOutput>(std::move(device));
          probe = p.get();
          return p;
        });
    const std::vector<uint8_t> tone = testing::pcm_wav(testing::sine(1, 48000, 1000, 1.0, 0.5), 16);
    sound.set_file_reader([&tone](const std::string&, std::vector<uint8_t>& out) {
      out = tone;
      return 0;
    });
    SoundOutputChoice choice;
    choice.kind = SoundOutputChoice::Kind::Device;
    if (sound.start(choice) != 0 || !probe) {
      state.SkipWithError("no playback device (try SDL_AUDIODRIVER=dummy)");
    } else {
      ObjectNode* node = nullptr;
      {
        std::lock_guard<std::mutex> hold(sound.lock());
        node = sound.create("S0/x", NodeKind::Leaf);
        Sound::record(node)->file_kind = FileKind::Wav;
      }
      sound.wait(sound.request(node, Request::Load, "tone"));
      double total_ms = 0, engine_ms = 0;
      for (auto _ : state) {
        probe->heard.store(false);
        probe->armed.store(true);
        const auto asked = std::chrono::steady_clock::now();
        sound.request(node, Request::Play, {}, 0);
        const auto give_up = asked + std::chrono::seconds(2);
        while (!probe->heard.load() && std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (!probe->heard.load()) {
          state.SkipWithError("the sound never reached the device");
          break;
        }
        const double waited = std::chrono::duration<double, std::milli>(probe->heard_at - asked).count();
        const double queued = 1000.0 * (double(probe->ahead_frames) + kDeviceBufferFrames) / kOutputRate;
        state.SetIterationTime((waited + queued) / 1000.0);
        total_ms += waited + queued;
        engine_ms += waited;
        // Stopped again, and the queue played out, before the next request.
        sound.wait(sound.request(node, Request::FadeOut, {}, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        sound.wait(sound.request(node, Request::Load, "tone"));
      }
      state.counters["latency_ms"] = total_ms / double(state.iterations());
      state.counters["in_engine_ms"] = engine_ms / double(state.iterations());
    }
    sound.stop();
  }
  platform::end_device_audio();
}
BENCHMARK(BM_PlayToSoundLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
