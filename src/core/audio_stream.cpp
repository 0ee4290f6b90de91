/*
 * Implements AudioStream's ring of frames. write copies producer frames in and take copies them
 * out for the mixer, both under m_lock. m_written and m_read only ever grow. Their difference is
 * the number of queued frames, and each of them modulo m_capacity gives a slot in the ring.
 */
#include "core/audio_stream.h"

#include <algorithm>

namespace koromi {

AudioStream::AudioStream(uint32_t rate, int channels)
    : m_rate(rate == 0 ? 1 : rate), m_channels(channels < 1 ? 1 : channels) {
  // The capacity is one second of frames, for example 48000 at 48 kHz. A rate of 0 has already
  // been raised to 1.
  m_capacity = std::max<size_t>(m_rate, 1);
  m_ring.assign(m_capacity * size_t(m_channels), 0.0f);
}

size_t AudioStream::write(const float* in, size_t frames) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_finished) return 0;
  // Nobody plays a detached stream: what is written is gone at once, so that a producer
  // waiting for room never waits for ever.
  if (!m_attached.load()) return frames;
  // The free room is capacity minus queued. With 48000 slots and 47000 frames queued, at most 1000
  // frames are taken.
  const size_t n = std::min(frames, m_capacity - (m_written - m_read));
  const size_t ch = size_t(m_channels);
  for (size_t done = 0; done < n;) {
    const size_t at = (m_written + done) % m_capacity;
    // A run stops at the end of the ring. With at=47990 and n=20, it copies 10 frames there and
    // the next pass copies 10 from slot 0.
    const size_t run = std::min(n - done, m_capacity - at);
    std::copy_n(in + done * ch, run * ch, m_ring.data() + at * ch);
    done += run;
  }
  m_written += n;
  return n;
}

void AudioStream::finish() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_finished = true;
}

size_t AudioStream::take(float* out, size_t frames) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Takes only what is queued, possibly fewer frames than asked; returns 0 when the ring is empty.
  const size_t n = std::min(frames, m_written - m_read);
  const size_t ch = size_t(m_channels);
  for (size_t done = 0; done < n;) {
    const size_t at = (m_read + done) % m_capacity;
    const size_t run = std::min(n - done, m_capacity - at);
    std::copy_n(m_ring.data() + at * ch, run * ch, out + done * ch);
    done += run;
  }
  m_read += n;
  return n;
}

size_t AudioStream::queued() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_written - m_read;
}

bool AudioStream::finished() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_finished;
}

}  // namespace koromi
