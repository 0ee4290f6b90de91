// Blurs and shadows: box means with running sums (cost independent of the radius) and
// the soft blur's weighted taps, each a horizontal and/or a vertical pass.
//
// A pass averages a chosen set of channels over the window x - r .. x + r clipped to the
// image and truncates; the other channels are copied from its input or cleared.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/effects.h"
#include "graphics/effects_fast.h"
#include "graphics/pixel_routines.h"
#include "graphics/worker_pool.h"

namespace koromi::graphics {

namespace {

constexpr int kJobBlurRows = 47;
constexpr int kSoftRadiusLimit = 127;  // a window of 2r + 1 taps fits the 256 tap weights

enum class Others { Copy, Zero };

struct Pass {
  bool horizontal = true;
  int r = 1;
  uint32_t averaged = 0x00FFFFFF;  // bytes of a pixel that are averaged
  Others others = Others::Copy;
  const int32_t* weights = nullptr;  // soft taps; null: box
};

uint32_t channel_mask(bool use_alpha) { return use_alpha ? 0xFFFFFFFFu : 0x00FFFFFFu; }

void soft_weights(int r, int32_t out[256]) {
  const int band = 2 * r / 8;
  for (int k = 0; k < 256; ++k) {
    const int d = std::abs(k - r) - band;
    out[k] = d <= 0 ? 512 : (d >= 10 ? 0 : 512 >> d);
  }
}

uint32_t finish(uint32_t averaged, uint32_t input, const Pass& p) {
  return (averaged & p.averaged) | (p.others == Others::Copy ? input & ~p.averaged : 0);
}

// --- reference: one pixel at a time, along rows or along columns ---

uint32_t pack(const int64_t sum[4], int64_t div) {
  uint32_t v = 0;
  for (int c = 0; c < 4; ++c) v |= uint32_t(sum[c] / div) << (8 * c);
  return v;
}

// Line `line` of the pass: a row (horizontal) or a column.
void reference_line(PixelBuffer& dst, const PixelBuffer& src, const Pass& p, int line) {
  const int n = p.horizontal ? src.width() : src.height();
  auto at = [&](int i) -> uint32_t { return p.horizontal ? src.pixels32(line)[i] : src.pixels32(i)[line]; };
  auto put = [&](int i, uint32_t v) {
    if (p.horizontal)
      dst.pixels32(line)[i] = v;
    else
      dst.pixels32(i)[line] = v;
  };
  if (!p.weights) {
    // Running sums: add the pixel entering the window, drop the one leaving it.
    int64_t sum[4] = {};
    auto add = [&](int i, int sign) {
      const uint32_t v = at(i);
      for (int c = 0; c < 4; ++c) sum[c] += sign * int64_t((v >> (8 * c)) & 255);
    };
    for (int i = 0; i <= std::min(p.r, n - 1); ++i) add(i, 1);
    for (int i = 0; i < n; ++i) {
      const int lo = std::max(i - p.r, 0), hi = std::min(i + p.r, n - 1);
      put(i, finish(pack(sum, hi - lo + 1), at(i), p));
      if (i + p.r + 1 < n) add(i + p.r + 1, 1);
      if (i - p.r >= 0) add(i - p.r, -1);
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    const int lo = std::max(i - p.r, 0), hi = std::min(i + p.r, n - 1);
    int64_t sum[4] = {}, plain[4] = {}, total = 0;
    for (int j = lo; j <= hi; ++j) {
      const int32_t w = p.weights[j - lo];
      const uint32_t v = at(j);
      for (int c = 0; c < 4; ++c) {
        sum[c] += w * int64_t((v >> (8 * c)) & 255);
        plain[c] += (v >> (8 * c)) & 255;
      }
      total += w;
    }
    // A window clipped so far that every tap it keeps weighs 0 takes the plain mean.
    put(i, finish(total > 0 ? pack(sum, total) : pack(plain, hi - lo + 1), at(i), p));
  }
}

void reference_pass(PixelBuffer& dst, const PixelBuffer& src, const Pass& p) {
  const int lines = p.horizontal ? src.height() : src.width();
  for (int line = 0; line < lines; ++line) reference_line(dst, src, p, line);
}

// --- tuned box: whole rows, shared among the workers ---
//
// SSE2 keeps a pixel's four channel sums in one register; AVX2 runs two rows side by
// side along rows, and walks the column sums eight at a time down the columns.

// floor(sum / d) as (sum * m) >> 32 with m = floor(2^32 / d) + 1, exact while
// sum * d < 2^32 (sums of bytes: 255 * d * d, d <= 4103; windows here hold at most 513).
uint32_t reciprocal(int d) { return d == 1 ? 0 : uint32_t((uint64_t(1) << 32) / uint64_t(d) + 1); }

inline __m128i divide4(__m128i sum, int d, uint32_t m) {
  if (d == 1) return sum;
  const __m128i mv = _mm_set1_epi32(int32_t(m));
  const __m128i q02 = _mm_srli_epi64(_mm_mul_epu32(sum, mv), 32);
  const __m128i q13 = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(sum, 32), mv), 32);
  return _mm_or_si128(q02, _mm_slli_epi64(q13, 32));
}

inline __m128i widen(uint32_t px) {
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(px)), _mm_setzero_si128()),
                            _mm_setzero_si128());
}

inline uint32_t narrow(__m128i q) {
  const __m128i b = _mm_packus_epi16(_mm_packs_epi32(q, q), _mm_setzero_si128());
  return uint32_t(_mm_cvtsi128_si32(b));
}

struct TunedJob {
  PixelBuffer* dst;
  const PixelBuffer* src;
  Pass pass;
  std::vector<uint32_t> recip;  // per window count 1..2r+1
  bool avx2;
};

// The bytes a result pixel keeps from its input pixel.
uint32_t kept_bytes(const Pass& p) { return p.others == Others::Copy ? ~p.averaged : 0u; }

void tuned_horizontal_rows(const WorkerJob& job) {
  const auto& t = *static_cast<const TunedJob*>(job.params);
  const Pass& p = t.pass;
  const int n = t.src->width();
  int y = job.first_row;
  if (t.avx2) {
    for (; y + 1 < job.end_row; y += 2) {
      effects_fast::box_rows_avx2(t.dst->pixels32(y), t.dst->pixels32(y + 1), t.src->pixels32(y),
                                  t.src->pixels32(y + 1), n, p.r, t.recip.data(), p.averaged, kept_bytes(p));
    }
  }
  for (; y < job.end_row; ++y) {
    const uint32_t* in = t.src->pixels32(y);
    uint32_t* out = t.dst->pixels32(y);
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i <= std::min(p.r, n - 1); ++i) sum = _mm_add_epi32(sum, widen(in[i]));
    for (int i = 0; i < n; ++i) {
      const int d = std::min(i + p.r, n - 1) - std::max(i - p.r, 0) + 1;
      out[i] = finish(narrow(divide4(sum, d, t.recip[size_t(d)])), in[i], p);
      if (i + p.r + 1 < n) sum = _mm_add_epi32(sum, widen(in[i + p.r + 1]));
      if (i - p.r >= 0) sum = _mm_sub_epi32(sum, widen(in[i - p.r]));
    }
  }
}

// Column sums for a whole row at a time, so every access runs along rows.
void tuned_vertical_rows(const WorkerJob& job) {
  const auto& t = *static_cast<const TunedJob*>(job.params);
  const Pass& p = t.pass;
  const int w = t.src->width(), n = t.src->height();
  if (job.first_row >= job.end_row) return;
  std::vector<uint32_t> sums(size_t(w) * 4, 0);
  auto add_row = [&](int y, bool subtract) {
    const uint8_t* row = t.src->row(y);
    uint32_t* s = sums.data();
    const size_t count = size_t(w) * 4;
    if (subtract) {
      for (size_t i = 0; i < count; ++i) s[i] -= row[i];
    } else {
      for (size_t i = 0; i < count; ++i) s[i] += row[i];
    }
  };
  const int y0 = job.first_row;
  for (int y = std::max(y0 - p.r, 0); y <= std::min(y0 + p.r, n - 1); ++y) add_row(y, false);
  for (int y = y0; y < job.end_row; ++y) {
    const int d = std::min(y + p.r, n - 1) - std::max(y - p.r, 0) + 1;
    const uint32_t m = t.recip[size_t(d)];
    if (t.avx2) {
      // The division, the output row and the move of the window in one walk over the sums.
      const bool more = y + 1 < job.end_row;
      const uint8_t* enter = more && y + p.r + 1 < n ? t.src->row(y + p.r + 1) : nullptr;
      const uint8_t* leave = more && y - p.r >= 0 ? t.src->row(y - p.r) : nullptr;
      effects_fast::box_column_row_avx2(t.dst->pixels32(y), t.src->pixels32(y), sums.data(), enter, leave, w, d, m,
                                        p.averaged, kept_bytes(p));
      continue;
    }
    const uint32_t* in = t.src->pixels32(y);
    uint32_t* out = t.dst->pixels32(y);
    for (int x = 0; x < w; ++x) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums.data() + size_t(x) * 4));
      out[x] = finish(narrow(divide4(s, d, m)), in[x], p);
    }
    if (y + 1 < job.end_row) {
      if (y + p.r + 1 < n) add_row(y + p.r + 1, false);
      if (y - p.r >= 0) add_row(y - p.r, true);
    }
  }
}

void tuned_box_pass(PixelBuffer& dst, const PixelBuffer& src, const Pass& p, WorkerPool* pool, bool avx2) {
  TunedJob job{&dst, &src, p, {}, avx2};
  job.recip.resize(size_t(2 * p.r + 2));
  for (size_t d = 1; d < job.recip.size(); ++d) job.recip[d] = reciprocal(int(d));
  const WorkerJobFn fn = p.horizontal ? tuned_horizontal_rows : tuned_vertical_rows;
  if (pool) {
    pool->run(kJobBlurRows, src.height(), fn, &job);
  } else {
    WorkerJob one{kJobBlurRows, 0, src.height(), fn, &job};
    fn(one);
  }
}

// --- tuned soft taps: weighted sums of whole rows ---
//
// The vertical pass weighs whole source rows into a row of sums: every output row's
// window, clipped or not, has one set of weights and one divisor. The horizontal pass
// does the same for the columns whose window lies wholly inside the row (the weights of
// a column's pixel x - r + k are w[k], the same for all of them), summing the row
// shifted by k pixels; the columns near the ends, whose clipped windows each start the
// weights anew, take the reference formula one pixel at a time.

struct SoftJob {
  PixelBuffer* dst;
  const PixelBuffer* src;
  Pass pass;
  bool avx2;
};

void accumulate(bool avx2, int32_t* acc, const uint8_t* a, const uint8_t* b, int wa, int wb, size_t bytes) {
  if (avx2)
    effects_fast::accumulate_pair_avx2(acc, a, b, wa, wb, bytes);
  else
    effects_fast::accumulate_pair_sse2(acc, a, b, wa, wb, bytes);
}

void divide(bool avx2, uint8_t* out, const int32_t* acc, int32_t d, size_t bytes) {
  if (avx2)
    effects_fast::divide_sums_avx2(out, acc, d, bytes);
  else
    effects_fast::divide_sums_sse2(out, acc, d, bytes);
}

// The reference formula for pixel i of a row (the weights from the clipped window's
// first pixel; all of them 0: the plain mean).
uint32_t soft_pixel(const uint32_t* in, int n, int i, const Pass& p) {
  const int lo = std::max(i - p.r, 0), hi = std::min(i + p.r, n - 1);
  int64_t sum[4] = {}, plain[4] = {}, total = 0;
  for (int j = lo; j <= hi; ++j) {
    const int32_t w = p.weights[j - lo];
    for (int c = 0; c < 4; ++c) {
      const int64_t v = (in[j] >> (8 * c)) & 255;
      sum[c] += w * v;
      plain[c] += v;
    }
    total += w;
  }
  return total > 0 ? pack(sum, total) : pack(plain, hi - lo + 1);
}

void soft_horizontal_rows(const WorkerJob& job) {
  const auto& t = *static_cast<const SoftJob*>(job.params);
  const Pass& p = t.pass;
  const int n = t.src->width();
  const int first = p.r, last = n - 1 - p.r;  // columns with whole windows
  const int inside = std::max(last - first + 1, 0);
  std::vector<int32_t> acc(size_t(inside) * 4);
  int64_t total = 0;
  for (int k = 0; k <= 2 * p.r; ++k) total += p.weights[k];
  for (int y = job.first_row; y < job.end_row; ++y) {
    const uint32_t* in = t.src->pixels32(y);
    uint32_t* out = t.dst->pixels32(y);
    if (inside > 0) {
      const uint8_t* row = t.src->row(y);
      const size_t bytes = size_t(inside) * 4;
      std::fill(acc.begin(), acc.end(), 0);
      for (int k = 0; k <= 2 * p.r; k += 2) {
        const uint8_t* a = row + size_t(k) * 4;
        const bool pair = k + 1 <= 2 * p.r;
        accumulate(t.avx2, acc.data(), a, pair ? a + 4 : a, p.weights[k], pair ? p.weights[k + 1] : 0, bytes);
      }
      divide(t.avx2, reinterpret_cast<uint8_t*>(out + first), acc.data(), int32_t(total), bytes);
      for (int x = first; x <= last; ++x) out[x] = finish(out[x], in[x], p);
    }
    for (int x = 0; x < n; ++x) {
      if (inside > 0 && x == first) x = last + 1;
      if (x < n) out[x] = finish(soft_pixel(in, n, x, p), in[x], p);
    }
  }
}

void soft_vertical_rows(const WorkerJob& job) {
  const auto& t = *static_cast<const SoftJob*>(job.params);
  const Pass& p = t.pass;
  const int w = t.src->width(), n = t.src->height();
  const size_t bytes = size_t(w) * 4;
  std::vector<int32_t> acc(bytes);
  for (int y = job.first_row; y < job.end_row; ++y) {
    const int lo = std::max(y - p.r, 0), hi = std::min(y + p.r, n - 1);
    int64_t total = 0;
    for (int j = lo; j <= hi; ++j) total += p.weights[j - lo];
    // A window whose taps all weigh 0 takes the plain mean: every weight 1.
    auto weight = [&](int j) { return total > 0 ? p.weights[j - lo] : 1; };
    std::fill(acc.begin(), acc.end(), 0);
    for (int j = lo; j <= hi; j += 2) {
      const bool pair = j + 1 <= hi;
      accumulate(t.avx2, acc.data(), t.src->row(j), t.src->row(pair ? j + 1 : j), weight(j), pair ? weight(j + 1) : 0,
                 bytes);
    }
    uint32_t* out = t.dst->pixels32(y);
    divide(t.avx2, reinterpret_cast<uint8_t*>(out), acc.data(), int32_t(total > 0 ? total : hi - lo + 1), bytes);
    const uint32_t* in = t.src->pixels32(y);
    for (int x = 0; x < w; ++x) out[x] = finish(out[x], in[x], p);
  }
}

void tuned_soft_pass(PixelBuffer& dst, const PixelBuffer& src, const Pass& p, WorkerPool* pool, bool avx2) {
  SoftJob job{&dst, &src, p, avx2};
  const WorkerJobFn fn = p.horizontal ? soft_horizontal_rows : soft_vertical_rows;
  if (pool) {
    pool->run(kJobBlurRows, src.height(), fn, &job);
  } else {
    WorkerJob one{kJobBlurRows, 0, src.height(), fn, &job};
    fn(one);
  }
}

// The longest window the reciprocal divides exactly.
constexpr int kReciprocalWindow = 4103;

void run_pass(PixelBuffer& dst, const PixelBuffer& src, const Pass& p, WorkerPool* pool, PixelSet set) {
  if (set == PixelSet::Reference) {
    reference_pass(dst, src, p);
  } else if (p.weights) {
    tuned_soft_pass(dst, src, p, pool, set == PixelSet::Avx2);
  } else if (2 * int64_t(p.r) + 1 <= kReciprocalWindow) {
    tuned_box_pass(dst, src, p, pool, set == PixelSet::Avx2);
  } else {
    reference_pass(dst, src, p);
  }
}

}  // namespace

void blur_image(PixelBuffer& dst, const PixelBuffer& src, BlurKind kind, int64_t v, bool use_alpha,
                PixelBuffer* scratch, WorkerPool* pool, bool tuned) {
  blur_image(dst, src, kind, v, use_alpha, scratch, pool, tuned ? tuned_pixel_routines().set : PixelSet::Reference);
}

void blur_image(PixelBuffer& dst, const PixelBuffer& src, BlurKind kind, int64_t v, bool use_alpha,
                PixelBuffer* scratch, WorkerPool* pool, PixelSet set) {
  if (set == PixelSet::Avx2 && !pixel_routines_for(PixelSet::Avx2)) set = PixelSet::Sse2;
  if (dst.empty() || src.empty() || dst.width() != src.width() || dst.height() != src.height() || &dst == &src) {
    return;
  }
  // No window is longer than the image, so a larger radius averages the same pixels.
  const int longest = std::max(src.width(), src.height());
  int r = int(std::clamp<int64_t>(v, 1, longest));
  Pass first, second;
  first.averaged = second.averaged = channel_mask(use_alpha);
  second.horizontal = false;
  int32_t weights[256];
  bool two = true;
  switch (kind) {
    case BlurKind::Horizontal:
      two = false;
      break;
    case BlurKind::Vertical:
      first.horizontal = false;
      two = false;
      break;
    case BlurKind::Box:
      break;
    case BlurKind::Soft:
    case BlurKind::SoftShadow:
      r = std::min(int(std::clamp<int64_t>(v, 1, kSoftRadiusLimit)), kSoftRadiusLimit);
      soft_weights(r, weights);
      if (kind == BlurKind::SoftShadow) {
        first.averaged = second.averaged = 0xFF000000u;
        first.others = Others::Zero;
        first.weights = second.weights = weights;
      } else if (use_alpha) {
        first.weights = second.weights = weights;
      }
      break;
    case BlurKind::BoxShadow:
      if (use_alpha) {
        first.averaged = second.averaged = 0xFF000000u;
        first.others = Others::Zero;
      }
      break;
  }
  first.r = second.r = r;
  if (!two) {
    run_pass(dst, src, first, pool, set);
    return;
  }
  PixelBuffer own;
  PixelBuffer* middle = scratch;
  if (!middle || middle->empty() || middle->width() != src.width() || middle->height() != src.height()) {
    if (!own.allocate(src.width(), src.height())) return;
    middle = &own;
  }
  run_pass(*middle, src, first, pool, set);
  run_pass(dst, *middle, second, pool, set);
}

}  // namespace koromi::graphics
