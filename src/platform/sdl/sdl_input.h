#pragma once
// Translation of SDL's input events into the engine's: keys as Windows virtual-key codes,
// mouse, wheel, touch, joysticks and dropped files. Main thread only.
#include <string>
#include <vector>

#include "platform/events.h"

union SDL_Event;
struct _SDL_Joystick;

namespace koromi::platform {

class SdlInput {
 public:
  SdlInput() = default;
  ~SdlInput();
  SdlInput(const SdlInput&) = delete;
  SdlInput& operator=(const SdlInput&) = delete;

  // Starts the joystick part once the video part runs; joysticks present then arrive as
  // JoystickAdded events.
  void start();
  // True when `e` became an engine event in `out`.
  bool translate(const SDL_Event& e, Event& out);

 private:
  bool m_started = false;
  bool m_dropping = false;
  std::vector<std::string> m_drop;
  std::vector<_SDL_Joystick*> m_joysticks;
};

// The Windows virtual-key code of a key (0 when it has none). Letters follow the keyboard
// layout as Windows' codes do; every other key goes by its place on the keyboard, so the
// punctuation keys give the OEM codes of the same physical keys. `side` receives the sided
// code of shift, control and alt (0xA0..0xA5), else 0.
int virtual_key_from_sdl(int scancode, int keycode, int* side);

// A joystick axis in SDL's range (-32768..32767) on the 0..65535 scale of Windows'
// joystick readings, SDL's centre 0 landing on 0x7FFF where a centred stick reads there.
int joystick_axis_from_sdl(int value);

}  // namespace koromi::platform
