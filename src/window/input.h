#pragma once
// Input: the per-frame snapshot of keyboard, mouse, joysticks and touch into the key
// slots, the mouse position of each window in logical coordinates, the values the window
// procedure records (last key, click flags, wheel, movement, touch), the dropped files
// and the cursor.
//
// Where the engine calls it:
//   on_event(e)     for every host event the main loop drains, before the engine's own
//                   handling of it (Input never consumes an event);
//   snapshot()      then update(), in the frame step before the tasks run (both from the
//                   input_update hook: the snapshot belongs to the frame it is taken
//                   for, also when frame steps run on their own thread);
//   cursor_step()   in the frame step after pacing (the cursor_housekeeping hook).
//
// Threads: the thread that runs frame steps. In frame-thread mode the main thread calls
// on_event() only while the frame thread sleeps in the pacer. The dropped-file list is
// replaced under its own lock all the same, as it is the one thing scripts read that a
// host event replaces wholesale.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "platform/events.h"
#include "window/key_slots.h"

namespace koromi::window {

inline constexpr int kInputWindows = 4;
inline constexpr size_t kMaxDroppedFiles = 65536;
inline constexpr size_t kMaxDroppedPathBytes = 520;

// What the window side tells input about one window. Client coordinates are pixels of the
// window's client area on the screen; the main window shows its logical screen scaled to
// the presentation size at the letterbox offset.
struct WindowGeometry {
  bool exists = false;
  int origin_x = 0;      // the client area's top-left corner, in the main window's client
  int origin_y = 0;      // coordinates (0, 0 for the main window)
  int client_width = 0;  // the client area
  int client_height = 0;
  int logical_width = 0;  // the logical screen the window shows
  int logical_height = 0;
  int presentation_width = 0;  // main window: the scaled picture (0: the logical size)
  int presentation_height = 0;
  int offset_x = 0;  // main window: the letterbox offset of the picture in the client area
  int offset_y = 0;
};

struct MousePosition {
  int64_t x = 0;  // logical screen coordinates
  int64_t y = 0;
  bool outside_screen = true;  // outside the logical screen
  bool outside_window = true;  // outside the client area, letterbox margins included
};

enum class InputSwitch { Off, On };

// The cursor of the main window: visibility requests applied once a frame, auto-hide and
// its re-show switches. Shapes and colour cursors go to the host at once.
struct CursorState {
  bool visible = true;
  uint8_t pending = 0;  // 1 show, 2 hide, applied by the next cursor step
  int auto_hide = 2;    // 0 hidden, 1 shown with auto-hide, 2 always shown
  uint32_t delay_ms = 3000;
  bool armed = false;
  uint32_t armed_at = 0;
  bool show_on_move = true;
  bool show_on_button = true;
  bool show_on_wheel = true;
};

class Input {
 public:
  explicit Input(Context& ctx);

  // --- the engine's entry points (see the file comment) ---
  void on_event(const platform::Event& e);
  void snapshot();
  void update();
  void cursor_step();

  // --- what the window side supplies ---
  // Window 0 counts as existing (with no size) until this says otherwise; call it when a
  // window is made, resized, maximised, restored or switched to or from full screen.
  void set_window_geometry(int index, const WindowGeometry& geometry);
  const WindowGeometry& window_geometry(int index) const { return m_windows[clamp_window(index)]; }
  // The active flag of a window record. Activation events of the host address window 0.
  void set_window_active(int index, bool active);
  bool window_active(int index) const { return m_active[clamp_window(index)]; }
  // The full-screen menu bar is up: activity does not bring the hidden cursor back.
  void set_menu_bar_shown(bool shown) { m_menu_bar_shown = shown; }

  // --- key slots ---
  const KeySlot& slot(int index) const { return m_slots[size_t(index) & (kKeySlots - 1)]; }
  KeySlot& slot(int index) { return m_slots[size_t(index) & (kKeySlots - 1)]; }
  // A script's write of a key state: kept only when its sign agrees with the key's
  // position (positive while down, negative while up), else 0.
  void write_key_state(int index, int64_t value);
  void write_press_count(int index, int64_t value) { slot(index).presses = value; }

  // --- values of the window procedure ---
  int active_window() const { return m_active_window; }
  int last_key() const { return m_last_key; }
  void set_last_key(int key) { m_last_key = key; }
  int click_flags() const { return m_click; }
  void set_click_flags(int flags) { m_click = flags; }
  const MousePosition& mouse(int window) const { return m_mouse[clamp_window(window)]; }

  // --- switches of the input settings command ---
  void set_keyboard_switch(uint8_t value) { m_keyboard_on = value; }
  void set_joystick_switch(uint8_t value) { m_joystick_on = value; }
  // Turning mouse input off hides the cursor, turning it on shows it again.
  void set_mouse_switch(uint8_t value);
  uint8_t keyboard_switch() const { return m_keyboard_on; }
  uint8_t joystick_switch() const { return m_joystick_on; }
  uint8_t mouse_switch() const { return m_mouse_on; }

  // --- joysticks ---
  bool joystick_present(int j) const { return j >= 0 && j < kMaxJoysticks && m_joysticks[j].present; }

  // --- dropped files (Shift-JIS paths, folders ending in '/') ---
  size_t dropped_count() const;
  // Scripts may lower the count (0 forgets the drop); it never exceeds the list.
  void set_dropped_count(int64_t count);
  // False when `index` is not below the count.
  bool dropped_file(int64_t index, std::string& out) const;
  // Replaces the list (UTF-8 paths, as dropped on the window or listed by a script).
  void drop(const std::vector<std::string>& files);

  // --- cursor ---
  const CursorState& cursor() const { return m_cursor; }
  void request_cursor(bool show);  // sets the flag now; the host hears it in the step
  // Shows the cursor when it is hidden (modal dialogs, cursor modes 1 and 2).
  void force_cursor_visible();
  // Cursor command, parameter 0.
  void set_cursor_mode(int mode);
  void set_cursor_delay(uint32_t ms) { m_cursor.delay_ms = ms; }
  void set_cursor_reshow(int which, bool on);  // 0 movement, 1 button, 2 wheel
  // Puts the cursor at a logical point of the main window (either coordinate may be
  // left where it is).
  void move_cursor(const int64_t* logical_x, const int64_t* logical_y);
  // The main window's client point of a logical point (the inverse of the mouse mapping).
  void logical_to_client(int64_t lx, int64_t ly, int& cx, int& cy) const;
  // The cursor position last reported by the host, in main-window client coordinates.
  int cursor_client_x() const { return m_cursor_x; }
  int cursor_client_y() const { return m_cursor_y; }

 private:
  struct Joystick {
    bool present = false;
    int device = -1;
    int x = 0x7FFF;
    int y = 0x7FFF;
    uint32_t buttons = 0;
  };

  static int clamp_window(int index) { return index < 0 ? 0 : index >= kInputWindows ? kInputWindows - 1 : index; }
  void set_key(int vk, int side, bool down);
  void take_mouse_positions();
  void mouse_buttons();
  Joystick* joystick_for(int device);
  uint32_t now_ms();

  Context& m_ctx;
  std::array<KeySlot, kKeySlots> m_slots{};
  std::array<uint8_t, 256> m_keyboard{};  // the thread's keyboard state, bit 7 = down
  WindowGeometry m_windows[kInputWindows];
  bool m_active[kInputWindows] = {true, false, false, false};
  MousePosition m_mouse[kInputWindows];
  int m_active_window = -1;
  bool m_menu_bar_shown = false;

  int m_cursor_x = -1;  // main-window client coordinates; outside until the host says
  int m_cursor_y = -1;
  int m_last_key = 0;
  int m_click = 0;
  int m_wheel = 0;
  uint8_t m_mouse_moved = 0;
  int m_touch_countdown = 0;

  uint8_t m_keyboard_on = 1;
  uint8_t m_joystick_on = 0;
  uint8_t m_mouse_on = 1;

  std::array<Joystick, kMaxJoysticks> m_joysticks{};

  mutable std::mutex m_drop_mutex;
  std::vector<std::string> m_dropped;
  size_t m_dropped_count = 0;

  CursorState m_cursor;
};

}  // namespace koromi::window
