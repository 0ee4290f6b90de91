// Window shapes through the X shape extension: SDL shapes only windows it made as shaped
// ones from the start, and the main window exists long before a script asks for a shape.
// Kept apart from the rest of the SDL host because the X headers define names (None,
// Bool, Status...) that clash with ordinary code.
// The engine's own headers first: the X headers' macros would break them.
#include "platform/sdl/sdl_host.h"

#include <vector>

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#endif

namespace koromi::platform {

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
// The X display and window of an SDL window on an X display, or false.
bool x11_window(SDL_Window* window, ::Display*& display, ::Window& xwindow) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  display = info.info.x11.display;
  xwindow = info.info.x11.window;
  int event_base = 0, error_base = 0;
  return display && XShapeQueryExtension(display, &event_base, &error_base);
}
#endif

}  // namespace

bool SdlWindow::set_shape(const std::vector<ShapeRect>& rects) {
#if defined(SDL_VIDEO_DRIVER_X11)
  ::Display* display = nullptr;
  ::Window xwindow = 0;
  if (!x11_window(m_window, display, xwindow)) return false;
  std::vector<XRectangle> xr;
  xr.reserve(rects.size());
  for (const ShapeRect& r : rects) {
    if (r.width <= 0 || r.height <= 0) continue;
    xr.push_back({short(r.x), short(r.y), (unsigned short)(r.width), (unsigned short)(r.height)});
  }
  XShapeCombineRectangles(display, xwindow, ShapeBounding, 0, 0, xr.data(), int(xr.size()), ShapeSet, Unsorted);
  XFlush(display);
  return true;
#else
  (void)rects;
  return false;
#endif
}

void SdlWindow::clear_shape() {
#if defined(SDL_VIDEO_DRIVER_X11)
  ::Display* display = nullptr;
  ::Window xwindow = 0;
  if (!x11_window(m_window, display, xwindow)) return;
  XShapeCombineMask(display, xwindow, ShapeBounding, 0, 0, 0 /* no mask: the plain rectangle */, ShapeSet);
  XFlush(display);
#endif
}

}  // namespace koromi::platform
