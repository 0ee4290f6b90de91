// Rotation of a whole layer image about its centre, in 16.16 fixed point.
//
// Output pixel (x, y) samples sx = cx*65536 + (x - cx)*C - (y - cy)*S and
// sy = cy*65536 + (x - cx)*S + (y - cy)*C with C, S the cosine and sine times 65536
// (truncated). Per row only the span of columns whose sample can lie inside the image is
// sampled; the span is solved exactly from the two lines, so the fast and the reference
// rows visit the same pixels. The right angles and 0 are exact integer mappings (the
// truncated sine and cosine would be one 65536th short there).
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/effects.h"
#include "graphics/effects_fast.h"
#include "graphics/pixel_routines.h"
#include "graphics/worker_pool.h"

namespace koromi::graphics {

namespace {

constexpr int kJobRotate = 29;

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

// Narrows [lo, hi] to the x where lo_v <= base + x * step <= hi_v.
void narrow(int64_t base, int64_t step, int64_t lo_v, int64_t hi_v, int64_t& lo, int64_t& hi) {
  if (step == 0) {
    if (base < lo_v || base > hi_v) hi = lo - 1;
    return;
  }
  int64_t a, b;
  if (step > 0) {
    a = ceil_div(lo_v - base, step);
    b = floor_div(hi_v - base, step);
  } else {
    a = ceil_div(hi_v - base, step);
    b = floor_div(lo_v - base, step);
  }
  lo = std::max(lo, a);
  hi = std::min(hi, b);
}

struct RotateJob {
  PixelBuffer* dst;
  const PixelBuffer* src;
  RotateForm form;
  int64_t c, s, cx, cy;
  PixelSet set;
  // Whether every 16.16 position and pixel index of the source fits 32 bits (the vector
  // kernels' lanes), rows, columns and the row length fit a signed 16-bit word (their
  // index multiply-add), and a row has a pair of pixels to read.
  bool fits_32_bits;
};

// Columns [lo, hi] of row y whose sample position lies in [min_v, max_v] along both axes
// (max relative to the image size in 16.16).
void row_span(const RotateJob& p, int y, int64_t min_x, int64_t max_x, int64_t min_y, int64_t max_y, int64_t& lo,
              int64_t& hi, int extra_column = 0) {
  const int w = p.dst->width() + extra_column;
  const int64_t bx = p.cx * 65536 - p.cx * p.c - (y - p.cy) * p.s;
  const int64_t by = p.cy * 65536 - p.cx * p.s + (y - p.cy) * p.c;
  lo = 0;
  hi = w - 1;
  narrow(bx, p.c, min_x, max_x, lo, hi);
  narrow(by, p.s, min_y, max_y, lo, hi);
}

void clear(uint32_t* out, int64_t from, int64_t to) {
  if (to > from) std::memset(out + from, 0, size_t(to - from) * 4);
}

inline int lerp(int a, int b, int f) { return a + (((b - a) * f) >> 8); }

// The interpolated samples of columns lo..hi in SSE2, byte for byte: each lerp
// a + (((b - a) * f) >> 8) equals (a * (256 - f) + b * f) >> 8, which madd computes for
// four channels at once from the two pixels interleaved by channel.
void interpolated_span_sse2(uint32_t* out, const PixelBuffer& src, int64_t px, int64_t py, int64_t c, int64_t s,
                            int64_t lo, int64_t hi) {
  const __m128i zero = _mm_setzero_si128();
  const uint8_t* base = src.data();
  const size_t pitch = src.pitch();
  auto pixel = [](const uint8_t* q) {
    int32_t v;
    std::memcpy(&v, q, 4);
    return _mm_cvtsi32_si128(v);
  };
  for (int64_t x = lo; x <= hi; ++x, px += c, py += s) {
    const size_t x0 = size_t(px >> 16) * 4, x1 = size_t((px + c) >> 16) * 4;
    const uint8_t* r0 = base + size_t(py >> 16) * pitch;
    const uint8_t* r1 = base + size_t((py + s) >> 16) * pitch;
    const int32_t fx = int32_t((px >> 8) & 255), fy = int32_t((py >> 8) & 255);
    const __m128i wx = _mm_set1_epi32((fx << 16) | (256 - fx));
    const __m128i wy = _mm_set1_epi32((fy << 16) | (256 - fy));
    const __m128i top = _mm_srli_epi32(
        _mm_madd_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(pixel(r0 + x0), pixel(r0 + x1)), zero), wx), 8);
    const __m128i bottom = _mm_srli_epi32(
        _mm_madd_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(pixel(r1 + x0), pixel(r1 + x1)), zero), wx), 8);
    const __m128i both = _mm_packs_epi32(top, bottom);
    const __m128i pairs = _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8));
    const __m128i v = _mm_srli_epi32(_mm_madd_epi16(pairs, wy), 8);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v, v), zero);
    out[x] = uint32_t(_mm_cvtsi128_si32(packed));
  }
}

// Columns a..b of one row in the vector kernels: whole groups of 8 (AVX2), then of 4,
// then the last few one by one.
void interpolated_segment(const RotateJob& p, uint32_t* out, int64_t bx, int64_t by, int64_t a, int64_t b) {
  const PixelBuffer& src = *p.src;
  const uint32_t* pixels = reinterpret_cast<const uint32_t*>(src.data());
  const int sw = src.width();
  int64_t rest = a;
  if (p.set == PixelSet::Avx2) {
    rest = effects_fast::rotate_interpolated_avx2(out, pixels, sw, sw, bx + rest * p.c, by + rest * p.s, p.c, p.s, rest,
                                                  b);
  }
  rest =
      effects_fast::rotate_interpolated_sse2(out, pixels, sw, sw, bx + rest * p.c, by + rest * p.s, p.c, p.s, rest, b);
  if (rest <= b) interpolated_span_sse2(out, src, bx + rest * p.c, by + rest * p.s, p.c, p.s, rest, b);
}

// The interpolated form in the vector kernels, rows kBand at a time and each band in
// blocks of kBlock columns. A result row samples the source along a slanted line, so one
// row alone touches a line of cache (and a page) for nearly every pixel, and the next
// row touches the same ones only after a whole row's worth of others; a block of a band
// samples a small patch of the source, read while it is still in the nearest cache.
// Every pixel is computed from its own position as in a row-by-row walk.
constexpr int kBand = 32;
constexpr int kBlock = 64;

void interpolated_rows_tiled(const RotateJob& p, int first_row, int end_row) {
  const int w = p.dst->width();
  const int64_t wmax = int64_t(p.src->width()) * 65536 - 1, hmax = int64_t(p.src->height()) * 65536 - 1;
  for (int band = first_row; band < end_row; band += kBand) {
    const int rows = std::min(kBand, end_row - band);
    int64_t lo[kBand], hi[kBand], bx[kBand], by[kBand];
    int64_t from = w, to = -1;
    for (int k = 0; k < rows; ++k) {
      const int y = band + k;
      uint32_t* out = p.dst->pixels32(y);
      bx[k] = p.cx * 65536 - p.cx * p.c - (y - p.cy) * p.s;
      by[k] = p.cy * 65536 - p.cx * p.s + (y - p.cy) * p.c;
      // As in rotate_rows: this pixel's and the next pixel's positions inside.
      row_span(p, y, 0, wmax, 0, hmax, lo[k], hi[k], 1);
      hi[k] = std::min<int64_t>(hi[k] - 1, w - 1);
      if (hi[k] < lo[k]) {
        clear(out, 0, w);
        continue;
      }
      clear(out, 0, lo[k]);
      clear(out, hi[k] + 1, w);
      from = std::min(from, lo[k]);
      to = std::max(to, hi[k]);
    }
    for (int64_t x0 = from; x0 <= to; x0 += kBlock) {
      const int64_t x1 = std::min<int64_t>(to, x0 + kBlock - 1);
      for (int k = 0; k < rows; ++k) {
        const int64_t a = std::max(lo[k], x0), b = std::min(hi[k], x1);
        if (a <= b) interpolated_segment(p, p.dst->pixels32(band + k), bx[k], by[k], a, b);
      }
    }
  }
}

void rotate_rows(const WorkerJob& job) {
  const auto& p = *static_cast<const RotateJob*>(job.params);
  if (p.form == RotateForm::Interpolated && p.set != PixelSet::Reference && p.fits_32_bits) {
    interpolated_rows_tiled(p, job.first_row, job.end_row);
    return;
  }
  const PixelBuffer& src = *p.src;
  const int w = p.dst->width();
  const int sw = src.width(), sh = src.height();
  const int64_t wmax = int64_t(sw) * 65536 - 1, hmax = int64_t(sh) * 65536 - 1;
  for (int y = job.first_row; y < job.end_row; ++y) {
    uint32_t* out = p.dst->pixels32(y);
    const int64_t bx = p.cx * 65536 - p.cx * p.c - (y - p.cy) * p.s;
    const int64_t by = p.cy * 65536 - p.cx * p.s + (y - p.cy) * p.c;
    int64_t lo, hi;
    switch (p.form) {
      case RotateForm::Nearest: {
        row_span(p, y, 0, wmax, 0, hmax, lo, hi);
        if (hi < lo) {
          clear(out, 0, w);
          break;
        }
        // One more column on each side, each sample tested against the image.
        lo = std::max<int64_t>(lo - 1, 0);
        hi = std::min<int64_t>(hi + 1, w - 1);
        clear(out, 0, lo);
        clear(out, hi + 1, w);
        for (int64_t x = lo; x <= hi; ++x) {
          const int64_t sx = floor_div(bx + x * p.c, 65536), sy = floor_div(by + x * p.s, 65536);
          if (sx >= 0 && sx < sw && sy >= 0 && sy < sh) out[x] = src.pixels32(int(sy))[sx];
        }
        break;
      }
      case RotateForm::NearestOver: {
        // Truncation toward zero reaches column and row 0 from up to one pixel before.
        row_span(p, y, -65535, wmax, -65535, hmax, lo, hi);
        for (int64_t x = lo; x <= hi; ++x) {
          const int64_t sx = (bx + x * p.c) / 65536, sy = (by + x * p.s) / 65536;
          out[x] = src.pixels32(int(sy))[sx];
        }
        break;
      }
      case RotateForm::Interpolated: {
        // Both this pixel's and the next pixel's positions must lie inside the image.
        // x and x + 1 in the span of positions inside (which may reach one column past
        // the row: that position exists even though no pixel is written there).
        row_span(p, y, 0, wmax, 0, hmax, lo, hi, 1);
        hi = std::min<int64_t>(hi - 1, w - 1);
        if (hi < lo) {
          clear(out, 0, w);
          break;
        }
        clear(out, 0, lo);
        clear(out, hi + 1, w);
        if (p.set != PixelSet::Reference) {
          interpolated_span_sse2(out, src, bx + lo * p.c, by + lo * p.s, p.c, p.s, lo, hi);
          break;
        }
        for (int64_t x = lo; x <= hi; ++x) {
          const int64_t px = bx + x * p.c, py = by + x * p.s;
          const int x0 = int(px >> 16), y0 = int(py >> 16);
          const int x1 = int((px + p.c) >> 16), y1 = int((py + p.s) >> 16);
          const int fx = int((px >> 8) & 255), fy = int((py >> 8) & 255);
          const uint8_t* p00 = src.row(y0) + size_t(x0) * 4;
          const uint8_t* p10 = src.row(y0) + size_t(x1) * 4;
          const uint8_t* p01 = src.row(y1) + size_t(x0) * 4;
          const uint8_t* p11 = src.row(y1) + size_t(x1) * 4;
          uint8_t* o = reinterpret_cast<uint8_t*>(out + x);
          for (int ch = 0; ch < 4; ++ch) {
            const int top = lerp(p00[ch], p10[ch], fx);
            const int bottom = lerp(p01[ch], p11[ch], fx);
            o[ch] = uint8_t(lerp(top, bottom, fy));
          }
        }
        break;
      }
    }
  }
}

// 0, 90, 180 and 270 degrees: whole pixels, margins cleared (except that the drawn-over
// form leaves them at 0 and 180, where there are none).
void rotate_right_angle(PixelBuffer& dst, const PixelBuffer& src, int quarter) {
  const int w = src.width(), h = src.height();
  const int cx = w / 2, cy = h / 2;
  for (int y = 0; y < h; ++y) {
    uint32_t* out = dst.pixels32(y);
    for (int x = 0; x < w; ++x) {
      int64_t sx = x, sy = y;
      switch (quarter) {
        case 1:
          sx = cx - (y - cy), sy = cy + (x - cx);
          break;
        case 2:
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case 3:
          sx = cx + (y - cy), sy = cy - (x - cx);
          break;
        default:
          break;
      }
      out[x] = (sx >= 0 && sx < w && sy >= 0 && sy < h) ? src.pixels32(int(sy))[sx] : 0;
    }
  }
}

}  // namespace

void rotate_image(PixelBuffer& dst, const PixelBuffer& src, int64_t degrees, RotateForm form, WorkerPool* pool,
                  bool tuned) {
  rotate_image(dst, src, degrees, form, pool, tuned ? tuned_pixel_routines().set : PixelSet::Reference);
}

void rotate_image(PixelBuffer& dst, const PixelBuffer& src, int64_t degrees, RotateForm form, WorkerPool* pool,
                  PixelSet set) {
  if (set == PixelSet::Avx2 && !pixel_routines_for(PixelSet::Avx2)) set = PixelSet::Sse2;
  if (dst.empty() || src.empty() || dst.width() != src.width() || dst.height() != src.height()) return;
  const int angle = int(((degrees % 360) + 360) % 360);
  if (angle % 90 == 0) {
    rotate_right_angle(dst, src, angle / 90);
    return;
  }
  const double theta = angle * 3.1415926535 / 180;
  RotateJob job{&dst,
                &src,
                form,
                int64_t(std::cos(theta) * 65536),
                int64_t(std::sin(theta) * 65536),
                src.width() / 2,
                src.height() / 2,
                set,
                src.width() >= 2 && src.width() <= 32767 && src.height() <= 32767 &&
                    int64_t(src.width()) * src.height() <= INT32_MAX};
  if (pool) {
    pool->run(kJobRotate, dst.height(), rotate_rows, &job);
  } else {
    WorkerJob one{kJobRotate, 0, dst.height(), rotate_rows, &job};
    rotate_rows(one);
  }
}

}  // namespace koromi::graphics
