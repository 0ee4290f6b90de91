#include "graphics/scaler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/worker_pool.h"

namespace koromi::graphics {

namespace {

constexpr int kJobNearest = 11;
constexpr int kJobBilinear = 21;

// A source coordinate per output coordinate; -1 marks a position outside the image.
struct Axis {
  std::vector<int> index;
  std::vector<uint8_t> weight;  // bilinear only: sharpened fraction toward index + 1
};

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
  Axis xs, ys;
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

void scale_nearest(PixelBuffer& dst, const PixelBuffer& src, int x0, int y0, int x1, int y1, WorkerPool* pool) {
  if (!usable(dst, src)) return;
  ScaleJob job{&dst, &src, nearest_axis(x0, x1 - x0, dst.width(), src.width()),
               nearest_axis(y0, y1 - y0, dst.height(), src.height())};
  run_rows(job, kJobNearest, nearest_rows, pool);
}

void scale_bilinear(PixelBuffer& dst, const PixelBuffer& src, int x0, int y0, int x1, int y1, WorkerPool* pool) {
  if (!usable(dst, src)) return;
  ScaleJob job{&dst, &src, bilinear_axis(x0, x1 - x0, dst.width(), src.width()),
               bilinear_axis(y0, y1 - y0, dst.height(), src.height())};
  run_rows(job, kJobBilinear, bilinear_rows, pool);
}

}  // namespace koromi::graphics
