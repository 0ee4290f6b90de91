#pragma once
// Pixel operations of the layer image command that need no scaling or resampling: the
// colour operations, flips, fills and the alpha fade, the pastes and comparisons of two
// layers, trimming and canvas placement.
//
// Every function works on whole buffers or on a rectangle that the caller has already
// clipped to the buffer (PixelRect); placements at arbitrary 64-bit positions are
// clipped here. Nothing reads or writes outside a buffer. Alpha bytes pass through
// unless an operation says otherwise.
#include <cstddef>
#include <cstdint>

#include "core/pixel_buffer.h"

namespace koromi::graphics {

// Inclusive rectangle inside a buffer: 0 <= x0 <= x1 < width, 0 <= y0 <= y1 < height.
struct PixelRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = -1;
  int y1 = -1;
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
  bool empty() const { return x1 < x0 || y1 < y0; }
};

inline PixelRect whole(const PixelBuffer& b) { return {0, 0, b.width() - 1, b.height() - 1}; }

// --- colour operations over runs of pixels (in place) ---
// Each of blue, green, red: c + v - 128, clamped to 0..255.
void brightness_run(uint8_t* pixels, size_t count, int v);
// Weighted grey with a brown cast (the three channel formulas of the sepia tone).
void sepia_run(uint8_t* pixels, size_t count);
// Blue, green and red become 255 - c.
void negative_run(uint8_t* pixels, size_t count);
// All three channels 255 where b + g + r >= 3v, else 0.
void threshold_run(uint8_t* pixels, size_t count, int v);

// Applies a run operation to every row of a rectangle.
template <typename Fn>
void for_each_rect_row(PixelBuffer& b, const PixelRect& r, Fn&& fn) {
  for (int y = r.y0; y <= r.y1; ++y) fn(b.row(y) + size_t(r.x0) * 4, size_t(r.width()));
}

// --- geometry ---
// Copies rectangle r of src into dst's top-left corner (dst at least r's size).
void copy_rect(const PixelBuffer& src, const PixelRect& r, PixelBuffer& dst);
// Draws src with its top-left at (x, y) of dst, clipped to dst (a plain copy).
void place(PixelBuffer& dst, const PixelBuffer& src, int64_t x, int64_t y);
void flip_vertical(PixelBuffer& b);
void flip_horizontal(PixelBuffer& b);

// --- fills (in place over the rectangle) ---
void fill_rect(PixelBuffer& b, const PixelRect& r, uint32_t argb);
void set_alpha_rect(PixelBuffer& b, const PixelRect& r, uint8_t alpha);
// Horizontal alpha fade between columns v and w on rows y0..y1 across the whole width:
// v < w fades in from v to w (transparent before), v > w fades out (transparent after),
// v == w makes every column after v transparent.
void alpha_fade(PixelBuffer& b, int y0, int y1, int64_t v, int64_t w);

// --- two layers ---
// The clipped overlap of src placed at (x, y) of dst: the rectangle in dst and the
// matching top-left in src. False when they do not overlap.
bool overlap(const PixelBuffer& dst, const PixelBuffer& src, int64_t x, int64_t y, PixelRect& in_dst, int& src_x,
             int& src_y);

enum class PasteForm {
  Plain,              // the destination's alpha bytes as they are
  WeightDestination,  // the destination's alpha bytes first weighted by its layer alpha
};
// Straight-alpha "over": src (layer alpha src_alpha 0..256) at (x, y) of dst.
void paste(PixelBuffer& dst, int dst_alpha, const PixelBuffer& src, int src_alpha, int64_t x, int64_t y,
           PasteForm form);
// out = src + ((through - src) * m >> 8) per byte over the overlap of src placed at (x, y)
// of `through`; `out` must have the size returned by overlap().
void masked_paste(PixelBuffer& out, const PixelBuffer& src, const PixelBuffer& through, int64_t x, int64_t y, int m);
enum class Compare {
  Difference,  // equal pixels become 0, others take the source pixel
  Common,      // equal pixels take the source pixel, others become 0
};
void compare(PixelBuffer& dst, const PixelBuffer& src, int64_t x, int64_t y, Compare how);

// --- trimming ---
enum TrimSide : int { kTrimRight = 1, kTrimLeft = 2, kTrimBottom = 4, kTrimTop = 8 };
// The part of rectangle r that keeps the pixels whose alpha is greater than `threshold`;
// sides not in `sides` stay at r's edges. False when no pixel qualifies.
bool trim_box(const PixelBuffer& b, const PixelRect& r, int sides, int threshold, PixelRect& box);
// Side 1 top row, 2 bottom row, 3 left column, 4 right column of the pixels whose alpha
// is greater than `threshold`; -1 when none qualifies or the side is unknown.
int64_t alpha_bound(const PixelBuffer& b, int side, int threshold);

}  // namespace koromi::graphics
