#pragma once
// Scripted input for headless runs: a plain text file of timed events (keys, mouse,
// wheel, touch, drops, joysticks, activation) that a feeder hands to the headless event
// queue at the right frame step, so games and tests run without a person. The format is
// described in docs/input-script.md.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/events.h"

namespace koromi::platform {
class HeadlessEvents;
}

namespace koromi::window {

class Input;

// Where an event's x and y come from when it is fed.
enum class ScriptedPlace {
  None,     // the event has no place
  Logical,  // event.x, event.y are logical screen coordinates of the main window
  Cursor,   // wherever the cursor is then
};

struct ScriptedEvent {
  uint64_t frame = 0;  // the frame step whose scripts first see the event (from 1)
  platform::Event event;
  ScriptedPlace place = ScriptedPlace::None;
};

struct InputScript {
  std::vector<ScriptedEvent> events;  // in delivery order: by frame, then by line
};

struct InputScriptError {
  int line = 0;    // 1-based; 0 for the file as a whole
  int column = 0;  // 1-based byte column of the offending word
  std::string message;
};

// Parses a whole script. Every bad line gives one error; the events of the good lines are
// kept either way. True when there was no error.
bool parse_input_script(std::string_view text, InputScript& out, std::vector<InputScriptError>& errors);

// Reads and parses a script file (a UTF-8 host path).
bool load_input_script(const std::string& path, InputScript& out, std::vector<InputScriptError>& errors);

// "path:line:column: message" (or "path: message" for the file as a whole).
std::string format_input_script_error(std::string_view path, const InputScriptError& error);

// Hands the script's events to the headless event queue as their frames come.
class InputScriptFeeder {
 public:
  explicit InputScriptFeeder(InputScript script) : m_script(std::move(script)) {}
  // Pushes every event due by frame step `next_frame` (the number the frame step about to
  // run will have, counting from 1). Call it before each drain of the host events; logical
  // positions are mapped into the main window's client area through `input`'s geometry.
  void feed(uint64_t next_frame, const Input& input, platform::HeadlessEvents& events);
  // While the scripts are paused (the window lost the focus and may not run in the
  // background) no frame step runs, so the frames of the events still to come would never
  // arrive. Pushes the events up to and including the next one that gives the focus back or
  // closes the window; false when the script holds none (nothing can resume the run).
  bool feed_through_resume(const Input& input, platform::HeadlessEvents& events);
  bool finished() const { return m_next >= m_script.events.size(); }

 private:
  void push(const ScriptedEvent& s, const Input& input, platform::HeadlessEvents& events);

  InputScript m_script;
  size_t m_next = 0;
  // Where the fed movements put the cursor; the queue may still hold them when a button
  // event of the same frame asks for the cursor's place.
  bool m_moved = false;
  int m_x = 0;
  int m_y = 0;
};

}  // namespace koromi::window
