#pragma once
// Events that the host delivers to the main loop.
//
// The engine drains these once per turn of its main loop and gives each to the code that
// plays the role of the window procedure. New kinds (mouse, wheel, drops, joysticks) are
// added as new EventType values with their fields here; the backends translate into them.
#include <cstdint>

namespace koromi::platform {

enum class EventType : uint8_t {
  None,
  CloseRequest,  // the user asked to close the window (close button, window manager, ^C)
  Activated,     // the window gained the input focus
  Deactivated,   // the window lost the input focus
  KeyDown,       // `key` holds the virtual-key code; `repeat` marks auto-repeat
  KeyUp,
};

struct Event {
  EventType type = EventType::None;
  // Windows virtual-key code (0x08 backspace, 0x0D enter, 0x1B escape, 0x20 space,
  // 0x25..0x28 arrows, '0'..'9', 'A'..'Z', 0x70.. F1...): the code scripts name keys by.
  int key = 0;
  bool repeat = false;
};

class EventPump {
 public:
  virtual ~EventPump() = default;
  // Takes the next pending event without waiting; false when none is pending.
  virtual bool poll(Event& out) = 0;
};

}  // namespace koromi::platform
