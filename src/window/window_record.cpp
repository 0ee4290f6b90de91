/*
 * Implements the window size rules as pure functions of their arguments: the ratio fit of a
 * resized client, the size a frame drag leads to, the limits of a resizable window and the
 * full-screen display size. They share no state, and scale_rounded gives follow_drag its rounded
 * integer scaling.
 */
#include "window/window_record.h"

#include <algorithm>
#include <cstdlib>

namespace koromi::window {

using graphics::Size;

namespace {

// a * b / c rounded to nearest, for non-negative a, b and positive c.
int scale_rounded(int64_t a, int64_t b, int64_t c) { return int((a * b * 2 + c) / (c * 2)); }

}  // namespace

Size fit_to_ratio(Size logical, Size client, Size screen) {
  int w = std::min(screen.width, client.width);
  int h = std::min(screen.height, client.height);
  const double o = logical.height > 0 ? double(logical.width) / double(logical.height) : 1.0;
  const double m = h != 0 ? double(w) / double(h) : 1.0;
  Size out = client;
  if (m > o) {
    const int refit = int(o * h + 0.5);
    if (refit > 0) w = refit;
  } else {
    const int refit = int(w / o + 0.5);
    if (refit > 0) h = refit;
  }
  if (w > 0) out.width = w;
  if (h > 0) out.height = h;
  return out;
}

Size follow_drag(Size logical, Size previous, Size dragged) {
  if (logical.width <= 0 || logical.height <= 0 || dragged.width <= 0 || dragged.height <= 0) return dragged;
  const int dw = std::abs(dragged.width - previous.width);
  const int dh = std::abs(dragged.height - previous.height);
  // Ties go to the width. Example: logical 640x480, previous 800x600, dragged 900x610. The width
  // moved 100 and the height 10, so the height follows as 900 × 480 / 640 = 675; max(1, …) keeps
  // the follower at least one pixel.
  if (dw >= dh) return {dragged.width, std::max(1, scale_rounded(dragged.width, logical.height, logical.width))};
  return {std::max(1, scale_rounded(dragged.height, logical.width, logical.height)), dragged.height};
}

SizeLimits sizing_limits(Size logical, Size screen) {
  const double r = logical.height > 0 ? double(logical.width) / double(logical.height) : 1.0;
  const int q = std::min(logical.width, logical.height) / 4;
  const double m = std::min(double(screen.height), double(screen.width) / r);
  SizeLimits limits;
  // Example: logical 800x400 on a 1920x1080 screen gives ratio 2 and q = 100, so min is 200x100. m
  // = min(1080, 1920/2 = 960) = 960, so max is 1920x960.
  limits.min = {int(r * q), q};
  limits.max = {int(r * m), int(m)};
  return limits;
}

Size choose_full_screen_size(Size logical, const platform::MonitorInfo& monitor,
                             std::span<const platform::DisplayMode> modes, bool change_resolution) {
  const Size monitor_size{monitor.width, monitor.height};
  if (!change_resolution || monitor.height <= 0) return monitor_size;
  // Ratios compare as truncated integers, so 1920x1080 and 1280x720 both give 1777 and count as
  // the same shape.
  const int64_t ratio = int64_t(monitor.width) * 1000 / monitor.height;
  const platform::DisplayMode* best = nullptr;
  for (const platform::DisplayMode& mode : modes) {
    if (mode.height <= 0 || int64_t(mode.width) * 1000 / mode.height != ratio) continue;
    if (mode.width < logical.width || mode.height < logical.height) continue;
    if (mode.bits_per_pixel != monitor.bits_per_pixel) continue;
    // Among matching modes the narrowest wins, and the shortest breaks ties.
    if (!best || mode.width < best->width || (mode.width == best->width && mode.height < best->height)) best = &mode;
  }
  return best ? Size{best->width, best->height} : monitor_size;
}

}  // namespace koromi::window
