#pragma once
// One top-level window that shows the engine's display buffer.
//
// The engine composes every frame itself; the window only puts a finished BGRA buffer
// on the screen pixel for pixel. Scaling, the aspect ratio, full screen and the window
// procedure's behaviours are decided by the engine, not here: the window only carries
// them out and reports what the user and the window manager did (events.h). Main
// thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace koromi::platform {

// The monitor that holds the window: its place on the desktop and its size and colour
// depth at the desktop's mode.
struct MonitorInfo {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int bits_per_pixel = 32;
  int number = 0;  // the display's place in the host's list of displays (0 the first)
};

struct DisplayMode {
  int width = 0;
  int height = 0;
  int bits_per_pixel = 32;
  bool operator==(const DisplayMode&) const = default;
};

enum class ScreenKind {
  Windowed,
  DesktopFullScreen,    // covers the monitor, which keeps its mode
  ExclusiveFullScreen,  // covers the monitor after switching it to a given display mode
};

class Window {
 public:
  virtual ~Window() = default;
  // Creates the window hidden, with a client area of width x height. False on failure.
  virtual bool create(std::string_view title_utf8, int width, int height) = 0;
  virtual bool exists() const = 0;
  virtual void set_title(std::string_view title_utf8) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  // The client area's top-left corner on the desktop.
  virtual void set_position(int x, int y) = 0;
  virtual void position(int& x, int& y) const = 0;
  // 255 opaque .. 0 invisible; a host without translucent windows stays opaque.
  virtual void set_opacity(int alpha) = 0;
  // Keeps the window above every other window, or lets it take its normal place again.
  virtual void set_topmost(bool topmost) = 0;
  // Draws the user's attention to the window (the taskbar button flashes `count` times
  // where the desktop can do that).
  virtual void flash(int count) = 0;
  // Restores the window when minimised and brings it to the front (a second start asks
  // for this through the single-instance listener).
  virtual void raise() = 0;
  // Puts one frame on the screen: `pixels` holds height rows of `pitch` bytes, each pixel
  // blue, green, red, alpha. The frame should have the client size; one of another size
  // (the client changed since it was built) is stretched over the client area by a real
  // window and refused by the headless one. False on failure.
  virtual bool present(const uint8_t* pixels, int width, int height, size_t pitch) = 0;

  // --- the frame: sizes, maximise, full screen ---
  // The client area's size now (it follows the user's resizing, maximising, full screen).
  virtual void client_size(int& width, int& height) const = 0;
  // Resizes the client area of a window that is neither maximised nor full screen,
  // keeping its top-left corner. The host reports the new size as a Resized event.
  virtual void set_client_size(int width, int height) = 0;
  // Whether the user may drag the frame to resize the window.
  virtual void set_resizable(bool resizable) = 0;
  // The client sizes the user's resizing stays within; 0 leaves a side unlimited.
  virtual void set_size_limits(int min_width, int min_height, int max_width, int max_height) = 0;
  virtual bool maximised() const = 0;
  virtual bool minimised() const = 0;
  virtual void maximise() = 0;
  virtual void minimise() = 0;
  // Leaves the maximised state; the host reports Restored and the size it went back to.
  virtual void restore() = 0;
  // The monitor that holds the window's centre (the primary one before creation).
  virtual MonitorInfo monitor() const = 0;
  // The display modes that monitor offers.
  virtual std::vector<DisplayMode> display_modes() const = 0;
  // Windowed, or full screen on the window's monitor; ExclusiveFullScreen switches the
  // monitor to the mode `width` x `height` at its desktop colour depth first. False when
  // the host refuses; the window is then windowed.
  virtual bool set_screen(ScreenKind kind, int width, int height) = 0;
  virtual void destroy() = 0;
  // Whether the system's screen saver may start while the engine runs (it may by default).
  virtual void allow_screen_saver(bool allowed) = 0;
  // Text input for a field the engine draws: while on, typed text (and an input method's
  // composition, placed near the client rectangle given) arrives as TextInput and
  // TextEditing events. Off at the start, so that an input method does not take the keys
  // of a game.
  virtual void set_text_input(bool on, int x, int y, int width, int height) {
    (void)on, (void)x, (void)y, (void)width, (void)height;
  }
  // The shape of the window: only the client rectangles given (x, y, width, height) show,
  // the rest is a hole through which the desktop shows; no rectangle at all leaves nothing
  // of the window to see. False when this host or display cannot shape windows (the window
  // keeps its rectangle).
  struct ShapeRect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  virtual bool set_shape(const std::vector<ShapeRect>& rects) {
    (void)rects;
    return false;
  }
  // Back to the plain rectangle.
  virtual void clear_shape() {}
  // Writes the last presented frame as an opaque RGB PNG. Only the headless window keeps
  // its frames; the others answer false.
  virtual bool save_png(const std::string& path) const {
    std::string error;
    return save_png(path, error);
  }
  // The same; on failure `error` says why: no frame was presented yet, or the file and
  // the system's reason.
  virtual bool save_png(const std::string& path, std::string& error) const {
    (void)path;
    error = "no frame was presented";
    return false;
  }
};

}  // namespace koromi::platform
