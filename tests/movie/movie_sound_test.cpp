// What a player hears of a movie: a Theora movie with a sound track played by script in
// a headless run with --audio-capture, the capture read back and measured (when the tone
// starts and ends, its level at the movie volume, its pitch).
#include <gtest/gtest.h>

#include <cmath>

#include "movie_rig.h"
#include "sound_samples.h"
#include "theora_writer.h"

namespace koromi::movie::testing {
namespace {

constexpr int kRate = 48000;
constexpr size_t kMs = kRate / 1000;

// 30 grey frames (one second at 30 per second); the sound is 200 ms of silence, 600 ms
// of 1 kHz at half scale and 200 ms of silence, at `rate` with `channels`.
std::vector<uint8_t> tone_movie(int rate, int channels) {
  std::vector<kcgtool::Image> frames(30, flat(32, 16, 0xFF808080));
  kcgtool::TheoraOptions options;
  options.audio_rate = rate;
  options.audio_channels = channels;
  const size_t total = size_t(rate), from = size_t(rate) / 5, to = size_t(rate) * 4 / 5;
  for (size_t k = 0; k < total; ++k) {
    const float s = k >= from && k < to ? float(0.5 * std::sin(2.0 * M_PI * 1000.0 * double(k) / rate)) : 0.0f;
    for (int c = 0; c < channels; ++c) options.audio.push_back(s);
  }
  std::vector<uint8_t> out;
  EXPECT_TRUE(kcgtool::encode_theora(frames, options, out).ok);
  return out;
}

struct Heard {
  koromi::testing::Capture capture;
  uint32_t movie_start_ms = 0;  // the frame clock when the movie command ran, from the capture's start
};

// Runs `script` (it starts the movie after `wait 30`) for 120 frames at 60 per second.
Heard run(const std::string& script, const std::vector<uint8_t>& movie) {
  ScriptGame game(script);
  game.game.write("movie.ogv", movie);
  Heard heard;
  {
    auto host = std::make_unique<platform::HeadlessHost>();
    platform::HeadlessHost* h = host.get();
    host->headless_boxes().set_echo(platform::HeadlessMessageBoxes::Echo::Silent);
    shell::EngineOptions o;
    o.program_path = "/opt/koromi-test/koromi";
    o.game_dir = game.game.str();
    o.audio_capture = game.game.file("capture.wav");
    shell::Engine engine(std::move(host), std::move(o));
    EXPECT_EQ(engine.enter(), -1);
    EXPECT_EQ(engine.initialize(), shell::StepResult::Continue);
    const uint32_t origin = h->virtual_clock().now_ms();
    for (int i = 0; i < 120; ++i) {
      const uint32_t now = h->virtual_clock().now_ms();
      EXPECT_EQ(engine.frame_step(), 0);
      if (heard.movie_start_ms == 0 && engine.context().vm->read_int(vm::kFirstUserVariable, 0) == 1)
        heard.movie_start_ms = now - origin;
    }
    engine.shutdown();
  }
  heard.capture = koromi::testing::read_capture(game.game.file("capture.wav"));
  return heard;
}

std::string script(const std::string& before) {
  return "global int started = 0\n"
         "label SYSTEM_START\n"
         "framerate fps = 60\n"
         "layer.set \"mv\", image = \"\", width = 32, height = 16, priority = 1\n" +
         before +
         "wait 30\n"
         "theora \"mv\", file = \"movie.ogv\"\n"
         "started = 1\n"
         "label spin\n"
         "wait 1\n"
         "jump spin\n";
}

TEST(MovieSound, TheoraSoundTrackIsHeardInStepWithTheMovieAtItsVolume) {
  struct Case {
    const char* what;
    int rate, channels;
    std::string before;
    double level;
  };
  const Case cases[] = {
      {"stereo at the output rate", 48000, 2, "", 0.5},
      {"mono at 44.1 kHz, resampled", 44100, 1, "", 0.5},
      {"volume 128 is -12 dB", 48000, 2, "video volume = 128\n", 0.125},
      {"volume 0 is silent", 48000, 1, "video volume = 0\n", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Heard h = run(script(c.before), tone_movie(c.rate, c.channels));
    ASSERT_TRUE(h.capture.ok);
    ASSERT_GT(h.movie_start_ms, 0u) << "the movie command ran";
    const auto& left = h.capture.left;
    ASSERT_GE(left.size(), size_t(h.movie_start_ms + 1100) * kMs);
    const size_t start = h.movie_start_ms * kMs;
    EXPECT_LT(koromi::testing::peak(left, 0, start + 190 * kMs), 0.01) << "silent before the tone";
    if (c.level == 0.0) {
      EXPECT_LT(koromi::testing::peak(left, 0, left.size()), 1e-4);
      continue;
    }
    // The tone is 200 ms into the movie: it is heard 200 ms after the movie started.
    const size_t onset = koromi::testing::onset(left, 0.02, start);
    EXPECT_NEAR(double(onset), double(start + 200 * kMs), 3.0 * kMs);
    EXPECT_NEAR(koromi::testing::peak(left, onset + 50 * kMs, onset + 550 * kMs), c.level, c.level * 0.06);
    EXPECT_NEAR(koromi::testing::peak(h.capture.right, onset + 50 * kMs, onset + 550 * kMs), c.level, c.level * 0.06);
    EXPECT_NEAR(koromi::testing::zero_crossing_hz(left, onset + 50 * kMs, onset + 550 * kMs, kRate), 1000.0, 2.0);
    EXPECT_LT(koromi::testing::peak(left, start + 820 * kMs, left.size()), 0.01) << "silent after the tone";
  }
}

}  // namespace
}  // namespace koromi::movie::testing
