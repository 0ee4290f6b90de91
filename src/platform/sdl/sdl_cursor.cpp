#include "platform/sdl/sdl_cursor.h"

#include <SDL.h>

#include <climits>

#include "platform/sdl/sdl_host.h"

namespace koromi::platform {

SdlCursor::~SdlCursor() {
  if (m_current) SDL_FreeCursor(m_current);
}

void SdlCursor::use(SDL_Cursor* cursor) {
  SDL_SetCursor(cursor);
  if (m_current) SDL_FreeCursor(m_current);
  m_current = cursor;
}

void SdlCursor::set_visibility(CursorVisibility visibility) {
  if (!m_video.ensure()) return;
  SDL_ShowCursor(visibility == CursorVisibility::Shown ? SDL_ENABLE : SDL_DISABLE);
}

void SdlCursor::set_system(SystemCursor shape) {
  if (!m_video.ensure()) return;
  SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
  switch (shape) {
    case SystemCursor::IBeam:
      id = SDL_SYSTEM_CURSOR_IBEAM;
      break;
    case SystemCursor::Wait:
      id = SDL_SYSTEM_CURSOR_WAIT;
      break;
    case SystemCursor::Cross:
      id = SDL_SYSTEM_CURSOR_CROSSHAIR;
      break;
    case SystemCursor::SizeNwse:
      id = SDL_SYSTEM_CURSOR_SIZENWSE;
      break;
    case SystemCursor::SizeNesw:
      id = SDL_SYSTEM_CURSOR_SIZENESW;
      break;
    case SystemCursor::SizeWe:
      id = SDL_SYSTEM_CURSOR_SIZEWE;
      break;
    case SystemCursor::SizeNs:
      id = SDL_SYSTEM_CURSOR_SIZENS;
      break;
    case SystemCursor::SizeAll:
      id = SDL_SYSTEM_CURSOR_SIZEALL;
      break;
    case SystemCursor::No:
      id = SDL_SYSTEM_CURSOR_NO;
      break;
    case SystemCursor::Hand:
      id = SDL_SYSTEM_CURSOR_HAND;
      break;
    case SystemCursor::AppStarting:
      id = SDL_SYSTEM_CURSOR_WAITARROW;
      break;
    // SDL has no up arrow and no help cursor: the arrow is the nearest.
    default:
      break;
  }
  if (SDL_Cursor* c = SDL_CreateSystemCursor(id)) use(c);
}

bool SdlCursor::set_image(const uint8_t* bgra, int width, int height, size_t pitch, int hot_x, int hot_y) {
  if (!bgra || width <= 0 || height <= 0 || pitch > size_t(INT_MAX) || !m_video.ensure()) return false;
  // ARGB8888 is blue, green, red, alpha in memory: the engine's order.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(bgra), width, height, 32, int(pitch),
                                                      SDL_PIXELFORMAT_ARGB8888);
  if (!s) return false;
  SDL_Cursor* c = SDL_CreateColorCursor(s, hot_x, hot_y);
  SDL_FreeSurface(s);
  if (!c) return false;
  use(c);
  return true;
}

void SdlCursor::warp(int client_x, int client_y) {
  if (SDL_Window* w = m_window.handle()) SDL_WarpMouseInWindow(w, client_x, client_y);
}

bool SdlCursor::desktop_position(int& x, int& y) const {
  // The global state is read from the display server even while the cursor is outside
  // the window, which is where the corners of the desktop are.
  SDL_GetGlobalMouseState(&x, &y);
  return true;
}

}  // namespace koromi::platform
