/*
 * Implements the rectangle union and intersection helpers, plus the two record operations that
 * need more than a line: installing a new image and merging a dirty rectangle into the record.
 */
#include "graphics/layer.h"

#include <algorithm>

namespace koromi::graphics {

Rect64 rect_union(const Rect64& a, const Rect64& b) {
  if (a.is_empty()) return b;
  if (b.is_empty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

Rect64 rect_intersect(const Rect64& a, const Rect64& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

void LayerRecord::take_pixels(PixelBuffer&& buffer) {
  base_pixels = std::move(buffer);
  adjusted_pixels.reset();
  adjusted_stamp = 0;
  width = image_width = base_pixels.width();
  height = image_height = base_pixels.height();
  // An empty buffer leaves pixels null, so has_pixels() is false; the adjusted copy and its stamp
  // are cleared together.
  pixels = base_pixels.empty() ? nullptr : &base_pixels;
}

int merge_dirty(LayerRecord& record, Rect64& r) {
  if (record.width != 0 && record.height != 0) {
    // Example: for a 100 x 50 record, r = (-10, 20)-(300, 60) is clamped to (0, 20)-(99, 49),
    // while r = (120, 0)-(130, 10) lies wholly outside.
    if (r.right < 0 || r.bottom < 0 || r.left > int64_t(record.width) - 1 || r.top > int64_t(record.height) - 1) {
      r.left = r.top = r.right = r.bottom = -1000000000;
      return -1;
    }
    r.left = std::max<int64_t>(r.left, 0);
    r.top = std::max<int64_t>(r.top, 0);
    r.right = std::min<int64_t>(r.right, record.width - 1);
    r.bottom = std::min<int64_t>(r.bottom, record.height - 1);
  }
  record.changed_this_frame = true;
  if (!record.dirty_valid) {
    record.dirty_rect = r;
    record.dirty_valid = true;
    // mark_count counts only fresh starts; a merge into an existing rectangle widens it without
    // counting.
    ++record.mark_count;
  } else {
    record.dirty_rect.left = std::min(record.dirty_rect.left, r.left);
    record.dirty_rect.top = std::min(record.dirty_rect.top, r.top);
    record.dirty_rect.right = std::max(record.dirty_rect.right, r.right);
    record.dirty_rect.bottom = std::max(record.dirty_rect.bottom, r.bottom);
  }
  return 0;
}

}  // namespace koromi::graphics
