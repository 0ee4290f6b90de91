// Joysticks (the axis rule, the switch, absent joysticks) and dropped files.
#include <gtest/gtest.h>

#include "input_rig.h"

namespace koromi::window::testing {
namespace {

using V = std::vector<int64_t>;

// No dead zone: below 0x7FFF is up or left, above it down or right, so a stick resting at
// 0x8000 holds right or down.
TEST(Joystick, AxisRule) {
  // Each value is sent on each axis to a fresh Input with the switch on and joystick 0 added. One
  // snapshot and update then turn the axis value into held directions.
  struct Case {
    int value;
    bool low, high;
  };
  const Case cases[] = {
      {0, true, false}, {0x7FFE, true, false}, {0x7FFF, false, false}, {0x8000, false, true}, {0xFFFF, false, true}};
  for (const Case& c : cases) {
    for (int axis = 0; axis < 2; ++axis) {
      Context ctx;
      Input in(ctx);
      in.set_window_geometry(0, plain_window(64, 64));
      in.set_joystick_switch(1);
      platform::Event e;
      e.type = platform::EventType::JoystickAdded;
      e.device = 0;
      in.on_event(e);
      e.type = platform::EventType::JoystickAxis;
      e.axis = axis;
      e.value = c.value;
      in.on_event(e);
      in.snapshot();
      in.update();
      SCOPED_TRACE(::testing::Message() << "axis " << axis << " value " << c.value);
      // Directions: 0 up, 1 down, 2 left, 3 right.
      const int low = axis == 0 ? 2 : 0;
      // Axis 0 is x, whose low and high sides are left (2) and right (3); axis 1 is y, with up (0)
      // and down (1).
      EXPECT_EQ(in.slot(joystick_slot(0, low)).held(), c.low);
      EXPECT_EQ(in.slot(joystick_slot(0, low + 1)).held(), c.high);
      // 2 - low picks the low direction of the other axis: up for x, left for y.
      EXPECT_FALSE(in.slot(joystick_slot(0, 2 - low)).held()) << "the other axis rests at 0x7FFF";
    }
  }
}

TEST(Joystick, TakesThePlaceOfItsNumberWhenFree) {
  Context ctx;
  Input in(ctx);
  platform::Event e;
  e.type = platform::EventType::JoystickAdded;
  // Device 3 takes place 3. Device 40 lies beyond the places and takes place 0. Device 3 announced
  // again takes no second place.
  for (int device : {3, 40, 3}) {
    e.device = device;
    in.on_event(e);
  }
  EXPECT_TRUE(in.joystick_present(3));
  EXPECT_TRUE(in.joystick_present(0)) << "a number beyond the places takes the first free one";
  EXPECT_FALSE(in.joystick_present(1)) << "a joystick announced twice keeps its place";
  // e.device is still 3 from the loop, so the removal frees place 3.
  e.type = platform::EventType::JoystickRemoved;
  in.on_event(e);
  EXPECT_FALSE(in.joystick_present(3));
}

TEST(Joystick, ReadOnlyOnceSwitchedOnAndFrozenWhileAbsent) {
  InputRig rig;
  // The script turns the joystick on in its first pass. Each frame it records right, up, button 3
  // and the press count of button 3, all of joystick 0.
  ASSERT_TRUE(rig.start(
      "global int v0[6]\nglobal int v1[6]\nglobal int v2[6]\nglobal int v3[6]\nlabel SYSTEM_START\n"
      "loop 6 {\n  if $loop_count == 1 {\n    input joystick = 1\n  }\n"
      "  v0[$loop_count - 1] = $joy_dir3[0]\n  v1[$loop_count - 1] = $joy_dir0[0]\n"
      "  v2[$loop_count - 1] = $joy_button[2]\n  v3[$loop_count - 1] = $joy_press_button[2]\n  wait 1\n}\n"
      "loop {\n  wait 1\n}\n",
      "1 joystick 0 connect\n1 joystick 0 axis x 0x8000\n2 joystick 0 button 3 press\n4 joystick 0 disconnect\n"
      "5 joystick 0 axis x 0\n"));
  rig.frames(6);
  // Frame 1's update runs before the switch, so all four read 0 there. Right is held from frame 2
  // and counts 1, 2. The disconnect in frame 4 freezes it at 2, and the axis moved to 0 in frame 5
  // is not seen.
  EXPECT_EQ(rig.ints(1000, 6), (V{0, 1, 2, 2, 2, 2}));
  EXPECT_EQ(rig.ints(1001, 6), (V{0, -1, -2, -2, -2, -2}));
  // Button 3 is down in frame 2 and up in frame 3, then frozen at -1 instead of counting on to -2;
  // its one press stays counted.
  EXPECT_EQ(rig.ints(1002, 6), (V{0, 1, -1, -1, -1, -1}));
  EXPECT_EQ(rig.ints(1003, 6), (V{0, 1, 1, 1, 1, 1}));
}

TEST(Joystick, WritesAddressTheJoystickSlots) {
  InputRig rig;
  // A direction array is indexed by joystick number and a button array by 32 buttons per joystick.
  // Button index 70 is therefore joystick 2, button 6, which sits after the 4 directions in that
  // joystick's slots.
  ASSERT_TRUE(
      rig.start("label SYSTEM_START\n$joy_press_dir1[3] = 4\n$joy_press_button[70] = 6\n"
                "$joy_dir2[15] = -9\nloop {\n  wait 1\n}\n"));
  rig.frames(1);
  EXPECT_EQ(rig.input.slot(joystick_slot(3, 1)).presses, 4);
  EXPECT_EQ(rig.input.slot(joystick_slot(2, 4 + 6)).presses, 6);
  EXPECT_EQ(rig.input.slot(joystick_slot(15, 2)).counter, -9);
  // The writes land with no joystick connected or switched on, and no error is reported.
  EXPECT_TRUE(rig.codes.empty());
}

TEST(DroppedFiles, EachDropReplacesTheListAndTheCountCanOnlyShrink) {
  InputRig rig;
  // A 601-byte path, longer than a path may be.
  const std::string long_path = "/" + std::string(600, 'a');
  ASSERT_TRUE(rig.start(R"(
global int n[4]
global text f0 = ""
global text f1 = ""
global text g0 = ""
label SYSTEM_START
wait 1
n[0] = $dropped_count
f0 = $dropped[0]
f1 = $dropped[1]
wait 1
n[1] = $dropped_count
g0 = $dropped[0]
$dropped_count = 9
n[2] = $dropped_count
$dropped_count = 0
n[3] = $dropped_count
f0 = $dropped[0]
loop {
  wait 1
}
)",
                        "2 drop \"/tmp/a b.png\" /tmp/folder/ \"/tmp/\xF0\x9F\x98\x80.png\" " + long_path +
                            " \"/tmp/\xE6\x97\xA5.txt\"\n3 drop /tmp/one\n"));
  rig.frames(3);
  // Paths Shift-JIS cannot spell, or longer than a path may be, are left out.
  EXPECT_EQ(rig.i(1000, 0), 3);
  EXPECT_EQ(rig.s(1001), "/tmp/a b.png");
  EXPECT_EQ(rig.s(1002), "/tmp/folder/");
  // The drop in frame 3 replaces the list with its single path.
  EXPECT_EQ(rig.i(1000, 1), 1);
  EXPECT_EQ(rig.s(1003), "/tmp/one");
  EXPECT_EQ(rig.i(1000, 2), 1) << "the count never exceeds the list";
  EXPECT_EQ(rig.i(1000, 3), 0);
  ASSERT_FALSE(rig.codes.empty());
  // The read of $dropped[0] after the count was set to 0 is the last error reported.
  EXPECT_EQ(rig.codes.back(), 107010) << "reading past the count";
}

TEST(DroppedFiles, ADropOfMoreThan65536FilesKeepsTheFirst) {
  Context ctx;
  Input in(ctx);
  platform::Event e;
  e.type = platform::EventType::DropFiles;
  // 65540 paths, four more than are kept.
  for (int k = 0; k < 65540; ++k) e.files.push_back("/d/" + std::to_string(k));
  in.on_event(e);
  EXPECT_EQ(in.dropped_count(), 65536u);
  std::string path;
  ASSERT_TRUE(in.dropped_file(65535, path));
  EXPECT_EQ(path, "/d/65535");
  // Index 65536 is one past the last kept path.
  EXPECT_FALSE(in.dropped_file(65536, path));
}

TEST(DroppedFiles, AShiftJisPathKeepsItsBytes) {
  Context ctx;
  Input in(ctx);
  platform::Event e;
  e.type = platform::EventType::DropFiles;
  e.files = {"/tmp/\xE6\x97\xA5.txt"};  // 日
  in.on_event(e);
  std::string path;
  ASSERT_TRUE(in.dropped_file(0, path));
  // The UTF-8 path is stored as Shift-JIS bytes.
  EXPECT_EQ(path, "/tmp/\x93\xFA.txt");
  EXPECT_FALSE(in.dropped_file(1, path));
  // Indices past the end and negative ones both fail.
  EXPECT_FALSE(in.dropped_file(-1, path));
}

}  // namespace
}  // namespace koromi::window::testing
