/*
 * Supplies the two outputs that need no device. One accepts and drops every frame. The other turns
 * frames into 16-bit little-endian PCM appended to a file, writing its 44-byte WAV header at
 * creation with zero sizes and rewriting it at destruction once the data length is known. After
 * any failed write, whether of header or samples, every later write returns false.
 */
#include "platform/audio_output.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace koromi::platform {

namespace {

class NullOutput final : public AudioOutput {
 public:
  explicit NullOutput(int rate) : m_rate(rate) {}
  int rate() const override { return m_rate; }
  bool realtime() const override { return false; }
  size_t queued_frames() override { return 0; }
  bool write(const float*, size_t) override { return true; }
  const char* name() const override { return "null"; }

 private:
  int m_rate;
};

// Little-endian byte order, as RIFF headers and PCM samples both need.
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

class WavOutput final : public AudioOutput {
 public:
  WavOutput(std::FILE* f, int rate) : m_file(f), m_rate(rate) { write_header(); }
  ~WavOutput() override {
    write_header();
    std::fclose(m_file);
  }
  int rate() const override { return m_rate; }
  bool realtime() const override { return false; }
  size_t queued_frames() override { return 0; }
  bool write(const float* frames_lr, size_t frames) override {
    if (m_failed) return false;
    m_samples.resize(frames * kAudioChannels * 2);
    uint8_t* p = m_samples.data();
    for (size_t i = 0; i < frames * kAudioChannels; ++i, p += 2) {
      const float x = frames_lr[i];
      // Clamps before scaling, so 1.0 and above give 32767 and -1.0 and below give -32768. In
      // between, 0.5 gives nearbyint(16383.5) = 16384 under the default round-to-nearest-even
      // mode.
      const float s = x >= 1.0f ? 32767.0f : x <= -1.0f ? -32768.0f : std::nearbyint(x * 32767.0f);
      put_u16(p, uint16_t(int16_t(s)));
    }
    if (std::fwrite(m_samples.data(), 1, m_samples.size(), m_file) != m_samples.size()) m_failed = true;
    // Counted in bytes, which is the unit of the header's data size: 1000 stereo frames add 4000.
    m_data_bytes += m_samples.size();
    return !m_failed;
  }
  const char* name() const override { return "WAV file"; }

 private:
  void write_header() {
    uint8_t h[44];
    // Caps the size so that 36 + data still fits in the 32-bit RIFF size field.
    const uint32_t data = m_data_bytes > 0xFFFFFFF0u - 36 ? 0xFFFFFFF0u - 36 : uint32_t(m_data_bytes);
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);
    put_u16(h + 22, kAudioChannels);
    put_u32(h + 24, uint32_t(m_rate));
    put_u32(h + 28, uint32_t(m_rate) * kAudioChannels * 2);
    put_u16(h + 32, kAudioChannels * 2);
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, data);
    // Saves the position so the header rewritten at offset 0 leaves later samples appending at the
    // end; at construction ftell is 0 and nothing needs restoring.
    const long at = std::ftell(m_file);
    std::fseek(m_file, 0, SEEK_SET);
    if (std::fwrite(h, 1, sizeof h, m_file) != sizeof h) m_failed = true;
    if (at > 0) std::fseek(m_file, at, SEEK_SET);
    std::fflush(m_file);
  }

  std::FILE* m_file;
  int m_rate;
  uint64_t m_data_bytes = 0;
  bool m_failed = false;
  std::vector<uint8_t> m_samples;
};

}  // namespace

std::unique_ptr<AudioOutput> make_null_audio_output(int rate) { return std::make_unique<NullOutput>(rate); }

std::unique_ptr<AudioOutput> open_wav_audio_output(const std::string& path, int rate, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot create " + path;
    return nullptr;
  }
  return std::make_unique<WavOutput>(f, rate);
}

}  // namespace koromi::platform
