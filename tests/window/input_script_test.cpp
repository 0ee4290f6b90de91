// The scripted-input format: what good lines become, where bad lines are reported, and
// when the feeder hands events over.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "input_rig.h"
#include "platform/headless/headless_events.h"

namespace koromi::window::testing {
namespace {

using platform::EventType;
using platform::MouseButton;

// Parses text that must be valid. A failure is recorded with the first error, formatted under the
// name "t", and whatever was parsed is still returned so the caller's own checks run.
InputScript parse_ok(const std::string& text) {
  InputScript s;
  std::vector<InputScriptError> errors;
  EXPECT_TRUE(parse_input_script(text, s, errors)) << (errors.empty() ? "" : format_input_script_error("t", errors[0]));
  return s;
}

TEST(InputScript, GoodLinesBecomeTheirEvents) {
  struct Case {
    const char* line;
    uint64_t frame;
    EventType type;
    int key, side;
  };
  // Each line is parsed alone. Words match regardless of case, and leading blanks and a trailing #
  // comment are skipped. A sided modifier name yields the generic key plus its side code. A sided
  // hexadecimal code such as 0xA3 is stored as generic 0x11 with side 0xA3, while a plain code
  // such as 0xE2 is taken as it is. A lone digit names its key, so 7 gives 0x37.
  const Case keys[] = {
      {"3 key down z", 3, EventType::KeyDown, 0x5A, 0},
      {"  7 KEY UP Enter   # comment", 7, EventType::KeyUp, 0x0D, 0},
      {"1 key down shift", 1, EventType::KeyDown, 0x10, 0xA0},
      {"1 key down right_alt", 1, EventType::KeyDown, 0x12, 0xA5},
      {"1 key down 0xE2", 1, EventType::KeyDown, 0xE2, 0},
      {"1 key down 0xA3", 1, EventType::KeyDown, 0x11, 0xA3},
      {"2 key down 7", 2, EventType::KeyDown, 0x37, 0},
  };
  for (const Case& c : keys) {
    InputScript s = parse_ok(c.line);
    // ASSERT ends the case before events[0] is read when the count is wrong.
    ASSERT_EQ(s.events.size(), 1u) << c.line;
    EXPECT_EQ(s.events[0].frame, c.frame) << c.line;
    EXPECT_EQ(s.events[0].event.type, c.type) << c.line;
    EXPECT_EQ(s.events[0].event.key, c.key) << c.line;
    EXPECT_EQ(s.events[0].event.side_key, c.side) << c.line;
  }
}

// Events come out ordered by frame, and within a frame by the line they came from, whatever order
// the lines are written in. A key press is down in its frame and up in the next. A click is a
// logical move and a button down in its frame, then a button up in the next. A touch is preceded
// by a logical move. A joystick button press spans its frame and the next.
TEST(InputScript, CompoundLinesSpreadOverFrames) {
  InputScript s = parse_ok(
      "5 mouse click right 10 -20\n"
      "1 key press a\n"
      "2 touch 3 4\n"
      "4 wheel -2\n"
      "6 drop \"/a b/c\\\"d\" /e\n"
      "7 joystick 15 button 32 press\n"
      "8 joystick 2 axis y 0xFFFF\n"
      "9 mouse leave\n"
      "9 deactivate\n9 activate\n9 close\n");
  struct Want {
    uint64_t frame;
    EventType type;
    ScriptedPlace place;
  };
  // Indices used below: 4 is the wheel, 5 the click's move, 6 and 7 its button down and up, 8 the
  // drop, 9 the joystick press and 11 the axis.
  const Want want[] = {
      {1, EventType::KeyDown, ScriptedPlace::None},        {2, EventType::KeyUp, ScriptedPlace::None},
      {2, EventType::MouseMove, ScriptedPlace::Logical},   {2, EventType::Touch, ScriptedPlace::None},
      {4, EventType::MouseWheel, ScriptedPlace::None},     {5, EventType::MouseMove, ScriptedPlace::Logical},
      {5, EventType::MouseButton, ScriptedPlace::Logical}, {6, EventType::MouseButton, ScriptedPlace::Logical},
      {6, EventType::DropFiles, ScriptedPlace::None},      {7, EventType::JoystickButton, ScriptedPlace::None},
      {8, EventType::JoystickButton, ScriptedPlace::None}, {8, EventType::JoystickAxis, ScriptedPlace::None},
      {9, EventType::MouseLeave, ScriptedPlace::None},     {9, EventType::Deactivated, ScriptedPlace::None},
      {9, EventType::Activated, ScriptedPlace::None},      {9, EventType::CloseRequest, ScriptedPlace::None},
  };
  ASSERT_EQ(s.events.size(), std::size(want));
  for (size_t k = 0; k < std::size(want); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(s.events[k].frame, want[k].frame);
    EXPECT_EQ(s.events[k].event.type, want[k].type);
    EXPECT_EQ(s.events[k].place, want[k].place);
  }
  // A notch is 120 wheel units, so -2 notches give -240.
  EXPECT_EQ(s.events[4].event.wheel, -240);
  EXPECT_EQ(s.events[5].event.x, 10);
  EXPECT_EQ(s.events[5].event.y, -20);
  EXPECT_EQ(s.events[6].event.button, MouseButton::Right);
  EXPECT_TRUE(s.events[6].event.down);
  EXPECT_FALSE(s.events[7].event.down);
  // Quotes keep a space inside a path, and a backslash-quote puts a quote into it; an unquoted
  // word is a path of its own.
  EXPECT_EQ(s.events[8].event.files, (std::vector<std::string>{"/a b/c\"d", "/e"}));
  EXPECT_EQ(s.events[9].event.device, 15);
  // Script button numbers start at 1 and event indices at 0, so button 32 becomes 31.
  EXPECT_EQ(s.events[9].event.button_index, 31);
  // Axis y is 1, and the value is stored as written.
  EXPECT_EQ(s.events[11].event.axis, 1);
  EXPECT_EQ(s.events[11].event.value, 0xFFFF);
}

TEST(InputScript, BadLinesArePositioned) {
  struct Case {
    const char* line;
    int column;
    const char* message;
  };
  // Columns count from 1 and point at the offending word, or one past the line's end when a word
  // is missing: "5" reports column 2. Messages are matched as substrings, so only their telling
  // part is fixed here.
  const Case cases[] = {
      {"0 key down a", 1, "frame number 0 is outside"},
      {"x key down a", 1, "expected a frame number, found 'x'"},
      {"5", 2, "expected an event"},
      {"5 jump", 3, "unknown event 'jump'"},
      {"5 key hold a", 7, "expected 'down', 'up' or 'press'"},
      {"5 key down", 11, "expected a key name"},
      {"5 key down zz", 12, "unknown key 'zz'"},
      {"5 key down mouse_left", 12, "not a keyboard key"},
      {"5 key down 0x400", 12, "virtual-key code 0x400 is outside"},
      {"5 key down a b", 14, "unexpected 'b'"},
      {"5 mouse move 1", 15, "expected a y coordinate"},
      {"5 mouse move 1 2x", 16, "expected a y coordinate, found '2x'"},
      {"5 mouse down thumb", 14, "unknown button 'thumb'"},
      {"5 mouse click left 1", 21, "expected a y coordinate"},
      {"5 wheel 0", 9, "0 notches"},
      {"5 wheel 101", 9, "is outside -100..100"},
      {"5 drop", 7, "expected at least one path"},
      {"5 drop \"/a", 8, "no closing"},
      {"5 close now", 9, "unexpected 'now'"},
      {"5 close 4", 9, "window number 4 is outside 1..3"},
      {"5 joystick 16 connect", 12, "joystick number 16 is outside 0..15"},
      {"5 joystick 1 axis z 5", 19, "expected 'x' or 'y'"},
      {"5 joystick 1 axis x 65536", 21, "axis value 65536 is outside"},
      {"5 joystick 1 button 0 down", 21, "button number 0 is outside 1..32"},
      {"5 joystick 1 shake", 14, "expected 'connect', 'disconnect', 'axis' or 'button'"},
  };
  for (const Case& c : cases) {
    InputScript s;
    std::vector<InputScriptError> errors;
    // A good line before and after: the bad one is reported on its own line.
    EXPECT_FALSE(parse_input_script(std::string("1 key down a\n") + c.line + "\n2 key up a\n", s, errors)) << c.line;
    // Exactly one error: the bad line is reported once and parsing goes on to the line after it.
    ASSERT_EQ(errors.size(), 1u) << c.line;
    EXPECT_EQ(errors[0].line, 2) << c.line;
    EXPECT_EQ(errors[0].column, c.column) << c.line;
    EXPECT_NE(errors[0].message.find(c.message), std::string::npos) << c.line << " -> " << errors[0].message;
    // Parsing fails, yet the events of both good lines are kept.
    EXPECT_EQ(s.events.size(), 2u) << "good lines are kept: " << c.line;
  }
}

// Lines made of the format's own words in random order, and random bytes: every line is
// either taken or reported at a column within it.
TEST(InputScript, RandomLinesAreTakenOrReportedWithinTheLine) {
  // The words mix valid tokens with a 20-digit number that overflows 64 bits, a zero and a
  // negative frame, a lone quote and a comment sign.
  const char* words[] = {"1",        "0",       "-3",      "0x10",  "99999999999999999999",
                         "key",      "mouse",   "wheel",   "touch", "drop",
                         "joystick", "down",    "up",      "press", "click",
                         "move",     "leave",   "left",    "x1",    "axis",
                         "x",        "button",  "connect", "a",     "enter",
                         "\"",       "\"a b\"", "#",       "shift", "0xE2",
                         "32",       "65535"};
  // A fixed-seed linear congruential generator makes the 3000 lines the same on every run;
  // dropping the low 8 bits avoids the short cycles of its lowest bits.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string line;
    // Zero to six tokens, so empty lines are tried too.
    const int n = int(next() % 7);
    for (int k = 0; k < n; ++k) {
      // About one token in eight is a raw byte of any value, NUL and newline included, appended
      // with no space after it.
      if (next() % 8 == 0) {
        line += char(next() % 256);
      } else {
        line += words[next() % std::size(words)];
        line += ' ';
      }
    }
    InputScript s;
    std::vector<InputScriptError> errors;
    const bool ok = parse_input_script(line, s, errors);
    // Success must hold exactly when nothing was reported.
    EXPECT_EQ(ok, errors.empty());
    for (const InputScriptError& e : errors) {
      EXPECT_GE(e.line, 1) << line;
      EXPECT_GE(e.column, 1) << line;
      // A column may sit one past the last character, where a missing word is reported.
      EXPECT_LE(e.column, int(line.size()) + 1) << line;
      EXPECT_FALSE(e.message.empty());
    }
    // Frame 0 is refused, so no accepted event may carry it.
    for (const ScriptedEvent& e : s.events) EXPECT_GE(e.frame, 1u) << line;
  }
}

// An unopenable file gives one error that formats as the path and a message with no line or
// column; an error inside a file formats as path:line:column: message.
TEST(InputScript, FileErrorsNameTheFile) {
  InputScript s;
  std::vector<InputScriptError> errors;
  EXPECT_FALSE(load_input_script("/nonexistent/input.txt", s, errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(format_input_script_error("/nonexistent/input.txt", errors[0]), "/nonexistent/input.txt: cannot be opened");

  const std::string path = ::testing::TempDir() + "koromi_input_script.txt";
  // The temporary ofstream is flushed and closed at the end of this statement, before the load
  // reads the file.
  std::ofstream(path) << "1 key down a\n2 key sideways a\n";
  errors.clear();
  EXPECT_FALSE(load_input_script(path, s, errors));
  ASSERT_EQ(errors.size(), 1u);
  // Only the part after the path is compared, since the path comes from the test framework's
  // temporary directory.
  EXPECT_EQ(format_input_script_error(path, errors[0]).substr(path.size()),
            ":2:7: expected 'down', 'up' or 'press', found 'sideways'");
  std::remove(path.c_str());
}

TEST(InputScript, FeederHandsOverEachEventBeforeItsFrameWithLogicalPlacesMapped) {
  Context ctx;
  Input in(ctx);
  // The logical screen is 320 x 240 inside a 640 x 480 client and presentation, so logical points
  // double: the move to (10, 20) arrives at (20, 40).
  WindowGeometry g = plain_window(320, 240);
  g.client_width = 640;
  g.client_height = 480;
  g.presentation_width = 640;
  g.presentation_height = 480;
  in.set_window_geometry(0, g);
  // The lines are out of frame order; the feeder still hands over frame 1's key first.
  InputScriptFeeder feeder(parse_ok("3 mouse move 10 20\n3 mouse down left\n1 key down a\n"));
  platform::HeadlessEvents queue;
  platform::Event e;
  // Feeding frame n pushes only the events of frame n onto the queue; frame 2 has none.
  feeder.feed(1, in, queue);
  ASSERT_TRUE(queue.poll(e));
  EXPECT_EQ(e.type, EventType::KeyDown);
  EXPECT_FALSE(queue.poll(e));
  feeder.feed(2, in, queue);
  EXPECT_FALSE(queue.poll(e));
  feeder.feed(3, in, queue);
  ASSERT_TRUE(queue.poll(e));
  EXPECT_EQ(e.type, EventType::MouseMove);
  EXPECT_EQ(e.x, 20);
  EXPECT_EQ(e.y, 40);
  ASSERT_TRUE(queue.poll(e));
  EXPECT_EQ(e.type, EventType::MouseButton);
  EXPECT_EQ(e.x, 20) << "a button without a place acts where the cursor went";
  EXPECT_EQ(e.y, 40);
  // Once the last scripted frame has been fed nothing is left, so the feeder reports itself
  // finished.
  EXPECT_TRUE(feeder.finished());
}

}  // namespace
}  // namespace koromi::window::testing
