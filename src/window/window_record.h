#pragma once
// Window records and the main window's screen geometry, with the size rules the window
// procedure applies to them: the aspect-ratio fit of a resized window, the sizing limits,
// and the display size chosen for full screen.
//
// Record 0 is the main window; records 1..3 belong to the sub-windows the window command
// makes. The rules here are pure functions so that they can be checked on their own; the
// behaviours that use them are in window/main_window.h.
#include <cstdint>
#include <span>
#include <string>

#include "graphics/presentation.h"
#include "platform/window.h"

namespace koromi::window {

inline constexpr int kWindowRecords = 4;

enum class ScreenMode : uint8_t { Windowed = 0, FullScreen = 1 };

// What the user's close button does to a window.
enum class CloseBehaviour : uint8_t {
  Notify = 0,     // record the request for the script (system variable 119) and refuse
  Confirm = 1,    // ask "終了します。よろしいですか？"; Yes quits, No leaves everything as it was
  Quit = 2,       // quit at once
  CloseOnly = 3,  // close this window only (sub-windows)
};

struct WindowRecord {
  int index = 0;           // 0 the main window
  graphics::Size logical;  // the logical screen size the window shows
  bool created = false;    // the host window exists
  bool active = false;     // the window has the input focus
  // The main window quits at once until a script chooses otherwise, as a game that never
  // asks for anything expects; a sub-window's close button closes only that window.
  CloseBehaviour close = CloseBehaviour::Quit;
  bool maximise_allowed = true;  // when false the request is only recorded (117)
  bool minimise_allowed = true;  // likewise (118)
  // The frame's maximise button (the window command's switch, windowed only). Without it
  // the player has nothing to ask for a maximise with: one the window manager makes anyway
  // is undone, and no request is recorded.
  bool maximise_box = true;
  // What the window command set, as scripts read it back.
  std::string title;  // Shift-JIS, as the script gave it
  int opacity = 255;
  bool visible = false;
  int z_order = 0;         // 0 normal, 1 always on top, 2 bottom, 3 just above the main window
  std::string drag_layer;  // resolved layer path whose coloured pixels move the window; empty: none
};

// The main window's geometry. In windowed mode the target is the client size; when
// maximised it is the maximised client, in full screen the chosen display size.
struct ScreenGeometry {
  platform::MonitorInfo monitor;  // the monitor holding the window
  graphics::Size screen;          // the size presentations are limited to (the monitor's)
  graphics::Size client;          // the host window's client area
  graphics::Size target;          // the area the picture is shown in
  graphics::Size presentation;    // the scaled picture, and the CPU back buffer
  int offset_x = 0;               // the letterbox offset of the picture in the client
  int offset_y = 0;
  graphics::Size saved_target;        // windowed values to go back to after maximise or
  graphics::Size saved_presentation;  // full screen
  ScreenMode mode = ScreenMode::Windowed;
  bool maximised = false;
};

// What steers the main window: the project's resizable switch and the player's settings
// (change the display resolution for full screen, the scaling mode, smooth scaling).
struct WindowOptions {
  bool resizable = false;
  bool change_resolution = true;
  int scaling_mode = 1;  // graphics::ScalingMode values
  bool smoothing = true;
};

// The size a windowed, not maximised main window keeps after its client became `client`:
// each side at most the screen's, then the side that is relatively too long is refitted
// to the logical screen's ratio (rounded to nearest). A side of 0 or less stays as it is.
graphics::Size fit_to_ratio(graphics::Size logical, graphics::Size client, graphics::Size screen);

// The client a drag of the frame from `previous` to `dragged` asks for at the logical
// screen's ratio: the side that moved more leads and the other follows, rounded to
// nearest (the host reports a resize only after the fact, so this stands in for
// adjusting the rectangle while it is dragged).
graphics::Size follow_drag(graphics::Size logical, graphics::Size previous, graphics::Size dragged);

// The client sizes a resizable window is kept within: at least a quarter of the smaller
// logical side high at the logical ratio, at most the largest client of that ratio that
// fits the screen.
struct SizeLimits {
  graphics::Size min;
  graphics::Size max;
};
SizeLimits sizing_limits(graphics::Size logical, graphics::Size screen);

// The display size for full screen. With the change-resolution option: the smallest of
// the monitor's modes at its colour depth whose ratio (width x 1000 / height) is the
// monitor's and that holds the logical screen; the monitor's size when none does or the
// option is off.
graphics::Size choose_full_screen_size(graphics::Size logical, const platform::MonitorInfo& monitor,
                                       std::span<const platform::DisplayMode> modes, bool change_resolution);

}  // namespace koromi::window
