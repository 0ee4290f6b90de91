// The mixer on its own: the decibel mapping, resampling that keeps tones in the pass band
// and keeps what no longer fits out of the output, gains, pan and the single clip.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "sound/mixer.h"
#include "sound_samples.h"

namespace koromi::sound {
namespace {

TEST(SoundMixer, VolumeMapsToTruncatedHundredthsOfADecibel) {
  const struct {
    int64_t v;
    int32_t mb;
  } cases[] = {{256, 0}, {128, -1204}, {64, -2408}, {1, -9632}, {0, -10000}, {-5, -10000}, {300, 0}};
  for (const auto& c : cases) EXPECT_EQ(volume_to_hundredths_db(c.v), c.mb) << c.v;
}

// One second of a 16-bit tone written into a voice and mixed at 48 kHz.
std::vector<float> play(const testing::Tone& tone, uint32_t frequency, size_t frames, int32_t volume = 0,
                        int32_t pan = 0, std::vector<float>* right = nullptr) {
  Mixer mixer(48000);
  WaveFormat f{1,
               uint16_t(tone.channels),
               uint32_t(tone.rate),
               uint32_t(tone.rate * tone.channels * 2),
               uint16_t(tone.channels * 2),
               16};
  Voice v(mixer, f, f.average_bytes_per_second);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < size_t(tone.rate) * size_t(tone.channels); ++i) {
    const int16_t s = int16_t(std::lround(32767.0 * (i < tone.samples.size() ? tone.samples[i] : 0.0f)));
    bytes.push_back(uint8_t(s));
    bytes.push_back(uint8_t(uint16_t(s) >> 8));
  }
  v.write(0, bytes.data(), uint32_t(bytes.size()));
  v.set_frequency(frequency);
  v.set_volume(volume);
  v.set_pan(pan);
  v.play();
  std::vector<float> out(frames * 2);
  for (size_t at = 0; at < frames; at += 240) mixer.mix(out.data() + at * 2, std::min<size_t>(240, frames - at));
  std::vector<float> left(frames);
  if (right) right->resize(frames);
  for (size_t i = 0; i < frames; ++i) {
    left[i] = out[2 * i];
    if (right) (*right)[i] = out[2 * i + 1];
  }
  return left;
}

// Runs `body` with the mixer's widest loops and again with its 8-lane ones (the same on
// processors without 512-bit vectors).
template <typename Body>
void on_both_loop_widths(Body body) {
  for (bool narrow : {false, true}) {
    SCOPED_TRACE(narrow ? "8-lane loops" : "widest loops");
    prefer_narrow_vectors(narrow);
    body();
  }
  prefer_narrow_vectors(false);
}

TEST(SoundMixer, ResamplingKeepsThePassBandAndRemovesWhatWouldFoldBack) {
  struct Case {
    const char* what;
    int rate;
    double hz;
    uint32_t frequency;  // the voice's playing rate
    double expected_hz;  // 0: must be gone
  };
  const Case cases[] = {
      {"44.1 kHz at its own rate", 44100, 440, 44100, 440},
      {"speed 512: one and a half times", 44100, 440, 66150, 660},
      {"speed 0: half", 44100, 440, 22050, 220},
      {"high tone near the output's top", 44100, 15000, 44100, 15000},
      {"20 kHz played 1.5x lands above 24 kHz", 44100, 20000, 66150, 0},
      {"22 kHz file tone at 96 kHz source rate, 1.5x", 96000, 30000, 144000, 0},
      {"8 kHz source, tone kept", 8000, 1000, 8000, 1000},
  };
  on_both_loop_widths([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const testing::Tone tone = testing::sine(1, c.rate, c.hz, 1.0, 0.5);
      const std::vector<float> out = play(tone, c.frequency, 24000);
      const double level = testing::peak(out, 2000, 20000);
      if (c.expected_hz == 0) {
        EXPECT_LT(level, 0.5 * 0.01) << "less than -40 dB of what came in";
      } else {
        EXPECT_NEAR(level, 0.5, 0.5 * 0.03);
        EXPECT_NEAR(testing::zero_crossing_hz(out, 2000, 20000, 48000), c.expected_hz, c.expected_hz * 0.002);
      }
    }
  });
}

TEST(SoundMixer, SweepThroughTheFastestSpeedLeavesNoAlias) {
  // A rising sweep from 1 kHz to 21 kHz at 44.1 kHz played at 1.5x: everything the sweep
  // puts above 24 kHz must be gone, not mirrored below it.
  testing::Tone sweep;
  sweep.rate = 44100;
  double phase = 0;
  for (int i = 0; i < 44100; ++i) {
    const double hz = 1000 + 20000.0 * i / 44100;
    phase += 2 * M_PI * hz / 44100;
    sweep.samples.push_back(float(0.5 * std::sin(phase)));
  }
  on_both_loop_widths([&] {
    const std::vector<float> out = play(sweep, 66150, 32000);
    // Output frame n plays source time n * 1.5 / 48000 s, where the sweep is at
    // (1000 + 20000 t) Hz times 1.5. Above 24 kHz: t > 0.75 s, output frame > 24000.
    EXPECT_GT(testing::peak(out, 2000, 20000), 0.45);
    EXPECT_LT(testing::peak(out, 25500, 29400), 0.5 * 0.02);
  });
}

TEST(SoundMixer, AVoiceSoundsTheSameBesideVoicesOfOtherSpeeds) {
  // Voices of like speeds share their filter tables, and tables go when no voice needs
  // them. Each voice mixed among others (muted: their gain is 0, so they add exact zeros)
  // whose speeds keep changing must give the very samples it gives alone.
  struct Case {
    int rate, channels;
    uint32_t frequency;
  };
  const Case cases[] = {{44100, 1, 66150}, {44100, 2, 22050}, {48000, 1, 66000},
                        {22050, 2, 30000}, {44100, 1, 47000}, {32000, 2, 49000}};
  constexpr size_t kBlocks = 40, kBlock = 240;
  auto bytes_of = [](const testing::Tone& t) {
    std::vector<uint8_t> b;
    for (float x : t.samples) {
      const int16_t v = int16_t(std::lround(32767.0 * x));
      b.push_back(uint8_t(v));
      b.push_back(uint8_t(uint16_t(v) >> 8));
    }
    return b;
  };
  auto format_of = [](const Case& c) {
    return WaveFormat{
        1, uint16_t(c.channels), uint32_t(c.rate), uint32_t(c.rate * c.channels * 2), uint16_t(c.channels * 2), 16};
  };
  std::vector<std::vector<uint8_t>> data;
  for (size_t k = 0; k < std::size(cases); ++k)
    data.push_back(bytes_of(testing::sine(cases[k].channels, cases[k].rate, 300.0 + 1100.0 * double(k), 1.0, 0.4)));
  on_both_loop_widths([&] {
    for (size_t k = 0; k < std::size(cases); ++k) {
      SCOPED_TRACE(k);
      std::vector<float> alone(2 * kBlock * kBlocks), among(2 * kBlock * kBlocks);
      {
        Mixer mixer(48000);
        const WaveFormat f = format_of(cases[k]);
        Voice v(mixer, f, f.average_bytes_per_second);
        v.write(0, data[k].data(), uint32_t(data[k].size()));
        v.set_frequency(cases[k].frequency);
        v.play();
        for (size_t b = 0; b < kBlocks; ++b) mixer.mix(alone.data() + 2 * kBlock * b, kBlock);
      }
      {
        Mixer mixer(48000);
        std::vector<std::unique_ptr<Voice>> voices;
        for (size_t j = 0; j < std::size(cases); ++j) {
          const WaveFormat f = format_of(cases[j]);
          voices.push_back(std::make_unique<Voice>(mixer, f, f.average_bytes_per_second));
          voices[j]->write(0, data[j].data(), uint32_t(data[j].size()));
          voices[j]->set_frequency(cases[j].frequency);
          if (j != k) voices[j]->set_volume(kVolumeFloor);
          voices[j]->play();
        }
        for (size_t b = 0; b < kBlocks; ++b) {
          // The others move through speeds below, at and above the output's rate.
          for (size_t j = 0; j < voices.size(); ++j)
            if (j != k) voices[j]->set_frequency(uint32_t(cases[j].rate) * uint32_t(4 + (b + j) % 9) / 8);
          mixer.mix(among.data() + 2 * kBlock * b, kBlock);
        }
      }
      for (size_t i = 0; i < alone.size(); ++i) ASSERT_EQ(among[i], alone[i]) << "sample " << i;
    }
  });
}

TEST(SoundMixer, GainAndPanScaleEachSide) {
  const testing::Tone tone = testing::sine(1, 48000, 1000, 1.0, 0.5);
  struct Case {
    int32_t volume, pan;
    double left, right;
  };
  const Case cases[] = {
      {0, 0, 0.5, 0.5},         {-1204, 0, 0.125, 0.125}, {0, kPanLeft, 0.5, 0.0},
      {0, kPanRight, 0.0, 0.5}, {0, -1204, 0.5, 0.125},   {kVolumeFloor, 0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.volume << " / " << c.pan);
    std::vector<float> right;
    const std::vector<float> left = play(tone, 48000, 9600, c.volume, c.pan, &right);
    EXPECT_NEAR(testing::peak(left, 480, 9600), c.left, 0.005);
    EXPECT_NEAR(testing::peak(right, 480, 9600), c.right, 0.005);
  }
}

TEST(SoundMixer, VoicesSumAndClipOnce) {
  Mixer mixer(48000);
  WaveFormat f{1, 1, 48000, 96000, 2, 16};
  Voice a(mixer, f, 96000), b(mixer, f, 96000);
  std::vector<uint8_t> loud(96000);
  for (size_t i = 0; i < loud.size(); i += 2) {
    loud[i] = 0x00;
    loud[i + 1] = 0x60;  // 0.75 of full scale
  }
  a.write(0, loud.data(), uint32_t(loud.size()));
  b.write(0, loud.data(), uint32_t(loud.size()));
  a.play();
  b.play();
  std::vector<float> out(480);
  mixer.mix(out.data(), 240);
  for (float s : out) EXPECT_FLOAT_EQ(s, 1.0f);
  b.set_volume(kVolumeFloor);
  mixer.mix(out.data(), 240);  // the change is spread over one block
  mixer.mix(out.data(), 240);
  for (float s : out) EXPECT_NEAR(s, 0.75f, 1e-4);
}

TEST(SoundMixer, LevelReadsTheSampleAtThePlayCursor) {
  Mixer mixer(48000);
  const struct {
    WaveFormat f;
    std::vector<uint8_t> frame;
    int32_t first, second;
  } cases[] = {
      {{1, 2, 1000, 4000, 4, 16}, {0x00, 0x80, 0x10, 0x00}, 32768, 16},
      {{1, 1, 1000, 1000, 1, 8}, {0x20}, 96, 96},
      {{1, 2, 1000, 2000, 2, 8}, {0xFF, 0x80}, 127, 0},
      {{1, 3, 1000, 6000, 6, 16}, {0, 0, 0, 0, 0, 0}, -1, -1},
  };
  for (const auto& c : cases) {
    Voice v(mixer, c.f, c.f.average_bytes_per_second);
    v.write(0, c.frame.data(), uint32_t(c.frame.size()));
    EXPECT_EQ(v.level(0), c.first);
    EXPECT_EQ(v.level(1), c.second);
  }
}

}  // namespace
}  // namespace koromi::sound
