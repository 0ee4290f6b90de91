#include "graphics/scaler.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/pixel_routines.h"
#include "graphics/worker_pool.h"

namespace koromi::graphics {

namespace {

constexpr int kJobNearest = 11;
constexpr int kJobBilinear = 21;

using Axis = ScaleAxis;

Axis nearest_axis(int start, int span, int size, int limit) {
  Axis axis;
  axis.index.resize(size_t(size));
  const int64_t step = (int64_t(span + 1) << 16) / size;
  int64_t acc = 0;
  for (int i = 0; i < size; ++i, acc += step) {
    const int64_t v = start + (acc >> 16);
    axis.index[size_t(i)] = (v < 0 || v >= limit) ? -1 : int(v);
  }
  return axis;
}

uint8_t sharpen(int f) {
  const double v = (f - 128) * 1.25 + 128;
  return uint8_t(std::clamp(int(v), 0, 255));
}

Axis bilinear_axis(int start, int span, int size, int limit) {
  Axis axis;
  axis.index.resize(size_t(size));
  axis.weight.resize(size_t(size));
  for (int i = 0; i < size; ++i) {
    // A single output pixel samples the start of the span.
    const int64_t pos = size > 1 ? int64_t(span) * 256 * i / (size - 1) : 0;
    const int64_t v = start + (pos >> 8);
    axis.index[size_t(i)] = (v < 0 || v >= limit) ? -1 : int(v);
    axis.weight[size_t(i)] = sharpen(int(pos & 255));
  }
  return axis;
}

struct ScaleJob {
  PixelBuffer* dst;
  const PixelBuffer* src;
  const Axis& xs;
  const Axis& ys;
  // Per output column, the word pair the vector form multiplies a pair of source
  // channels with: 256 - fx in the low word, fx in the high word.
  std::vector<uint32_t> xpair;
  // Every output column takes a source column (none falls outside the source).
  bool xs_inside = false;
};

// An output row whose source row is the one of the row above (every other row or so when
// enlarging) is a copy of that row. A share only copies rows it wrote itself.
void nearest_rows(const WorkerJob& job) {
  const auto& p = *static_cast<const ScaleJob*>(job.params);
  const int w = p.dst->width();
  const int* xs = p.xs.index.data();
  for (int y = job.first_row; y < job.end_row; ++y) {
    uint32_t* out = p.dst->pixels32(y);
    const int sy = p.ys.index[size_t(y)];
    if (sy < 0) {
      std::memset(out, 0, size_t(w) * 4);
      continue;
    }
    if (y > job.first_row && p.ys.index[size_t(y - 1)] == sy) {
      std::memcpy(out, p.dst->pixels32(y - 1), size_t(w) * 4);
      continue;
    }
    const uint32_t* in = p.src->pixels32(sy);
    if (p.xs_inside) {
      int x = 0;
      for (; x + 4 <= w; x += 4) {
        const uint32_t a = in[xs[x]], b = in[xs[x + 1]], c = in[xs[x + 2]], d = in[xs[x + 3]];
        out[x] = a;
        out[x + 1] = b;
        out[x + 2] = c;
        out[x + 3] = d;
      }
      for (; x < w; ++x) out[x] = in[xs[x]];
      continue;
    }
    for (int x = 0; x < w; ++x) {
      const int sx = xs[x];
      out[x] = sx < 0 ? 0 : in[sx];
    }
  }
}

inline int lerp(int a, int b, int f) { return a + (((b - a) * f) >> 8); }

void bilinear_rows(const WorkerJob& job) {
  const auto& p = *static_cast<const ScaleJob*>(job.params);
  const int w = p.dst->width();
  const int last_x = p.src->width() - 1;
  const int last_y = p.src->height() - 1;
  for (int y = job.first_row; y < job.end_row; ++y) {
    uint8_t* out = p.dst->row(y);
    const int sy = p.ys.index[size_t(y)];
    if (sy < 0) {
      std::memset(out, 0, size_t(w) * 4);
      continue;
    }
    const int fy = p.ys.weight[size_t(y)];
    const uint8_t* r0 = p.src->row(sy);
    const uint8_t* r1 = p.src->row(std::min(sy + 1, last_y));
    for (int x = 0; x < w; ++x, out += 4) {
      const int sx = p.xs.index[size_t(x)];
      if (sx < 0) {
        std::memset(out, 0, 4);
        continue;
      }
      const int fx = p.xs.weight[size_t(x)];
      const int sx1 = std::min(sx + 1, last_x);
      for (int c = 0; c < 4; ++c) {
        const int top = lerp(r0[sx * 4 + c], r0[sx1 * 4 + c], fx);
        const int bottom = lerp(r1[sx * 4 + c], r1[sx1 * 4 + c], fx);
        out[c] = uint8_t(lerp(top, bottom, fy));
      }
    }
  }
}

// The same bilinear rows in SSE2, byte for byte. Each lerp a + (((b - a) * f) >> 8) is
// computed as (a * (256 - f) + b * f) >> 8, which is equal and stays within 16 bits.
// The horizontal lerps of a source row are the same for every output row that uses that
// source row, so each share keeps the last two such rows (tops and bottoms of output
// rows) and blends them vertically 16 bytes at a time.
//
// One horizontal pixel: the two source pixels interleaved by channel and multiplied with
// the word pair (256 - fx, fx) by madd give the four channel sums at once.
void horizontal_row_sse2(uint8_t* out, const uint8_t* row, const ScaleJob& p) {
  const int w = p.dst->width();
  const int last_x = p.src->width() - 1;
  const int* xs = p.xs.index.data();
  const uint32_t* pairs = p.xpair.data();
  const __m128i zero = _mm_setzero_si128();
  // The four channel sums of output pixel x, in 32-bit lanes.
  auto sums = [&](int x) {
    const int sx = xs[x];
    if (sx < 0) return zero;
    uint32_t a, b;
    std::memcpy(&a, row + size_t(sx) * 4, 4);
    std::memcpy(&b, row + size_t(std::min(sx + 1, last_x)) * 4, 4);
    const __m128i pair =
        _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(a)), _mm_cvtsi32_si128(int32_t(b))), zero);
    return _mm_srli_epi32(_mm_madd_epi16(pair, _mm_set1_epi32(int32_t(pairs[x]))), 8);
  };
  // Four pixels at a time stay in registers and are packed to 16 bytes together.
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    const __m128i lo = _mm_packs_epi32(sums(x), sums(x + 1));
    const __m128i hi = _mm_packs_epi32(sums(x + 2), sums(x + 3));
    const __m128i px = _mm_packus_epi16(lo, hi);
    std::memcpy(out + size_t(x) * 4, &px, 16);
  }
  for (; x < w; ++x) {
    const __m128i v = sums(x);
    const __m128i px = _mm_packus_epi16(_mm_packs_epi32(v, v), zero);
    const int32_t word = _mm_cvtsi128_si32(px);
    std::memcpy(out + size_t(x) * 4, &word, 4);
  }
}

void bilinear_rows_sse2(const WorkerJob& job) {
  const auto& p = *static_cast<const ScaleJob*>(job.params);
  const int w = p.dst->width();
  const int last_y = p.src->height() - 1;
  const size_t bytes = size_t(w) * 4;
  // Two cached horizontal rows and the source rows they come from.
  std::vector<uint8_t> store(bytes * 2 + 16);
  uint8_t* cache[2] = {store.data(), store.data() + bytes};
  int cached[2] = {-1, -1};
  // The slot holding source row sy's horizontal lerps, computing them into the slot
  // other than `keep` when they are not there.
  auto horizontal = [&](int sy, int keep) -> int {
    for (int k = 0; k < 2; ++k) {
      if (cached[k] == sy) return k;
    }
    const int k = keep >= 0 ? 1 - keep : (cached[0] < cached[1] ? 0 : 1);
    horizontal_row_sse2(cache[k], p.src->row(sy), p);
    cached[k] = sy;
    return k;
  };
  const __m128i zero = _mm_setzero_si128();
  const __m128i c256 = _mm_set1_epi16(256);
  for (int y = job.first_row; y < job.end_row; ++y) {
    uint8_t* out = p.dst->row(y);
    const int sy = p.ys.index[size_t(y)];
    if (sy < 0) {
      std::memset(out, 0, bytes);
      continue;
    }
    const int fy = p.ys.weight[size_t(y)];
    const int sy1 = std::min(sy + 1, last_y);
    const int top_slot = horizontal(sy, -1);
    const uint8_t* top = cache[top_slot];
    if (fy == 0 || sy1 == sy) {
      std::memcpy(out, top, bytes);
      continue;
    }
    const uint8_t* bottom = cache[horizontal(sy1, top_slot)];
    const __m128i vf = _mm_set1_epi16(int16_t(fy)), vg = _mm_sub_epi16(c256, vf);
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i));
      const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), vg),
                                                      _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), vf)),
                                        8);
      const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), vg),
                                                      _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), vf)),
                                        8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
    for (; i < bytes; ++i) out[i] = uint8_t((top[i] * (256 - fy) + bottom[i] * fy) >> 8);
  }
}

void run_rows(ScaleJob& job, int code, WorkerJobFn fn, WorkerPool* pool) {
  const int rows = job.dst->height();
  if (pool) {
    pool->run(code, rows, fn, &job);
  } else {
    WorkerJob one{code, 0, rows, fn, &job};
    fn(one);
  }
}

bool usable(const PixelBuffer& dst, const PixelBuffer& src) {
  return !dst.empty() && !src.empty() && dst.width() > 0 && dst.height() > 0 && src.width() > 0 && src.height() > 0;
}

}  // namespace

void scale_nearest_axes(PixelBuffer& dst, const PixelBuffer& src, const ScaleAxis& xs, const ScaleAxis& ys,
                        WorkerPool* pool) {
  if (!usable(dst, src)) return;
  ScaleJob job{&dst, &src, xs, ys, {}};
  job.xs_inside = std::all_of(xs.index.begin(), xs.index.end(), [](int i) { return i >= 0; });
  run_rows(job, kJobNearest, nearest_rows, pool);
}

void scale_bilinear_axes(PixelBuffer& dst, const PixelBuffer& src, const ScaleAxis& xs, const ScaleAxis& ys,
                         WorkerPool* pool, bool tuned) {
  if (!usable(dst, src)) return;
  ScaleJob job{&dst, &src, xs, ys, {}};
  if (tuned) {
    job.xpair.resize(size_t(dst.width()));
    for (size_t x = 0; x < job.xpair.size(); ++x) {
      const uint32_t f = job.xs.weight[x];
      job.xpair[x] = (f << 16) | (256 - f);
    }
  }
  run_rows(job, kJobBilinear, tuned ? bilinear_rows_sse2 : bilinear_rows, pool);
}

void scale_nearest(PixelBuffer& dst, const PixelBuffer& src, int x0, int y0, int x1, int y1, WorkerPool* pool) {
  if (!usable(dst, src)) return;
  scale_nearest_axes(dst, src, nearest_axis(x0, x1 - x0, dst.width(), src.width()),
                     nearest_axis(y0, y1 - y0, dst.height(), src.height()), pool);
}

void scale_bilinear(PixelBuffer& dst, const PixelBuffer& src, int x0, int y0, int x1, int y1, WorkerPool* pool) {
  if (!usable(dst, src)) return;
  scale_bilinear_axes(dst, src, bilinear_axis(x0, x1 - x0, dst.width(), src.width()),
                      bilinear_axis(y0, y1 - y0, dst.height(), src.height()), pool,
                      active_pixel_routines().set != PixelSet::Reference);
}

}  // namespace koromi::graphics
