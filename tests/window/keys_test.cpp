// Keys as scripts see them: the edge counters, press counts, activation and the values
// scripts write back.
#include <gtest/gtest.h>

#include "input_rig.h"

namespace koromi::window::testing {
namespace {

using V = std::vector<int64_t>;

TEST(Keys, HeldThreeFramesCountsUpThenDownWithOnePress) {
  InputRig rig;
  ASSERT_TRUE(
      rig.start(recorder({"$key_z", "$press_z", "$key_any", "$key_state[0x5A]"}, 6), "1 key down z\n4 key up z\n"));
  rig.frames(6);
  EXPECT_EQ(rig.ints(1000, 6), (V{1, 2, 3, -1, -2, -3}));
  EXPECT_EQ(rig.ints(1001, 6), (V{1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(rig.ints(1002, 6), (V{1, 2, 3, -1, -2, -3}));
  EXPECT_EQ(rig.ints(1003, 6), (V{1, 2, 3, -1, -2, -3}));
  EXPECT_TRUE(rig.codes.empty());
}

TEST(Keys, PressAndReleaseWithinOneFrameIsNotSeen) {
  InputRig rig;
  ASSERT_TRUE(rig.start(recorder({"$key_x", "$press_x"}, 4), "2 key down x\n2 key up x\n"));
  rig.frames(4);
  EXPECT_EQ(rig.ints(1000, 4), (V{-1, -2, -3, -4}));
  EXPECT_EQ(rig.ints(1001, 4), (V{0, 0, 0, 0}));
}

TEST(Keys, SidedModifiersMoveTheirGenericKeyToo) {
  InputRig rig;
  ASSERT_TRUE(rig.start(recorder({"$key_shift", "$key_left_shift", "$key_right_shift"}, 4),
                        "1 key down left_shift\n2 key down right_shift\n3 key up left_shift\n4 key up right_shift\n"));
  rig.frames(4);
  // Shift stays down while either side is.
  EXPECT_EQ(rig.ints(1000, 4), (V{1, 2, 3, -1}));
  EXPECT_EQ(rig.ints(1001, 4), (V{1, 2, -1, -2}));
  EXPECT_EQ(rig.ints(1002, 4), (V{-1, 1, 2, -1}));
}

TEST(Keys, LosingActivationReleasesEveryKey) {
  InputRig rig;
  ASSERT_TRUE(rig.start(recorder({"$key_a", "$key_enter", "$press_a"}, 6),
                        "1 key down a\n1 key down enter\n3 deactivate\n5 activate\n"));
  rig.frames(6);
  // The keys were never reported up; after the focus comes back they stay up.
  EXPECT_EQ(rig.ints(1000, 6), (V{1, 2, -1, -2, -3, -4}));
  EXPECT_EQ(rig.ints(1001, 6), (V{1, 2, -1, -2, -3, -4}));
  EXPECT_EQ(rig.ints(1002, 6), (V{1, 1, 1, 1, 1, 1}));
}

TEST(Keys, KeyboardSwitchOffFreezesTheKeys) {
  InputRig rig;
  ASSERT_TRUE(
      rig.start("global int v[6]\nlabel SYSTEM_START\ninput keyboard = 0\nloop 6 {\n  if $loop_count == 4 {\n"
                "    input keyboard = 1\n  }\n  v[$loop_count - 1] = $key_b\n  wait 1\n}\nloop {\n  wait 1\n}\n",
                "1 key down b\n2 key up b\n"));
  rig.frames(6);
  // The first frame's update ran before the script switched the keyboard off; the
  // release is seen once it is on again.
  EXPECT_EQ(rig.ints(1000, 6), (V{1, 1, 1, 1, -1, -2}));
}

// Writes keep a key state only when its sign agrees with the key's position; press counts
// take any value; index 0 and indices past the slots are ignored.
TEST(Keys, WritesToKeyStatesKeepOnlyValuesThatAgreeWithTheKey) {
  InputRig rig;
  ASSERT_TRUE(rig.start(R"(
global int v[12]
label SYSTEM_START
wait 1
$key_z = 50
v[0] = $key_z
$key_z = -5
v[1] = $key_z
$key_c = -40
v[2] = $key_c
$key_c = 7
v[3] = $key_c
$press_z = 9
v[4] = $press_z
$key_state[0x5A] = 0
v[5] = $key_z
$key_state[0] = 5
v[6] = $key_state[0]
$key_state[0x43] = -12
wait 1
v[7] = $key_c
v[8] = $key_z
loop {
  wait 1
}
)",
                        "1 key down z\n"));
  rig.frames(3);
  EXPECT_EQ(rig.i(1000, 0), 50);
  EXPECT_EQ(rig.i(1000, 1), 0) << "a negative value while the key is down";
  EXPECT_EQ(rig.i(1000, 2), -40);
  EXPECT_EQ(rig.i(1000, 3), 0) << "a positive value while the key is up";
  EXPECT_EQ(rig.i(1000, 4), 9);
  EXPECT_EQ(rig.i(1000, 5), 0);
  EXPECT_EQ(rig.i(1000, 6), 0);
  EXPECT_EQ(rig.i(1000, 7), -13) << "the written state goes on counting";
  EXPECT_EQ(rig.i(1000, 8), 1) << "a held key at 0 counts up from there";
  EXPECT_TRUE(rig.codes.empty());
}

TEST(Keys, LastKeyRecordsKeyDownsButNotSystemKeys) {
  InputRig rig;
  ASSERT_TRUE(
      rig.start(recorder({"$last_key"}, 4), "1 key press q\n2 key press right_ctrl\n3 key down alt\n4 key press w\n"));
  rig.frames(4);
  // Keys struck with Alt held, and Alt itself, are system keys.
  EXPECT_EQ(rig.ints(1000, 4), (V{0x51, 0x11, 0x11, 0x11}));
}

TEST(Keys, KeyCodeTableVariablesNameTheirSlots) {
  InputRig rig;
  ASSERT_TRUE(rig.start(recorder(
      {"$keycode_z", "$keycode_mouse_left", "$keycode_semicolon", "$joy_index_dir3[2]", "$joy_index_button[33]"}, 1)));
  rig.frames(1);
  EXPECT_EQ(rig.i(1000), 0x5A);
  EXPECT_EQ(rig.i(1001), 1);
  EXPECT_EQ(rig.i(1002), 0xBA);
  EXPECT_EQ(rig.i(1003), 384 + 36 * 2 + 3);
  EXPECT_EQ(rig.i(1004), 388 + 36 * 1 + 1);
}

}  // namespace
}  // namespace koromi::window::testing
