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
  // Per output column, the eight words the vector form multiplies a pair of source
  // pixels with: the left pixel's four weighted 256 - fx, the right one's fx.
  struct alignas(16) Weights {
    uint16_t w[8];
  };
  std::vector<Weights> xw;
};

void nearest_rows(const WorkerJob& job) {
  const auto& p = *static_cast<const ScaleJob*>(job.params);
  const int w = p.dst->width();
  for (int y = job.first_row; y < job.end_row; ++y) {
    uint32_t* out = p.dst->pixels32(y);
    const int sy = p.ys.index[size_t(y)];
    if (sy < 0) {
      std::memset(out, 0, size_t(w) * 4);
      continue;
    }
    const uint32_t* in = p.src->pixels32(sy);
    for (int x = 0; x < w; ++x) {
      const int sx = p.xs.index[size_t(x)];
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

// The same bilinear rows in SSE2, byte for byte: each lerp a + (((b - a) * f) >> 8) is
// computed as (a * (256 - f) + b * f) >> 8, which is equal and stays within 16 bits.
// One output pixel per step: its two source pixels of a row sit side by side, so one
// 8-byte load takes both (the last column repeats its pixel instead).
void bilinear_rows_sse2(const WorkerJob& job) {
  const auto& p = *static_cast<const ScaleJob*>(job.params);
  const int w = p.dst->width();
  const int last_x = p.src->width() - 1;
  const int last_y = p.src->height() - 1;
  const __m128i zero = _mm_setzero_si128();
  const __m128i c256 = _mm_set1_epi16(256);
  for (int y = job.first_row; y < job.end_row; ++y) {
    uint8_t* out = p.dst->row(y);
    const int sy = p.ys.index[size_t(y)];
    if (sy < 0) {
      std::memset(out, 0, size_t(w) * 4);
      continue;
    }
    const __m128i fy = _mm_set1_epi16(int16_t(p.ys.weight[size_t(y)]));
    const __m128i gy = _mm_sub_epi16(c256, fy);
    const uint8_t* r0 = p.src->row(sy);
    const uint8_t* r1 = p.src->row(std::min(sy + 1, last_y));
    for (int x = 0; x < w; ++x, out += 4) {
      const int sx = p.xs.index[size_t(x)];
      if (sx < 0) {
        std::memset(out, 0, 4);
        continue;
      }
      const __m128i wx = _mm_load_si128(reinterpret_cast<const __m128i*>(p.xw[size_t(x)].w));
      __m128i a, b;
      if (sx < last_x) {
        a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + sx * 4));
        b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + sx * 4));
      } else {
        uint32_t v0, v1;
        std::memcpy(&v0, r0 + sx * 4, 4);
        std::memcpy(&v1, r1 + sx * 4, 4);
        a = _mm_set1_epi32(int32_t(v0));
        b = _mm_set1_epi32(int32_t(v1));
      }
      __m128i ta = _mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wx);
      __m128i tb = _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wx);
      const __m128i top = _mm_srli_epi16(_mm_add_epi16(ta, _mm_srli_si128(ta, 8)), 8);
      const __m128i bottom = _mm_srli_epi16(_mm_add_epi16(tb, _mm_srli_si128(tb, 8)), 8);
      const __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(top, gy), _mm_mullo_epi16(bottom, fy)), 8);
      const int32_t px = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
      std::memcpy(out, &px, 4);
    }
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
  return !dst.empty() && !src.empty() && dst.width() > 0 && dst.height() > 0 && src.width() > 0 &&
         src.height() > 0;
}

}  // namespace

void scale_nearest_axes(PixelBuffer& dst, const PixelBuffer& src, const ScaleAxis& xs, const ScaleAxis& ys,
                        WorkerPool* pool) {
  if (!usable(dst, src)) return;
  ScaleJob job{&dst, &src, xs, ys, {}};
  run_rows(job, kJobNearest, nearest_rows, pool);
}

void scale_bilinear_axes(PixelBuffer& dst, const PixelBuffer& src, const ScaleAxis& xs, const ScaleAxis& ys,
                         WorkerPool* pool, bool tuned) {
  if (!usable(dst, src)) return;
  ScaleJob job{&dst, &src, xs, ys, {}};
  if (tuned) {
    job.xw.resize(size_t(dst.width()));
    for (size_t x = 0; x < job.xw.size(); ++x) {
      const uint16_t f = job.xs.weight[x];
      for (int k = 0; k < 4; ++k) {
        job.xw[x].w[k] = uint16_t(256 - f);
        job.xw[x].w[4 + k] = f;
      }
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
