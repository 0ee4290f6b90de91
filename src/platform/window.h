#pragma once
// One top-level window that shows the engine's display buffer.
//
// The engine composes every frame itself; the window only puts a finished BGRA buffer
// on the screen pixel for pixel. Scaling, full screen and the window procedure's
// behaviours are decided by the engine, not here. Main thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace koromi::platform {

class Window {
 public:
  virtual ~Window() = default;
  // Creates the window hidden, with a client area of width x height. False on failure.
  virtual bool create(std::string_view title_utf8, int width, int height) = 0;
  virtual bool exists() const = 0;
  virtual void set_title(std::string_view title_utf8) = 0;
  virtual void show() = 0;
  // Restores the window when minimised and brings it to the front (a second start asks
  // for this through the single-instance listener).
  virtual void raise() = 0;
  // Puts one frame on the screen: `pixels` holds height rows of `pitch` bytes, each pixel
  // blue, green, red, alpha. The frame must have the window's size. False on failure.
  virtual bool present(const uint8_t* pixels, int width, int height, size_t pitch) = 0;
  virtual void destroy() = 0;
  // Writes the last presented frame as an opaque RGB PNG. Only the headless window keeps
  // its frames; the others answer false.
  virtual bool save_png(const std::string& path) const { return false; }
};

}  // namespace koromi::platform
