#pragma once
// An off-screen window: keeps its title, visibility and the last presented frame so that
// tests and batch runs can look at what a player would have seen.
//
// Its client size is virtual: tests play the user and the window manager (user_resize,
// user_maximise, expose...), and the window reports each change through the event queue
// it was given, as a real window would. Full screen covers the virtual monitor.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

namespace koromi::platform {

class HeadlessEvents;

class HeadlessWindow final : public Window {
 public:
  bool create(std::string_view title_utf8, int width, int height) override;
  bool exists() const override { return m_exists; }
  void set_title(std::string_view title_utf8) override { m_title = title_utf8; }
  void show() override { m_shown = true; }
  void hide() override { m_shown = false; }
  void set_position(int x, int y) override {
    m_x = x;
    m_y = y;
  }
  void position(int& x, int& y) const override {
    x = m_x;
    y = m_y;
  }
  void set_opacity(int alpha) override { m_opacity = alpha; }
  void set_topmost(bool topmost) override { m_topmost = topmost; }
  void flash(int count) override { m_flashes += count; }
  bool topmost() const { return m_topmost; }
  int flashes() const { return m_flashes; }
  int opacity() const { return m_opacity; }
  void raise() override {
    ++m_raise_count;
    m_shown = true;
    m_minimised = false;
  }
  bool present(const uint8_t* pixels, int width, int height, size_t pitch) override;
  void destroy() override;
  void allow_screen_saver(bool allowed) override { m_screen_saver_allowed = allowed; }
  void set_text_input(bool on, int, int, int, int) override { m_text_input = on; }
  bool text_input() const { return m_text_input; }
  // A virtual display shapes any window: the shape is kept for the tests to read.
  bool set_shape(const std::vector<ShapeRect>& rects) override {
    m_shaped = true;
    m_shape = rects;
    return true;
  }
  void clear_shape() override {
    m_shaped = false;
    m_shape.clear();
  }
  bool shaped() const { return m_shaped; }
  const std::vector<ShapeRect>& shape() const { return m_shape; }
  bool save_png(const std::string& path) const override;
  bool save_png(const std::string& path, std::string& error) const override;

  void client_size(int& width, int& height) const override {
    width = m_width;
    height = m_height;
  }
  void set_client_size(int width, int height) override;
  void set_resizable(bool resizable) override { m_resizable = resizable; }
  void set_size_limits(int min_width, int min_height, int max_width, int max_height) override;
  bool maximised() const override { return m_maximised; }
  bool minimised() const override { return m_minimised; }
  void maximise() override { user_maximise(); }
  void minimise() override;
  void restore() override { user_restore(); }
  MonitorInfo monitor() const override { return m_monitor; }
  std::vector<DisplayMode> display_modes() const override { return m_modes; }
  bool set_screen(ScreenKind kind, int width, int height) override;

  // --- set-up by the host and by tests ---
  void set_events(HeadlessEvents* events) { m_events = events; }
  // The virtual monitor; maximising fills its work area (the whole monitor unless set).
  void set_monitor(const MonitorInfo& monitor);
  void set_work_area(int width, int height) {
    m_work_width = width;
    m_work_height = height;
  }
  void set_display_modes(std::vector<DisplayMode> modes) { m_modes = std::move(modes); }
  // Exclusive full screen fails as a display that refuses the mode change would.
  void refuse_mode_changes(bool refuse) { m_refuse_modes = refuse; }

  // --- what the user and the window manager do ---
  // Drags the frame to a client of width x height (within the size limits); false when
  // the window cannot be resized by the user now.
  bool user_resize(int width, int height);
  void user_maximise();
  void user_restore();
  void expose();  // another window uncovered this one

  bool resizable() const { return m_resizable; }
  ScreenKind screen_kind() const { return m_screen; }
  DisplayMode current_mode() const { return m_mode; }  // the monitor's mode now
  int min_width() const { return m_min_width; }
  int min_height() const { return m_min_height; }
  int max_width() const { return m_max_width; }
  int max_height() const { return m_max_height; }
  int frame_width() const { return m_frame_width; }  // the last presented frame's size
  int frame_height() const { return m_frame_height; }

  const std::string& title() const { return m_title; }
  bool shown() const { return m_shown; }
  bool screen_saver_allowed() const { return m_screen_saver_allowed; }
  int width() const { return m_width; }  // the client size
  int height() const { return m_height; }
  int raise_count() const { return m_raise_count; }
  uint64_t frames_presented() const { return m_frames; }
  // The last presented frame, tightly packed BGRA rows (width * 4 bytes each).
  const std::vector<uint8_t>& last_frame() const { return m_frame; }
  uint32_t pixel(int x, int y) const;  // 0xAARRGGBB of the last frame

 private:
  void clamp_to_limits(int& width, int& height) const;
  void resized(int width, int height);
  void post(int type);

  HeadlessEvents* m_events = nullptr;
  MonitorInfo m_monitor{0, 0, 1920, 1080, 32};
  int m_work_width = 0;  // 0: the monitor's size
  int m_work_height = 0;
  std::vector<DisplayMode> m_modes{{640, 480, 32},   {800, 600, 32},  {1024, 768, 32}, {1280, 720, 32},
                                   {1280, 1024, 32}, {1366, 768, 32}, {1600, 900, 32}, {1920, 1080, 32}};
  DisplayMode m_mode{1920, 1080, 32};
  bool m_refuse_modes = false;
  bool m_resizable = false;
  bool m_maximised = false;
  bool m_minimised = false;
  ScreenKind m_screen = ScreenKind::Windowed;
  int m_windowed_width = 0;  // the client size to go back to from maximised or full screen
  int m_windowed_height = 0;
  int m_min_width = 0;
  int m_min_height = 0;
  int m_max_width = 0;
  int m_max_height = 0;
  int m_frame_width = 0;
  int m_frame_height = 0;
  bool m_exists = false;
  bool m_shown = false;
  bool m_screen_saver_allowed = true;
  int m_x = 0;
  int m_y = 0;
  int m_opacity = 255;
  bool m_topmost = false;
  int m_flashes = 0;
  std::string m_title;
  int m_width = 0;
  int m_height = 0;
  int m_raise_count = 0;
  uint64_t m_frames = 0;
  bool m_text_input = false;
  bool m_shaped = false;
  std::vector<ShapeRect> m_shape;
  std::vector<uint8_t> m_frame;
};

}  // namespace koromi::platform
