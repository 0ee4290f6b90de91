#pragma once
// The cursor of the SDL windows: SDL_ShowCursor, system cursors and colour cursors.
#include "platform/cursor.h"

struct SDL_Cursor;

namespace koromi::platform {

class SdlVideo;
class SdlWindow;

class SdlCursor final : public Cursor {
 public:
  SdlCursor(SdlVideo& video, SdlWindow& window) : m_video(video), m_window(window) {}
  ~SdlCursor() override;
  SdlCursor(const SdlCursor&) = delete;
  SdlCursor& operator=(const SdlCursor&) = delete;

  void set_visibility(CursorVisibility visibility) override;
  void set_system(SystemCursor shape) override;
  bool set_image(const uint8_t* bgra, int width, int height, size_t pitch, int hot_x, int hot_y) override;
  void warp(int client_x, int client_y) override;
  bool desktop_position(int& x, int& y) const override;

 private:
  void use(SDL_Cursor* cursor);

  SdlVideo& m_video;
  SdlWindow& m_window;
  SDL_Cursor* m_current = nullptr;  // ours to free; null while SDL's default is shown
};

}  // namespace koromi::platform
