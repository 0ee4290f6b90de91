/*
 * Works out how large a logical screen appears in a target area and where, then builds the
 * client-sized frame from a display buffer. compute_presentation picks the picture size from the
 * scaling mode, limits it to the screen and centres it. build_presented_frame clears the frame to
 * black, scales the display into back_buffer when the sizes differ, and copies the visible part of
 * the picture to the offset. Both buffers are kept between calls and reallocated only when their
 * size changes.
 */
#include "graphics/presentation.h"

#include <algorithm>
#include <cstring>

#include "graphics/scaler.h"

namespace koromi::graphics {

PresentationGeometry compute_presentation(Size logical, Size target, int mode, WindowState state, Size screen,
                                          Size previous) {
  // 64-bit copies keep products such as H * TW from overflowing int.
  const int64_t W = logical.width, H = logical.height, TW = target.width, TH = target.height;
  // A maximised window overrides the requested mode before the switch.
  if (state == WindowState::Maximised) mode = int(ScalingMode::Fit);
  PresentationGeometry g;
  // Only the default case leaves this value, so an unknown mode keeps the previous size.
  g.picture = previous;
  // "Wide": the target is relatively wider than the logical screen (bars left and right).
  const bool wide = W > 0 && TH <= H * TW / W;
  auto fit_height = [&] { return Size{H > 0 ? int(W * TH / H) : 0, int(TH)}; };
  auto fit_width = [&] { return Size{int(TW), W > 0 ? int(H * TW / W) : 0}; };
  switch (mode) {
    case int(ScalingMode::Unscaled):
      g.picture = logical;
      break;
    case int(ScalingMode::Fit):
      // Example: 640x480 in 1920x1080 is wide (480 * 1920 / 640 = 1440 >= 1080), so the picture is
      // 1440x1080 and offset_x becomes (1920 - 1440) / 2 = 240.
      g.picture = wide ? fit_height() : fit_width();
      break;
    case int(ScalingMode::Cover):
      g.picture = wide ? fit_width() : fit_height();
      break;
    case int(ScalingMode::Stretch):
      g.picture = target;
      break;
    default:
      break;
  }
  // The clamp replaces both sides with the screen size, without keeping the aspect ratio. Cover is
  // exempt, so its overhanging picture keeps its size.
  if (mode != int(ScalingMode::Cover) && (g.picture.width > screen.width || g.picture.height > screen.height)) {
    g.picture = screen;
  }
  // The offset is negative when the picture overhangs. For Cover, 640x480 in 1920x1080 gives
  // 1920x1440 and offset_y = (1080 - 1440) / 2 = -180.
  g.offset_x = int((TW - g.picture.width) / 2);
  g.offset_y = int((TH - g.picture.height) / 2);
  return g;
}

namespace {

bool ensure_size(PixelBuffer& buffer, Size size) {
  if (size.width <= 0 || size.height <= 0 || size.width > kMaxImageWidth) return false;
  // A buffer that already has the size is reused without reallocating.
  if (buffer.width() == size.width && buffer.height() == size.height && !buffer.empty()) return true;
  return buffer.allocate(size.width, size.height);
}

// Copies the part of `picture` that falls inside `frame` at (ox, oy).
void place(PixelBuffer& frame, const PixelBuffer& picture, int64_t ox, int64_t oy) {
  const int64_t left = std::max<int64_t>(ox, 0);
  const int64_t top = std::max<int64_t>(oy, 0);
  const int64_t right = std::min<int64_t>(ox + picture.width(), frame.width());
  const int64_t bottom = std::min<int64_t>(oy + picture.height(), frame.height());
  // Clips the picture to the frame. A negative offset starts the copy -ox pixels into the picture,
  // and nothing is copied when there is no overlap.
  if (right <= left || bottom <= top) return;
  for (int64_t y = top; y < bottom; ++y) {
    std::memcpy(frame.row(int(y)) + left * 4, picture.row(int(y - oy)) + (left - ox) * 4, size_t(right - left) * 4);
  }
}

}  // namespace

bool build_presented_frame(const PixelBuffer& display, const PresentParams& params, PixelBuffer& back_buffer,
                           PixelBuffer& frame, WorkerPool* pool) {
  if (display.empty() || !ensure_size(frame, params.client)) return false;
  // The whole frame is zeroed on every call, so everything outside the picture is black.
  std::memset(frame.data(), 0, frame.pitch() * size_t(frame.height()));
  const PixelBuffer* picture = &display;
  // When the sizes match, the display buffer is placed directly and back_buffer is left alone.
  if (params.picture.width != display.width() || params.picture.height != display.height()) {
    if (!ensure_size(back_buffer, params.picture)) return false;
    // The scalers take an inclusive source rectangle, here the whole display.
    const int x1 = display.width() - 1, y1 = display.height() - 1;
    if (params.smoothing == Smoothing::Bilinear)
      scale_bilinear(back_buffer, display, 0, 0, x1, y1, pool);
    else
      scale_nearest(back_buffer, display, 0, 0, x1, y1, pool);
    picture = &back_buffer;
  }
  place(frame, *picture, params.offset_x, params.offset_y);
  return true;
}

}  // namespace koromi::graphics
