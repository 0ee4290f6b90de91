// Mosaic, pixel shuffle, waves and twirl (reference forms; none of them is hot).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/effects.h"

namespace koromi::graphics {

namespace {

// A 128-bit integer, used in twirl_image so that i * v and 10 * rings are formed without
// overflowing 64 bits for any v.
__extension__ typedef __int128 Wide;

// Rounds the quotient toward negative infinity, where plain division truncates toward zero. For
// example, floor_div(-7, 3) has q = -2 and remainder -1; the signs of a and b differ, so the
// result is -3. b must not be 0.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// sin or cos of a whole number of degrees, whatever its size.
double degrees_rad(int64_t deg) { return double(((deg % 360) + 360) % 360) * M_PI / 180.0; }

// trunc(v * f) kept far inside 64 bits (any displacement past the image is the edge).
int64_t displacement(int64_t v, double f) {
  // The clamp happens in double before the conversion, because converting a double outside the
  // int64 range is undefined. The 2^40 bound also keeps x - dx in wave_image far from overflow.
  const double d = double(v) * f;
  constexpr double kLimit = double(int64_t(1) << 40);
  return int64_t(std::clamp(d, -kLimit, kLimit));
}

// The permutations of the four block positions (0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right): entry q is the position whose colour moves to position q.
constexpr uint8_t kPermutations[24][4] = {
    {3, 2, 1, 0}, {2, 3, 1, 0}, {3, 1, 2, 0}, {1, 3, 2, 0}, {2, 1, 3, 0}, {1, 2, 3, 0}, {3, 2, 0, 1}, {2, 3, 0, 1},
    {3, 0, 2, 1}, {0, 3, 2, 1}, {2, 0, 3, 1}, {0, 2, 3, 1}, {3, 1, 0, 2}, {1, 3, 0, 2}, {3, 0, 1, 2}, {0, 3, 1, 2},
    {1, 0, 3, 2}, {0, 1, 3, 2}, {2, 1, 0, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {0, 2, 1, 3}, {1, 0, 2, 3}, {0, 1, 2, 3},
};

// Moves the colour bytes (the low 24 bits) of the 2x2 block at (x, y) by permutation p in 0..23,
// while each cell keeps its own alpha byte. All four values are read into old first, so an earlier
// write cannot change a later read. x + 1 and y + 1 must lie inside the image.
void shuffle_block(PixelBuffer& b, int x, int y, int p) {
  uint32_t* cell[4] = {b.pixels32(y) + x, b.pixels32(y) + x + 1, b.pixels32(y + 1) + x, b.pixels32(y + 1) + x + 1};
  const uint32_t old[4] = {*cell[0], *cell[1], *cell[2], *cell[3]};
  for (int q = 0; q < 4; ++q) *cell[q] = (old[kPermutations[p][q]] & 0x00FFFFFFu) | (old[q] & 0xFF000000u);
}

// The ring of each pixel: its distance from the centre, rounded down. Kept between calls
// and rebuilt only when the size changes.
struct DistanceTable {
  // A size of -1 never matches a real image, so the first call always builds the table.
  int width = -1, height = -1;
  std::vector<int32_t> ring;
};

// The table is thread_local, so each thread has its own cache and needs no locking. The returned
// reference stays valid until the same thread asks for another size.
const DistanceTable& distances(int w, int h) {
  thread_local DistanceTable table;
  if (table.width == w && table.height == h) return table;
  table.width = w;
  table.height = h;
  table.ring.assign(size_t(w) * size_t(h), 0);
  const int cx = w / 2, cy = h / 2;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int64_t sq = int64_t(x - cx) * (x - cx) + int64_t(y - cy) * (y - cy);
      // The double square root is only an estimate, and the two loops correct it so that d is
      // exactly floor(sqrt(sq)). For example, sq = 24 gives d = 4.
      int64_t d = int64_t(std::sqrt(double(sq)));
      while (d * d > sq) --d;
      while ((d + 1) * (d + 1) <= sq) ++d;
      table.ring[size_t(y) * w + x] = int32_t(d);
    }
  }
  return table;
}

}  // namespace

// Blocks of size v (at least 1) lie on a grid with a line through the centre (w / 2, h / 2). The
// first start is the largest grid point at or before 0. For example, w = 10 and v = 4 give ax = 5
// and floor_div(-5, 4) = -2, so the first start is -3. The blocks clip to [0, 1), [1, 5), [5, 9)
// and [9, 10).
void mosaic_image(PixelBuffer& dst, const PixelBuffer& src, int64_t v) {
  if (dst.empty() || src.empty() || dst.width() != src.width() || dst.height() != src.height()) return;
  const int w = src.width(), h = src.height();
  const int64_t size = std::max<int64_t>(v, 1);
  const int64_t ax = w / 2, ay = h / 2;  // (x1 + 1) / 2 and (y1 + 1) / 2 of the whole image
  for (int64_t by = ay + floor_div(-ay, size) * size; by < h; by += size) {
    const int y0 = int(std::max<int64_t>(by, 0)), y1 = int(std::min<int64_t>(by + size, h));
    for (int64_t bx = ax + floor_div(-ax, size) * size; bx < w; bx += size) {
      const int x0 = int(std::max<int64_t>(bx, 0)), x1 = int(std::min<int64_t>(bx + size, w));
      int64_t sum[3] = {};
      for (int y = y0; y < y1; ++y) {
        const uint8_t* p = src.row(y) + size_t(x0) * 4;
        for (int x = x0; x < x1; ++x, p += 4) {
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
      }
      const int64_t n = int64_t(x1 - x0) * (y1 - y0);
      // n is at least 1, because each block starts after -size and before the image's far edge.
      // Each colour byte is the truncated mean of the block, and alpha stays per pixel.
      const uint32_t colour = uint32_t(sum[0] / n) | uint32_t(sum[1] / n) << 8 | uint32_t(sum[2] / n) << 16;
      for (int y = y0; y < y1; ++y) {
        const uint32_t* in = src.pixels32(y);
        uint32_t* out = dst.pixels32(y);
        for (int x = x0; x < x1; ++x) out[x] = colour | (in[x] & 0xFF000000u);
      }
    }
  }
}

// Runs v / 2 passes, so v = 5 gives 2. Pass k tiles the image with 2x2 blocks starting at (k, k),
// so the blocks of successive passes overlap. Each pass shuffles forward and then backward,
// drawing from random each time. The passes stop once k + 1 reaches the width or the height.
void shuffle_pixels(PixelBuffer& image, int64_t v, CRandom& random) {
  if (image.empty()) return;
  const int w = image.width(), h = image.height();
  const int64_t passes = std::max<int64_t>(v / 2, 0);
  for (int64_t k = 0; k < passes && k + 1 < w && k + 1 < h; ++k) {
    const int first = int(k);
    // Only whole blocks are shuffled. For example, w = 7 and k = 1 give blocks at x = 1, 3 and 5,
    // and column 0 is left as it was in this pass.
    const int cols = (w - first) / 2, rows = (h - first) / 2;  // whole blocks from (k, k)
    for (int j = 0; j < rows; ++j) {
      for (int i = 0; i < cols; ++i) shuffle_block(image, first + 2 * i, first + 2 * j, random.next() % 24);
    }
    for (int j = rows - 1; j >= 0; --j) {
      for (int i = cols - 1; i >= 0; --i) shuffle_block(image, first + 2 * i, first + 2 * j, random.next() % 24);
    }
  }
}

// Each row moves across by trunc(v * sin(y + w degrees)), and each column moves down by trunc(v *
// cos(x + w degrees)). Vertical leaves dx at 0 and Horizontal leaves dy at 0. Samples beyond the
// image take the nearest edge pixel.
void wave_image(PixelBuffer& dst, const PixelBuffer& src, WaveAxis axis, int64_t v, int64_t w) {
  if (dst.empty() || src.empty() || dst.width() != src.width() || dst.height() != src.height()) return;
  const int width = src.width(), height = src.height();
  const int64_t phase = w % 360;
  std::vector<int64_t> dx(static_cast<size_t>(height), 0), dy(static_cast<size_t>(width), 0);
  if (axis != WaveAxis::Vertical) {
    for (int y = 0; y < height; ++y) dx[size_t(y)] = displacement(v, std::sin(degrees_rad(y + phase)));
  }
  if (axis != WaveAxis::Horizontal) {
    for (int x = 0; x < width; ++x) dy[size_t(x)] = displacement(v, std::cos(degrees_rad(x + phase)));
  }
  for (int y = 0; y < height; ++y) {
    uint32_t* out = dst.pixels32(y);
    for (int x = 0; x < width; ++x) {
      const int64_t sx = std::clamp<int64_t>(x - dx[size_t(y)], 0, width - 1);
      const int64_t sy = std::clamp<int64_t>(y - dy[size_t(x)], 0, height - 1);
      out[x] = src.pixels32(int(sy))[sx];
    }
  }
}

// Ring i turns by v / 10 - i * v / (10 * rings) degrees, with both divisions truncated. The centre
// therefore turns by v / 10, and the turn shrinks toward 0 at the outer ring. For example, v = 900
// and rings = 10 give 90 degrees at ring 0 and 45 degrees at ring 5.
void twirl_image(PixelBuffer& dst, const PixelBuffer& src, int64_t v) {
  if (dst.empty() || src.empty() || dst.width() != src.width() || dst.height() != src.height()) return;
  const int w = src.width(), h = src.height();
  const int64_t rings = (int64_t(std::sqrt(double(int64_t(w) * w + int64_t(h) * h))) + 1) / 2 + 1;
  std::vector<int32_t> cos256(static_cast<size_t>(rings)), sin256(static_cast<size_t>(rings));
  for (int64_t i = 0; i < rings; ++i) {
    const int64_t angle = int64_t(Wide(v) / 10 - Wide(i) * v / (Wide(10) * rings));
    const double rad = degrees_rad(angle);
    cos256[size_t(i)] = int32_t(std::cos(rad) * 256);
    sin256[size_t(i)] = int32_t(std::sin(rad) * 256);
  }
  const DistanceTable& table = distances(w, h);
  const int64_t cx = w / 2, cy = h / 2;
  for (int y = 0; y < h; ++y) {
    uint32_t* out = dst.pixels32(y);
    for (int x = 0; x < w; ++x) {
      // Pixels beyond the last ring take that ring's angle.
      const size_t ring = size_t(std::min<int64_t>(table.ring[size_t(y) * w + x], rings - 1));
      const int64_t c = cos256[ring], s = sin256[ring];
      const int64_t sx = cx + (((cy - y) * s + (x - cx) * c) >> 8);
      const int64_t sy = (((x - cx) * s + (y - cy) * c) >> 8) + cy;
      out[x] = src.pixels32(int(std::clamp<int64_t>(sy, 0, h - 1)))[std::clamp<int64_t>(sx, 0, w - 1)];
    }
  }
}

}  // namespace koromi::graphics
