#pragma once
// Sound files made by the tests themselves (WAV of any layout, Ogg Vorbis through the
// reference encoder) and the measurements the tests make on what the mixer played.
#include <cstdint>
#include <string>
#include <vector>

namespace koromi::testing {

// Interleaved samples in -1..1.
struct Tone {
  int channels = 1;
  int rate = 48000;
  std::vector<float> samples;
  size_t frames() const { return samples.size() / size_t(channels); }
};

// A sine of `hz` at `amplitude` on every channel (channel c scaled by scales[c] if given).
Tone sine(int channels, int rate, double hz, double seconds, double amplitude, std::vector<double> scales = {});

// A RIFF WAV of PCM samples (8 or 16 bits).
std::vector<uint8_t> pcm_wav(const Tone& tone, int bits);
// The same with an arbitrary fmt chunk and data (for damaged files).
struct WavLayout {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 48000;
  uint16_t block_align = 2;
  uint16_t bits = 16;
  uint32_t fmt_size = 16;
  std::vector<uint8_t> data;
  int64_t data_size = -1;    // the size written in the data chunk header (-1: the real one)
  bool extra_chunk = false;  // a "LIST" chunk before fmt
};
std::vector<uint8_t> wav_file(const WavLayout& layout);

// Ogg Vorbis at quality 0.4.
std::vector<uint8_t> ogg_vorbis(const Tone& tone, int serial = 1);

// The stereo capture written by --audio-capture.
struct Capture {
  int rate = 0;
  std::vector<float> left, right;
  bool ok = false;
};
Capture read_capture(const std::string& path);

// Largest absolute sample in [from, to).
double peak(const std::vector<float>& s, size_t from, size_t to);
// Frequency from the rising zero crossings in [from, to).
double zero_crossing_hz(const std::vector<float>& s, size_t from, size_t to, int rate);
// First frame whose absolute value exceeds `threshold`, or s.size().
size_t onset(const std::vector<float>& s, double threshold, size_t from = 0);

}  // namespace koromi::testing
