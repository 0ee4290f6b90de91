// Scaling a rectangle of a layer image given in 1/100 pixel: nearest, bilinear (both
// through the scaler rows shared with presentation), bicubic, supersampled bilinear and
// Lanczos.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/effects.h"
#include "graphics/effects_fast.h"
#include "graphics/pixel_routines.h"
#include "graphics/scaler.h"
#include "graphics/worker_pool.h"

namespace koromi::graphics {

namespace {

constexpr int kJobBilinear = 21;
constexpr int kJobBicubic = 29;
constexpr int kJobSupersampled = 41;
constexpr int kJobLanczos = 28;

// Keeps every product below of coordinates (1/100 pixel), 256 and twice the largest
// size inside 64 bits while staying far beyond any image.
constexpr int64_t kCoordinateLimit = int64_t(1) << 36;

int64_t limited(int64_t v) { return std::clamp(v, -kCoordinateLimit, kCoordinateLimit); }

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int source_index(int64_t v, int limit) { return (v < 0 || v >= limit) ? -1 : int(v); }

// Output pixel i takes source x0 + (i * step >> 16), step = ((span + 1 pixel) << 16) / size,
// all lengths in 1/100 pixel (`size` pixels come out of `fine_size`); the start is the
// rectangle's first whole pixel.
ScaleAxis nearest_axis(int64_t start, int64_t end, int size, int64_t fine_size, int limit) {
  ScaleAxis axis;
  axis.index.resize(size_t(size));
  start = limited(start);
  const int64_t span = limited(end) - start;
  const int64_t step = ((span + 100) * 65536) / fine_size;
  const int64_t first = floor_div(start, 100);
  for (int i = 0; i < size; ++i) axis.index[size_t(i)] = source_index(first + floor_div(step * i, 65536), limit);
  return axis;
}

uint8_t sharpen(int f) { return uint8_t(std::clamp(int((f - 128) * 1.25 + 128), 0, 255)); }

// Positions start + span * 256 * i / (size - 1 pixel) in 1/256 pixel, lengths in 1/100
// pixel; a result shorter than 2 pixels samples the start.
int64_t bilinear_position(int64_t start, int64_t span, int64_t fine_size, int64_t i2, int64_t halves) {
  const int64_t base = floor_div(start * 256, 100);
  if (fine_size <= 100) return base;
  return base + (span * 256 * i2) / ((fine_size - 100) * halves);
}

ScaleAxis bilinear_axis(int64_t start, int64_t end, int size, int64_t fine_size, int limit, bool sharpened,
                        bool centre) {
  ScaleAxis axis;
  axis.index.resize(size_t(size));
  axis.weight.resize(size_t(size));
  start = limited(start);
  const int64_t span = limited(end) - start;
  for (int i = 0; i < size; ++i) {
    const int64_t pos = centre ? bilinear_position(start, span, fine_size, 2 * int64_t(i) + 1, 2)
                               : bilinear_position(start, span, fine_size, i, 1);
    axis.index[size_t(i)] = source_index(floor_div(pos, 256), limit);
    const int f = int(pos & 255);
    axis.weight[size_t(i)] = sharpened ? sharpen(f) : uint8_t(f);
  }
  return axis;
}

// --- bilinear rows through the vector kernels ---
//
// The reference rows blend horizontally (two source pixels of a row) and then
// vertically (two such results). The column offsets and weights are laid out once per
// call; each share of rows keeps the horizontal results of the last two source rows it
// used, which neighbouring output rows share when enlarging.

struct FastBilinearJob {
  PixelBuffer* dst;
  const PixelBuffer* src;
  const ScaleAxis* ys;
  std::vector<int32_t> offsets;   // byte offset of each column's source pair
  std::vector<uint16_t> weights;  // 8 words a column, in the kernel's slots
  int groups;                     // columns / 8, rounded up
  bool avx2;
};

void fast_bilinear_rows(const WorkerJob& job) {
  const auto& p = *static_cast<const FastBilinearJob*>(job.params);
  const size_t bytes = p.dst->pitch();
  const size_t padded = size_t(p.groups) * 32;
  const int last_y = p.src->height() - 1;
  std::vector<uint8_t> store(padded * 2);
  uint8_t* cache[2] = {store.data(), store.data() + padded};
  int cached[2] = {-1, -1};
  // The slot holding source row sy's horizontal blends, computing them into the slot
  // other than `keep` (or the older one) when they are not there.
  auto horizontal = [&](int sy, int keep) -> const uint8_t* {
    for (int k = 0; k < 2; ++k) {
      if (cached[k] == sy) return cache[k];
    }
    const int k = keep >= 0 ? (cached[0] == keep ? 1 : 0) : (cached[0] < cached[1] ? 0 : 1);
    if (p.avx2) {
      effects_fast::bilinear_horizontal_avx2(cache[k], p.src->row(sy), p.offsets.data(), p.weights.data(), p.groups);
    } else {
      effects_fast::bilinear_horizontal_sse2(cache[k], p.src->row(sy), p.offsets.data(), p.weights.data(), p.groups);
    }
    cached[k] = sy;
    return cache[k];
  };
  for (int y = job.first_row; y < job.end_row; ++y) {
    uint8_t* out = p.dst->row(y);
    const int sy = p.ys->index[size_t(y)];
    if (sy < 0) {
      std::memset(out, 0, bytes);
      continue;
    }
    const int fy = p.ys->weight[size_t(y)];
    const int sy1 = std::min(sy + 1, last_y);
    const uint8_t* top = horizontal(sy, -1);
    if (fy == 0 || sy1 == sy) {
      std::memcpy(out, top, bytes);
      continue;
    }
    const uint8_t* bottom = horizontal(sy1, sy);
    if (p.avx2) {
      effects_fast::bilinear_vertical_avx2(out, top, bottom, fy, bytes);
    } else {
      effects_fast::bilinear_vertical_sse2(out, top, bottom, fy, bytes);
    }
  }
}

void run_job(int code, int rows, WorkerJobFn fn, const void* params, WorkerPool* pool);

// The bilinear rows in the chosen set. A source one pixel wide has no pair to read and
// goes through the shared scaler rows.
void bilinear(PixelBuffer& dst, const PixelBuffer& src, const ScaleAxis& xs, const ScaleAxis& ys, WorkerPool* pool,
              PixelSet set) {
  if (set == PixelSet::Reference || src.width() < 2) {
    scale_bilinear_axes(dst, src, xs, ys, pool, set != PixelSet::Reference);
    return;
  }
  const int w = dst.width(), last_x = src.width() - 1;
  FastBilinearJob job{&dst, &src, &ys, {}, {}, (w + 7) / 8, set == PixelSet::Avx2};
  job.offsets.assign(size_t(job.groups) * 8, 0);
  job.weights.assign(size_t(job.groups) * 64, 0);
  for (int x = 0; x < w; ++x) {
    const int sx = xs.index[size_t(x)];
    if (sx < 0) continue;  // weights 0, 0: a transparent black column
    uint16_t g = uint16_t(256 - xs.weight[size_t(x)]), f = xs.weight[size_t(x)];
    int first = sx;
    if (sx == last_x) first = sx - 1, g = 0, f = 256;
    job.offsets[size_t(x)] = first * 4;
    uint16_t* slot = job.weights.data() + size_t(effects_fast::bilinear_weight_slot(x, job.avx2)) * 8;
    for (int c = 0; c < 4; ++c) slot[c] = g, slot[4 + c] = f;
  }
  run_job(kJobBilinear, dst.height(), fast_bilinear_rows, &job, pool);
}

// --- supersampled bilinear: the row at the pixel's start and the one at its centre ---

struct AverageJob {
  PixelBuffer* dst;
  const PixelBuffer* other;
};

void average_rows(const WorkerJob& job) {
  const auto& p = *static_cast<const AverageJob*>(job.params);
  const size_t bytes = p.dst->pitch();
  for (int y = job.first_row; y < job.end_row; ++y) {
    uint8_t* d = p.dst->row(y);
    const uint8_t* o = p.other->row(y);
    for (size_t i = 0; i < bytes; ++i) d[i] = uint8_t((d[i] + o[i]) >> 1);
  }
}

void run_job(int code, int rows, WorkerJobFn fn, const void* params, WorkerPool* pool) {
  if (pool) {
    pool->run(code, rows, fn, params);
  } else {
    WorkerJob one{code, 0, rows, fn, params};
    fn(one);
  }
}

// --- bicubic: k(t) = 1 - 2t^2 + |t|^3 (|t| <= 1), 4 - 8|t| + 5t^2 - |t|^3 (1 < |t| <= 2), x 256 ---

struct CubicTable {
  int32_t k[513];
  CubicTable() {
    for (int64_t j = 0; j <= 512; ++j) {
      const int64_t v = j <= 256 ? (256 * 65536 - 2 * 256 * j * j + j * j * j)
                                 : (4 * 256 * 65536 - 8 * 65536 * j + 5 * 256 * j * j - j * j * j);
      k[j] = int32_t(v / 65536);
    }
  }
};
const CubicTable& cubic() {
  static const CubicTable table;
  return table;
}

struct BicubicJob {
  PixelBuffer* dst;
  const PixelBuffer* src;
  const ScaleAxis* xs;
  const ScaleAxis* ys;
};

void cubic_weights(int f, int32_t w[4]) {
  const int32_t* k = cubic().k;
  w[0] = k[f + 256];
  w[1] = k[f];
  w[2] = k[256 - f];
  w[3] = k[512 - f];
}

// 4 x 4 taps around the position; taps past the image's edges repeat the edge pixel.
void bicubic_rows(const WorkerJob& job) {
  const auto& p = *static_cast<const BicubicJob*>(job.params);
  const int w = p.dst->width();
  const int last_x = p.src->width() - 1, last_y = p.src->height() - 1;
  for (int y = job.first_row; y < job.end_row; ++y) {
    uint8_t* out = p.dst->row(y);
    const int sy = p.ys->index[size_t(y)];
    if (sy < 0) {
      std::memset(out, 0, size_t(w) * 4);
      continue;
    }
    int32_t wy[4];
    cubic_weights(p.ys->weight[size_t(y)], wy);
    const uint8_t* rows[4];
    for (int t = 0; t < 4; ++t) rows[t] = p.src->row(std::clamp(sy - 1 + t, 0, last_y));
    for (int x = 0; x < w; ++x, out += 4) {
      const int sx = p.xs->index[size_t(x)];
      if (sx < 0) {
        std::memset(out, 0, 4);
        continue;
      }
      int32_t wx[4];
      cubic_weights(p.xs->weight[size_t(x)], wx);
      int cols[4];
      for (int t = 0; t < 4; ++t) cols[t] = std::clamp(sx - 1 + t, 0, last_x) * 4;
      for (int c = 0; c < 4; ++c) {
        int32_t sum = 0;
        for (int ty = 0; ty < 4; ++ty) {
          int32_t row_sum = 0;
          for (int tx = 0; tx < 4; ++tx) row_sum += wx[tx] * rows[ty][cols[tx] + c];
          sum += wy[ty] * row_sum;
        }
        out[c] = uint8_t(std::clamp(sum / 65536, 0, 255));
      }
    }
  }
}

// The bicubic rows through the vector kernels: the horizontal sums of each source row
// (four int32 channel sums a column) are kept for the four latest rows of a share, and
// the vertical pass weighs four of them. The sums are exact integers, as in the
// reference, so the order of the two passes changes nothing.
struct FastBicubicJob {
  PixelBuffer* dst;
  const PixelBuffer* src;
  const ScaleAxis* ys;
  std::vector<int32_t> offsets;  // four tap offsets a column
  std::vector<int16_t> weights;  // 16 words a column
  std::vector<uint8_t> outside;  // columns outside the source: transparent black
  bool avx2;
};

void fast_bicubic_rows(const WorkerJob& job) {
  const auto& p = *static_cast<const FastBicubicJob*>(job.params);
  const int w = p.dst->width(), last_y = p.src->height() - 1;
  const size_t sums = size_t(w) * 4;
  std::vector<int32_t> store(sums * 4);
  int cached[4] = {-1, -1, -1, -1};
  // The sums of source row sy, computed into a slot that holds none of the rows this
  // output row wants (one is always free: there are four slots and at most four rows).
  auto horizontal = [&](int sy, const int wanted[4]) -> const int32_t* {
    for (int k = 0; k < 4; ++k) {
      if (cached[k] == sy) return store.data() + sums * size_t(k);
    }
    int k = 0;
    while (std::count(wanted, wanted + 4, cached[k]) > 0) ++k;
    effects_fast::bicubic_horizontal_sse2(store.data() + sums * size_t(k), p.src->row(sy), p.offsets.data(),
                                          p.weights.data(), w);
    cached[k] = sy;
    return store.data() + sums * size_t(k);
  };
  for (int y = job.first_row; y < job.end_row; ++y) {
    uint8_t* out = p.dst->row(y);
    const int sy = p.ys->index[size_t(y)];
    if (sy < 0) {
      std::memset(out, 0, size_t(w) * 4);
      continue;
    }
    int32_t wy[4];
    cubic_weights(p.ys->weight[size_t(y)], wy);
    int wanted[4];
    for (int t = 0; t < 4; ++t) wanted[t] = std::clamp(sy - 1 + t, 0, last_y);
    const int32_t* rows[4];
    for (int t = 0; t < 4; ++t) rows[t] = horizontal(wanted[t], wanted);
    if (p.avx2) {
      effects_fast::bicubic_vertical_avx2(out, rows, wy, w);
    } else {
      effects_fast::bicubic_vertical_sse2(out, rows, wy, w);
    }
    for (int x = 0; x < w; ++x) {
      if (p.outside[size_t(x)]) std::memset(out + size_t(x) * 4, 0, 4);
    }
  }
}

void bicubic(PixelBuffer& dst, const PixelBuffer& src, const ScaleAxis& xs, const ScaleAxis& ys, WorkerPool* pool,
             PixelSet set) {
  if (set == PixelSet::Reference) {
    BicubicJob job{&dst, &src, &xs, &ys};
    run_job(kJobBicubic, dst.height(), bicubic_rows, &job, pool);
    return;
  }
  const int w = dst.width(), last_x = src.width() - 1;
  FastBicubicJob job{&dst, &src, &ys, {}, {}, {}, set == PixelSet::Avx2};
  job.offsets.assign(size_t(w) * 4, 0);
  job.weights.assign(size_t(w) * 16, 0);
  job.outside.assign(size_t(w), 0);
  for (int x = 0; x < w; ++x) {
    const int sx = xs.index[size_t(x)];
    if (sx < 0) {
      job.outside[size_t(x)] = 1;
      continue;
    }
    int32_t wx[4];
    cubic_weights(xs.weight[size_t(x)], wx);
    for (int t = 0; t < 4; ++t) job.offsets[size_t(x) * 4 + size_t(t)] = std::clamp(sx - 1 + t, 0, last_x) * 4;
    int16_t* slot = job.weights.data() + size_t(x) * 16;
    for (int c = 0; c < 4; ++c) {
      slot[2 * c] = int16_t(wx[0]);
      slot[2 * c + 1] = int16_t(wx[1]);
      slot[8 + 2 * c] = int16_t(wx[2]);
      slot[8 + 2 * c + 1] = int16_t(wx[3]);
    }
  }
  run_job(kJobBicubic, dst.height(), fast_bicubic_rows, &job, pool);
}

// --- Lanczos ---

double sinc(double x) {
  if (x == 0) return 1.0;
  const double px = M_PI * x;
  return std::sin(px) / px;
}
double lanczos2(double x) { return std::fabs(x) < 2 ? sinc(x) * sinc(x / 2) : 0.0; }

int mirror(int64_t j, int n) {
  if (j < 0) j = -j;
  if (j >= n) j = 2 * int64_t(n) - j - 1;
  return int(std::clamp<int64_t>(j, 0, n - 1));
}

struct Taps {
  std::vector<int> first;  // offset of each output's taps in `index` / `weight`
  std::vector<int> index;
  std::vector<int32_t> weight;
  std::vector<int64_t> total;  // 1 + the sum of the weights
};

// One pass from length n to length m. A reduction (or equal size) follows the kernel
// stretched by 1/s with weights times s; an enlargement interpolates with the plain
// kernel over the four nearest source pixels, which keeps every output pixel lit.
Taps lanczos_taps(int n, int m) {
  Taps t;
  t.first.resize(size_t(m) + 1);
  t.total.resize(size_t(m));
  double s = n > 1 ? double(m - 1) / double(n - 1) : double(m);
  // A single output pixel takes the middle of the source with the widest reduction.
  const bool single = m == 1 && n > 1;
  if (single) s = 1.0 / n;
  for (int i = 0; i < m; ++i) {
    t.first[size_t(i)] = int(t.index.size());
    const double c = single ? (n - 1) / 2.0 : i / s;
    int64_t sum = 0;
    if (s <= 1) {
      const int64_t lo = int64_t(std::floor(c - 2 / s)), hi = int64_t(std::ceil(c + 2 / s));
      for (int64_t j = lo; j <= hi; ++j) {
        const int32_t w = int32_t(lanczos2((c - double(j)) * s) * s * 65536);
        t.index.push_back(mirror(j, n));
        t.weight.push_back(w);
        sum += w;
      }
    } else {
      const int64_t base = int64_t(std::floor(c));
      for (int64_t j = base - 1; j <= base + 2; ++j) {
        const int32_t w = int32_t(lanczos2(c - double(j)) * 65536);
        t.index.push_back(mirror(j, n));
        t.weight.push_back(w);
        sum += w;
      }
    }
    t.total[size_t(i)] = 1 + sum;
  }
  t.first[size_t(m)] = int(t.index.size());
  return t;
}

uint8_t lanczos_channel(int64_t acc, int64_t total, bool alpha) {
  int64_t v = total != 0 ? acc / total : 0;
  v = std::clamp<int64_t>(v, 0, 255);
  if (alpha && v > 252) v = 255;
  return uint8_t(v);
}

void scale_lanczos(PixelBuffer& dst, const PixelBuffer& src) {
  const int n_w = src.width(), n_h = src.height(), m_w = dst.width(), m_h = dst.height();
  const Taps tx = lanczos_taps(n_w, m_w);
  const Taps ty = lanczos_taps(n_h, m_h);
  // Horizontal pass: result width, source height.
  std::vector<uint8_t> mid(size_t(m_w) * 4 * size_t(n_h));
  for (int y = 0; y < n_h; ++y) {
    const uint8_t* in = src.row(y);
    uint8_t* out = mid.data() + size_t(y) * m_w * 4;
    for (int i = 0; i < m_w; ++i) {
      int64_t acc[4] = {};
      for (int k = tx.first[size_t(i)]; k < tx.first[size_t(i) + 1]; ++k) {
        const uint8_t* px = in + size_t(tx.index[size_t(k)]) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += int64_t(tx.weight[size_t(k)]) * px[c];
      }
      for (int c = 0; c < 4; ++c) out[size_t(i) * 4 + c] = lanczos_channel(acc[c], tx.total[size_t(i)], c == 3);
    }
  }
  // Vertical pass.
  for (int i = 0; i < m_h; ++i) {
    uint8_t* out = dst.row(i);
    for (int x = 0; x < m_w; ++x) {
      int64_t acc[4] = {};
      for (int k = ty.first[size_t(i)]; k < ty.first[size_t(i) + 1]; ++k) {
        const uint8_t* px = mid.data() + (size_t(ty.index[size_t(k)]) * m_w + size_t(x)) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += int64_t(ty.weight[size_t(k)]) * px[c];
      }
      for (int c = 0; c < 4; ++c) out[size_t(x) * 4 + c] = lanczos_channel(acc[c], ty.total[size_t(i)], c == 3);
    }
  }
}

// --- Lanczos through the AVX2 passes, rows shared among the workers ---

// Whether every sum of the taps fits 32 bits and every total divides: the passes work in
// 32-bit lanes where the reference sums in 64 bits.
bool lanczos_fits(const Taps& t) {
  for (size_t i = 0; i + 1 < t.first.size(); ++i) {
    int64_t magnitude = 0;
    for (int k = t.first[i]; k < t.first[i + 1]; ++k) magnitude += std::abs(int64_t(t.weight[size_t(k)]));
    if (magnitude * 255 > INT32_MAX || t.total[i] <= 0 || t.total[i] > INT32_MAX) return false;
  }
  return true;
}

struct LanczosJob {
  const PixelBuffer* src;
  PixelBuffer* dst;
  const Taps* tx;
  const Taps* ty;
  std::vector<uint8_t>* mid;  // result width x source height
};

void lanczos_horizontal_rows(const WorkerJob& job) {
  const auto& p = *static_cast<const LanczosJob*>(job.params);
  const int m_w = p.dst->width();
  for (int y = job.first_row; y < job.end_row; ++y) {
    effects_fast::lanczos_horizontal_avx2(p.mid->data() + size_t(y) * size_t(m_w) * 4, p.src->row(y),
                                          p.tx->first.data(), p.tx->index.data(), p.tx->weight.data(),
                                          p.tx->total.data(), m_w);
  }
}

void lanczos_vertical_rows(const WorkerJob& job) {
  const auto& p = *static_cast<const LanczosJob*>(job.params);
  const size_t row_bytes = size_t(p.dst->width()) * 4;
  std::vector<const uint8_t*> rows;
  for (int i = job.first_row; i < job.end_row; ++i) {
    const int from = p.ty->first[size_t(i)], to = p.ty->first[size_t(i) + 1];
    rows.clear();
    for (int k = from; k < to; ++k) rows.push_back(p.mid->data() + size_t(p.ty->index[size_t(k)]) * row_bytes);
    effects_fast::lanczos_vertical_avx2(p.dst->row(i), rows.data(), p.ty->weight.data() + from, to - from,
                                        p.ty->total[size_t(i)], row_bytes);
  }
}

// False when the taps do not fit the 32-bit passes (the caller takes the reference).
bool fast_lanczos(PixelBuffer& dst, const PixelBuffer& src, WorkerPool* pool) {
  const Taps tx = lanczos_taps(src.width(), dst.width());
  const Taps ty = lanczos_taps(src.height(), dst.height());
  if (!lanczos_fits(tx) || !lanczos_fits(ty)) return false;
  std::vector<uint8_t> mid(size_t(dst.width()) * 4 * size_t(src.height()));
  LanczosJob job{&src, &dst, &tx, &ty, &mid};
  run_job(kJobLanczos, src.height(), lanczos_horizontal_rows, &job, pool);
  run_job(kJobLanczos, dst.height(), lanczos_vertical_rows, &job, pool);
  return true;
}

}  // namespace

void scale_image(PixelBuffer& dst, const PixelBuffer& src, ScaleFilter filter, const FineRect& r, PixelBuffer* scratch,
                 WorkerPool* pool, bool tuned) {
  scale_image(dst, src, filter, r, scratch, pool, tuned ? tuned_pixel_routines().set : PixelSet::Reference);
}

void scale_image(PixelBuffer& dst, const PixelBuffer& src, ScaleFilter filter, const FineRect& r, PixelBuffer* scratch,
                 WorkerPool* pool, PixelSet set) {
  if (set == PixelSet::Avx2 && !pixel_routines_for(PixelSet::Avx2)) set = PixelSet::Sse2;
  if (dst.empty() || src.empty() || dst.width() <= 0 || dst.height() <= 0) return;
  const int w = dst.width(), h = dst.height();
  // The fine sizes give w and h when divided by 100; without them, w and h whole.
  const int64_t fw = r.width / 100 == w ? r.width : int64_t(w) * 100;
  const int64_t fh = r.height / 100 == h ? r.height : int64_t(h) * 100;
  switch (filter) {
    case ScaleFilter::Nearest:
      scale_nearest_axes(dst, src, nearest_axis(r.x0, r.x1, w, fw, src.width()),
                         nearest_axis(r.y0, r.y1, h, fh, src.height()), pool);
      return;
    case ScaleFilter::Bilinear:
      bilinear(dst, src, bilinear_axis(r.x0, r.x1, w, fw, src.width(), true, false),
               bilinear_axis(r.y0, r.y1, h, fh, src.height(), true, false), pool, set);
      return;
    case ScaleFilter::Supersampled: {
      const ScaleAxis xs = bilinear_axis(r.x0, r.x1, w, fw, src.width(), true, false);
      bilinear(dst, src, xs, bilinear_axis(r.y0, r.y1, h, fh, src.height(), true, false), pool, set);
      PixelBuffer own;
      PixelBuffer* centre = scratch;
      if (!centre || centre->empty() || centre->width() != w || centre->height() != h) {
        if (!own.allocate(w, h)) return;
        centre = &own;
      }
      bilinear(*centre, src, xs, bilinear_axis(r.y0, r.y1, h, fh, src.height(), true, true), pool, set);
      AverageJob job{&dst, centre};
      run_job(kJobSupersampled, h, average_rows, &job, pool);
      return;
    }
    case ScaleFilter::Bicubic: {
      const ScaleAxis xs = bilinear_axis(r.x0, r.x1, w, fw, src.width(), false, false);
      const ScaleAxis ys = bilinear_axis(r.y0, r.y1, h, fh, src.height(), false, false);
      bicubic(dst, src, xs, ys, pool, set);
      return;
    }
    case ScaleFilter::Lanczos:
      // The Lanczos passes exist in AVX2 only; SSE2 lacks the 32-bit multiply.
      if (set == PixelSet::Avx2 && fast_lanczos(dst, src, pool)) return;
      scale_lanczos(dst, src);
      return;
  }
}

}  // namespace koromi::graphics
