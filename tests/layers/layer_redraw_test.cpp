// Changes made by the layer commands after a frame has been drawn reach the screen on the
// next frame: each change marks the old and the new area, so only marked areas need to
// be composed again.
#include <gtest/gtest.h>

#include "layer_rig.h"

namespace koromi::graphics {
namespace {

using testing::LayerRig;
using testing::Picture;

// Opaque blue 200, the picture of image "b" and so of layer "a".
constexpr uint32_t kBlue = 0xFF0000C8u;

// Each case draws a first frame, resumes after wait 1 to make one change, then checks one screen
// point. "a" (4x4 blue, priority 2) covers "r" (2x2 red), and set "g/" at y = 8 holds red "c"; so
// moving "a" to x = 10 must clear (3, 3) and paint (10, 0), and moving "g/" by 20 moves red from
// (1, 9) to (21, 9).
TEST(LayerRedraw, ChangesAfterAFrameShowOnTheNext) {
  struct Case {
    std::string change;
    int x, y;
    uint32_t expected;
  } cases[] = {
      {"layer.set \"a\", x = 10", 3, 3, 0u},
      {"layer.set \"a\", x = 10", 10, 0, kBlue},
      {"layer.set \"a\", visible = 0", 3, 3, 0u},
      {"layer.set \"a\", tone = 0", 1, 1, 0xFF000000u},
      {"layer.set \"r\", priority = 3", 1, 1, 0xFFC80000u},
      {"layer.set \"g/\", x += 20", 21, 9, 0xFFC80000u},
      {"layer.set \"g/\", x += 20", 1, 9, 0u},
      {"layer.delete \"a\"", 3, 3, 0u},
      {"layer.delete \"g/\"", 1, 9, 0u},
      {"layer.image \"a\", right = 1, negative = 1", 3, 0, 0u},
      {"layer.image \"a\", right = 1, negative = 1", 0, 0, 0xFFFFFF37u},
      {"layer.image \"a\", fill = 1, value = 0xFF00, left = 2", 2, 3, 0xFF00FF00u},
      {"layer.image \"a\", canvas = 1, left = 2", 0, 3, 0u},
      {"layer.image \"a\", canvas = 1, left = 2", 5, 0, kBlue},
      {"layer.image \"r\", dest = \"a\", paste = 1, left = 1, top = 1", 2, 2, 0xFFC80000u},
      {"layer.image \"a\", dest = \"r\", swap = 1", 1, 1, 0xFFC80000u},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("b", Picture::filled(4, 4, kBlue));
    rig.image("r", Picture::filled(2, 2, 0xFFC80000u));
    ASSERT_TRUE(
        rig.run("layer.set \"a\", image = \"b\", priority = 2\n"
                "layer.set \"r\", image = \"r\", priority = 1\n"
                "layer.set \"g/\", width = 8, height = 8, priority = 1, y = 8\n"
                "layer.set \"g/c\", image = \"r\", priority = 1\n"
                "wait 1\n" +
                c.change));
    EXPECT_EQ(rig.screen(1, 1), kBlue) << c.change << ": the first frame";
    EXPECT_EQ(rig.screen(1, 9), 0xFFC80000u) << c.change << ": the first frame";
    // Two more frames let the script pass wait 1, make its change and have the result composed.
    rig.frame();
    rig.frame();
    EXPECT_TRUE(rig.codes.empty()) << c.change;
    EXPECT_EQ(rig.screen(c.x, c.y), c.expected) << c.change << " at " << c.x << ", " << c.y;
  }
}

}  // namespace
}  // namespace koromi::graphics
