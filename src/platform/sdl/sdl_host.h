#pragma once
// The real host: SDL2 windows, events and message boxes. SDL's video part is started on
// first need (a window, the desktop size, the event queue), so a run that only shows a
// message box, such as a start-up failure, never opens a display connection it does not
// use.
#include <memory>

#include "platform/host.h"
#include "platform/sdl/sdl_cursor.h"
#include "platform/sdl/sdl_input.h"
#include "platform/sdl/system_clock.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace koromi::platform {

class SdlVideo {
 public:
  ~SdlVideo();
  bool ensure();  // false when the video part cannot be started
  bool started() const { return m_started; }

 private:
  bool m_started = false;
  bool m_failed = false;
};

class SdlWindow final : public Window {
 public:
  explicit SdlWindow(SdlVideo& video) : m_video(video) {}
  ~SdlWindow() override { destroy(); }
  bool create(std::string_view title_utf8, int width, int height) override;
  bool exists() const override { return m_window != nullptr; }
  void set_title(std::string_view title_utf8) override;
  void show() override;
  void hide() override;
  void set_position(int x, int y) override;
  void position(int& x, int& y) const override;
  void set_opacity(int alpha) override;
  void set_topmost(bool topmost) override;
  void flash(int count) override;
  void raise() override;
  bool present(const uint8_t* pixels, int width, int height, size_t pitch) override;
  // What the window shows, read back from its renderer (or, once the window is gone, as
  // it was read back when the window was destroyed).
  bool save_png(const std::string& path) const override;
  bool save_png(const std::string& path, std::string& error) const override;
  void destroy() override;
  void allow_screen_saver(bool allowed) override;
  void set_text_input(bool on, int x, int y, int width, int height) override;
  // Through the X shape extension when the window is on an X display (Xwayland included);
  // false elsewhere.
  bool set_shape(const std::vector<ShapeRect>& rects) override;
  void clear_shape() override;
  void client_size(int& width, int& height) const override;
  void set_client_size(int width, int height) override;
  void set_resizable(bool resizable) override;
  void set_size_limits(int min_width, int min_height, int max_width, int max_height) override;
  bool maximised() const override;
  bool minimised() const override;
  void maximise() override;
  void minimise() override;
  void restore() override;
  MonitorInfo monitor() const override;
  std::vector<DisplayMode> display_modes() const override;
  bool set_screen(ScreenKind kind, int width, int height) override;
  SDL_Window* handle() const { return m_window; }

 private:
  int display_index() const;

  SdlVideo& m_video;
  SDL_Window* m_window = nullptr;
  SDL_Renderer* m_renderer = nullptr;
  SDL_Texture* m_texture = nullptr;
  // The picture read back when the window was destroyed, for a last screenshot.
  std::vector<uint8_t> m_final;
  int m_final_width = 0;
  int m_final_height = 0;
  bool read_back(std::vector<uint8_t>& pixels, int& width, int& height) const;
  int m_width = 0;  // the streaming texture's size: the last frame's
  int m_height = 0;
};

class SdlEvents final : public EventPump {
 public:
  // `windows` are the engine's windows by number (0 the main one).
  SdlEvents(SdlVideo& video, SdlWindow* const (&windows)[4]) : m_video(video) {
    for (int i = 0; i < 4; ++i) m_windows[i] = windows[i];
  }
  bool poll(Event& out) override;

 private:
  // The engine number of the SDL window `id`, or -1 for a window the engine does not know.
  int window_index(uint32_t id) const;
  // Moves a point in sub-window `index`'s client area into the main window's.
  void to_main_client(int index, int& x, int& y) const;

  SdlVideo& m_video;
  SdlWindow* m_windows[4] = {};
  SdlInput m_input;
};

class SdlMessageBoxes final : public MessageBoxes {
 public:
  explicit SdlMessageBoxes(SdlWindow& window) : m_window(window) {}
  int show(const MessageBoxRequest& request) override;

 private:
  SdlWindow& m_window;
};

// The desktop clipboard through SDL (which needs its video part started).
class SdlClipboard final : public Clipboard {
 public:
  explicit SdlClipboard(SdlVideo& video) : m_video(video) {}
  bool set_text(std::string_view utf8) override;
  bool get_text(std::string& utf8) override;

 private:
  SdlVideo& m_video;
};

class SdlHost final : public Host {
 public:
  SdlHost()
      : m_window(m_video),
        m_subs{SdlWindow(m_video), SdlWindow(m_video), SdlWindow(m_video)},
        m_events(m_video, {&m_window, &m_subs[0], &m_subs[1], &m_subs[2]}),
        m_boxes(m_window),
        m_cursor(m_video, m_window),
        m_clipboard(m_video) {}
  Backend backend() const override { return Backend::Sdl; }
  Clock& clock() override { return m_clock; }
  Window& window() override { return m_window; }
  Window* sub_window(int index) override { return index >= 1 && index <= 3 ? &m_subs[index - 1] : nullptr; }
  EventPump& events() override { return m_events; }
  Cursor& cursor() override { return m_cursor; }
  MessageBoxes& boxes() override { return m_boxes; }
  DisplayInfo display() override;
  Clipboard& clipboard() override { return m_clipboard; }

 private:
  SdlVideo m_video;  // declared first: destroyed after the window
  SystemClock m_clock;
  SdlWindow m_window;
  SdlWindow m_subs[3];
  SdlEvents m_events;
  SdlMessageBoxes m_boxes;
  SdlCursor m_cursor;
  SdlClipboard m_clipboard;
};

}  // namespace koromi::platform
