// The SDL host's key translation: the codes scripts name keys by, whatever the layout
// does to the punctuation, and the joystick axis scale. Scancodes are the USB usage
// numbers SDL uses; key codes of letters are their lower-case characters.
#include <gtest/gtest.h>

#include "platform/sdl/sdl_input.h"

namespace koromi::window::testing {
namespace {

TEST(HostKeys, VirtualKeyCodes) {
  struct Case {
    int scancode, keycode;
    int vk, side;
  };
  const Case cases[] = {
      {4, 'a', 'A', 0},                          // A on a US layout
      {20, 'a', 'A', 0},                         // the Q place gives A on AZERTY: letters follow the layout
      {30, '&', '1', 0},                         // digits go by place, whatever the layout prints there
      {39, '0', '0', 0},    {51, ';', 0xBA, 0},  // semicolon
      {52, '\'', 0xDE, 0},                       // apostrophe
      {53, '`', 0xC0, 0},                        // grave
      {100, '<', 0xE2, 0},                       // the extra key of 102-key boards
      {135, 0, 0xE2, 0},                         // the Japanese ro key
      {137, 0, 0xDC, 0},                         // the yen key
      {225, 0, 0x10, 0xA0},                      // left shift
      {229, 0, 0x10, 0xA1},                      // right shift
      {228, 0, 0x11, 0xA3},                      // right control
      {226, 0, 0x12, 0xA4},                      // left alt
      {230, 0, 0x12, 0xA5},                      // right alt
      {58, 0, 0x70, 0},                          // F1
      {104, 0, 0x7C, 0},                         // F13
      {89, 0, 0x61, 0},                          // keypad 1
      {98, 0, 0x60, 0},                          // keypad 0
      {88, 0, 0x0D, 0},                          // keypad enter
      {40, '\r', 0x0D, 0},  {82, 0, 0x26, 0},    // up
      {0, 0, 0, 0},                              // nothing
  };
  for (const Case& c : cases) {
    int side = -1;
    EXPECT_EQ(platform::virtual_key_from_sdl(c.scancode, c.keycode, &side), c.vk) << "scancode " << c.scancode;
    EXPECT_EQ(side, c.side) << "scancode " << c.scancode;
  }
}

TEST(HostKeys, JoystickAxesLandOnTheWindowsScaleWithTheCentreAt7FFF) {
  EXPECT_EQ(platform::joystick_axis_from_sdl(-32768), 0);
  EXPECT_EQ(platform::joystick_axis_from_sdl(-1), 0x7FFE);
  EXPECT_EQ(platform::joystick_axis_from_sdl(0), 0x7FFF);
  EXPECT_EQ(platform::joystick_axis_from_sdl(1), 0x8000);
  EXPECT_EQ(platform::joystick_axis_from_sdl(32767), 0xFFFE);
}

}  // namespace
}  // namespace koromi::window::testing
