// The windows as scripts see them on the headless host: the close button under each close
// behaviour (the quit confirmation answered both ways), the window requests, the window
// settings, sub-windows showing their layer sets, the window query, and message boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kmc/compiler.h"
#include "platform/text_encoding.h"
#include "shell/engine_fixture.h"
#include "shell/script_run.h"
#include "shell/subsystems.h"
#include "vm/vm.h"
#include "window/main_window.h"

namespace koromi::shell {
namespace {

using koromi::testing::GameFolder;

// The input closes the window at frame 3 of a 12-frame run. In notify mode (0) the close only sets
// $close_request to 1. In confirm mode (1) a box asks, and the game quits only on button 0. Quit
// mode (2) quits without asking.
TEST(WindowScripts, TheCloseButtonFollowsTheCloseBehaviour) {
  struct Case {
    const char* what;
    int behaviour;
    int answer;  // the confirmation's button: 0 yes, 1 no
    bool quits;
    int64_t request;  // what the script saw in $close_request
    bool asked;
  };
  const Case cases[] = {
      {"notify", 0, 0, false, 1, false},
      {"confirm, yes", 1, 0, true, 0, true},
      {"confirm, no", 1, 1, false, 0, true},
      {"quit", 2, 0, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptRun r(
        "int seen = 0\nint after = 0\nlabel SYSTEM_START\nwindow 0, close_mode = " + std::to_string(c.behaviour) +
            "\nloop {\n  if $close_request != 0 {\n    seen = $close_request\n    $close_request = 0\n  }\n"
            "  after += 1\n  wait 1\n}\n",
        "3 close\n");
    // The answer is registered before run(), so it is already in place when the close arrives at
    // frame 3.
    r.host->headless_boxes().answer("終了します", c.answer);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.engine->errors().last_code(), 0);
    // A game that goes on uses all 12 frame steps, so fewer than 12 is how a quit shows.
    EXPECT_EQ(r.frames() < 12, c.quits) << "frames run: " << r.frames();
    // Variable 1000 is `seen`, the first declared. Only notify mode stores 1 in it, because the
    // other modes leave $close_request at 0.
    EXPECT_EQ(r.i(1000), c.request);
    const auto boxes = r.host->headless_boxes().shown();
    // Exactly one box appears in confirm mode and none in the others.
    ASSERT_EQ(boxes.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(boxes[0].text, "終了します。よろしいですか？");
      EXPECT_EQ(boxes[0].caption, "test") << "the game's title";
    }
  }
}

// With close_mode 0 a user's close only notifies the script. A close marked from_system still ends
// the run within ten frames of the 1000 allowed.
TEST(WindowScripts, ASystemRequestToEndIsNotTheScriptsToRefuse) {
  ScriptRun r("label SYSTEM_START\nwindow 0, close_mode = 0\nloop {\n  wait 1\n}\n", "", 1'000);
  // The event goes straight into the headless event queue from the frame hook, since the input
  // script has no way to set from_system.
  r.engine->hooks().begin_frame = [&r] {
    if (r.frames() == 3) {
      platform::Event e{platform::EventType::CloseRequest};
      e.from_system = true;
      r.host->headless_events().push(e);
    }
  };
  ASSERT_TRUE(r.run());
  EXPECT_LT(r.frames(), 10u);
}

// Codes expected: close_mode or z_order 3 gives 101310; window number 4 or -1 gives 101000; the
// lines on window 2 and on hiding window 0 give 101320 and 101330; a layer name that does not
// exist gives 101250.
TEST(WindowScripts, BadWindowNumbersAndWhatTheMainWindowRefuses) {
  struct Case {
    const char* line;
    int code;
  };
  const Case cases[] = {
      {"window 0, close_mode = 3", 101310},
      {"window 0, z_order = 3", 101310},
      {"v = 4\nwindow v, title = \"x\"", 101000},
      {"v = -1\nwindow v, title = \"x\"", 101000},
      {"v = 4\nwindow.hide v", 101000},
      {"window 2, width = 64", 101320},
      {"window.hide 0", 101330},
      {"window 1, title = \"x\", layer = \"nothing\"", 101250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // v is declared as 5; the cases that assign 4 or -1 first pass that number through a variable.
    // Each run lasts 4 frames, and the last code reported is compared.
    ScriptRun r(std::string("int v = 5\nlabel SYSTEM_START\n") + c.line + "\nloop {\n  wait 1\n}\n", "", 4);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.engine->errors().last_code(), c.code);
  }
}

// The main window's shape from a layer: each run of coloured pixels in a row shows, black
// ones are holes; too intricate a picture keeps the shape there was; an empty name gives
// the plain window back.
TEST(WindowScripts, TheMainWindowTakesItsShapeFromALayer) {
  using Rect = platform::Window::ShapeRect;
  // A 6 x 3 white picture with a black hole of two pixels in its middle row, and a
  // 4002 x 1 one striped every other pixel (2001 runs).
  const std::string layers =
      "layer.set \"s\", image = \"\", width = 6, height = 3, priority = 1, visible = 0\n"
      "layer.image \"s\", fill_argb = 1, value = 0xFFFFFFFF\n"
      "layer.image \"s\", fill_argb = 1, value = 0xFF000000, left = 2, top = 1, right = 3, bottom = 1\n"
      "layer.set \"stripes\", image = \"\", width = 4002, height = 1, priority = 2, visible = 0\n"
      "layer.image \"stripes\", fill_argb = 1, value = 0xFFFFFFFF\n"
      "int k = 0\n"
      "while k < 2001 {\n"
      "  layer.image \"stripes\", fill_argb = 1, value = 0xFF000000, left = 2 * k + 1, top = 0, right = 2 * k + 1, "
      "bottom = 0\n"
      "  k += 1\n"
      "}\n";
  // Rectangles are x, y, width, height. Rows 0 and 2 of the 6 x 3 picture are whole. In row 1 the
  // black pixels at x 2..3 split the row into (0..1) and (4..5).
  const std::vector<Rect> holed = {{0, 0, 6, 1}, {0, 1, 2, 1}, {4, 1, 2, 1}, {0, 2, 6, 1}};
  struct Case {
    const char* what;
    const char* body;
    bool shaped;
    std::vector<Rect> rects;
  };
  // The stripes layer has white runs at even x 0..4000, which is 2001 rectangles, one over the
  // 2000 allowed. The main window therefore keeps the holed shape set before it.
  const Case cases[] = {
      {"a layer with a hole", "window 0, shape = \"s\"\n", true, holed},
      {"more than 2000 rectangles keep the shape there was", "window 0, shape = \"s\"\nwindow 0, shape = \"stripes\"\n",
       true, holed},
      {"an empty name: the plain window again", "window 0, shape = \"s\"\nwindow 0, shape = \"\"\n", false, {}},
      {"a sub-window keeps its rectangle", "window 1, title = \"sub\", shape = \"s\"\n", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The script idles through a label loop; three frames are enough for the shape to reach the
    // headless window.
    ScriptRun r("label SYSTEM_START\n" + layers + c.body + "label idle\nwait 1\njump idle\n", "", 3);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.engine->errors().last_code(), 0);
    const auto& window = r.host->headless_window();
    EXPECT_EQ(window.shaped(), c.shaped);
    ASSERT_EQ(window.shape().size(), c.rects.size());
    for (size_t k = 0; k < c.rects.size(); ++k) {
      const Rect& got = window.shape()[k];
      const Rect& want = c.rects[k];
      EXPECT_TRUE(got.x == want.x && got.y == want.y && got.width == want.width && got.height == want.height)
          << "rectangle " << k << ": " << got.x << "," << got.y << " " << got.width << "x" << got.height;
    }
  }
  // Naming a shape layer that does not exist reports 101250, the same code a missing drag layer
  // gives.
  ScriptRun missing("label SYSTEM_START\nwindow 0, shape = \"nowhere\"\nlabel idle\nwait 1\njump idle\n", "", 3);
  ASSERT_TRUE(missing.run());
  EXPECT_EQ(missing.engine->errors().last_code(), 101250);
}

// The main window refuses both maximise and minimise. The user's maximise at frame 2 and minimise
// at frame 4 reach the script as requests of 1, and the host window is restored each time.
TEST(WindowScripts, RequestsAMaximiseOrMinimiseTheWindowDoesNotAllow) {
  ScriptRun r(
      "int max = 0\nint min = 0\nlabel SYSTEM_START\nwindow 0, can_maximize = 0, can_minimize = 0\n"
      "loop {\n  if $maximize_request != 0 {\n    max = $maximize_request\n    $maximize_request = 0\n  }\n"
      "  if $minimize_request != 0 {\n    min = $minimize_request\n    $minimize_request = 0\n  }\n  wait 1\n}\n",
      "", 8);
  // The hook acts on the headless window directly, as the user would, rather than through script
  // commands.
  r.engine->hooks().begin_frame = [&r] {
    if (r.frames() == 2) r.host->headless_window().user_maximise();
    if (r.frames() == 4) r.host->headless_window().minimise();
  };
  ASSERT_TRUE(r.run());
  // Variables 1000 and 1001 are max and min, copied from the request variables before these are
  // cleared.
  EXPECT_EQ(r.i(1000), 1);
  EXPECT_EQ(r.i(1001), 1);
  EXPECT_FALSE(r.host->headless_window().maximised()) << "the maximise is undone";
  EXPECT_FALSE(r.host->headless_window().minimised()) << "the minimise is undone";
  // The engine's own record of the screen is also left unmaximised.
  EXPECT_FALSE(r.windows().screen().maximised);
}

// With maximize_box 0 the maximise is undone without setting $maximize_request, so max (variable
// 1000) stays 0.
TEST(WindowScripts, WithoutTheMaximiseBoxAMaximiseIsUndoneUnasked) {
  ScriptRun r(
      "int max = 0\nlabel SYSTEM_START\nwindow 0, maximize_box = 0\n"
      "loop {\n  if $maximize_request != 0 {\n    max = $maximize_request\n  }\n  wait 1\n}\n",
      "", 6);
  r.engine->hooks().begin_frame = [&r] {
    if (r.frames() == 2) r.host->headless_window().user_maximise();
  };
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.i(1000), 0);
  EXPECT_FALSE(r.host->headless_window().maximised());
  EXPECT_FALSE(r.windows().screen().maximised);
}

// The monitor numbered 1 is given to the headless window before the run, so the first query
// already sees it.
TEST(WindowScripts, TheQueryNamesTheDisplayHoldingTheMainWindow) {
  ScriptRun r("int d = -1\nlabel SYSTEM_START\nwindow.query 0, into = d, display\nloop {\n  wait 1\n}\n", "", 3);
  platform::MonitorInfo second{1920, 0, 1280, 1024, 32};
  second.number = 1;
  r.host->headless_window().set_monitor(second);
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.i(1000), 1);
}

// Variables a, b, c and d are 1000..1003. Timer 2 is switched off, read across three waits,
// switched on again, and read once more. Timer 1 is read last as a check that it kept running.
TEST(WindowScripts, WindowSettingsSwitchTimersBackgroundScreenSaverAndLogicalSize) {
  ScriptRun r(
      "int a = 0\nint b = 0\nint c = 0\nint d = 0\nlabel SYSTEM_START\n"
      "window.settings no_screensaver = 1, background = 0, width = 320, height = 240, timer2 = 0\n"
      "a = $time[2]\nwait 3\nb = $time[2]\nwindow.settings timer2 = 1\nwait 3\nc = $time[2]\nd = $time[1]\n"
      "loop {\n  wait 1\n}\n",
      "", 10);
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.engine->errors().last_code(), 0);
  EXPECT_EQ(r.i(1000), r.i(1001)) << "a stopped timer stands";
  EXPECT_GT(r.i(1002), r.i(1001)) << "switched on again it runs on";
  // c is read just before d, and timer 1 is ahead of timer 2 because it was never stopped.
  EXPECT_LT(r.i(1002), r.i(1003)) << "timer 1 never stopped";
  EXPECT_FALSE(r.host->headless_window().screen_saver_allowed());
  // background = 0 shows in the VM as run_while_inactive 0.
  EXPECT_EQ(r.engine->subsystems().vm->run_while_inactive(), 0);
  // width 320 and height 240 become window 0's logical size, and the host window takes that width.
  EXPECT_EQ(r.windows().record(0).logical, (graphics::Size{320, 240}));
  EXPECT_EQ(r.host->headless_window().width(), 320);
}

// Variables: made 1000, w 1001, h 1002, big 1003, title 1004, gone 1005, hidden 1006. Window 1
// shows the 64 x 32 green layer set "pane/". Window 2 has no size and is then hidden. Window 3 is
// never made.
TEST(WindowScripts, SubWindowsShowTheirLayerSetsAndAnswerQueries) {
  ScriptRun r(
      "int made = 0\nint w = 0\nint h = 0\nint big = 0\ntext title = \"\"\nint gone = 0\nint hidden = 0\n"
      "label SYSTEM_START\n"
      "layer.set \"pane/\", width = 64, height = 32, priority = 1\n"
      "layer.image \"pane/\", dest = \"pane/fill\", copy = 1\n"
      "layer.image \"pane/fill\", fill_argb = 1, value = 0xFF00C000\n"
      "window 1, title = \"副ウィンドウ\", width = 64, height = 32, layer = \"pane/\", x = 40, y = 50\n"
      "window 2, title = \"two\", z_order = 1, flash_count = 3, flash_timeout = 0\n"
      "window.query 1, into = made, exists\nwindow.query 1, into = title, title\n"
      "window.query 2, into = w, width\nwindow.query 2, into = h, client_height\n"
      "window.query 1, into = big, x\n"
      "window.hide 2\nwindow.query 2, into = hidden, visible\n"
      "wait 4\nwindow.query 3, into = gone, exists\n"
      "loop {\n  wait 1\n}\n",
      "", 8);
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.engine->errors().last_code(), 0);
  EXPECT_EQ(r.i(1000), 1);
  // Window 2 was given no width or height, so both its width and its client height read 128.
  EXPECT_EQ(r.i(1001), 128) << "a new window without a size";
  EXPECT_EQ(r.i(1002), 128);
  // `big` is window 1's x, as set by the script.
  EXPECT_EQ(r.i(1003), 40);
  // The queried title matches the title the engine keeps for window 1.
  EXPECT_EQ(r.s(1004), r.windows().record(1).title);
  EXPECT_EQ(r.i(1005), 0);
  EXPECT_EQ(r.i(1006), 0);
  platform::HeadlessWindow& one = r.host->headless_sub_window(1);
  EXPECT_TRUE(one.shown());
  EXPECT_EQ(one.title(), "副ウィンドウ");
  ASSERT_GT(one.frames_presented(), 0u);
  EXPECT_EQ(one.frame_width(), 64);
  // Both a middle pixel and the far corner (63, 31) carry the fill, so the whole 64 x 32 layer set
  // reached the sub-window.
  EXPECT_EQ(one.pixel(10, 10), 0xFF00C000u);
  EXPECT_EQ(one.pixel(63, 31), 0xFF00C000u);
  EXPECT_FALSE(r.host->headless_sub_window(2).shown());
  // z_order 1 makes window 2 topmost, and flash_count 3 flashes it three times. Hiding it leaves
  // it existing.
  EXPECT_TRUE(r.host->headless_sub_window(2).topmost());
  EXPECT_EQ(r.host->headless_sub_window(2).flashes(), 3);
  EXPECT_TRUE(r.host->headless_sub_window(2).exists());
}

// The input "2 close 3" closes sub-window 3 at frame 2. The script, querying after wait 4, sees it
// gone, while all 8 frames of the game still run.
TEST(WindowScripts, ASubWindowsCloseButtonClosesOnlyIt) {
  ScriptRun r(
      "int there = 0\nlabel SYSTEM_START\nwindow 3, title = \"three\"\nwait 4\n"
      "window.query 3, into = there, exists\nloop {\n  wait 1\n}\n",
      "2 close 3\n", 8);
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.frames(), 8u) << "the game goes on";
  EXPECT_EQ(r.i(1000), 0);
  EXPECT_FALSE(r.host->headless_sub_window(3).exists());
}

// Window 1 is placed at (100, 60). A move to (130, 75) reads as (30, 15) in $mouse_x1 and
// $mouse_y1, which is relative to that window.
TEST(WindowScripts, TheMouseIsKnownInASubWindow) {
  ScriptRun r(
      "int x = 0\nint y = 0\nlabel SYSTEM_START\nwindow 1, title = \"m\", x = 100, y = 60\n"
      "loop {\n  x = $mouse_x1\n  y = $mouse_y1\n  wait 1\n}\n",
      "3 mouse move 130 75\n", 6);
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.i(1000), 30);
  EXPECT_EQ(r.i(1001), 15);
}

// For each button set the result is the answered button's index plus one. When two sets are named,
// the later one decides the buttons: ok_cancel then yes_no_cancel gives three, and yes_no_cancel
// then yes_no gives two.
TEST(WindowScripts, MessageBoxButtonsAndResults) {
  struct Case {
    const char* args;
    int answer;
    int64_t result;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"", 0, 1, {"OK"}},
      {", ok_cancel", 1, 2, {"OK", "キャンセル"}},
      {", yes_no", 1, 2, {"はい(Y)", "いいえ(N)"}},
      {", ok_cancel, yes_no_cancel", 2, 3, {"はい(Y)", "いいえ(N)", "キャンセル"}},
      {", yes_no_cancel, yes_no", 0, 1, {"はい(Y)", "いいえ(N)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ScriptRun r(std::string("int v = 0\nlabel SYSTEM_START\ndialog caption = \"題\", text = \"本文\", into = v") +
                    c.args + "\nloop {\n  wait 1\n}\n",
                "", 3);
    // The answer is set before run() for the single box each case shows.
    r.host->headless_boxes().answer("", c.answer);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.engine->errors().last_code(), 0);
    EXPECT_EQ(r.i(1000), c.result);
    const auto boxes = r.host->headless_boxes().shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "題");
    EXPECT_EQ(boxes[0].text, "本文");
    // answer_label is the label of the pressed button, so the labels list is indexed by the
    // answer.
    EXPECT_EQ(boxes[0].answer_label, c.labels[size_t(c.answer)]);
  }
  // A text variable as `into` reports 101140.
  ScriptRun wrong("text v = \"\"\nlabel SYSTEM_START\ndialog text = \"x\", into = v\nloop {\n  wait 1\n}\n", "", 3);
  ASSERT_TRUE(wrong.run());
  EXPECT_EQ(wrong.engine->errors().last_code(), 101140);
  // With `silent` no box is shown and v keeps its 7.
  ScriptRun silent("int v = 7\nlabel SYSTEM_START\ndialog text = \"x\", into = v, silent\nloop {\n  wait 1\n}\n", "",
                   3);
  ASSERT_TRUE(silent.run());
  EXPECT_EQ(silent.i(1000), 7);
  EXPECT_TRUE(silent.host->headless_boxes().shown().empty());
}

// The input dialog drawn by the engine takes typed text (as an input method commits it)
// while the script waits at the instruction; OK stores the text and 1.
TEST(WindowScripts, TheInputDialogTakesTypedText) {
  // Variables: v 1000, t 1001, after 1002, presses 1003. For the length limit, "ナナ" takes 4
  // Shift-JIS bytes, so of "ab" only "a" fits in 5 bytes and the two-byte 子 is refused. For the
  // composition, the first enter goes to the input method, and only the typed 日 is kept. The click
  // at (420, 284) lies on OK.
  struct Case {
    const char* what;
    const char* args;
    const char* input;
    const char* text;  // UTF-8; null: the dialog is still open at the end
  };
  // A 640 x 480 client centres the 320 x 136 dialog at (160, 172); its OK button is at
  // x 388..467, y 272..295.
  const Case cases[] = {
      {"typed text after the offered one", "", "2 type 子\n3 key press enter\n", "ナナ子"},
      {"backspace takes one whole character", "", "2 key press backspace\n3 type ミ\n4 key press enter\n", "ナミ"},
      {"the length limit in bytes", ", max_length = 5", "2 type ab\n3 type 子\n4 key press enter\n", "ナナa"},
      {"what Shift-JIS cannot hold is left out", "", "2 type \"a\xf0\x9f\x98\x80 b\"\n3 key press enter\n", "ナナa b"},
      {"enter during a composition is the input method's", "",
       "2 compose に\n3 key press enter\n4 type 日\n5 key press enter\n", "ナナ日"},
      {"the OK button", "", "2 type x\n3 mouse click left 420 284\n", "ナナx"},
      {"escape does not cancel a dialog without Cancel", "", "2 key press escape\n3 mouse click left 20 20\n", nullptr},
  };
  // Each case runs 8 frames, which is time enough for its input to finish.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptRun r(
        std::string(
            "int v = 0\ntext t = \"\"\nint after = 0\nint presses = 0\nlabel SYSTEM_START\n"
            "dialog caption = \"名前\", text = \"お名前は？\", input, default = \"ナナ\", into_text = t, into = v") +
            c.args + "\nafter = 1\nloop {\n  if $click != 0 {\n    presses += 1\n    $click = 0\n  }\n  wait 1\n}\n",
        c.input, 8);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.engine->errors().last_code(), 0);
    // While the dialog is open, presses go to it. Even the click at (20, 20) beside it never
    // reaches $click.
    EXPECT_EQ(r.i(1003), 0) << "the game saw no press";
    EXPECT_TRUE(r.host->headless_boxes().shown().empty());
    if (!c.text) {
      EXPECT_EQ(r.i(1002), 0) << "the script still waits";
      EXPECT_TRUE(r.windows().dialog().is_open());
      EXPECT_TRUE(r.host->headless_window().text_input());
      continue;
    }
    std::string expected;
    // Text variables hold Shift-JIS, so the UTF-8 expectation is converted before comparing.
    ASSERT_TRUE(platform::utf8_to_sjis(c.text, expected));
    EXPECT_EQ(r.i(1002), 1);
    EXPECT_EQ(r.i(1000), 1);
    EXPECT_EQ(r.s(1001), expected);
    EXPECT_FALSE(r.host->headless_window().text_input()) << "text input ends with the dialog";
  }
}

// A press on a coloured pixel of the drag layer moves the window with the mouse until the
// release (and pauses the scripts meanwhile when the utility command asked for it); any
// other press is the game's.
TEST(WindowScripts, TheWindowIsDraggedByItsDragLayer) {
  // The drag layer "pane/fill" is 64 x 32 at the window's origin. A press at (10, 10) lies on it,
  // and one at (100, 100) lies beside it. A black pixel (0xFF000000) does not count as coloured,
  // so a press there is the game's.
  struct Case {
    const char* what;
    const char* colour;
    const char* extra;
    int x, y;  // the press
    int moved_x, moved_y;
    int64_t presses;
    bool paused;
  };
  const Case cases[] = {
      {"a coloured pixel", "0xFF00C000", "", 10, 10, 50, 30, 0, false},
      {"with the pause while dragging", "0xFF00C000", "util 20011\n", 10, 10, 50, 30, 0, true},
      {"beside the layer", "0xFF00C000", "", 100, 100, 0, 0, 1, false},
      {"a black pixel", "0xFF000000", "", 10, 10, 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The press goes down at frame 3, the mouse moves 50 right and 30 down at frame 4, and the
    // button comes up at frame 5.
    const std::string input = "3 mouse down left " + std::to_string(c.x) + " " + std::to_string(c.y) +
                              "\n4 mouse move " + std::to_string(c.x + 50) + " " + std::to_string(c.y + 30) +
                              "\n5 mouse up left\n";
    ScriptRun r(std::string("int presses = 0\nlabel SYSTEM_START\n") + c.extra +
                    "layer.set \"pane/\", width = 64, height = 32, priority = 1\n"
                    "layer.image \"pane/\", dest = \"pane/fill\", copy = 1\n"
                    "layer.image \"pane/fill\", fill_argb = 1, value = " +
                    c.colour +
                    "\n"
                    "window 0, drag = \"pane/fill\"\n"
                    "loop {\n  if $click != 0 {\n    presses += 1\n    $click = 0\n  }\n  wait 1\n}\n",
                input, 8);
    // The start position is taken at frame 1, before any press. paused is sampled every frame and
    // stays true once the VM has been seen paused.
    int start_x = 0, start_y = 0;
    bool paused = false;
    r.engine->hooks().begin_frame = [&] {
      if (r.frames() == 1) r.host->headless_window().position(start_x, start_y);
      paused = paused || r.engine->subsystems().vm->paused();
    };
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.engine->errors().last_code(), 0);
    int x = 0, y = 0;
    r.host->headless_window().position(x, y);
    EXPECT_EQ(x - start_x, c.moved_x);
    EXPECT_EQ(y - start_y, c.moved_y);
    EXPECT_EQ(r.i(1000), c.presses);
    EXPECT_EQ(paused, c.paused);
    // Whether or not the VM was paused during the drag, it must not be paused after the release.
    EXPECT_FALSE(r.engine->subsystems().vm->paused()) << "the release resumes the scripts";
  }
  // Naming a drag layer that does not exist reports 101250.
  ScriptRun missing("label SYSTEM_START\nwindow 0, drag = \"none\"\nloop {\n  wait 1\n}\n", "", 3);
  ASSERT_TRUE(missing.run());
  EXPECT_EQ(missing.engine->errors().last_code(), 101250);
}

// Variables run from 1000 in order: exists, order, command, checked, enabled, caption, low, gone,
// sep, shown, long_caption. "file/open" goes from order 2 to 5 by += 3. "file/line" goes from 1 to
// -8 by -= 9 and is raised to 1. Deleting a path that names nothing reports no error.
TEST(WindowScripts, MenuItemsAndGroupsAreBuiltReadAndDeleted) {
  const std::string long_text(4095, 'm');
  ScriptRun r(
      "int exists = 0\nint order = 0\nint command = 0\nint checked = 0\nint enabled = 0\ntext caption = \"\"\n"
      "int low = 0\nint gone = 0\nint sep = 0\nint shown = 0\ntext long_caption = \"\"\n"
      "label SYSTEM_START\n"
      "menu.item \"file/\", order = 1\n"
      "menu.item \"file/open\", text = \"開く\", order = 2, command = 0x10005, checked = 1, enabled = 0\n"
      "menu.item \"file/line\", text = \"\", order = 1\n"
      "menu.item \"file/open\", order += 3\n"
      "menu.item \"file/line\", order -= 9, shown = 0\n"
      "menu.item \"file/long\", text = \"" +
          long_text +
          "\", order = 4\n"
          "menu.query into = exists, path = \"file/open\", exists\nmenu.query into = order, path = \"file/open\", "
          "order\n"
          "menu.query into = command, path = \"file/open\", command\nmenu.query into = checked, path = \"file/open\", "
          "checked\n"
          "menu.query into = enabled, path = \"file/open\", enabled\nmenu.query into = caption, path = \"file/open\", "
          "text\n"
          "menu.query into = low, path = \"file/line\", order\nmenu.query into = shown, path = \"file/line\", shown\n"
          "menu.query into = long_caption, path = \"file/long\", text\n"
          "menu.delete \"file/\"\nmenu.query into = gone, path = \"file/open\", exists\nmenu.query into = sep, path = "
          "\":M0/file/line\", exists\n"
          "menu.delete \"nothing/at/all\"\n"
          "loop {\n  wait 1\n}\n",
      "", 3);
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.engine->errors().last_code(), 0);
  EXPECT_EQ(r.i(1000), 1);
  // Order 2 plus 3 gives 5.
  EXPECT_EQ(r.i(1001), 5);
  EXPECT_EQ(r.i(1002), 0x10005);
  EXPECT_EQ(r.i(1003), 1);
  EXPECT_EQ(r.i(1004), 0);
  EXPECT_EQ(r.s(1005), "\x8a\x4a\x82\xad") << "the caption as the script gave it (Shift-JIS)";
  EXPECT_EQ(r.i(1006), 1) << "an order that would not be above 0 becomes 1";
  EXPECT_EQ(r.i(1007), 0);
  // Both paths, "file/open" and ":M0/file/line", find nothing once "file/" is deleted.
  EXPECT_EQ(r.i(1008), 0) << "deleting a group takes its items";
  // Variable 1009 is `shown`, set to 0 on "file/line".
  EXPECT_EQ(r.i(1009), 0);
  EXPECT_TRUE(r.s(1010) == long_text) << "the caption of 4095 bytes";
}

// An item without text reports 100260. Without an order, both an item and a group report 100240.
// An item under a group never created reports 100230.
TEST(WindowScripts, AMenuItemNeedsItsTextAndOrder) {
  struct Case {
    const char* line;
    int code;
  };
  const Case cases[] = {
      {"menu.item \"a\", order = 1", 100260},
      {"menu.item \"a\", text = \"x\"", 100240},
      {"menu.item \"g/\", text = \"x\"", 100240},
      {"menu.item \"missing/a\", text = \"x\", order = 1", 100230},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptRun r(std::string("label SYSTEM_START\n") + c.line + "\nloop {\n  wait 1\n}\n", "", 3);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.engine->errors().last_code(), c.code);
  }
}

// 5000 items are made in one group. Item i4999 reports order 4999 and item i1 exists. Deleting the
// group with all of its items then reports no error.
TEST(WindowScripts, AMenuOfThousandsOfItems) {
  ScriptRun r(
      "int n = 0\nint last = 0\nlabel SYSTEM_START\nmenu.item \"big/\", order = 1\n"
      "loop 5000 {\n  menu.item \"big/i\" + text($loop_count), text = \"x\", order = $loop_count\n}\n"
      "menu.query into = last, path = \"big/i4999\", order\nmenu.query into = n, path = \"big/i1\", exists\n"
      "menu.delete \"big/\"\nloop {\n  wait 1\n}\n",
      "", 3);
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.engine->errors().last_code(), 0);
  EXPECT_EQ(r.i(1001), 4999);
  EXPECT_EQ(r.i(1000), 1);
}

// A scripted run whose game may not run in the background: losing the focus pauses the
// scripts and no frame passes, so the script's later events (the focus given back) must
// still come, and a script that never gives it back must end the run, not hang it.
TEST(WindowScripts, AScriptedRunPausedByLosingTheFocusGoesOnOrEnds) {
  // With the game barred from the background, the frames while it is inactive are not counted.
  // Deactivating at frame 3 and activating at 6 still lets all 20 counted frames pass.
  // Deactivating alone stops the count at 2, and the run ends rather than hanging.
  struct Case {
    const char* input;
    int64_t counted;  // frames the scripts counted
  };
  const Case cases[] = {
      {"3 deactivate\n6 activate\n", 20},  // paused across frames 3..5: none of them passed
      {"3 deactivate\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // background = 0 is what bars the game from running while inactive. n is global, yet it is
    // still read as variable 1000.
    ScriptRun r(
        "global int n = 0\nlabel SYSTEM_START\nwindow.settings background = 0\n"
        "label COUNT\nn += 1\nwait 1\njump COUNT\n",
        c.input, 20);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.i(1000), c.counted);
  }
}

}  // namespace
}  // namespace koromi::shell
