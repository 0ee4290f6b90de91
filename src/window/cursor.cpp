// The cursor side of Input: visibility requests, auto-hide with its re-show switches, and
// moving the cursor to a logical point.
#include <algorithm>
#include <cstdint>

#include "platform/host.h"
#include "window/input.h"

namespace koromi::window {

namespace {
constexpr uint8_t kRequestShow = 1;
constexpr uint8_t kRequestHide = 2;

int64_t ceil_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) == (b < 0))) ++q;
  return q;
}
}  // namespace

void Input::request_cursor(bool show) {
  m_cursor.pending = show ? kRequestShow : kRequestHide;
  m_cursor.visible = show;
}

void Input::force_cursor_visible() {
  if (!m_cursor.visible) request_cursor(true);
}

void Input::set_mouse_switch(uint8_t value) {
  if (m_mouse_on == 1 && value == 0)
    request_cursor(false);
  else if (m_mouse_on == 0 && value == 1)
    request_cursor(true);
  m_mouse_on = value;
}

void Input::set_cursor_mode(int mode) {
  switch (mode) {
    case 0:
      request_cursor(false);
      m_cursor.auto_hide = 0;
      break;
    case 1:
      force_cursor_visible();
      m_cursor.auto_hide = 1;
      m_cursor.armed = false;
      break;
    case 2:
      force_cursor_visible();
      m_cursor.auto_hide = 2;
      break;
    default:
      break;
  }
}

void Input::set_cursor_reshow(int which, bool on) {
  if (which == 0)
    m_cursor.show_on_move = on;
  else if (which == 1)
    m_cursor.show_on_button = on;
  else if (which == 2)
    m_cursor.show_on_wheel = on;
}

void Input::cursor_step() {
  CursorState& c = m_cursor;
  if (c.auto_hide == 1) {
    const uint32_t now = now_ms();
    if (!c.armed) {
      c.armed = true;
      c.armed_at = now;
    } else if (c.visible && uint32_t(now - c.armed_at) >= c.delay_ms) {
      request_cursor(false);
    }
    if (!m_mouse[0].outside_window && !m_menu_bar_shown) {
      const bool moved = c.show_on_move && m_slots[kSlotMouseMoved].held();
      const bool button = c.show_on_button && (m_slots[kSlotMouseLeft].held() || m_slots[kSlotMouseRight].held() ||
                                               m_slots[kSlotMouseMiddle].held());
      const bool wheel = c.show_on_wheel && (m_slots[kSlotWheelForward].held() || m_slots[kSlotWheelBack].held());
      if (moved || button || wheel) {
        c.armed = false;
        force_cursor_visible();
      }
    }
  }
  if (c.pending != 0) {
    if (m_ctx.host)
      m_ctx.host->cursor().set_visibility(c.pending == kRequestShow ? platform::CursorVisibility::Shown
                                                                    : platform::CursorVisibility::Hidden);
    c.pending = 0;
  }
}

void Input::logical_to_client(int64_t lx, int64_t ly, int& cx, int& cy) const {
  const WindowGeometry& g = m_windows[0];
  // Coordinates beyond any screen are kept within a range the products cannot overflow.
  constexpr int64_t kLimit = int64_t(1) << 24;
  lx = std::clamp(lx, -kLimit, kLimit);
  ly = std::clamp(ly, -kLimit, kLimit);
  const int64_t pw = g.presentation_width > 0 ? g.presentation_width : g.logical_width;
  const int64_t ph = g.presentation_height > 0 ? g.presentation_height : g.logical_height;
  // The inverse of the mouse mapping: scale into the picture, then step over the margin.
  // Rounding up gives the first client pixel that maps back to the logical point.
  int64_t x = g.logical_width > 0 && pw > 0 ? ceil_div(lx * pw, g.logical_width) : lx;
  int64_t y = g.logical_height > 0 && ph > 0 ? ceil_div(ly * ph, g.logical_height) : ly;
  x += g.offset_x;
  y += g.offset_y;
  cx = int(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
  cy = int(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
}

void Input::move_cursor(const int64_t* logical_x, const int64_t* logical_y) {
  int cx = m_cursor_x;
  int cy = m_cursor_y;
  int tx = 0, ty = 0;
  logical_to_client(logical_x ? *logical_x : 0, logical_y ? *logical_y : 0, tx, ty);
  if (logical_x) cx = tx;
  if (logical_y) cy = ty;
  if (!logical_x && !logical_y) return;
  if (m_ctx.host) m_ctx.host->cursor().warp(cx, cy);
  // The next snapshot reads the new place, as a host cursor query would.
  m_cursor_x = cx;
  m_cursor_y = cy;
}

}  // namespace koromi::window
