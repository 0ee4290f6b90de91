/*
 * The SDL backend of the host. SdlVideo starts SDL's video subsystem on first need and remembers a
 * failure, and the windows, cursor, clipboard and event pump check it through ensure() or
 * started() before touching video. SdlWindow owns an SDL window, a renderer and a streaming
 * texture that each presented frame is uploaded to, and keeps the last shown picture when
 * destroyed so it can still be saved. SdlEvents turns SDL events into engine events, numbering the
 * main window 0 and sub-windows 1 to 3; message boxes are serialised by one lock.
 */
#include "platform/sdl/sdl_host.h"
#include "platform/png_file.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace koromi::platform {

// Only the video subsystem this object started is quit; SDL_Quit then shuts down whatever SDL
// still has running.
SdlVideo::~SdlVideo() {
  if (m_started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
}

// Initialisation is tried once: after a failure m_failed makes every later call return false at
// once, without retrying or printing again. The hints are set before the subsystem starts so they
// are in force for it.
bool SdlVideo::ensure() {
  if (m_started) return true;
  if (m_failed) return false;
  // The window's close button is the engine's to decide (a script may refuse it); only a
  // request from the system arrives as SDL_QUIT.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Termination signals are the engine's (platform/termination.h): SDL's own handler would
  // turn them into a quit event that nobody polls while a script loops without waiting.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "koromi: no video: %s\n", SDL_GetError());
    m_failed = true;
    return false;
  }
  m_started = true;
  return true;
}

// Any earlier window is destroyed first, which also captures its last picture into m_final. The
// window is made hidden and centred; show() makes it visible.
bool SdlWindow::create(std::string_view title_utf8, int width, int height) {
  destroy();
  if (width <= 0 || height <= 0 || !m_video.ensure()) return false;
  std::string title(title_utf8);
  m_window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, SDL_WINDOW_HIDDEN);
  if (!m_window) {
    std::fprintf(stderr, "koromi: window: %s\n", SDL_GetError());
    return false;
  }
  m_renderer = SDL_CreateRenderer(m_window, -1, 0);
  // Without an accelerated renderer the software one is tried, so a machine without graphics
  // acceleration still gets a window.
  if (!m_renderer) m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
  // ARGB8888 is stored little-endian as blue, green, red, alpha: the engine's own order,
  // so frames are uploaded without conversion. The texture follows the frames' size.
  if (m_renderer)
    m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
  // destroy() releases whatever part was made, so a window never stays without its renderer and
  // texture.
  if (!m_renderer || !m_texture) {
    std::fprintf(stderr, "koromi: renderer: %s\n", SDL_GetError());
    destroy();
    return false;
  }
  // These record the texture's size; present() compares each frame against them to know when to
  // make a new texture.
  m_width = width;
  m_height = height;
  // SDL starts with text input on; an input method would then take a game's keys.
  SDL_StopTextInput();
  return true;
}

void SdlWindow::set_title(std::string_view title_utf8) {
  if (!m_window) return;
  std::string title(title_utf8);
  SDL_SetWindowTitle(m_window, title.c_str());
}

void SdlWindow::show() {
  if (m_window) SDL_ShowWindow(m_window);
}

bool SdlWindow::minimised() const { return m_window && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_MINIMIZED) != 0; }

void SdlWindow::maximise() {
  if (m_window) SDL_MaximizeWindow(m_window);
}

void SdlWindow::minimise() {
  if (m_window) SDL_MinimizeWindow(m_window);
}

void SdlWindow::hide() {
  if (m_window) SDL_HideWindow(m_window);
}

void SdlWindow::set_position(int x, int y) {
  if (m_window) SDL_SetWindowPosition(m_window, x, y);
}

void SdlWindow::position(int& x, int& y) const {
  x = y = 0;
  if (m_window) SDL_GetWindowPosition(m_window, &x, &y);
}

// For example 128 becomes about 0.502; values outside 0..255 are clamped first.
void SdlWindow::set_opacity(int alpha) {
  // Not every window manager composes translucent windows; SDL then refuses and the
  // window stays opaque, which is what such a desktop can show.
  if (m_window) SDL_SetWindowOpacity(m_window, float(std::clamp(alpha, 0, 255)) / 255.0f);
}

void SdlWindow::set_topmost(bool topmost) {
  if (m_window) SDL_SetWindowAlwaysOnTop(m_window, topmost ? SDL_TRUE : SDL_FALSE);
}

void SdlWindow::flash(int count) {
  // The desktop decides how long its flashing lasts; one request stands for the count.
  if (m_window && count > 0) SDL_FlashWindow(m_window, SDL_FLASH_BRIEFLY);
}

void SdlWindow::raise() {
  if (!m_window) return;
  if (SDL_GetWindowFlags(m_window) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(m_window);
  SDL_RaiseWindow(m_window);
}

// The output size can differ from the frame size after a resize; the pixels come back as ARGB8888,
// four bytes per pixel with rows width * 4 apart, the layout write_png_file expects.
bool SdlWindow::read_back(std::vector<uint8_t>& pixels, int& width, int& height) const {
  if (!m_renderer || !m_texture) return false;
  // Drawn again and read from the renderer, so the picture is what the window shows
  // (scaled to the client as presented), not merely the frame handed to it.
  if (SDL_GetRendererOutputSize(m_renderer, &width, &height) != 0 || width <= 0 || height <= 0) return false;
  SDL_RenderClear(m_renderer);
  SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
  pixels.resize(size_t(width) * size_t(height) * 4);
  return SDL_RenderReadPixels(m_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4) == 0;
}

bool SdlWindow::save_png(const std::string& path) const {
  std::string error;
  return save_png(path, error);
}

// A live window is read back; after destroy() the picture captured then in m_final is saved
// instead, and only when neither exists is there no frame to save.
bool SdlWindow::save_png(const std::string& path, std::string& error) const {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  if (read_back(pixels, width, height))
    return write_png_file(path, pixels.data(), width, height, size_t(width) * 4, error);
  if (m_final.empty()) {
    error = "no frame was presented";
    return false;
  }
  return write_png_file(path, m_final.data(), m_final_width, m_final_height, size_t(m_final_width) * 4, error);
}

bool SdlWindow::present(const uint8_t* pixels, int width, int height, size_t pitch) {
  // SDL takes the pitch as an int, hence the upper limit.
  if (!m_renderer || !pixels || width <= 0 || height <= 0 || pitch > size_t(INT32_MAX)) return false;
  if (!m_texture || width != m_width || height != m_height) {
    // The client was resized: the frames now come at the new size.
    if (m_texture) SDL_DestroyTexture(m_texture);
    m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    // With no texture the stored size is 0, so the next frame of any size tries to make one again.
    m_width = m_texture ? width : 0;
    m_height = m_texture ? height : 0;
    if (!m_texture) return false;
  }
  if (SDL_UpdateTexture(m_texture, nullptr, pixels, int(pitch)) != 0) return false;
  SDL_RenderClear(m_renderer);
  SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
  SDL_RenderPresent(m_renderer);
  return true;
}

void SdlWindow::client_size(int& width, int& height) const {
  width = height = 0;
  if (m_window) SDL_GetWindowSize(m_window, &width, &height);
}

void SdlWindow::set_client_size(int width, int height) {
  if (!m_window || width <= 0 || height <= 0) return;
  // While maximised or full screen the request is dropped, so the window keeps the size that state
  // gives it.
  if (SDL_GetWindowFlags(m_window) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP))
    return;
  SDL_SetWindowSize(m_window, width, height);
}

void SdlWindow::set_resizable(bool resizable) {
  if (m_window) SDL_SetWindowResizable(m_window, resizable ? SDL_TRUE : SDL_FALSE);
}

void SdlWindow::set_size_limits(int min_width, int min_height, int max_width, int max_height) {
  if (!m_window) return;
  // SDL takes no 0 for "unlimited": the smallest and a size beyond any monitor stand in.
  constexpr int kUnlimited = 16384;
  // For example limits of 0, 0, 0, 0 become a minimum of 1 x 1 and a maximum of 16384 x 16384.
  SDL_SetWindowMinimumSize(m_window, min_width > 0 ? min_width : 1, min_height > 0 ? min_height : 1);
  SDL_SetWindowMaximumSize(m_window, max_width > 0 ? max_width : kUnlimited, max_height > 0 ? max_height : kUnlimited);
}

bool SdlWindow::maximised() const { return m_window && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_MAXIMIZED) != 0; }

void SdlWindow::restore() {
  if (m_window) SDL_RestoreWindow(m_window);
}

int SdlWindow::display_index() const {
  // SDL answers a negative index on error; 0, the first display, is used instead.
  const int index = m_window ? SDL_GetWindowDisplayIndex(m_window) : 0;
  return index < 0 ? 0 : index;
}

// Starts from 1920 x 1080 at 0, 0 with 32 bits and keeps any of these that SDL cannot supply, as
// before video starts. A 24-bit desktop is reported as 32 bits, as display() does.
MonitorInfo SdlWindow::monitor() const {
  MonitorInfo info{0, 0, 1920, 1080, 32};
  if (!m_video.started()) return info;
  const int index = display_index();
  info.number = index > 0 ? index : 0;
  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(index, &bounds) == 0) {
    info.x = bounds.x;
    info.y = bounds.y;
    info.width = bounds.w;
    info.height = bounds.h;
  }
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(index, &mode) == 0) {
    info.bits_per_pixel = int(SDL_BITSPERPIXEL(mode.format));
    if (info.bits_per_pixel == 24) info.bits_per_pixel = 32;
  }
  return info;
}

std::vector<DisplayMode> SdlWindow::display_modes() const {
  std::vector<DisplayMode> modes;
  if (!m_video.started()) return modes;
  const int index = display_index();
  const int count = SDL_GetNumDisplayModes(index);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(index, i, &mode) != 0) continue;
    int bits = int(SDL_BITSPERPIXEL(mode.format));
    if (bits == 24) bits = 32;
    const DisplayMode m{mode.w, mode.h, bits};
    // SDL lists a size once per refresh rate.
    bool listed = false;
    // For example 1920 x 1080 at 32 bits offered at 60 and 144 Hz is listed once.
    for (const DisplayMode& known : modes) listed = listed || known == m;
    if (!listed) modes.push_back(m);
  }
  return modes;
}

// Windowed and desktop full screen need no mode change. Exclusive full screen asks SDL for the
// mode closest to the requested size with the desktop's format and any refresh rate (0), and
// accepts it only at exactly that size; any failing step returns the window to windowed mode and
// false.
bool SdlWindow::set_screen(ScreenKind kind, int width, int height) {
  if (!m_window) return false;
  if (kind == ScreenKind::Windowed) return SDL_SetWindowFullscreen(m_window, 0) == 0;
  if (kind == ScreenKind::DesktopFullScreen) {
    if (SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) return true;
    SDL_SetWindowFullscreen(m_window, 0);
    return false;
  }
  SDL_DisplayMode wanted{};
  SDL_DisplayMode chosen;
  if (SDL_GetDesktopDisplayMode(display_index(), &wanted) != 0) return false;
  wanted.w = width;
  wanted.h = height;
  wanted.refresh_rate = 0;
  if (!SDL_GetClosestDisplayMode(display_index(), &wanted, &chosen) || chosen.w != width || chosen.h != height ||
      SDL_SetWindowDisplayMode(m_window, &chosen) != 0 ||
      SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN) != 0) {
    SDL_SetWindowFullscreen(m_window, 0);
    return false;
  }
  return true;
}

void SdlWindow::destroy() {
  // The picture is read back before anything is released so save_png still works afterwards;
  // without a renderer m_final is emptied. The texture goes before the renderer it belongs to, and
  // the renderer before its window.
  if (!read_back(m_final, m_final_width, m_final_height)) m_final.clear();
  if (m_texture) SDL_DestroyTexture(m_texture);
  if (m_renderer) SDL_DestroyRenderer(m_renderer);
  if (m_window) SDL_DestroyWindow(m_window);
  m_texture = nullptr;
  m_renderer = nullptr;
  m_window = nullptr;
}

void SdlWindow::allow_screen_saver(bool allowed) {
  if (!m_video.ensure()) return;
  if (allowed)
    SDL_EnableScreenSaver();
  else
    SDL_DisableScreenSaver();
}

void SdlWindow::set_text_input(bool on, int x, int y, int width, int height) {
  if (!m_video.ensure()) return;
  if (!on) {
    SDL_StopTextInput();
    return;
  }
  // The rectangle tells the input method where the text is, so its candidate list can be placed
  // near it.
  SDL_Rect r{x, y, width, height};
  SDL_SetTextInputRect(&r);
  SDL_StartTextInput();
}

// Drains SDL's queue until one event maps to an engine event and returns it; events that map to
// nothing are dropped on the way. False once the queue is empty or video never started.
bool SdlEvents::poll(Event& out) {
  if (!m_video.started()) return false;
  m_input.start();
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        // With quitting on the last window's close switched off, this is the system's
        // request (a signal, a logout): the script's close behaviour does not apply.
        out = {EventType::CloseRequest};
        out.from_system = true;
        return true;
      case SDL_WINDOWEVENT: {
        const int index = window_index(e.window.windowID);
        // -1 is a window this pump does not know, such as one already destroyed; its events are
        // ignored.
        if (index < 0) break;
        if (index > 0) {
          // A sub-window reports only its close button; its frame is the engine's own.
          if (e.window.event != SDL_WINDOWEVENT_CLOSE) break;
          out = {EventType::CloseRequest};
          out.window = index;
          return true;
        }
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          out = {EventType::CloseRequest};
          return true;
        }
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
          out = {EventType::Activated};
          return true;
        }
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          out = {EventType::Deactivated};
          return true;
        }
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          out = {EventType::Resized};
          // data1 and data2 are the new client width and height, carried in x and y.
          out.x = e.window.data1;
          out.y = e.window.data2;
          return true;
        }
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
          out = {EventType::Exposed};
          return true;
        }
        if (e.window.event == SDL_WINDOWEVENT_MAXIMIZED) {
          out = {EventType::Maximised};
          return true;
        }
        if (e.window.event == SDL_WINDOWEVENT_RESTORED) {
          out = {EventType::Restored};
          return true;
        }
        if (e.window.event == SDL_WINDOWEVENT_MINIMIZED) {
          out = {EventType::Minimised};
          return true;
        }
        // A move to another display is reported as a move too.
        if (e.window.event == SDL_WINDOWEVENT_MOVED || e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) {
          out = {EventType::Moved};
          return true;
        }
        break;
      }
      case SDL_TEXTINPUT:
        out = {EventType::TextInput};
        out.text = e.text.text;
        return true;
      case SDL_TEXTEDITING:
        out = {EventType::TextEditing};
        out.text = e.edit.text;
        return true;
      default:
        break;
    }
    // Keys, mouse, touch, joysticks and drops.
    if (m_input.translate(e, out)) {
      // Only mouse motion and button events are checked for their window; every other input event
      // counts as the main window's. A sub-window's point is shifted into main-client coordinates.
      uint32_t id = 0;
      if (e.type == SDL_MOUSEMOTION) id = e.motion.windowID;
      if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) id = e.button.windowID;
      const int index = id ? window_index(id) : 0;
      if (index > 0) {
        out.window = index;
        to_main_client(index, out.x, out.y);
      }
      return true;
    }
  }
  return false;
}

int SdlEvents::window_index(uint32_t id) const {
  for (int i = 0; i < 4; ++i)
    if (m_windows[i] && m_windows[i]->handle() && SDL_GetWindowID(m_windows[i]->handle()) == id) return i;
  return -1;
}

// Shifts by the difference of the two window positions: a sub-window at 300, 200 and the main one
// at 100, 100 turn 10, 10 into 210, 110.
void SdlEvents::to_main_client(int index, int& x, int& y) const {
  int sx = 0, sy = 0, mx = 0, my = 0;
  m_windows[index]->position(sx, sy);
  m_windows[0]->position(mx, my);
  x += sx - mx;
  y += sy - my;
}

int SdlMessageBoxes::show(const MessageBoxRequest& request) {
  // The lock is static, so it holds across every instance and thread; a second box waits until the
  // first closes.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  std::vector<std::string> labels;
  for (const std::string& b : request.buttons) labels.push_back(strip_mnemonic(b));
  if (labels.empty()) labels.push_back("OK");
  std::vector<SDL_MessageBoxButtonData> buttons;
  // labels is complete before this loop, so the c_str pointers stored in the button data stay
  // valid while the box is shown.
  for (size_t i = 0; i < labels.size(); ++i) {
    SDL_MessageBoxButtonData b{};
    b.buttonid = int(i);
    b.text = labels[i].c_str();
    // A default_button outside the labels marks no button as the Return-key default.
    if (int(i) == request.default_button) b.flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    buttons.push_back(b);
  }
  SDL_MessageBoxData data{};
  // SDL offers only error, warning and information: Question and None both show as information.
  switch (request.icon) {
    case BoxIcon::Error:
      data.flags = SDL_MESSAGEBOX_ERROR;
      break;
    case BoxIcon::Warning:
      data.flags = SDL_MESSAGEBOX_WARNING;
      break;
    default:
      data.flags = SDL_MESSAGEBOX_INFORMATION;
      break;
  }
  data.window = m_window.handle();
  data.title = request.caption.c_str();
  data.message = request.text.c_str();
  data.numbuttons = int(buttons.size());
  data.buttons = buttons.data();
  int chosen = -1;
  if (SDL_ShowMessageBox(&data, &chosen) != 0) {
    // No way to show it: say it on standard error so it is not lost, take the default.
    std::fprintf(stderr, "[box] %s: %s\n", request.caption.c_str(), request.text.c_str());
    return request.default_button;
  }
  // A negative answer, as for a box closed without choosing, falls back to the default.
  return chosen < 0 ? request.default_button : chosen;
}

DisplayInfo SdlHost::display() {
  // These values stand when video is unavailable or the query fails; only the first display, 0, is
  // asked.
  DisplayInfo info{1920, 1080, 32, 60};
  SDL_DisplayMode mode;
  if (m_video.ensure() && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    info.width = mode.w;
    info.height = mode.h;
    info.bits_per_pixel = int(SDL_BITSPERPIXEL(mode.format));
    if (info.bits_per_pixel == 24) info.bits_per_pixel = 32;
    info.refresh_rate = mode.refresh_rate < 60 ? -1 : mode.refresh_rate;
  }
  return info;
}

bool SdlClipboard::set_text(std::string_view utf8) {
  if (!m_video.ensure()) return false;
  // Copied because a string_view need not end in NUL, which SDL requires.
  const std::string text(utf8);
  return SDL_SetClipboardText(text.c_str()) == 0;
}

bool SdlClipboard::get_text(std::string& utf8) {
  if (!m_video.ensure() || !SDL_HasClipboardText()) return false;
  // SDL allocates the copy it returns; it is freed with SDL_free once copied into utf8, which is
  // left untouched on every false return.
  char* text = SDL_GetClipboardText();
  if (!text) return false;
  utf8 = text;
  SDL_free(text);
  return true;
}

}  // namespace koromi::platform
