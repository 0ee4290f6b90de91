#pragma once
// Presentation: how a window's composed display buffer becomes the frame the host window
// shows. The engine decides the size of the picture, its scaler and its place in the
// client area; the host only copies the finished client-sized frame to the screen.
#include <cstdint>

#include "core/pixel_buffer.h"

namespace koromi::graphics {

class WorkerPool;

// The scaling modes of the engine (the settings file's full-screen scaling field maps
// onto them): 0 unscaled, 1 fit inside the target with bars, 2 cover the target and cut
// two sides, 3 stretch to the target. Any other value keeps the previous size.
enum class ScalingMode : int { Unscaled = 0, Fit = 1, Cover = 2, Stretch = 3 };

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct PresentationGeometry {
  Size picture;      // the presentation size: the scaled picture and the CPU back buffer
  int offset_x = 0;  // the letterbox offset: where the picture's top-left corner lies in
  int offset_y = 0;  // the target area (negative when a side is cut)
  bool operator==(const PresentationGeometry&) const = default;
};

enum class WindowState { Normal, Maximised };

// The presentation size of a logical screen shown in a target area (the chosen display
// size in full screen, the client size of a maximised window). A maximised window always
// fits (mode 1). Outside mode 2, a picture larger than the screen becomes the screen size.
// `previous` is kept for unknown modes. The picture is centred in the target.
PresentationGeometry compute_presentation(Size logical, Size target, int mode, WindowState state, Size screen,
                                          Size previous);

enum class Smoothing { Nearest, Bilinear };

// What the window shows this time.
struct PresentParams {
  Size client;       // the window's client size: the size of the frame returned
  Size picture;      // the presentation size
  int offset_x = 0;  // where the picture goes in the client area
  int offset_y = 0;
  Smoothing smoothing = Smoothing::Bilinear;
};

// Builds the client-sized frame: the display buffer, scaled to the picture size with the
// chosen scaler when the sizes differ, placed at the offset; the rest of the client area
// is black. `back_buffer` holds the scaled picture between calls; `frame` receives the
// result. Returns false when a buffer cannot be allocated or a size is empty or beyond
// 8192 wide.
bool build_presented_frame(const PixelBuffer& display, const PresentParams& params, PixelBuffer& back_buffer,
                           PixelBuffer& frame, WorkerPool* pool);

}  // namespace koromi::graphics
