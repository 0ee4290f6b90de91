// The sound thread with its queue, watchdog, output choice and background pause, driven
// directly (no script): a test output keeps what the mixer wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/context.h"
#include "core/error_reporter.h"
#include "platform/audio_output.h"
#include "sound/sound.h"
#include "sound_samples.h"

namespace koromi::sound {
namespace {

// Written by the sound thread only; read by the test after stop().
class KeptOutput final : public platform::AudioOutput {
 public:
  // Stores only the left channel: the even entries of the interleaved left/right data.
  explicit KeptOutput(std::vector<float>* left) : m_left(left) {}
  int rate() const override { return kOutputRate; }
  bool realtime() const override { return false; }
  size_t queued_frames() override { return 0; }
  bool write(const float* lr, size_t frames) override {
    // Every write is accepted and appended, so the vector holds everything the mixer produced, in
    // order.
    for (size_t i = 0; i < frames; ++i) m_left->push_back(lr[2 * i]);
    return true;
  }
  const char* name() const override { return "kept"; }

 private:
  std::vector<float>* m_left;
};

// A Sound whose output is a KeptOutput into `left` and whose file reader hands back the same 2 s,
// 1 kHz, half-scale WAV for any name.
struct Rig {
  Context ctx;
  ErrorReporter errors{ctx.run};
  std::unique_ptr<Sound> sound;
  std::vector<float> left;
  explicit Rig(int mode = 1) {
    // Set before the Sound is built, so reports from its constructor already reach this reporter.
    ctx.errors = &errors;
    sound = std::make_unique<Sound>(ctx, mode);
    sound->set_output_opener(
        [this](const SoundOutputChoice&, std::string&) { return std::make_unique<KeptOutput>(&left); });
    const std::vector<uint8_t> tone = testing::pcm_wav(testing::sine(1, 48000, 1000, 2.0, 0.5), 16);
    sound->set_file_reader([tone](const std::string&, std::vector<uint8_t>& out) {
      out = tone;
      return 0;
    });
  }
  // With a driven output the tests move the mixer themselves with advance_to, and exactly 48
  // samples per millisecond come out.
  SoundOutputChoice driven() {
    SoundOutputChoice c;
    c.driven = true;
    return c;
  }
  // Tree and record access go under the sound's lock, the same lock the tests take wherever they
  // touch records.
  ObjectNode* node(const char* path) {
    std::lock_guard<std::mutex> hold(sound->lock());
    return sound->create(path, NodeKind::Leaf);
  }
  void targets(ObjectNode* n, int64_t& fade_target, int64_t& previous) {
    std::lock_guard<std::mutex> hold(sound->lock());
    fade_target = Sound::record(n)->fade_target;
    previous = Sound::record(n)->previous_target;
  }
};

TEST(SoundThread, AFullQueueKeepsEveryRequestInOrder) {
  Rig rig;
  ObjectNode* x = rig.node("S0/x");
  // Before the thread runs nobody drains the ring: it reports the overrun once and grows.
  for (int i = 1; i <= 1500; ++i) rig.sound->request(x, Request::VolumeTarget, {}, i);
  EXPECT_EQ(rig.errors.last_code(), kErrorQueueFull);
  ASSERT_EQ(rig.sound->start(rig.driven()), 0);
  // While it runs the writer waits for room instead.
  uint64_t last = 0;
  // 4500 more while the thread runs; wait(last) returns once the final request has been handled.
  for (int i = 1501; i <= 6000; ++i) last = rig.sound->request(x, Request::VolumeTarget, {}, i);
  rig.sound->wait(last);
  int64_t target = 0, previous = 0;
  rig.targets(x, target, previous);
  // A target of 6000 with 5999 before it shows the last two requests were applied in order.
  EXPECT_EQ(target, 6000);
  EXPECT_EQ(previous, 5999);
  rig.sound->stop();
}

TEST(SoundThread, BackgroundPauseSilencesAndResumes) {
  struct Case {
    const char* what;
    bool background, active, keep_running;
    bool silent;
  };
  const Case cases[] = {
      {"engine paused in the background", true, false, false, true},
      {"window inactive, running in the background off", false, false, false, true},
      {"window inactive, running in the background on", false, false, true, false},
      {"background pause with running on", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ASSERT_EQ(rig.sound->start(rig.driven()), 0);
    ObjectNode* x = rig.node("S0/x");
    {
      std::lock_guard<std::mutex> hold(rig.sound->lock());
      // Set under the lock before the load, since the reader returns WAV bytes for any name.
      Sound::record(x)->file_kind = FileKind::Wav;
    }
    rig.sound->wait(rig.sound->request(x, Request::Load, "tone.wav"));
    rig.sound->wait(rig.sound->request(x, Request::Play, {}, 0));
    // Focus changes at 300 ms and back at 600 ms; the windows below keep 10–20 ms away from each
    // switch.
    rig.sound->advance_to(300);
    rig.sound->set_focus(c.background, c.active, c.keep_running);
    rig.sound->advance_to(600);
    rig.sound->set_focus(false, true, c.keep_running);
    rig.sound->advance_to(900);
    rig.sound->stop();
    // 900 ms at 48 samples per millisecond: 43200 samples.
    ASSERT_EQ(rig.left.size(), 900u * 48);
    EXPECT_NEAR(testing::peak(rig.left, 100 * 48, 300 * 48), 0.5, 0.003);
    if (c.silent)
      EXPECT_LT(testing::peak(rig.left, 310 * 48, 600 * 48), 1e-6);
    else
      EXPECT_NEAR(testing::peak(rig.left, 310 * 48, 600 * 48), 0.5, 0.003);
    EXPECT_NEAR(testing::peak(rig.left, 620 * 48, 900 * 48), 0.5, 0.003);
  }
}

TEST(SoundThread, NoOutputDeviceMeansTheNullOutputAndOneLogLine) {
  Rig rig;
  // The opener fails with an error text; start must still succeed, print that text to stderr and
  // mix 100 ms × 48 = 4800 frames.
  rig.sound->set_output_opener([](const SoundOutputChoice&, std::string& error) {
    error = "no device here";
    return std::unique_ptr<platform::AudioOutput>();
  });
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(rig.sound->start(rig.driven()), 0);
  rig.sound->advance_to(100);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rig.sound->running());
  EXPECT_NE(log.find("no device here"), std::string::npos) << log;
  EXPECT_EQ(rig.sound->mixed_frames(), 4800u);
  rig.sound->stop();
}

TEST(SoundThread, WatchdogGivesUpOnAHangingDevice) {
  Rig rig;
  // The opener takes 300 ms, six times the 50 ms watchdog passed to start.
  rig.sound->set_output_opener([](const SoundOutputChoice&, std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return platform::make_null_audio_output(kOutputRate);
  });
  EXPECT_EQ(rig.sound->start(rig.driven(), 50), -1);
  EXPECT_TRUE(rig.sound->hung());
  EXPECT_FALSE(rig.sound->running());
  // The device call comes back later; the thread then leaves without running.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  rig.sound->stop();
}

TEST(SoundThread, SoundModeZeroStartsWithoutTheKeepAliveSound) {
  for (int mode : {0, 1}) {
    Rig rig(mode);
    ASSERT_EQ(rig.sound->start(rig.driven()), 0);
    {
      std::lock_guard<std::mutex> hold(rig.sound->lock());
      // The keep-alive object, named "ROOT", exists only when the mode is not 0; when present it
      // carries kKeepAliveTag and is in the kFading state.
      ObjectNode* keep = find_node(rig.sound->tree().root(), "ROOT", FindMode::Index);
      EXPECT_EQ(keep != nullptr, mode != 0);
      if (keep) {
        EXPECT_EQ(Sound::record(keep)->tag, kKeepAliveTag);
        EXPECT_EQ(Sound::record(keep)->state, kFading);
      }
    }
    rig.sound->stop();
  }
}

}  // namespace
}  // namespace koromi::sound
