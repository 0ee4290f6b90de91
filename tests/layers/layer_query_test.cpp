// The layer query command: every selector, the child searches of a set, pixel and
// bounding-box queries, and missing layers.
#include <gtest/gtest.h>

#include "layer_rig.h"

namespace koromi::graphics {
namespace {

using testing::LayerRig;
using testing::Picture;

// User variables are numbered from here in declaration order, so kFirst + k reads the k-th
// variable declared after the first.
constexpr uint32_t kFirst = 1000;  // the first user variable

// A fresh rig per selector sets a distinct value on each attribute of "a" and reads one back.
// Width 3 and height 2 come from the 3x2 picture, not from the command, and x = -0x100000000
// checks that the full 64-bit position comes back.
TEST(LayerQuery, ReadsEveryAttributeSelector) {
  struct Case {
    const char* selector;
    int64_t expected;
  } cases[] = {
      {"exists", 1},       {"visible", 0},    {"alpha", 90},      {"mask_level", 70}, {"mask_softness", 12},
      {"x", -0x100000000}, {"y", 33},         {"priority", 7},    {"blend", 4},       {"width", 3},
      {"height", 2},       {"scale_x", 5000}, {"scale_y", 20000}, {"emote_x", 8},     {"emote_y", -8},
      {"gpu_value", 3},    {"texture", 0},    {"user_a", 41},     {"user_b", -41},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("p", Picture::filled(3, 2, 0xFF0000FFu));
    // v starts at -77, which no case expects, so a query that wrote nothing would fail.
    ASSERT_TRUE(rig.run(std::string("int v = -77\n"
                                    "layer.set \"a\", image = \"p\", priority = 7, visible = 0, alpha = 90,"
                                    " mask_level = 70, mask_softness = 12, x = -0x100000000, y = 33, blend = 4,"
                                    " scale_x = 5000, scale_y = 20000, emote_x = 8, emote_y = -8, gpu_value = 3,"
                                    " user_a = 41, user_b = -41\n"
                                    "layer.query \"a\", into = v, ") +
                        c.selector));
    EXPECT_TRUE(rig.codes.empty()) << c.selector;
    EXPECT_EQ(rig.i(kFirst), c.expected) << c.selector;
  }
}

// A missing layer is no error here: each target gets 0 or empty text, and the prior values -1, -1
// and "old" show that the query overwrote them.
TEST(LayerQuery, MissingLayersGiveZeroOrEmptyText) {
  LayerRig rig;
  ASSERT_TRUE(
      rig.run("int v = -1\nint w = -1\ntext t = \"old\"\n"
              "layer.query \"nobody\", exists, into = v\n"
              "layer.query \"nobody\", color_at, into = w\n"
              "layer.query \"nobody\", mask, into = t\n"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.i(kFirst), 0);
  EXPECT_EQ(rig.i(kFirst + 1), 0);
  EXPECT_EQ(rig.s(kFirst + 2), "");
}

// Mask "m" with mask_index 2 reads back with the index joined by a dot, as "m.2".
TEST(LayerQuery, ReadsTheMaskNameAsText) {
  LayerRig rig;
  rig.image("p", Picture::filled(1, 1, 0xFF0000FFu));
  ASSERT_TRUE(
      rig.run("text t\nlayer.set \"a\", image = \"p\", priority = 1, mask = \"m\", mask_index = 2\n"
              "layer.query \"a\", mask, into = t\n"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.s(kFirst), "m.2");
}

// Children of "g/": low (priority 1), the set mid/ (2) and high (3). Positions count from the
// highest priority, so 1 is high, 2 is mid and 3 is low, and child_count 3 includes the nested
// set.
TEST(LayerQuery, SearchesTheChildrenOfASetFromTheHighestPriority) {
  LayerRig rig;
  rig.image("p", Picture::filled(1, 1, 0xFF0000FFu));
  // Traced: user_a = 5 matches high and low, so the first match is 1; from position 2 the search
  // skips high and finds low at 3; adding user_b = 1 leaves only low; user_a = 6 gives 0; position
  // 2 is a set and position 4 lies past the three children.
  ASSERT_TRUE(
      rig.run("int count\nint first\nint later\nint both\nint none\ntext name\nint is_set\nint past\n"
              "layer.set \"g/\", width = 4, height = 4, priority = 1\n"
              "layer.set \"g/low\", image = \"p\", priority = 1, user_a = 5, user_b = 1\n"
              "layer.set \"g/mid/\", width = 0, height = 0, priority = 2\n"
              "layer.set \"g/high\", image = \"p\", priority = 3, user_a = 5, user_b = 2\n"
              "layer.query \"g/\", child_count, into = count\n"
              "layer.query \"g/\", find_child, user_a = 5, into = first\n"
              "layer.query \"g/\", find_child, user_a = 5, position = 2, into = later\n"
              "layer.query \"g/\", find_child, user_a = 5, user_b = 1, into = both\n"
              "layer.query \"g/\", find_child, user_a = 6, into = none\n"
              "layer.query \"g/\", child_name, position = 3, into = name\n"
              "layer.query \"g/\", child_is_set, position = 2, into = is_set\n"
              "layer.query \"g/\", child_is_set, position = 4, into = past\n"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.i(kFirst), 3);
  EXPECT_EQ(rig.i(kFirst + 1), 1) << "high is first from the top";
  EXPECT_EQ(rig.i(kFirst + 2), 3) << "from position 2 on, low is next";
  EXPECT_EQ(rig.i(kFirst + 3), 3);
  EXPECT_EQ(rig.i(kFirst + 4), 0);
  EXPECT_EQ(rig.s(kFirst + 5), "low");
  EXPECT_EQ(rig.i(kFirst + 6), 1);
  EXPECT_EQ(rig.i(kFirst + 7), 0);
}

// Loaded as 32 bits so alpha survives: every pixel is transparent except half-alpha (1, 1) and
// opaque blue (3, 2). The screen_* selectors take screen coordinates and return the colour, the
// alpha byte or the whole 0xAARRGGBB; color_at takes coordinates inside the layer and returns the
// colour only.
TEST(LayerQuery, ReadsPixelsUnderAPointAndInTheLayer) {
  Picture p = Picture::filled(4, 3, 0x00000000u);
  p.at(1, 1) = 0x80123456u;
  p.at(3, 2) = 0xFF0000FFu;
  LayerRig rig;
  rig.image("p", p, 32);
  // The point (11 + 5, 21 + 1) lies on pixel (1, 1) of the layer inside the set at (5, 1).
  ASSERT_TRUE(
      rig.run("int c\nint a\nint px\nint own\nint off\nint outside\n"
              "layer.set \"g/\", width = 40, height = 40, priority = 1, x = 5, y = 1\n"
              "layer.set \"g/a\", image = \"p\", priority = 1, x = 10, y = 20\n"
              "layer.query \"g/a\", screen_color = 1, px = 16, py = 22, into = c\n"
              "layer.query \"g/a\", screen_alpha = 1, px = 16, py = 22, into = a\n"
              "layer.query \"g/a\", screen_pixel = 1, px = 16, py = 22, into = px\n"
              "layer.query \"g/a\", color_at, px = 3, py = 2, into = own\n"
              "layer.query \"g/a\", color_at, px = 4, py = 0, into = off\n"
              "layer.query \"g/a\", screen_pixel = 1, px = 0, py = 0, into = outside\n"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.i(kFirst), 0x123456);
  EXPECT_EQ(rig.i(kFirst + 1), 0x80);
  EXPECT_EQ(rig.i(kFirst + 2), 0x80123456);
  EXPECT_EQ(rig.i(kFirst + 3), 0x0000FF);
  // x = 4 is one past the 4-pixel width; the screen query at (0, 0) misses the layer, whose corner
  // is at (15, 21).
  EXPECT_EQ(rig.i(kFirst + 4), -1);
  EXPECT_EQ(rig.i(kFirst + 5), -1);
}

// The mouse stands at (16, 22) of the main window.
bool mouse_at(Context&, int index, int64_t& x, int64_t& y) {
  // Any other index has no position, and the query then gives -1.
  if (index != 0) return false;
  x = 16, y = 22;
  return true;
}

// Without px and py the point comes from the mouse hook: layer "a" starts at (15, 21), so (16, 22)
// falls on pixel (1, 1), 0x654321 in the opaque picture.
TEST(LayerQuery, APointDefaultsToTheMousePosition) {
  LayerRig rig;
  Picture p = Picture::filled(4, 3, 0xFF000000u);
  p.at(1, 1) = 0xFF654321u;
  rig.image("p", p);
  // The hook is installed before run, so both queries use it; screen_color = 1 gets the main
  // window's point, while screen_color = 2 asks the hook for an index other than 0.
  rig.graphics.layer_commands().mouse_position = mouse_at;
  ASSERT_TRUE(
      rig.run("int main\nint other\n"
              "layer.set \"a\", image = \"p\", priority = 1, x = 15, y = 21\n"
              "layer.query \"a\", screen_color = 1, into = main\n"
              "layer.query \"a\", screen_color = 2, into = other\n"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.i(kFirst), 0x654321);
  EXPECT_EQ(rig.i(kFirst + 1), -1) << "no mouse position in window 2";
}

// Visible pixels: (2, 1) at alpha 0x40 and (4, 3) at 0xFF. px picks the edge, 1 top, 2 bottom, 3
// left, 4 right; py is an alpha a pixel must exceed, so 0x40 drops the faint pixel and moves the
// top to 3, 255 leaves none, and px = 9 names no edge.
TEST(LayerQuery, BoundingBoxOfTheVisiblePixels) {
  Picture p = Picture::filled(6, 5, 0x00000000u);
  p.at(2, 1) = 0x40FFFFFFu;
  p.at(4, 3) = 0xFFFFFFFFu;
  struct Case {
    const char* args;
    int64_t expected;
  } cases[] = {
      {"px = 1", 1},  {"px = 2", 3}, {"px = 3", 2}, {"px = 4", 4}, {"px = 1, py = 0x40", 3}, {"px = 3, py = 255", -1},
      {"px = 9", -1},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("p", p, 32);
    ASSERT_TRUE(rig.run(std::string("int v\nlayer.set \"a\", image = \"p\", priority = 1\n"
                                    "layer.query \"a\", bounds, into = v, ") +
                        c.args));
    EXPECT_TRUE(rig.codes.empty()) << c.args;
    EXPECT_EQ(rig.i(kFirst), c.expected) << c.args;
  }
}

// px without py is refused with code 101295 and stops the script; run still returns true, as only
// compile and start failures make it return false.
TEST(LayerQuery, ColourInTheLayerNeedsBothCoordinates) {
  LayerRig rig;
  rig.image("p", Picture::filled(2, 2, 0xFF0000FFu));
  ASSERT_TRUE(
      rig.run("int v\nlayer.set \"a\", image = \"p\", priority = 1\n"
              "layer.query \"a\", color_at, px = 1, into = v\n"));
  EXPECT_EQ(rig.first_code(), 101295);
  EXPECT_TRUE(rig.ctx.run.quit);
}

}  // namespace
}  // namespace koromi::graphics
