#include "sound/mixer.h"

#include "core/cpu_clones.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace koromi::sound {

namespace {

// Filter rows per source frame, interpolated between. 64 rows keep the interpolation
// error near -70 dB while a table stays small (16 KB at 32 taps with the differences);
// voices share tables (Mixer::filter_for), so a mix reads a few of them.
constexpr int kPhases = 64;
constexpr int kPhaseShift = 26;       // 32 - log2(kPhases): the phase is the top bits of the fraction
constexpr int kHalfTapsAtUnity = 16;  // taps on each side when not low-passing
constexpr int kMaxHalfTaps = 48;
constexpr double kCutoff = 0.87;     // of the lower Nyquist frequency, so the transition band ends near it
constexpr double kKaiserBeta = 6.5;  // about 65 dB of stop-band attenuation
constexpr uint64_t kOne = uint64_t(1) << 32;

double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-12) break;
  }
  return sum;
}

// Every gain a voice can have, worked out once: fades change volumes every block.
// A little-endian 16-bit sample.
inline int16_t sample16(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return int16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8);
  }
}

float hundredths_db_to_gain(int32_t mb) {
  static const std::vector<float> table = [] {
    std::vector<float> t(size_t(-kVolumeFloor) + 1);
    for (size_t i = 1; i < t.size(); ++i) t[i] = float(std::pow(10.0, double(int32_t(i) + kVolumeFloor) / 2000.0));
    return t;
  }();
  if (mb <= kVolumeFloor) return 0.0f;
  return table[size_t(std::min(mb, 0) - kVolumeFloor)];
}

// ---------------------------------------------------------------- the inner loops
//
// What one voice adds to the output over a block, as free functions over plain arrays so
// the compiler keeps everything in registers; each is built twice (AVX2 with FMA, and the
// baseline) and the loader picks the one the processor runs.

struct Span {
  const float* left;
  const float* right;   // null for one channel
  const float* filter;  // kPhases rows of 2 x taps: coefficients, then the difference to the next phase's
  int taps;
  int64_t nframes;
  uint64_t end;  // nframes << 32
  uint64_t step;
  float gains[4];  // left, its step per frame, right, its step per frame
};

// Eight floats, loaded from anywhere with memcpy. Never passed to or returned from a
// function: with the baseline instruction set that would change how they are passed.
typedef float v8f __attribute__((vector_size(32)));
typedef float v4f __attribute__((vector_size(16)));
typedef float v16f __attribute__((vector_size(64)));

KOROMI_CPU_CLONES
uint64_t copy_mono(const Span& s, uint64_t cursor, float* out, size_t frames) {
  float a = s.gains[0], b = s.gains[2];
  uint32_t i = uint32_t(cursor >> 32);
  const uint32_t n = uint32_t(s.nframes);
  for (size_t k = 0; k < frames;) {
    // Runs up to the end of the ring, then round.
    const size_t run = std::min<size_t>(frames - k, n - i);
    for (size_t j = 0; j < run; ++j) {
      const float x = s.left[i + j];
      out[2 * (k + j)] += x * (a + s.gains[1] * float(j));
      out[2 * (k + j) + 1] += x * (b + s.gains[3] * float(j));
    }
    a += s.gains[1] * float(run);
    b += s.gains[3] * float(run);
    k += run;
    i = uint32_t((i + run) % n);
  }
  return (uint64_t(i) << 32) | uint32_t(cursor);
}

KOROMI_CPU_CLONES
uint64_t copy_stereo(const Span& s, uint64_t cursor, float* out, size_t frames) {
  float a = s.gains[0], b = s.gains[2];
  uint32_t i = uint32_t(cursor >> 32);
  const uint32_t n = uint32_t(s.nframes);
  for (size_t k = 0; k < frames;) {
    const size_t run = std::min<size_t>(frames - k, n - i);
    for (size_t j = 0; j < run; ++j) {
      out[2 * (k + j)] += s.left[i + j] * (a + s.gains[1] * float(j));
      out[2 * (k + j) + 1] += s.right[i + j] * (b + s.gains[3] * float(j));
    }
    a += s.gains[1] * float(run);
    b += s.gains[3] * float(run);
    k += run;
    i = uint32_t((i + run) % n);
  }
  return (uint64_t(i) << 32) | uint32_t(cursor);
}

// The sums of eight vectors, one per lane: lane f of the result is the sum of a[f]'s lanes.
// Pairwise sums of neighbours, then of neighbouring pairs, then the two halves.
__attribute__((always_inline)) inline void sum_lanes(const v8f* a, v8f& sums) {
  v8f t[4], u[2];
  for (int k = 0; k < 4; ++k)
    t[k] = __builtin_shufflevector(a[2 * k], a[2 * k + 1], 0, 2, 8, 10, 4, 6, 12, 14) +
           __builtin_shufflevector(a[2 * k], a[2 * k + 1], 1, 3, 9, 11, 5, 7, 13, 15);
  for (int k = 0; k < 2; ++k)
    u[k] = __builtin_shufflevector(t[2 * k], t[2 * k + 1], 0, 2, 8, 10, 4, 6, 12, 14) +
           __builtin_shufflevector(t[2 * k], t[2 * k + 1], 1, 3, 9, 11, 5, 7, 13, 15);
  // u[0] holds frames 0-3 twice (low and high halves of their vectors), u[1] frames 4-7.
  sums = __builtin_shufflevector(u[0], u[1], 0, 1, 2, 3, 8, 9, 10, 11) +
         __builtin_shufflevector(u[0], u[1], 4, 5, 6, 7, 12, 13, 14, 15);
}

// The taps of one output frame whose window lies inside the ring: `taps` / 8 vector steps
// (sixteen at a time where kWide) of coefficients (a phase's row plus the fraction between
// phases times the row's difference to the next phase) times the samples, left in a vector.
template <bool kStereo, bool kWide>
__attribute__((always_inline)) inline void taps_inside(const float* c0, const float* d0, const float* pl,
                                                       const float* pr, float w, int taps, v8f& al, v8f& ar) {
  int j = 0;
  if constexpr (kWide) {
    const v16f wv = {w, w, w, w, w, w, w, w, w, w, w, w, w, w, w, w};
    v16f al16 = {}, ar16 = {};
    for (; j + 16 <= taps; j += 16) {
      v16f c, d, x;
      std::memcpy(&c, c0 + j, sizeof c);
      std::memcpy(&d, d0 + j, sizeof d);
      std::memcpy(&x, pl + j, sizeof x);
      const v16f k = c + d * wv;
      al16 += x * k;
      if constexpr (kStereo) {
        v16f y;
        std::memcpy(&y, pr + j, sizeof y);
        ar16 += y * k;
      }
    }
    al += __builtin_shufflevector(al16, al16, 0, 1, 2, 3, 4, 5, 6, 7) +
          __builtin_shufflevector(al16, al16, 8, 9, 10, 11, 12, 13, 14, 15);
    if constexpr (kStereo)
      ar += __builtin_shufflevector(ar16, ar16, 0, 1, 2, 3, 4, 5, 6, 7) +
            __builtin_shufflevector(ar16, ar16, 8, 9, 10, 11, 12, 13, 14, 15);
  }
  const v8f wv = {w, w, w, w, w, w, w, w};
  for (; j < taps; j += 8) {
    v8f c, d, x;
    std::memcpy(&c, c0 + j, sizeof c);
    std::memcpy(&d, d0 + j, sizeof d);
    std::memcpy(&x, pl + j, sizeof x);
    const v8f k = c + d * wv;
    al += x * k;
    if constexpr (kStereo) {
      v8f y;
      std::memcpy(&y, pr + j, sizeof y);
      ar += y * k;
    }
  }
}

// The filter around the cursor, eight output frames at a time: each frame's taps are left
// in a vector of its own, the eight vectors are then summed lane-wise together and the
// gains applied to eight frames at once. kTaps is the tap count when fixed at build time
// (the loop then has no counting left in it), or 0 to take it from the span. Near the
// ring's ends the taps go round one by one.
template <bool kStereo, bool kWide, int kTaps>
__attribute__((always_inline)) inline uint64_t resample(const Span& s, uint64_t cursor, float* out, size_t frames) {
  const int taps = kTaps ? kTaps : s.taps;
  const int half = taps / 2;
  // Locals, so that the stores into `out` do not make the compiler read them again.
  const float gl = s.gains[0], dgl = s.gains[1], gr = s.gains[2], dgr = s.gains[3];
  const float* const filter = s.filter;
  const float* const left = s.left;
  const float* const right = s.right;
  const int64_t nframes = s.nframes;
  const uint64_t step = s.step, end = s.end;
  const size_t row = 2 * size_t(taps);
  // A window starting at `first` lies inside the ring when first < inside (one unsigned
  // comparison, a negative start counting as huge).
  const uint64_t inside = nframes >= taps ? uint64_t(nframes - taps) + 1 : 0;
  // One output frame's taps into al/ar, and the cursor moved on.
  auto frame = [&](v8f & al, v8f & ar) __attribute__((always_inline)) {
    const uint32_t frac = uint32_t(cursor);
    const float* c0 = filter + size_t(frac >> kPhaseShift) * row;
    const float* d0 = c0 + taps;  // the row's difference to the next phase
    const float w = float(frac & ((1u << kPhaseShift) - 1)) * (1.0f / float(1u << kPhaseShift));
    const int64_t first = int64_t(cursor >> 32) - (half - 1);
    if (uint64_t(first) < inside) {
      taps_inside<kStereo, kWide>(c0, d0, left + first, kStereo ? right + first : nullptr, w, taps, al, ar);
    } else {
      float sl = 0.0f, sr = 0.0f;
      for (int j = 0; j < taps; ++j) {
        int64_t at = (first + j) % nframes;
        if (at < 0) at += nframes;
        const float k = c0[j] + d0[j] * w;
        sl += left[at] * k;
        if constexpr (kStereo) sr += right[at] * k;
      }
      al[0] = sl;
      ar[0] = sr;
    }
    // Round the ring; a step longer than the ring (a tiny buffer played fast) too.
    cursor += step;
    if (cursor >= end) [[unlikely]]
      cursor %= end;
  };
  for (size_t n = 0; n < frames; n += 8) {
    const size_t batch = std::min<size_t>(8, frames - n);
    v8f accl[8], accr[8];
    for (size_t f = 0; f < 8; ++f) {
      v8f al = {}, ar = {};
      if (f < batch) frame(al, ar);
      accl[f] = al;
      if constexpr (kStereo) accr[f] = ar;
    }
    v8f sl, sr;
    sum_lanes(accl, sl);
    if constexpr (kStereo)
      sum_lanes(accr, sr);
    else
      sr = sl;
    const float base = float(n);
    const v8f at = v8f{0, 1, 2, 3, 4, 5, 6, 7} + v8f{base, base, base, base, base, base, base, base};
    const v8f l = sl * (gl + dgl * at), r = sr * (gr + dgr * at);
    float* o = out + 2 * n;
    if (batch == 8) {
      // Interleaved back into left, right pairs.
      v8f lo, hi;
      std::memcpy(&lo, o, sizeof lo);
      std::memcpy(&hi, o + 8, sizeof hi);
      lo += __builtin_shufflevector(l, r, 0, 8, 1, 9, 2, 10, 3, 11);
      hi += __builtin_shufflevector(l, r, 4, 12, 5, 13, 6, 14, 7, 15);
      std::memcpy(o, &lo, sizeof lo);
      std::memcpy(o + 8, &hi, sizeof hi);
    } else {
      for (size_t f = 0; f < batch; ++f) {
        o[2 * f] += l[f];
        o[2 * f + 1] += r[f];
      }
    }
  }
  return cursor;
}

// Every voice at or below the output's rate has this many taps.
constexpr int kTapsAtUnity = 2 * kHalfTapsAtUnity;

KOROMI_CPU_CLONES
uint64_t resample_mono(const Span& s, uint64_t cursor, float* out, size_t frames) {
  return s.taps == kTapsAtUnity ? resample<false, false, kTapsAtUnity>(s, cursor, out, frames)
                                : resample<false, false, 0>(s, cursor, out, frames);
}

KOROMI_CPU_CLONES
uint64_t resample_stereo(const Span& s, uint64_t cursor, float* out, size_t frames) {
  return s.taps == kTapsAtUnity ? resample<true, false, kTapsAtUnity>(s, cursor, out, frames)
                                : resample<true, false, 0>(s, cursor, out, frames);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
// Processors with 512-bit vectors take sixteen taps a step: half the instructions of the
// loop that bounds the mixer's speed. Chosen at the first mix (never under ThreadSanitizer,
// as the clones above).
#define KOROMI_MIXER_WIDE 1
__attribute__((target("arch=x86-64-v4"))) uint64_t resample_mono_wide(const Span& s, uint64_t cursor, float* out,
                                                                      size_t frames) {
  return s.taps == kTapsAtUnity ? resample<false, true, kTapsAtUnity>(s, cursor, out, frames)
                                : resample<false, true, 0>(s, cursor, out, frames);
}

__attribute__((target("arch=x86-64-v4"))) uint64_t resample_stereo_wide(const Span& s, uint64_t cursor, float* out,
                                                                        size_t frames) {
  return s.taps == kTapsAtUnity ? resample<true, true, kTapsAtUnity>(s, cursor, out, frames)
                                : resample<true, true, 0>(s, cursor, out, frames);
}

std::atomic<bool> g_narrow{false};

bool wide_vectors() {
  static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                           __builtin_cpu_supports("avx512cd");
  return wide && !g_narrow.load(std::memory_order_relaxed);
}
#endif

}  // namespace

void prefer_narrow_vectors(bool narrow) {
#ifdef KOROMI_MIXER_WIDE
  g_narrow.store(narrow, std::memory_order_relaxed);
#else
  (void)narrow;
#endif
}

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
  if (bytes_per_sample == 2 && channels <= 2 && align == uint32_t(2 * channels)) {
    // The common layouts, frame runs up to the ring's end at a time: 16-bit mono or stereo.
    constexpr float kScale = 1.0f / 32768.0f;
    for (uint32_t f = first; f < last;) {
      const uint32_t frame = f % m_frames;
      const uint32_t run = std::min(last - f, m_frames - frame);
      const uint8_t* p = m_bytes.data() + size_t(frame) * align;
      float* l = m_left.data() + frame;
      // Whole samples read at once where the host is little-endian like the files.
      if (channels == 1) {
        for (uint32_t k = 0; k < run; ++k) l[k] = float(sample16(p + 2 * k)) * kScale;
      } else {
        float* r = m_right.data() + frame;
        for (uint32_t k = 0; k < run; ++k) {
          l[k] = float(sample16(p + 4 * k)) * kScale;
          r[k] = float(sample16(p + 4 * k + 2)) * kScale;
        }
      }
      f += run;
    }
    return;
  }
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

std::shared_ptr<const ResamplingFilter> Mixer::filter_for(uint64_t step) {
  // Voices share their tables: every voice at or below the output's rate has the one
  // filter, and faster ones share by their rate rounded up to the next 1/64 of the
  // output's (a cut-off at most 1.6 % lower than their own, never higher). 64 voices then
  // read a few tables that stay in the processor's caches instead of 64 that do not.
  constexpr double kGrid = 64.0;
  const double ratio = double(step) / double(kOne);  // source frames per output frame
  const uint32_t key = ratio <= 1.0 ? uint32_t(kGrid) : uint32_t(std::min(std::ceil(ratio * kGrid), 1e9));
  auto& slot = m_filters[key];
  if (auto shared = slot.lock()) return shared;
  // Tables no voice holds any more are let go as new ones come.
  for (auto it = m_filters.begin(); it != m_filters.end();)
    it = it->second.expired() && it->first != key ? m_filters.erase(it) : std::next(it);
  auto made = std::make_shared<ResamplingFilter>(double(key) / kGrid);
  m_filters[key] = made;
  return made;
}

ResamplingFilter::ResamplingFilter(double ratio) {
  const double scale = ratio > 1.0 ? 1.0 / ratio : 1.0;
  const double fc = kCutoff * scale;
  // A half that is a multiple of four, so the taps come in groups of eight for the vector loop.
  const int half = (std::min(kMaxHalfTaps, int(std::ceil(kHalfTapsAtUnity / scale))) + 3) & ~3;
  taps = 2 * half;
  std::vector<double> rows(size_t(kPhases + 1) * size_t(taps), 0.0);
  const double i0_beta = bessel_i0(kKaiserBeta);
  for (int p = 0; p <= kPhases; ++p) {
    const double t = double(p) / kPhases;
    double* row = rows.data() + size_t(p) * size_t(taps);
    double sum = 0.0;
    for (int j = 0; j < taps; ++j) {
      const double x = double(j - (half - 1)) - t;  // distance of tap j from the cursor
      const double r = x / double(half);
      if (r <= -1.0 || r >= 1.0) continue;
      const double arg = M_PI * fc * x;
      const double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
      const double w = bessel_i0(kKaiserBeta * std::sqrt(1.0 - r * r)) / i0_beta;
      row[j] = fc * sinc * w;
      sum += row[j];
    }
    if (sum != 0.0)
      for (int j = 0; j < taps; ++j) row[j] /= sum;
  }
  // Each phase's coefficients, then how far each is from the next phase's (the last phase's
  // next is the first moved on by one frame), so that the loop interpolates with one
  // multiply-add. Rows start on 64-byte lines.
  const size_t count = size_t(kPhases) * size_t(2 * taps);
  storage.reset(new (std::align_val_t(64)) float[count]);
  for (int p = 0; p < kPhases; ++p) {
    const double* row = rows.data() + size_t(p) * size_t(taps);
    float* c = storage.get() + size_t(p) * size_t(2 * taps);
    for (int j = 0; j < taps; ++j) {
      c[j] = float(row[j]);
      c[taps + j] = float(row[taps + j]) - c[j];
    }
  }
}

void Voice::set_filter(uint64_t step) {
  m_filter_step = step;
  m_filter = m_mixer.filter_for(step);
  m_taps = m_filter->taps;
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

  const uint64_t step = uint64_t((unsigned __int128)(m_frequency)*kOne / unsigned(output_rate));
  if (m_stream) {
    // Silence until the stream's start, then only as far as the frames written reach.
    const uint64_t skip = std::min<uint64_t>(m_stream_delay, frames);
    m_stream_delay -= skip;
    out += 2 * skip;
    frames -= size_t(skip);
    if (frames == 0 || step == 0) return;
    if (step != kOne && step != m_filter_step) set_filter(step);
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
  Span s;
  s.left = m_left.data();
  s.right = m_right.empty() ? nullptr : m_right.data();
  s.nframes = m_frames;
  s.end = uint64_t(m_frames) << 32;
  s.step = step;
  s.gains[0] = l0;
  s.gains[1] = dl;
  s.gains[2] = r0;
  s.gains[3] = dr;
  if (step == kOne) {
    m_cursor = s.right ? copy_stereo(s, m_cursor, out, frames) : copy_mono(s, m_cursor, out, frames);
    return;
  }
  if (step != m_filter_step) set_filter(step);
  s.filter = m_filter->storage.get();
  s.taps = m_taps;
#ifdef KOROMI_MIXER_WIDE
  if (wide_vectors()) {
    m_cursor = s.right ? resample_stereo_wide(s, m_cursor, out, frames) : resample_mono_wide(s, m_cursor, out, frames);
    return;
  }
#endif
  m_cursor = s.right ? resample_stereo(s, m_cursor, out, frames) : resample_mono(s, m_cursor, out, frames);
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
