// The cursor: auto-hide and re-show, the mouse switch, system shapes, cursors made from
// layers and moving the cursor to a logical point.
#include <gtest/gtest.h>

#include "input_rig.h"

namespace koromi::window::testing {
namespace {

// Appended to each script so it keeps running after its commands rather than reaching its end.
const std::string kIdle = "loop {\n  wait 1\n}\n";

// Frame k runs at (k - 1) * 16 ms; the first cursor step after the command arms the timer.
TEST(Cursor, HidesAfterItsDelayAndMovementBringsItBack) {
  // Both settings of show_on_move run the same timeline, each in a fresh rig.
  for (int show_on_move = 0; show_on_move < 2; ++show_on_move) {
    SCOPED_TRACE(::testing::Message() << "show_on_move " << show_on_move);
    InputRig rig;
    auto& cursor = rig.host.headless_cursor();
    ASSERT_TRUE(rig.start("label SYSTEM_START\ncursor mode = 1, hide_delay = 3000, show_on_move = " +
                              std::to_string(show_on_move) + "\n" + kIdle,
                          "200 mouse move 30 30\n"));
    rig.frames(188);  // 187 * 16 = 2992 ms after arming
    EXPECT_TRUE(cursor.visible());
    EXPECT_TRUE(rig.input.cursor().visible);
    rig.frames(1);  // 3008 ms
    EXPECT_FALSE(cursor.visible());
    rig.frames(11);  // frame 200 moves the mouse
    EXPECT_EQ(cursor.visible(), show_on_move == 1);
    // With show_on_move = 0 the move leaves the cursor hidden, so nothing more is checked.
    if (show_on_move == 0) continue;
    // Re-armed by the next frame: hidden again once the delay has passed since then.
    rig.frames(188);
    EXPECT_TRUE(cursor.visible());
    rig.frames(1);
    EXPECT_FALSE(cursor.visible());
  }
}

// The move at frame 20 goes to x = -30, outside the window, and the wheel at 22 comes after it.
// With a 100 ms delay the cursor is hidden by frame 30 even though the button is still down.
TEST(Cursor, ActivityOutsideTheWindowDoesNotShowIt) {
  InputRig rig;
  auto& cursor = rig.host.headless_cursor();
  ASSERT_TRUE(rig.start("label SYSTEM_START\ncursor mode = 1, hide_delay = 100, show_on_button = 1\n" + kIdle,
                        "1 mouse move 20 20\n2 mouse down left\n20 mouse move -30 20\n22 wheel 1\n"));
  rig.frames(10);
  // A held button is activity: the cursor keeps showing while the button is down.
  EXPECT_TRUE(cursor.visible());
  rig.frames(20);
  EXPECT_FALSE(cursor.visible()) << "the held button is outside the window now";
}

// Each step is followed by wait 1, so one step runs per frame. Mode 0 hides the cursor, mode 2
// shows it, the mouse switch at 0 hides it, and a second 0 makes no visibility call.
TEST(Cursor, ModesAndTheMouseSwitchRequestVisibilityOncePerFrame) {
  InputRig rig;
  auto& cursor = rig.host.headless_cursor();
  ASSERT_TRUE(
      rig.start("label SYSTEM_START\ncursor mode = 0\nwait 1\ncursor mode = 2\nwait 1\n"
                "input mouse = 0\nwait 1\ninput mouse = 0\nwait 1\ninput mouse = 1\n" +
                kIdle));
  rig.frames(1);
  EXPECT_FALSE(cursor.visible());
  rig.frames(1);
  EXPECT_TRUE(cursor.visible());
  rig.frames(1);
  EXPECT_FALSE(cursor.visible());
  const int calls = cursor.visibility_calls();
  rig.frames(1);
  EXPECT_EQ(cursor.visibility_calls(), calls) << "switching off twice asks nothing more";
  rig.frames(1);
  EXPECT_TRUE(cursor.visible());
}

TEST(Cursor, SystemShapesByNumber) {
  struct Case {
    int number;
    platform::SystemCursor shape;
  };
  // The numbers 0, 14 and -3 all fall back to Arrow. Setting Wait beforehand shows that the
  // command itself set each shape.
  const Case cases[] = {{1, platform::SystemCursor::IBeam},  {11, platform::SystemCursor::Hand},
                        {13, platform::SystemCursor::Help},  {0, platform::SystemCursor::Arrow},
                        {14, platform::SystemCursor::Arrow}, {-3, platform::SystemCursor::Arrow}};
  for (const Case& c : cases) {
    InputRig rig;
    rig.host.headless_cursor().set_system(platform::SystemCursor::Wait);
    ASSERT_TRUE(rig.start("label SYSTEM_START\ncursor shape = " + std::to_string(c.number) + "\n" + kIdle));
    rig.frames(1);
    EXPECT_EQ(rig.host.headless_cursor().shape(), c.shape) << c.number;
  }
}

TEST(Cursor, MadeFromALayerWithItsHotSpot) {
  InputRig rig;
  graphics::Graphics& g = rig.graphics;
  ObjectNode* node = g.layers().create_node(g.layer_root(), "W0/arrow", NodeKind::Leaf, 5);
  ASSERT_NE(node, nullptr);
  graphics::LayerRecord* r = g.attach_new_layer_record(node);
  ASSERT_EQ(g.allocate_pixels(*r, 3, 2, "arrow"), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) r->base_pixels.pixels32(y)[x] = 0x80000000u | uint32_t(y * 3 + x);
  ObjectNode* empty = g.layers().create_node(g.layer_root(), "W0/empty", NodeKind::Leaf, 6);
  g.attach_new_layer_record(empty);
  ASSERT_TRUE(
      rig.start("label SYSTEM_START\ncursor layer = \"nothing\"\nwait 1\n"
                "cursor layer = \"arrow\", hot_x = 1, hot_y = 0x10001\nwait 1\n"
                "cursor layer = \"empty\"\n" +
                kIdle));
  auto& cursor = rig.host.headless_cursor();
  rig.frames(1);
  EXPECT_FALSE(cursor.custom()) << "a missing layer does nothing";
  EXPECT_EQ(rig.host.headless_boxes().count(), 0u);
  rig.frames(1);
  ASSERT_TRUE(cursor.custom());
  EXPECT_EQ(cursor.image_width(), 3);
  EXPECT_EQ(cursor.image_height(), 2);
  EXPECT_EQ(cursor.hot_x(), 1);
  EXPECT_EQ(cursor.hot_y(), 1) << "16 bits of the hot spot, kept on the image";
  ASSERT_EQ(cursor.image().size(), 24u);
  // Byte 4 * 5 is the first byte of pixel 5 and byte 4 * 5 + 3 its alpha, so the image keeps four
  // bytes per pixel in row order.
  EXPECT_EQ(cursor.image()[4 * 5], 5);
  EXPECT_EQ(cursor.image()[4 * 5 + 3], 0x80);
  // A layer without an image cannot make a cursor: the old one stays, the box says why.
  rig.frames(1);
  EXPECT_EQ(cursor.image_width(), 3);
  ASSERT_EQ(rig.host.headless_boxes().count(), 1u);
  EXPECT_EQ(rig.host.headless_boxes().shown()[0].text, "CURSOR CreateDIBSection エラー");
  // The failure shows a box but reports no error code.
  EXPECT_TRUE(rig.codes.empty());
}

TEST(Cursor, AHostThatCannotMakeTheCursorKeepsTheOldOne) {
  InputRig rig;
  graphics::Graphics& g = rig.graphics;
  ObjectNode* node = g.layers().create_node(g.layer_root(), "W0/arrow", NodeKind::Leaf, 5);
  ASSERT_EQ(g.allocate_pixels(*g.attach_new_layer_record(node), 2, 2, "arrow"), 0);
  // The headless host is made to refuse cursor images, so the custom cursor is never set and a box
  // is shown instead.
  rig.host.headless_cursor().fail_images(true);
  ASSERT_TRUE(rig.start("label SYSTEM_START\ncursor layer = \"arrow\"\n" + kIdle));
  rig.frames(1);
  EXPECT_FALSE(rig.host.headless_cursor().custom());
  ASSERT_EQ(rig.host.headless_boxes().count(), 1u);
  EXPECT_EQ(rig.host.headless_boxes().shown()[0].text, "CURSOR CreateIconIndirect エラー");
}

TEST(Cursor, ALayerNameThatCannotBeResolvedIsAnError) {
  InputRig rig;
  // The name cannot be resolved, so the command reports 100242, sets the quit flag and leaves the
  // cursor untouched.
  ASSERT_TRUE(rig.start("label SYSTEM_START\ncursor layer = \"sub/a b\"\n" + kIdle));
  rig.frames(1);
  EXPECT_EQ(rig.codes, (std::vector<int>{100242}));
  EXPECT_TRUE(rig.ctx.run.quit);
  EXPECT_FALSE(rig.host.headless_cursor().custom());
}

TEST(Cursor, MovesToALogicalPointThroughTheLetterbox) {
  InputRig rig;
  // A 1000 x 600 client shows the 640 x 480 logical area scaled to 750 x 600 and shifted 125
  // pixels right. For y, 240 * 600 / 480 = 300, with no vertical offset.
  WindowGeometry g;
  g.exists = true;
  g.client_width = 1000;
  g.client_height = 600;
  g.logical_width = 640;
  g.logical_height = 480;
  g.presentation_width = 750;
  g.presentation_height = 600;
  g.offset_x = 125;
  rig.input.set_window_geometry(0, g);
  ASSERT_TRUE(
      rig.start("global int v[4]\nlabel SYSTEM_START\ncursor x = 100, y = 240\nwait 1\n"
                "v[0] = $mouse_x\nv[1] = $mouse_y\ncursor y = 0\nwait 1\nv[2] = $mouse_x\nv[3] = $mouse_y\n" +
                kIdle));
  rig.frames(1);
  auto& cursor = rig.host.headless_cursor();
  EXPECT_EQ(cursor.warp_x(), 243);  // 100 * 750 / 640 = 117.2, the first pixel 118, + 125
  EXPECT_EQ(cursor.warp_y(), 300);
  // Two more frames let the reads after each wait run; they land in v, read back here as variable
  // 1000.
  rig.frames(2);
  EXPECT_EQ(rig.i(1000, 0), 100);
  EXPECT_EQ(rig.i(1000, 1), 240);
  EXPECT_EQ(rig.i(1000, 2), 100) << "x stays where it was";
  EXPECT_EQ(rig.i(1000, 3), 0);
  // One warp for each cursor command.
  EXPECT_EQ(cursor.warps(), 2);
}

}  // namespace
}  // namespace koromi::window::testing
