#pragma once
// The engine's software mixer: playing buffers summed into one stereo float stream.
//
// A Voice stands in for one sound object's secondary buffer: a looping buffer of one
// second of PCM (8- or 16-bit, any number of channels, kept as the bytes written and as
// float frames), a play cursor that moves through it at the voice's frequency, and a
// volume and pan in hundredths of a decibel. The mixer resamples every voice to the output
// rate with a Kaiser-windowed sinc filter whose cut-off follows the voice's rate (so a
// sound played faster than the output can carry is low-passed, not folded back), sums in
// float and clips once, at the end.
//
// Threads: voices and the mixer belong to the sound thread (the engine holds the sound
// lock around every use), nothing here locks by itself.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace koromi::sound {

struct WaveFormat {
  uint16_t format_tag = 1;
  uint16_t channels = 0;
  uint32_t samples_per_second = 0;
  uint32_t average_bytes_per_second = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
};

inline constexpr int32_t kVolumeFloor = -10000;  // hundredths of a decibel: silence
inline constexpr int32_t kPanLeft = -10000;
inline constexpr int32_t kPanRight = 10000;

class Mixer;

// A windowed-sinc resampling table: for each phase (fraction of a source frame) `taps`
// coefficients and then their differences to the next phase's, 64-byte aligned.
struct ResamplingFilter {
  explicit ResamplingFilter(double ratio);  // source frames per output frame
  struct Free {
    void operator()(float* p) const { ::operator delete[](p, std::align_val_t(64)); }
  };
  int taps = 0;
  std::unique_ptr<float[], Free> storage;
};

class Voice {
 public:
  // The buffer holds `buffer_bytes` (one second: block_align x samples per second).
  // `format` must be PCM with 8 or 16 bits and 1 or more channels.
  Voice(Mixer& mixer, const WaveFormat& format, uint32_t buffer_bytes);
  ~Voice();
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;

  const WaveFormat& format() const { return m_format; }
  uint32_t buffer_bytes() const { return m_bytes_size; }

  // Copies bytes into the buffer at `offset`, wrapping at its end.
  void write(uint32_t offset, const uint8_t* data, uint32_t count);
  // The byte offset of the play cursor (a whole frame).
  uint32_t play_cursor() const;
  void set_play_cursor(uint32_t byte_offset);
  void play() { m_playing = true; }
  void stop() { m_playing = false; }
  bool playing() const { return m_playing; }
  void set_volume(int32_t hundredths_db);  // -10000..0
  void set_pan(int32_t hundredths_db);     // -10000 (left only) .. 10000 (right only)
  void set_frequency(uint32_t hz);         // 0 keeps the format's rate
  int32_t volume() const { return m_volume; }
  int32_t pan() const { return m_pan; }
  uint32_t frequency() const { return m_frequency; }
  // The absolute sample value of `channel` at the play cursor (16-bit 0..32768, 8-bit
  // 0..128); -1 when the format is not 1 or 2 channels of 8 or 16 bits.
  int32_t level(int channel) const;

  // Adds `frames` output frames to `out` (interleaved stereo) at `output_rate`.
  void mix(float* out, size_t frames, int output_rate);

  // Streaming (a movie's sound): the buffer becomes a ring the producer fills ahead of the
  // cursor, and the cursor stops (silence) where the written frames end instead of going
  // round. `delay` output frames of silence come first. Starts playing.
  void begin_stream(uint64_t delay_frames);
  // Frames that can be written without overtaking the frames the filter still reads.
  uint32_t stream_room() const;
  // Appends interleaved frames of the voice's channel count (1 or 2).
  void stream_write(const float* interleaved, uint32_t frames);
  // No more frames: the last ones are played out through the filter.
  void stream_end();
  // Frames of the stream the cursor has passed (its clock), never beyond those written.
  uint64_t stream_played() const;
  // The frames written cover the next `frames` output frames (or the stream has ended).
  bool stream_ready(size_t frames, int output_rate) const;
  bool stream_drained() const { return m_stream_ended && stream_played() >= m_stream_real; }

 private:
  void set_filter(uint64_t step);
  // The resampling loop proper over `frames` output frames (gains ramp from l0/r0 by dl/dr).
  void mix_frames(float* out, size_t frames, uint64_t step, float l0, float dl, float r0, float dr);
  float frame_sample(int64_t frame, int side) const;

  Mixer& m_mixer;
  WaveFormat m_format;
  uint32_t m_bytes_size;
  uint32_t m_frames;             // frames in the buffer
  std::vector<uint8_t> m_bytes;  // what was written, for the level reading
  std::vector<float> m_left;     // the buffer as float: left (or mono) and right
  std::vector<float> m_right;
  uint64_t m_cursor = 0;  // frames, 32.32 fixed point, below m_frames << 32
  bool m_playing = false;
  int32_t m_volume = 0;
  int32_t m_pan = 0;
  uint32_t m_frequency = 0;
  float m_gain_left = 1.0f, m_gain_right = 1.0f;  // the gains last mixed with
  bool m_gains_known = false;
  // The resampling filter for the current step: for each of kPhases phases, m_taps
  // coefficients and then their differences to the next phase's (the last phase's next is
  // the first moved on by one frame).
  uint64_t m_filter_step = 0;
  int m_taps = 0;
  std::shared_ptr<const ResamplingFilter> m_filter;  // shared with the voices of like rates
  // Streaming (begin_stream): frames written and passed, both counted from the start.
  bool m_stream = false;
  bool m_stream_ended = false;
  uint64_t m_stream_written = 0;
  uint64_t m_stream_real = 0;    // written by the producer (without the closing silence)
  uint64_t m_stream_passed = 0;  // whole frames the cursor has moved
  uint64_t m_stream_delay = 0;   // output frames of silence still to come
};

class Mixer {
 public:
  explicit Mixer(int output_rate) : m_rate(output_rate) {}
  int rate() const { return m_rate; }
  // Mixes `frames` stereo frames of every playing voice into `out`, clipped to -1..1.
  void mix(float* out, size_t frames);

 private:
  friend class Voice;
  // The table for `step` (32.32 source frames per output frame), made or shared.
  std::shared_ptr<const ResamplingFilter> filter_for(uint64_t step);
  int m_rate;
  std::vector<Voice*> m_voices;
  std::map<uint32_t, std::weak_ptr<const ResamplingFilter>> m_filters;  // by the rate's key
};

// For tests: mix with the 8-lane loops (AVX2, or the baseline) even on processors whose
// 512-bit vectors would be chosen, so that both forms are checked on such a machine.
void prefer_narrow_vectors(bool narrow);

// 4000 x log10(v / 256) truncated toward zero, clamped to -10000..0; -10000 for v <= 0.
int32_t volume_to_hundredths_db(int64_t v);

}  // namespace koromi::sound
