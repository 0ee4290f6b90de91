/*
 * Turns SDL events into the engine's Event values, one at a time: keys become Windows virtual-key
 * codes through the layout-aware letter ranges and the kKeys table, mouse buttons and wheel
 * notches are mapped, and joystick axes are rescaled. SdlInput owns the joysticks it opens on
 * device-added events and closes them on removal or in its destructor. Dropped files are gathered
 * in m_drop between the begin and complete markers and come out as a single DropFiles event.
 * translate returns false for any event the engine does not take.
 */
#include "platform/sdl/sdl_input.h"

#include <SDL.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace koromi::platform {

namespace {

// `vk` is the code reported as the key; `side` is the sided code for shift, control and alt, and 0
// for every other key.
struct KeyRow {
  SDL_Scancode scancode;
  int vk;
  int side;
};

// Keys by their place on the keyboard; letters are handled first by their layout code.
constexpr KeyRow kKeys[] = {
    {SDL_SCANCODE_RETURN, 0x0D, 0},
    {SDL_SCANCODE_ESCAPE, 0x1B, 0},
    {SDL_SCANCODE_BACKSPACE, 0x08, 0},
    {SDL_SCANCODE_TAB, 0x09, 0},
    {SDL_SCANCODE_SPACE, 0x20, 0},
    {SDL_SCANCODE_MINUS, 0xBD, 0},
    {SDL_SCANCODE_EQUALS, 0xBB, 0},
    {SDL_SCANCODE_LEFTBRACKET, 0xDB, 0},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDD, 0},
    {SDL_SCANCODE_BACKSLASH, 0xDC, 0},
    {SDL_SCANCODE_NONUSHASH, 0xDC, 0},
    {SDL_SCANCODE_SEMICOLON, 0xBA, 0},
    {SDL_SCANCODE_APOSTROPHE, 0xDE, 0},
    {SDL_SCANCODE_GRAVE, 0xC0, 0},
    {SDL_SCANCODE_COMMA, 0xBC, 0},
    {SDL_SCANCODE_PERIOD, 0xBE, 0},
    {SDL_SCANCODE_SLASH, 0xBF, 0},
    {SDL_SCANCODE_CAPSLOCK, 0x14, 0},
    {SDL_SCANCODE_PRINTSCREEN, 0x2C, 0},
    {SDL_SCANCODE_SCROLLLOCK, 0x91, 0},
    {SDL_SCANCODE_PAUSE, 0x13, 0},
    {SDL_SCANCODE_INSERT, 0x2D, 0},
    {SDL_SCANCODE_HOME, 0x24, 0},
    {SDL_SCANCODE_PAGEUP, 0x21, 0},
    {SDL_SCANCODE_DELETE, 0x2E, 0},
    {SDL_SCANCODE_END, 0x23, 0},
    {SDL_SCANCODE_PAGEDOWN, 0x22, 0},
    {SDL_SCANCODE_RIGHT, 0x27, 0},
    {SDL_SCANCODE_LEFT, 0x25, 0},
    {SDL_SCANCODE_DOWN, 0x28, 0},
    {SDL_SCANCODE_UP, 0x26, 0},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x90, 0},
    {SDL_SCANCODE_KP_DIVIDE, 0x6F, 0},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A, 0},
    {SDL_SCANCODE_KP_MINUS, 0x6D, 0},
    {SDL_SCANCODE_KP_PLUS, 0x6B, 0},
    {SDL_SCANCODE_KP_ENTER, 0x0D, 0},
    {SDL_SCANCODE_KP_0, 0x60, 0},
    {SDL_SCANCODE_KP_PERIOD, 0x6E, 0},
    {SDL_SCANCODE_KP_COMMA, 0x6C, 0},
    {SDL_SCANCODE_NONUSBACKSLASH, 0xE2, 0},
    {SDL_SCANCODE_INTERNATIONAL1, 0xE2, 0},
    {SDL_SCANCODE_INTERNATIONAL3, 0xDC, 0},
    {SDL_SCANCODE_INTERNATIONAL4, 0x1C, 0},
    {SDL_SCANCODE_INTERNATIONAL5, 0x1D, 0},
    {SDL_SCANCODE_APPLICATION, 0x5D, 0},
    {SDL_SCANCODE_HELP, 0x2F, 0},
    {SDL_SCANCODE_LGUI, 0x5B, 0},
    {SDL_SCANCODE_RGUI, 0x5C, 0},
    {SDL_SCANCODE_LSHIFT, 0x10, 0xA0},
    {SDL_SCANCODE_RSHIFT, 0x10, 0xA1},
    {SDL_SCANCODE_LCTRL, 0x11, 0xA2},
    {SDL_SCANCODE_RCTRL, 0x11, 0xA3},
    {SDL_SCANCODE_LALT, 0x12, 0xA4},
    {SDL_SCANCODE_RALT, 0x12, 0xA5},
};

// `known` comes back false for any other button, such as one beyond X2. The Left returned then
// means nothing, and translate drops the event.
MouseButton mouse_button(uint8_t sdl_button, bool& known) {
  known = true;
  switch (sdl_button) {
    case SDL_BUTTON_LEFT:
      return MouseButton::Left;
    case SDL_BUTTON_RIGHT:
      return MouseButton::Right;
    case SDL_BUTTON_MIDDLE:
      return MouseButton::Middle;
    case SDL_BUTTON_X1:
      return MouseButton::Extra1;
    case SDL_BUTTON_X2:
      return MouseButton::Extra2;
    default:
      known = false;
      return MouseButton::Left;
  }
}

}  // namespace

// The keycode is tested before the scancode so that letters follow the layout. On a layout whose Q
// position types 'a', keycode SDLK_a yields 'A'. Scancode letters are the fallback when the
// keycode is not a Latin letter. Worked examples: F13 gives 0x7C, and KP_5 gives 0x61 + 4 = 0x65.
int virtual_key_from_sdl(int scancode, int keycode, int* side) {
  if (side) *side = 0;
  if (keycode >= SDLK_a && keycode <= SDLK_z) return 'A' + (keycode - SDLK_a);
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return 'A' + (scancode - SDL_SCANCODE_A);
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return '1' + (scancode - SDL_SCANCODE_1);
  if (scancode == SDL_SCANCODE_0) return '0';
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return 0x70 + (scancode - SDL_SCANCODE_F1);
  if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) return 0x7C + (scancode - SDL_SCANCODE_F13);
  if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9) return 0x61 + (scancode - SDL_SCANCODE_KP_1);
  // The scan is linear and the first matching row wins; `side` is written only for that row.
  for (const KeyRow& r : kKeys) {
    if (r.scancode != scancode) continue;
    if (side) *side = r.side;
    return r.vk;
  }
  return 0;
}

// Worked values: -32768 + 0x7FFF = -1, which clamps to 0; 0 gives 0x7FFF; 32767 gives 0xFFFE, so
// only the low end is ever clamped.
int joystick_axis_from_sdl(int value) { return std::clamp(value + 0x7FFF, 0, 0xFFFF); }

SdlInput::~SdlInput() {
  for (SDL_Joystick* j : m_joysticks)
    if (j) SDL_JoystickClose(j);
  // The subsystem is quit only when start succeeded, which balances the single init call.
  if (m_started) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

void SdlInput::start() {
  if (m_started) return;
  // The flag is set before the init so that a repeated call does nothing. It is cleared again on
  // failure, so a later call retries.
  m_started = true;
  // Joysticks are read whether or not the window has the focus, as the engine's frames are.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
    SDL_Log("koromi: no joysticks: %s", SDL_GetError());
    m_started = false;
  }
}

bool SdlInput::translate(const SDL_Event& e, Event& out) {
  // The reset leaves every field that this event kind does not set at its default.
  out = Event{};
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      int side = 0;
      const int vk = virtual_key_from_sdl(e.key.keysym.scancode, e.key.keysym.sym, &side);
      if (vk == 0) return false;
      out.type = e.type == SDL_KEYDOWN ? EventType::KeyDown : EventType::KeyUp;
      out.key = vk;
      out.side_key = side;
      out.repeat = e.key.repeat != 0;
      return true;
    }
    case SDL_MOUSEMOTION:
      out.type = EventType::MouseMove;
      out.x = e.motion.x;
      out.y = e.motion.y;
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // A touch already arrives as a Touch event; its synthesised clicks would count twice.
      if (e.button.which == SDL_TOUCH_MOUSEID) return false;
      bool known = false;
      out.button = mouse_button(e.button.button, known);
      if (!known) return false;
      out.type = EventType::MouseButton;
      out.down = e.type == SDL_MOUSEBUTTONDOWN;
      out.x = e.button.x;
      out.y = e.button.y;
      return true;
    }
    case SDL_MOUSEWHEEL: {
      // Worked example: y = 2 with a flipped direction gives -2, then -240. The clamp keeps 273 ×
      // 120 = 32760 within a signed 16-bit value.
      int notches = e.wheel.y;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      if (notches == 0) return false;
      out.type = EventType::MouseWheel;
      out.wheel = std::clamp(notches, -273, 273) * 120;
      return true;
    }
    case SDL_WINDOWEVENT: {
      if (e.window.event != SDL_WINDOWEVENT_LEAVE) return false;
      out.type = EventType::MouseLeave;
      // The position is the global pointer minus the window's position. When the window id is
      // unknown, wx and wy stay 0 and the global position is reported.
      int gx = 0, gy = 0, wx = 0, wy = 0;
      SDL_GetGlobalMouseState(&gx, &gy);
      if (SDL_Window* w = SDL_GetWindowFromID(e.window.windowID)) SDL_GetWindowPosition(w, &wx, &wy);
      out.x = gx - wx;
      out.y = gy - wy;
      return true;
    }
    case SDL_FINGERDOWN:
      out.type = EventType::Touch;
      return true;
    case SDL_JOYDEVICEADDED: {
      // The device index in jdevice.which is used only here. The reported device is the instance
      // id, which later axis, button and removal events carry.
      SDL_Joystick* j = SDL_JoystickOpen(e.jdevice.which);
      if (!j) return false;
      m_joysticks.push_back(j);
      out.type = EventType::JoystickAdded;
      out.device = int(SDL_JoystickInstanceID(j));
      return true;
    }
    case SDL_JOYDEVICEREMOVED: {
      // Every handle with that instance id is closed and nulled, and erase then drops the nulls.
      // The removal event is reported even when no handle matched.
      for (SDL_Joystick*& j : m_joysticks) {
        if (j && SDL_JoystickInstanceID(j) == e.jdevice.which) {
          SDL_JoystickClose(j);
          j = nullptr;
        }
      }
      std::erase(m_joysticks, nullptr);
      out.type = EventType::JoystickRemoved;
      out.device = int(e.jdevice.which);
      return true;
    }
    case SDL_JOYAXISMOTION:
      // Only axes 0 and 1 are passed on.
      if (e.jaxis.axis > 1) return false;
      out.type = EventType::JoystickAxis;
      out.device = int(e.jaxis.which);
      out.axis = e.jaxis.axis;
      out.value = joystick_axis_from_sdl(e.jaxis.value);
      return true;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      // Only buttons 0 to 31 are passed on.
      if (e.jbutton.button >= 32) return false;
      out.type = EventType::JoystickButton;
      out.device = int(e.jbutton.which);
      out.button_index = e.jbutton.button;
      out.down = e.type == SDL_JOYBUTTONDOWN;
      return true;
    case SDL_DROPBEGIN:
      // Files arriving after this marker are held until SDL_DROPCOMPLETE.
      m_dropping = true;
      m_drop.clear();
      return false;
    case SDL_DROPFILE: {
      if (!e.drop.file) return false;
      // The path is copied before SDL_free releases SDL's string. A directory gets a trailing '/';
      // the error_code overload does not throw, and on failure the path is left as it is.
      std::string path = e.drop.file;
      SDL_free(e.drop.file);
      std::error_code ec;
      if (std::filesystem::is_directory(path, ec) && (path.empty() || path.back() != '/')) path += '/';
      m_drop.push_back(std::move(path));
      if (m_dropping) return false;
      // A drop without its begin and end markers carries one file.
      out.type = EventType::DropFiles;
      out.files = std::move(m_drop);
      m_drop.clear();
      return true;
    }
    case SDL_DROPTEXT:
      // Text drops are ignored, but their string is still freed.
      if (e.drop.file) SDL_free(e.drop.file);
      return false;
    case SDL_DROPCOMPLETE:
      m_dropping = false;
      // A drop that collected no files produces no event.
      if (m_drop.empty()) return false;
      out.type = EventType::DropFiles;
      out.files = std::move(m_drop);
      m_drop.clear();
      return true;
    default:
      return false;
  }
}

}  // namespace koromi::platform
