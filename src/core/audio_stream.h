#pragma once
// A stream of samples that a producer outside the sound engine (a movie's sound) plays
// through the engine's mixer.
//
// The producer writes float frames into a ring of one second; the sound engine takes them
// out as its mixer needs them and reports back how many frames have been played, which is
// the producer's audio clock. The engine and the producer each hold the stream through a
// shared pointer, so either may go first: a stream the engine has let go of (no sound,
// the sound thread ended) takes every write and discards it, and its clock stands still.
//
// Threads: any. The ring and the flags are guarded by the stream's own mutex; the played
// count and the volume are atomics.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace koromi {

class AudioStream {
 public:
  // `channels` 1 or 2 (more are refused by the opener), `rate` in frames per second.
  AudioStream(uint32_t rate, int channels);

  uint32_t rate() const { return m_rate; }
  int channels() const { return m_channels; }

  // --- producer ---
  // Copies up to `frames` interleaved frames into the ring; returns how many it took (0
  // when the ring is full). A detached stream takes them all.
  size_t write(const float* interleaved, size_t frames);
  // No more frames will come: the engine plays what is queued and then reports drained().
  void finish();
  // 0..256 as scripts give volumes (256 full, 0 silent).
  void set_volume(int64_t v) { m_volume.store(v < 0 ? 0 : v > 256 ? 256 : v); }
  // Frames played so far (the audio clock, at the stream's rate).
  uint64_t played() const { return m_played.load(); }
  // Finished and every frame played.
  bool drained() const { return m_drained.load(); }
  // True while the sound engine plays the stream.
  bool attached() const { return m_attached.load(); }
  // The producer is done with the stream; the engine lets go of it at its next pass.
  void close() { m_closed.store(true); }

  // --- sound engine ---
  // Moves up to `frames` frames out of the ring into `out` (interleaved); returns the count.
  size_t take(float* out, size_t frames);
  size_t queued();
  bool finished();
  int64_t volume() const { return m_volume.load(); }
  bool closed() const { return m_closed.load(); }
  void set_played(uint64_t frames) { m_played.store(frames); }
  void set_drained() { m_drained.store(true); }
  void set_attached(bool on) { m_attached.store(on); }

 private:
  const uint32_t m_rate;
  const int m_channels;
  std::mutex m_lock;
  std::vector<float> m_ring;  // capacity frames x channels
  size_t m_capacity = 0;      // frames
  size_t m_read = 0;          // frames taken so far, and written (both grow without wrapping)
  size_t m_written = 0;
  bool m_finished = false;
  std::atomic<int64_t> m_volume{256};
  std::atomic<uint64_t> m_played{0};
  std::atomic<bool> m_drained{false};
  std::atomic<bool> m_attached{false};
  std::atomic<bool> m_closed{false};
};

}  // namespace koromi
