#pragma once
// A cursor without a screen: it keeps what the engine asked for, so that tests can look.
#include <cstdint>
#include <vector>

#include "platform/cursor.h"
#include "platform/headless/headless_events.h"

namespace koromi::platform {

class HeadlessCursor final : public Cursor {
 public:
  void set_visibility(CursorVisibility visibility) override {
    m_visible = visibility == CursorVisibility::Shown;
    ++m_visibility_calls;
  }
  void set_system(SystemCursor shape) override {
    m_shape = shape;
    m_custom = false;
  }
  bool set_image(const uint8_t* bgra, int width, int height, size_t pitch, int hot_x, int hot_y) override;
  // A display answers a warp with a motion event at the new place, as if the user had
  // moved the mouse there; the engine's own boxes and menus follow the cursor by those.
  void warp(int client_x, int client_y) override {
    m_warp_x = client_x;
    m_warp_y = client_y;
    ++m_warps;
    if (m_events) {
      Event e;
      e.type = EventType::MouseMove;
      e.x = client_x;
      e.y = client_y;
      m_events->push(e);
    }
  }
  // Where the motion events of warps go (the host's event queue).
  void set_events(HeadlessEvents* events) { m_events = events; }
  bool desktop_position(int& x, int& y) const override {
    x = m_desktop_x;
    y = m_desktop_y;
    return true;
  }
  // Moves the cursor on the (imaginary) desktop, as a user moving the mouse would.
  void set_desktop_position(int x, int y) {
    m_desktop_x = x;
    m_desktop_y = y;
  }
  // Makes the next set_image calls fail, as a host that cannot make the cursor would.
  void fail_images(bool fail) { m_fail_images = fail; }

  bool visible() const { return m_visible; }
  int visibility_calls() const { return m_visibility_calls; }
  SystemCursor shape() const { return m_shape; }
  bool custom() const { return m_custom; }
  int image_width() const { return m_width; }
  int image_height() const { return m_height; }
  int hot_x() const { return m_hot_x; }
  int hot_y() const { return m_hot_y; }
  const std::vector<uint8_t>& image() const { return m_image; }  // tightly packed BGRA
  int warp_x() const { return m_warp_x; }
  int warp_y() const { return m_warp_y; }
  int warps() const { return m_warps; }

 private:
  bool m_visible = true;
  int m_visibility_calls = 0;
  int m_desktop_x = 0;
  int m_desktop_y = 0;
  SystemCursor m_shape = SystemCursor::Arrow;
  bool m_custom = false;
  bool m_fail_images = false;
  int m_width = 0;
  int m_height = 0;
  int m_hot_x = 0;
  int m_hot_y = 0;
  std::vector<uint8_t> m_image;
  int m_warp_x = 0;
  int m_warp_y = 0;
  int m_warps = 0;
  HeadlessEvents* m_events = nullptr;
};

}  // namespace koromi::platform
