#pragma once
// Events that the host delivers to the main loop.
//
// The engine drains these once per turn of its main loop and gives each to the code that
// plays the role of the window procedure. New kinds (mouse, wheel, drops, joysticks) are
// added as new EventType values with their fields here; the backends translate into them.
#include <cstdint>
#include <string>
#include <vector>

namespace koromi::platform {

enum class EventType : uint8_t {
  None,
  CloseRequest,  // the user asked to close the window (close button, window manager), or
                 // the system asked the program to end (`from_system`: ^C, logout)
  Activated,     // the window gained the input focus
  Deactivated,   // the window lost the input focus
  KeyDown,       // `key` holds the virtual-key code; `repeat` marks auto-repeat
  KeyUp,
  // Mouse: `x`, `y` are the cursor in the main window's client area (outside it while a
  // button holds the mouse captured).
  MouseMove,
  MouseLeave,     // the cursor left the client area; `x`, `y` where it is now, if known
  MouseButton,    // `button` went down (`down`) or up
  MouseWheel,     // `wheel`: 120 per notch, positive away from the user
  Touch,          // a finger touched the window (the cursor follows it as MouseMove)
  JoystickAdded,  // `device` is the host's id of the joystick from now on
  JoystickRemoved,
  JoystickAxis,    // `axis` 0 x, 1 y; `value` 0..65535 with the centre at 0x7FFF
  JoystickButton,  // `button_index` 0..31 went down (`down`) or up
  DropFiles,       // `files`: UTF-8 host paths, folders ending in '/'
  // The main window's frame: what the window procedure sizes, maximises and repaints by.
  Resized,    // the client area is now `x` wide and `y` high
  Exposed,    // part of the window was uncovered and shows nothing until it is painted
  Maximised,  // the window manager maximised the window
  Restored,   // the window left the maximised (or minimised) state
  Minimised,  // the window was minimised (iconified)
  Moved,      // the window moved, possibly onto another monitor
  // Text typed while text input is on (Window::set_text_input): `text` is what was
  // committed (UTF-8; an input method's whole conversion at once), or for TextEditing the
  // input method's composition so far (empty when it ended).
  TextInput,
  TextEditing,
};

enum class MouseButton : uint8_t { Left, Right, Middle, Extra1, Extra2 };

struct Event {
  EventType type = EventType::None;
  // Windows virtual-key code (0x08 backspace, 0x0D enter, 0x1B escape, 0x20 space,
  // 0x25..0x28 arrows, '0'..'9', 'A'..'Z', 0x70.. F1...): the code scripts name keys by.
  int key = 0;
  bool repeat = false;
  // The sided code of a modifier key (0xA0/0xA1 shift, 0xA2/0xA3 control, 0xA4/0xA5
  // alt); 0 for keys without sides. `key` then holds the generic code (0x10, 0x11, 0x12).
  int side_key = 0;
  int x = 0;
  int y = 0;
  MouseButton button = MouseButton::Left;
  bool down = false;
  int wheel = 0;
  int device = 0;
  int axis = 0;
  int value = 0;
  int button_index = 0;
  std::vector<std::string> files{};
  std::string text{};        // TextInput, TextEditing: UTF-8
  bool from_system = false;  // CloseRequest: not the window's close button but the system
  // The engine window the event belongs to: 0 the main window, 1..3 a sub-window. Mouse
  // positions stay in the main window's client coordinates whichever window has the cursor.
  int window = 0;
};

class EventPump {
 public:
  virtual ~EventPump() = default;
  // Takes the next pending event without waiting; false when none is pending.
  virtual bool poll(Event& out) = 0;
};

}  // namespace koromi::platform
