// The mouse: logical positions through the letterbox, the outside flags, buttons, wheel,
// movement and touch as scripts see them.
#include <gtest/gtest.h>

#include "input_rig.h"

namespace koromi::window::testing {
namespace {

using V = std::vector<int64_t>;

// A 640 x 480 game maximised in a 1000 x 600 client: a 750 x 600 picture with bars of 125
// pixels left and right.
WindowGeometry letterboxed() {
  // The two axes scale differently: x maps by 640/750 after removing the 125-pixel offset, y by
  // 480/600 with no offset, so client (874, 599) gives (749 × 640 / 750, 599 × 0.8) = (639.1,
  // 479.2), read as (639, 479).
  WindowGeometry g;
  g.exists = true;
  g.client_width = 1000;
  g.client_height = 600;
  g.logical_width = 640;
  g.logical_height = 480;
  g.presentation_width = 750;
  g.presentation_height = 600;
  g.offset_x = 125;
  return g;
}

TEST(Mouse, ClientPointsMapThroughTheLetterboxWithTheOutsideFlags) {
  struct Case {
    int cx, cy;
    int64_t x, y;
    bool outside_screen, outside_window;
  };
  // Expected values round down, not toward zero: client x 124 gives −1 × 640 / 750 = −0.85, read
  // as −1, and client x −5 gives −130 × 640 / 750 = −110.9, read as −111. outside_screen follows
  // the logical range 0–639 by 0–479, outside_window the client range 0–999 by 0–599, so x 1000
  // already sets both.
  const Case cases[] = {
      {500, 300, 320, 240, false, false},  // the centre
      {125, 0, 0, 0, false, false},        // the picture's first pixel
      {874, 599, 639, 479, false, false},  // its last
      {875, 300, 640, 240, true, false},   // the right bar: off the screen, still in the window
      {124, 300, -1, 240, true, false},    // one pixel into the left bar is below 0, not 0
      {50, 300, -64, 240, true, false},   {-5, 300, -111, 240, true, true},  // beside the window
      {1000, 10, 746, 8, true, true},
  };
  for (const Case& c : cases) {
    // Each case builds a fresh Context and Input, so no position or flag carries over from the
    // case before.
    Context ctx;
    Input in(ctx);
    in.set_window_geometry(0, letterboxed());
    platform::Event e;
    e.type = platform::EventType::MouseMove;
    e.x = c.cx;
    e.y = c.cy;
    in.on_event(e);
    in.snapshot();
    const MousePosition& m = in.mouse(0);
    SCOPED_TRACE(::testing::Message() << "client " << c.cx << "," << c.cy);
    EXPECT_EQ(m.x, c.x);
    EXPECT_EQ(m.y, c.y);
    EXPECT_EQ(m.outside_screen, c.outside_screen);
    EXPECT_EQ(m.outside_window, c.outside_window);
  }
}

TEST(Mouse, SubWindowsMeasureFromTheirOwnClientAndMissingOnesReadZeroOutside) {
  Context ctx;
  Input in(ctx);
  // Window 2 starts at x 700 in the same coordinates the event uses; window 1 is never given
  // geometry.
  in.set_window_geometry(0, plain_window(640, 480));
  WindowGeometry sub = plain_window(320, 240);
  sub.origin_x = 700;
  in.set_window_geometry(2, sub);
  platform::Event e;
  e.type = platform::EventType::MouseMove;
  e.x = 800;
  e.y = 50;
  in.on_event(e);
  in.snapshot();
  // 800 − 700 = 100 inside window 2, while the same x 800 lies past window 0's 640-pixel width.
  EXPECT_EQ(in.mouse(2).x, 100);
  EXPECT_EQ(in.mouse(2).y, 50);
  EXPECT_FALSE(in.mouse(2).outside_window);
  EXPECT_TRUE(in.mouse(0).outside_window);
  // A window without geometry reads (0, 0) with both outside flags set.
  EXPECT_EQ(in.mouse(1).x, 0);
  EXPECT_EQ(in.mouse(1).y, 0);
  EXPECT_TRUE(in.mouse(1).outside_screen);
  EXPECT_TRUE(in.mouse(1).outside_window);
}

TEST(Mouse, ScriptsReadLogicalPositionsOfTheScriptedInput) {
  InputRig rig;
  rig.input.set_window_geometry(0, letterboxed());
  // Scripted moves are in logical pixels and come back unchanged through the letterbox. $mouse_y1
  // asks window 1, which has no geometry, so it reads 0.
  ASSERT_TRUE(rig.start(recorder({"$mouse_x", "$mouse_y", "$mouse_x_main", "$mouse_y1"}, 3),
                        "1 mouse move 100 50\n2 mouse move 639 479\n3 mouse move 0 0\n"));
  rig.frames(3);
  // Rows 1000 to 1003 follow the order of the recorded names, one value per frame.
  EXPECT_EQ(rig.ints(1000, 3), (V{100, 639, 0}));
  EXPECT_EQ(rig.ints(1001, 3), (V{50, 479, 0}));
  EXPECT_EQ(rig.ints(1002, 3), (V{100, 639, 0}));
  EXPECT_EQ(rig.ints(1003, 3), (V{0, 0, 0}));
}

TEST(Mouse, PressesBesideTheWindowDoNotRegisterButAHeldButtonStaysHeldOutside) {
  InputRig rig;
  ASSERT_TRUE(rig.start(recorder({"$key_mouse_left", "$press_mouse_left", "$click"}, 10),
                        "1 mouse move -20 100\n2 mouse down left\n3 mouse up left\n"
                        "5 mouse move 100 100\n6 mouse down left\n7 mouse move 700 100\n9 mouse up left\n"));
  rig.frames(10);
  // A positive value counts frames held, a negative one frames since the button was last up. The
  // frame-2 press at client x −20 leaves the count falling; the frame-6 press counts, and moving
  // out of the window at frame 7 does not release it.
  EXPECT_EQ(rig.ints(1000, 10), (V{-1, -2, -3, -4, -5, 1, 2, 3, -1, -2}));
  // Both stay at 1 after the frame-9 release and take no notice of the press beside the window.
  EXPECT_EQ(rig.ints(1001, 10), (V{0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(rig.ints(1002, 10), (V{0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
}

TEST(Mouse, ButtonsWheelAndMovementEachHaveTheirSlot) {
  InputRig rig;
  ASSERT_TRUE(rig.start(recorder({"$key_mouse_right", "$key_mouse_middle", "$key_wheel_up", "$key_wheel_down",
                                  "$key_mouse_move", "$click"},
                                 5),
                        "1 mouse move 50 50\n2 wheel 1\n2 mouse click right\n3 wheel -2\n3 mouse click middle\n"
                        "4 mouse down x1\n"));
  rig.frames(5);
  // A click is down for one frame only: the frame-2 right click reads 1 there and −1 on the next
  // frame.
  EXPECT_EQ(rig.ints(1000, 5), (V{-1, 1, -1, -2, -3}));
  EXPECT_EQ(rig.ints(1001, 5), (V{-1, -2, 1, -1, -2}));
  // The first extra button shares its slot with the forward wheel.
  EXPECT_EQ(rig.ints(1002, 5), (V{-1, 1, -1, 1, 2}));
  EXPECT_EQ(rig.ints(1003, 5), (V{-1, -2, 1, -1, -2}));
  // Only frame 1 carries a move, so from frame 2 on the slot counts down.
  EXPECT_EQ(rig.ints(1004, 5), (V{1, -1, -2, -3, -4}));
  // $click reaches 2 with the right click and 6 with the middle one; the extra button at frame 4
  // leaves it at 6.
  EXPECT_EQ(rig.ints(1005, 5), (V{0, 2, 6, 6, 6}));
}

TEST(Mouse, ATouchIsAOneFrameLeftPressOneFrameLater) {
  InputRig rig;
  ASSERT_TRUE(
      rig.start(recorder({"$key_mouse_left", "$press_mouse_left", "$click"}, 6), "1 mouse move 10 10\n3 touch\n"));
  rig.frames(6);
  // The frame-3 touch shows on the button only at frame 4, for that one frame, yet $click already
  // reads 1 at frame 3.
  EXPECT_EQ(rig.ints(1000, 6), (V{-1, -2, -3, 1, -1, -2}));
  EXPECT_EQ(rig.ints(1001, 6), (V{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(rig.ints(1002, 6), (V{0, 0, 1, 1, 1, 1}));
}

TEST(Mouse, MouseSwitchOffStopsTheButtons) {
  InputRig rig;
  // input mouse = 0 runs before the loop, so the frame-2 click never reaches $press_mouse_left.
  ASSERT_TRUE(
      rig.start("global int v[3]\nlabel SYSTEM_START\ninput mouse = 0\nloop 3 {\n"
                "  v[$loop_count - 1] = $press_mouse_left\n  wait 1\n}\nloop {\n  wait 1\n}\n",
                "1 mouse move 10 10\n2 mouse click left\n"));
  rig.frames(3);
  EXPECT_EQ(rig.ints(1000, 3), (V{0, 0, 0}));
}

}  // namespace
}  // namespace koromi::window::testing
