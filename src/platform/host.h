#pragma once
// The host: every service of the machine the engine runs on, behind small interfaces.
//
// Two backends implement it: sdl/ (real windows, input, message boxes) and headless/
// (tests and batch runs: virtual clock, off-screen window, answered message boxes). The
// engine never sees which one it has, except through backend() for log lines.
#include <memory>
#include <string>

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/cursor.h"
#include "platform/events.h"
#include "platform/message_box.h"
#include "platform/window.h"

namespace koromi::platform {

enum class Backend { Sdl, Headless };

// What the desktop looks like; a refresh rate below 60 is stored as -1.
struct DisplayInfo {
  int width = 0;
  int height = 0;
  int bits_per_pixel = 32;
  int refresh_rate = 60;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual Backend backend() const = 0;
  virtual Clock& clock() = 0;
  virtual Window& window() = 0;
  // Sub-window `index` (1..3), made and destroyed by the engine like the main window;
  // null for any other number. Its events carry its number (Event::window).
  virtual Window* sub_window(int index) = 0;
  virtual EventPump& events() = 0;
  virtual Cursor& cursor() = 0;
  virtual MessageBoxes& boxes() = 0;
  virtual DisplayInfo display() = 0;
  // The desktop clipboard; a host without one keeps a clipboard of its own.
  virtual Clipboard& clipboard() { return m_own_clipboard; }

 protected:
  MemoryClipboard m_own_clipboard;
};

enum class BackendRequest { Auto, Headless };

// Headless when asked for, or when there is no display to open windows on
// (neither DISPLAY nor WAYLAND_DISPLAY is set); the SDL host otherwise.
Backend choose_backend(BackendRequest request);

std::unique_ptr<Host> create_host(Backend backend);

}  // namespace koromi::platform
