#pragma once
// The host for tests and batch runs. Its parts are reachable by their concrete types so
// that a test can advance the clock, push input, answer boxes and look at the frame.
#include "platform/headless/headless_boxes.h"
#include "platform/headless/headless_cursor.h"
#include "platform/headless/headless_events.h"
#include "platform/headless/headless_window.h"
#include "platform/headless/virtual_clock.h"
#include "platform/host.h"

namespace koromi::platform {

class HeadlessHost final : public Host {
 public:
  HeadlessHost() {
    m_window.set_events(&m_events);
    m_cursor.set_events(&m_events);
    set_display(m_display);
  }
  Backend backend() const override { return Backend::Headless; }
  Clock& clock() override { return m_clock; }
  Window& window() override { return m_window; }
  Window* sub_window(int index) override { return index >= 1 && index <= 3 ? &m_subs[index - 1] : nullptr; }
  EventPump& events() override { return m_events; }
  Cursor& cursor() override { return m_cursor; }
  MessageBoxes& boxes() override { return m_boxes; }
  DisplayInfo display() override { return m_display; }

  VirtualClock& virtual_clock() { return m_clock; }
  HeadlessWindow& headless_window() { return m_window; }
  HeadlessWindow& headless_sub_window(int index) { return m_subs[index < 1 ? 0 : index > 3 ? 2 : index - 1]; }
  HeadlessEvents& headless_events() { return m_events; }
  HeadlessCursor& headless_cursor() { return m_cursor; }
  HeadlessMessageBoxes& headless_boxes() { return m_boxes; }
  MemoryClipboard& memory_clipboard() { return m_own_clipboard; }
  // The desktop a test pretends to have (default 1920 x 1080, 32 bits, 60 Hz); it is also
  // the window's monitor.
  void set_display(const DisplayInfo& display) {
    m_display = display;
    m_window.set_monitor({0, 0, display.width, display.height, display.bits_per_pixel});
    for (HeadlessWindow& w : m_subs) w.set_monitor({0, 0, display.width, display.height, display.bits_per_pixel});
  }

 private:
  VirtualClock m_clock;
  HeadlessWindow m_window;
  // Sub-windows report nothing: nobody plays the user on them.
  HeadlessWindow m_subs[3];
  HeadlessEvents m_events;
  HeadlessCursor m_cursor;
  HeadlessMessageBoxes m_boxes;
  DisplayInfo m_display{1920, 1080, 32, 60};
};

}  // namespace koromi::platform
