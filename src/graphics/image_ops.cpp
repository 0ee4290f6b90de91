/*
 * Implements the pixel operations on buffers whose pixels are four bytes in blue, green, red,
 * alpha order. The run operations change only bytes 0 to 2. The fills and copies trust a rectangle
 * already clipped to the buffer. The two-buffer operations (place, paste, masked_paste, compare)
 * all start from overlap(), which turns a 64-bit position into a clipped destination rectangle and
 * a source origin. alpha_bound builds on trim_box's scan of the alpha bytes.
 */
#include "graphics/image_ops.h"

#include <algorithm>
#include <cstring>

namespace koromi::graphics {

namespace {

// Colour sums can leave 0..255; for example 250 + 72 = 322 becomes 255.
inline uint8_t clamp_byte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void brightness_run(uint8_t* p, size_t count, int v) {
  // v = 128 leaves pixels unchanged, v = 200 adds 72 to each channel, and v = 0 subtracts 128.
  const int d = v - 128;
  for (size_t i = 0; i < count; ++i, p += 4) {
    p[0] = clamp_byte(p[0] + d);
    p[1] = clamp_byte(p[1] + d);
    p[2] = clamp_byte(p[2] + d);
  }
}

void sepia_run(uint8_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i, p += 4) {
    // The three weights sum to 1024, and the shift by 10 makes y the weighted grey times 2^20 (0
    // to 255 * 2^20). Each >> 20 below therefore yields a byte-sized value, so blue and green need
    // only the lower clamp and red only the upper one.
    const int64_t y = (int64_t(117) * p[0] + int64_t(601) * p[1] + int64_t(306) * p[2]) << 10;
    p[0] = uint8_t(std::max<int64_t>((y - 46347025) >> 20, 0));
    p[1] = uint8_t(std::max<int64_t>((y - 287585) >> 20, 0));
    p[2] = uint8_t(std::min<int64_t>((y + 18748416) >> 20, 255));
  }
}

void negative_run(uint8_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i, p += 4) {
    p[0] = uint8_t(255 - p[0]);
    p[1] = uint8_t(255 - p[1]);
    p[2] = uint8_t(255 - p[2]);
  }
}

void threshold_run(uint8_t* p, size_t count, int v) {
  for (size_t i = 0; i < count; ++i, p += 4) {
    // The byte sum is computed in int, so it reaches 765 without wrapping; with v = 128 a pixel
    // turns white when b + g + r >= 384.
    const uint8_t c = p[0] + p[1] + p[2] >= 3 * v ? 255 : 0;
    p[0] = p[1] = p[2] = c;
  }
}

void copy_rect(const PixelBuffer& src, const PixelRect& r, PixelBuffer& dst) {
  for (int y = 0; y < r.height(); ++y) {
    std::memcpy(dst.row(y), src.row(r.y0 + y) + size_t(r.x0) * 4, size_t(r.width()) * 4);
  }
}

bool overlap(const PixelBuffer& dst, const PixelBuffer& src, int64_t x, int64_t y, PixelRect& in_dst, int& src_x,
             int& src_y) {
  if (dst.empty() || src.empty()) return false;
  // Far-away positions cannot overlap; keeping them small keeps the sums exact.
  const int64_t limit = int64_t(kMaxImageWidth) * 1024;
  if (x <= -limit || x >= limit || y <= -limit || y >= limit) return false;
  // Example: a 10 x 10 source at (-3, 5) on an 8 x 8 destination gives left 0, top 5, right min(7,
  // 8) - 1 = 6, bottom min(15, 8) - 1 = 7, and source origin (3, 0).
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(x + src.width(), dst.width()) - 1;
  const int64_t bottom = std::min<int64_t>(y + src.height(), dst.height()) - 1;
  // This also rejects sources lying wholly left of or above the destination, where right or bottom
  // falls below 0.
  if (right < left || bottom < top) return false;
  in_dst = {int(left), int(top), int(right), int(bottom)};
  src_x = int(left - x);
  src_y = int(top - y);
  return true;
}

void place(PixelBuffer& dst, const PixelBuffer& src, int64_t x, int64_t y) {
  PixelRect r;
  int sx = 0, sy = 0;
  if (!overlap(dst, src, x, y, r, sx, sy)) return;
  // All four bytes are copied, so the destination takes the source's alpha as well.
  for (int row = 0; row < r.height(); ++row) {
    std::memcpy(dst.row(r.y0 + row) + size_t(r.x0) * 4, src.row(sy + row) + size_t(sx) * 4, size_t(r.width()) * 4);
  }
}

void flip_vertical(PixelBuffer& b) {
  const size_t pitch = b.pitch();
  // Rows swap pairwise from both ends; with an odd height the middle row stays. Whole pitches are
  // swapped, row padding included.
  for (int top = 0, bottom = b.height() - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(b.row(top), b.row(top) + pitch, b.row(bottom));
  }
}

void flip_horizontal(PixelBuffer& b) {
  for (int y = 0; y < b.height(); ++y) {
    uint32_t* row = b.pixels32(y);
    std::reverse(row, row + b.width());
  }
}

void fill_rect(PixelBuffer& b, const PixelRect& r, uint32_t argb) {
  for (int y = r.y0; y <= r.y1; ++y) std::fill_n(b.pixels32(y) + r.x0, r.width(), argb);
}

void set_alpha_rect(PixelBuffer& b, const PixelRect& r, uint8_t alpha) {
  for_each_rect_row(b, r, [alpha](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i * 4 + 3] = alpha;
  });
}

void alpha_fade(PixelBuffer& b, int y0, int y1, int64_t v, int64_t w) {
  const int width = b.width();
  const int64_t lo = std::min(v, w), hi = std::max(v, w);
  // Rows are clamped to the buffer, so y0 and y1 may lie outside it.
  for (int y = std::max(y0, 0); y <= std::min(y1, b.height() - 1); ++y) {
    uint8_t* row = b.row(y);
    for (int x = 0; x < width; ++x) {
      uint8_t& a = row[size_t(x) * 4 + 3];
      // With v == w, column v itself keeps its alpha.
      if (v == w) {
        if (x > v) a = 0;
        continue;
      }
      const bool fade_in = v < w;
      if (x < lo) {
        if (fade_in) a = 0;
      } else if (x > hi) {
        if (!fade_in) a = 0;
      } else {
        // hi > lo here because v != w. Example: v = 10, w = 20, x = 15 gives ramp 127, so a
        // fade-in keeps 127/255 of the alpha and a fade-out keeps 128/255.
        const int64_t ramp = (int64_t(x) - lo) * 255 / (hi - lo);
        a = uint8_t(int64_t(a) * (fade_in ? ramp : 255 - ramp) / 255);
      }
    }
  }
}

void paste(PixelBuffer& dst, int dst_alpha, const PixelBuffer& src, int src_alpha, int64_t x, int64_t y,
           PasteForm form) {
  PixelRect r;
  int sx = 0, sy = 0;
  if (!overlap(dst, src, x, y, r, sx, sy)) return;
  for (int row = 0; row < r.height(); ++row) {
    uint8_t* d = dst.row(r.y0 + row) + size_t(r.x0) * 4;
    const uint8_t* s = src.row(sy + row) + size_t(sx) * 4;
    for (int i = 0; i < r.width(); ++i, d += 4, s += 4) {
      int sa = s[3];
      // A layer alpha of 256 or more leaves the source alpha unchanged; 128 halves it.
      if (src_alpha < 256) sa = sa * src_alpha / 256;
      int da = d[3];
      if (form == PasteForm::WeightDestination) da = da * std::min(dst_alpha, 256) / 256;
      // This is the combined coverage: with da = 255 any sa gives 255, and with da = 0 it gives
      // sa.
      const int a = da + sa - da * sa / 255;
      if (a <= 0) {
        d[3] = 0;
        continue;
      }
      // k is the source's share of the colour, in 1/256. For example, da = 0 and sa = 128 give k =
      // 256 (the source colour), while da = 255 and sa = 128 give k = 128 (halfway).
      const int k = sa * 256 / a;
      for (int c = 0; c < 3; ++c) d[c] = uint8_t(d[c] + (((s[c] - d[c]) * k) >> 8));
      d[3] = uint8_t(std::min(a, 255));
    }
  }
}

void masked_paste(PixelBuffer& out, const PixelBuffer& src, const PixelBuffer& through, int64_t x, int64_t y, int m) {
  PixelRect r;
  int sx = 0, sy = 0;
  if (!overlap(through, src, x, y, r, sx, sy)) return;
  // out is written from its own row and column 0, and is also bounded by its own size, so a
  // smaller out receives only the top-left part of the overlap.
  for (int row = 0; row < r.height() && row < out.height(); ++row) {
    uint8_t* o = out.row(row);
    const uint8_t* s = src.row(sy + row) + size_t(sx) * 4;
    const uint8_t* t = through.row(r.y0 + row) + size_t(r.x0) * 4;
    const size_t bytes = size_t(std::min(r.width(), out.width())) * 4;
    // Alpha blends too: m = 0 gives src and m = 256 gives through.
    for (size_t i = 0; i < bytes; ++i) o[i] = uint8_t(s[i] + (((t[i] - s[i]) * m) >> 8));
  }
}

void compare(PixelBuffer& dst, const PixelBuffer& src, int64_t x, int64_t y, Compare how) {
  PixelRect r;
  int sx = 0, sy = 0;
  if (!overlap(dst, src, x, y, r, sx, sy)) return;
  for (int row = 0; row < r.height(); ++row) {
    uint32_t* d = dst.pixels32(r.y0 + row) + r.x0;
    const uint32_t* s = src.pixels32(sy + row) + sx;
    for (int i = 0; i < r.width(); ++i) {
      // Whole 32-bit values are compared, so pixels differing only in alpha count as different.
      const bool equal = d[i] == s[i];
      d[i] = (equal == (how == Compare::Common)) ? s[i] : 0;
    }
  }
}

bool trim_box(const PixelBuffer& b, const PixelRect& r, int sides, int threshold, PixelRect& box) {
  // The bounds start inverted so the first qualifying pixel sets all four; if none qualifies,
  // right stays below left.
  int left = r.x1 + 1, right = r.x0 - 1, top = r.y1 + 1, bottom = r.y0 - 1;
  for (int y = r.y0; y <= r.y1; ++y) {
    const uint8_t* p = b.row(y);
    for (int x = r.x0; x <= r.x1; ++x) {
      if (p[size_t(x) * 4 + 3] <= threshold) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < left) return false;
  // Example: with kTrimLeft | kTrimTop, pixels found in (5, 3)-(9, 7) and r = (0, 0)-(19, 19) give
  // (5, 3)-(19, 19).
  box = r;
  if (sides & kTrimLeft) box.x0 = left;
  if (sides & kTrimRight) box.x1 = right;
  if (sides & kTrimTop) box.y0 = top;
  if (sides & kTrimBottom) box.y1 = bottom;
  return true;
}

int64_t alpha_bound(const PixelBuffer& b, int side, int threshold) {
  PixelRect box;
  if (b.empty() || side < 1 || side > 4) return -1;
  if (!trim_box(b, whole(b), kTrimLeft | kTrimRight | kTrimTop | kTrimBottom, threshold, box)) return -1;
  switch (side) {
    case 1:
      return box.y0;
    case 2:
      return box.y1;
    case 3:
      return box.x0;
    default:
      return box.x1;
  }
}

}  // namespace koromi::graphics
