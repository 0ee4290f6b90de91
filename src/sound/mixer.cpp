#include "sound/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace koromi::sound {

namespace {

constexpr int kPhases = 128;          // filter rows per source frame, interpolated between
constexpr int kHalfTapsAtUnity = 16;  // taps on each side when not low-passing
constexpr int kMaxHalfTaps = 48;
constexpr double kCutoff = 0.87;      // of the lower Nyquist frequency, so the transition band ends near it
constexpr double kKaiserBeta = 6.5;   // about 65 dB of stop-band attenuation
constexpr uint64_t kOne = uint64_t(1) << 32;

// Four floats in one register (SSE on x86-64, NEON elsewhere), loaded from anywhere.
typedef float v4f __attribute__((vector_size(16)));
inline v4f load4(const float* p) {
  v4f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-12) break;
  }
  return sum;
}

float hundredths_db_to_gain(int32_t mb) {
  if (mb <= kVolumeFloor) return 0.0f;
  return float(std::pow(10.0, double(mb) / 2000.0));
}

}  // namespace

int32_t volume_to_hundredths_db(int64_t v) {
  if (v <= 0) return kVolumeFloor;
  const double db = 4000.0 * std::log10(double(v) / 256.0);
  const double t = std::trunc(db);
  return int32_t(std::clamp(t, -10000.0, 0.0));
}

Voice::Voice(Mixer& mixer, const WaveFormat& format, uint32_t buffer_bytes)
    : m_mixer(mixer), m_format(format), m_bytes_size(buffer_bytes) {
  const uint32_t align = std::max<uint32_t>(format.block_align, 1);
  m_frames = std::max<uint32_t>(buffer_bytes / align, 1);
  m_bytes.assign(buffer_bytes, format.bits_per_sample == 8 ? 128 : 0);
  m_left.assign(m_frames, 0.0f);
  if (format.channels >= 2) m_right.assign(m_frames, 0.0f);
  m_frequency = format.samples_per_second;
  m_mixer.m_voices.push_back(this);
}

Voice::~Voice() {
  auto& v = m_mixer.m_voices;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void Voice::write(uint32_t offset, const uint8_t* data, uint32_t count) {
  if (m_bytes_size == 0) return;
  offset %= m_bytes_size;
  uint32_t done = 0;
  while (done < count) {
    const uint32_t at = (offset + done) % m_bytes_size;
    const uint32_t n = std::min(count - done, m_bytes_size - at);
    std::memcpy(m_bytes.data() + at, data + done, n);
    done += n;
  }
  // The float copy of every frame the write touched. Channels beyond two are folded in:
  // even ones to the left, odd ones to the right.
  const uint32_t align = m_format.block_align;
  const int channels = m_format.channels;
  const int bytes_per_sample = m_format.bits_per_sample / 8;
  const uint32_t first = offset / align;
  const uint32_t last = (offset + count + align - 1) / align;
  for (uint32_t f = first; f < last; ++f) {
    const uint32_t frame = f % m_frames;
    const uint8_t* p = m_bytes.data() + size_t(frame) * align;
    float sums[2] = {0.0f, 0.0f};
    int counts[2] = {0, 0};
    for (int c = 0; c < channels; ++c) {
      float s;
      if (bytes_per_sample == 1) {
        s = (float(p[c]) - 128.0f) / 128.0f;
      } else {
        const int16_t v = int16_t(uint16_t(p[2 * c]) | uint16_t(p[2 * c + 1]) << 8);
        s = float(v) / 32768.0f;
      }
      sums[c & 1] += s;
      ++counts[c & 1];
    }
    m_left[frame] = counts[0] ? sums[0] / float(counts[0]) : 0.0f;
    if (!m_right.empty()) m_right[frame] = counts[1] ? sums[1] / float(counts[1]) : 0.0f;
  }
}

uint32_t Voice::play_cursor() const { return uint32_t(m_cursor >> 32) * m_format.block_align; }

void Voice::set_play_cursor(uint32_t byte_offset) {
  const uint32_t align = std::max<uint32_t>(m_format.block_align, 1);
  m_cursor = uint64_t((byte_offset / align) % m_frames) << 32;
}

void Voice::set_volume(int32_t v) { m_volume = std::clamp(v, kVolumeFloor, 0); }
void Voice::set_pan(int32_t p) { m_pan = std::clamp(p, kPanLeft, kPanRight); }
void Voice::set_frequency(uint32_t hz) { m_frequency = hz == 0 ? m_format.samples_per_second : hz; }

int32_t Voice::level(int channel) const {
  const WaveFormat& f = m_format;
  if ((f.channels != 1 && f.channels != 2) || (f.bits_per_sample != 8 && f.bits_per_sample != 16)) return -1;
  const int c = f.channels == 1 ? 0 : std::clamp(channel, 0, 1);
  const uint8_t* p = m_bytes.data() + play_cursor();
  if (f.bits_per_sample == 8) return std::abs(int(p[c]) - 128);
  const int16_t v = int16_t(uint16_t(p[2 * c]) | uint16_t(p[2 * c + 1]) << 8);
  return std::abs(int32_t(v));
}

void Voice::build_filter(uint64_t step) {
  m_filter_step = step;
  const double ratio = double(step) / double(kOne);  // source frames per output frame
  const double scale = ratio > 1.0 ? 1.0 / ratio : 1.0;
  const double fc = kCutoff * scale;
  // An even half, so the taps come in groups of four for the vector loop.
  const int half = (std::min(kMaxHalfTaps, int(std::ceil(kHalfTapsAtUnity / scale))) + 1) & ~1;
  m_taps = 2 * half;
  m_filter.assign(size_t(kPhases + 1) * size_t(m_taps), 0.0f);
  const double i0_beta = bessel_i0(kKaiserBeta);
  for (int p = 0; p <= kPhases; ++p) {
    const double t = double(p) / kPhases;
    float* row = m_filter.data() + size_t(p) * size_t(m_taps);
    double sum = 0.0;
    for (int j = 0; j < m_taps; ++j) {
      const double x = double(j - (half - 1)) - t;  // distance of tap j from the cursor
      const double r = x / double(half);
      if (r <= -1.0 || r >= 1.0) continue;
      const double arg = M_PI * fc * x;
      const double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
      const double w = bessel_i0(kKaiserBeta * std::sqrt(1.0 - r * r)) / i0_beta;
      const double h = fc * sinc * w;
      row[j] = float(h);
      sum += h;
    }
    if (sum != 0.0)
      for (int j = 0; j < m_taps; ++j) row[j] = float(row[j] / sum);
  }
  // Each row but the last followed by its difference to the next: c + d * w interpolates.
  std::vector<float> pairs(size_t(kPhases) * 2 * size_t(m_taps));
  for (int p = 0; p < kPhases; ++p) {
    const float* a = m_filter.data() + size_t(p) * size_t(m_taps);
    const float* b = a + m_taps;
    float* c = pairs.data() + size_t(p) * 2 * size_t(m_taps);
    for (int j = 0; j < m_taps; ++j) {
      c[j] = a[j];
      c[m_taps + j] = b[j] - a[j];
    }
  }
  m_filter = std::move(pairs);
}

void Voice::mix(float* out, size_t frames, int output_rate) {
  if (!m_playing || frames == 0 || output_rate <= 0) return;
  // The gains: volume on both sides, pan attenuates the side away from it.
  float gain = hundredths_db_to_gain(m_volume);
  float gl = gain, gr = gain;
  if (m_pan < 0) gr *= hundredths_db_to_gain(m_pan);
  if (m_pan > 0) gl *= hundredths_db_to_gain(-m_pan);
  if (!m_gains_known) {
    m_gain_left = gl;
    m_gain_right = gr;
    m_gains_known = true;
  }
  // A change of gain is spread over the block, so that fades step without clicks.
  const float l0 = m_gain_left, r0 = m_gain_right;
  const float dl = (gl - l0) / float(frames), dr = (gr - r0) / float(frames);
  m_gain_left = gl;
  m_gain_right = gr;

  const uint64_t step = uint64_t((unsigned __int128)(m_frequency) * kOne / unsigned(output_rate));
  if (m_stream) {
    // Silence until the stream's start, then only as far as the frames written reach.
    const uint64_t skip = std::min<uint64_t>(m_stream_delay, frames);
    m_stream_delay -= skip;
    out += 2 * skip;
    frames -= size_t(skip);
    if (frames == 0 || step == 0) return;
    if (step != kOne && step != m_filter_step) build_filter(step);
    const uint64_t ahead = step == kOne ? 1 : uint64_t(m_taps / 2) + 1;
    if (m_stream_written < m_stream_passed + ahead) return;
    const unsigned __int128 room =
        ((unsigned __int128)(m_stream_written - ahead - m_stream_passed) << 32) + kOne - uint32_t(m_cursor);
    const unsigned __int128 n = (room + step - 1) / step;
    const size_t count = n < frames ? size_t(n) : frames;
    const uint32_t before = uint32_t(m_cursor >> 32);
    mix_frames(out, count, step, l0, dl, r0, dr);
    const uint32_t after = uint32_t(m_cursor >> 32);
    m_stream_passed += after >= before ? after - before : after + m_frames - before;
    return;
  }
  mix_frames(out, frames, step, l0, dl, r0, dr);
}

void Voice::mix_frames(float* out, size_t frames, uint64_t step, float l0, float dl, float r0, float dr) {
  if (frames == 0) return;
  const uint64_t end = uint64_t(m_frames) << 32;
  const bool stereo = !m_right.empty();
  const float* left = m_left.data();
  const float* right = stereo ? m_right.data() : m_left.data();
  uint64_t cursor = m_cursor;

  if (step == kOne) {  // same rate: the frames as they are
    for (size_t n = 0; n < frames; ++n) {
      const uint32_t i = uint32_t(cursor >> 32);
      const float a = l0 + dl * float(n), b = r0 + dr * float(n);
      out[2 * n] += left[i] * a;
      out[2 * n + 1] += right[i] * b;
      cursor += kOne;
      if (cursor >= end) cursor -= end;
    }
    m_cursor = cursor;
    return;
  }
  if (step != m_filter_step) build_filter(step);
  const int taps = m_taps;
  const int half = taps / 2;
  const int64_t nframes = m_frames;
  for (size_t n = 0; n < frames; ++n) {
    const int64_t i = int64_t(cursor >> 32);
    const uint32_t frac = uint32_t(cursor);
    const uint32_t p = frac >> 25;  // 7 bits: kPhases
    const float w = float(frac & 0x1FFFFFF) * (1.0f / 33554432.0f);
    const float* c0 = m_filter.data() + size_t(p) * 2 * size_t(taps);
    const float* d0 = c0 + taps;
    float sl = 0.0f, sr = 0.0f;
    const int64_t first = i - (half - 1);
    if (first >= 0 && first + taps <= nframes) {
      const v4f wv = {w, w, w, w};
      v4f al = {0, 0, 0, 0}, ar = {0, 0, 0, 0};
      const float* sL = left + first;
      const float* sR = right + first;
      for (int j = 0; j < taps; j += 4) {
        const v4f k = load4(c0 + j) + load4(d0 + j) * wv;
        al += load4(sL + j) * k;
        if (stereo) ar += load4(sR + j) * k;
      }
      sl = (al[0] + al[1]) + (al[2] + al[3]);
      sr = stereo ? (ar[0] + ar[1]) + (ar[2] + ar[3]) : sl;
    } else {
      for (int j = 0; j < taps; ++j) {
        int64_t at = (first + j) % nframes;
        if (at < 0) at += nframes;
        const float k = c0[j] + d0[j] * w;
        sl += left[at] * k;
        sr += right[at] * k;
      }
    }
    const float a = l0 + dl * float(n), b = r0 + dr * float(n);
    out[2 * n] += sl * a;
    out[2 * n + 1] += sr * b;
    cursor += step;
    while (cursor >= end) cursor -= end;
  }
  m_cursor = cursor;
}

void Voice::begin_stream(uint64_t delay_frames) {
  m_stream = true;
  m_stream_ended = false;
  m_stream_written = m_stream_real = m_stream_passed = 0;
  m_stream_delay = delay_frames;
  m_cursor = 0;
  std::fill(m_left.begin(), m_left.end(), 0.0f);
  std::fill(m_right.begin(), m_right.end(), 0.0f);
  m_playing = true;
}

uint32_t Voice::stream_room() const {
  // The filter reads up to kMaxHalfTaps frames behind the cursor: those stay untouched.
  const uint64_t used = m_stream_written - m_stream_passed + kMaxHalfTaps;
  return used >= m_frames ? 0 : uint32_t(m_frames - used);
}

void Voice::stream_write(const float* in, uint32_t frames) {
  const bool stereo = !m_right.empty();
  for (uint32_t k = 0; k < frames; ++k) {
    const uint32_t at = uint32_t((m_stream_written + k) % m_frames);
    if (stereo) {
      m_left[at] = in[2 * k];
      m_right[at] = in[2 * k + 1];
    } else {
      m_left[at] = in[k];
    }
  }
  m_stream_written += frames;
  if (!m_stream_ended) m_stream_real = m_stream_written;
}

void Voice::stream_end() {
  if (m_stream_ended) return;
  m_stream_ended = true;
  // Silence after the last frame, so the filter's reach past it is met and it plays out.
  const std::vector<float> zeros(size_t(kMaxHalfTaps + 2) * (m_right.empty() ? 1 : 2), 0.0f);
  stream_write(zeros.data(), kMaxHalfTaps + 2);
}

bool Voice::stream_ready(size_t frames, int output_rate) const {
  if (!m_stream || m_stream_ended || !m_playing || output_rate <= 0) return true;
  if (m_stream_delay >= frames) return true;
  const uint64_t out = frames - m_stream_delay;
  const uint64_t need = out * m_frequency / uint64_t(output_rate) + 2 + uint64_t(m_taps / 2 + kHalfTapsAtUnity);
  return m_stream_written - m_stream_passed >= need;
}

uint64_t Voice::stream_played() const { return std::min(m_stream_passed, m_stream_real); }

void Mixer::mix(float* out, size_t frames) {
  std::fill(out, out + frames * 2, 0.0f);
  for (Voice* v : m_voices) v->mix(out, frames, m_rate);
  for (size_t i = 0; i < frames * 2; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

}  // namespace koromi::sound
