// The layer set and layer delete commands as scripts use them: creation, attributes and
// their operators, sets, shared records, masks, alpha sources, canvases, and the errors.
#include <gtest/gtest.h>

#include "layer_rig.h"

namespace koromi::graphics {
namespace {

using testing::LayerRig;
using testing::Picture;

constexpr uint32_t kRed = 0xFFC80000u;   // red 200
constexpr uint32_t kBlue = 0xFF0000C8u;  // blue 200

// Traced: "spr" at (10, 5) covers columns 10 to 13 and rows 5 to 8, so (13, 8) is blue while (14,
// 8) and (9, 5) show the red background; "gone" at x = 40 with alpha 0 leaves the red there
// untouched.
TEST(LayerSet, LoadsPlacesAndFadesALayerOnTheScreen) {
  LayerRig rig;
  rig.image("bg", Picture::filled(64, 48, kRed));
  rig.image("spr", Picture::filled(4, 4, kBlue));
  ASSERT_TRUE(
      rig.run("layer.set \"bg\", image = \"bg\", priority = 1\n"
              "layer.set \"spr\", image = \"spr\", priority = 2, x = 10, y = 5\n"
              "layer.set \"half\", image = \"spr\", priority = 3, x = 30, alpha = 128\n"
              "layer.set \"gone\", image = \"spr\", priority = 4, x = 40, alpha = 0\n"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.screen(0, 0), kRed);
  EXPECT_EQ(rig.screen(10, 5), kBlue);
  EXPECT_EQ(rig.screen(13, 8), kBlue);
  EXPECT_EQ(rig.screen(14, 8), kRed);
  EXPECT_EQ(rig.screen(9, 5), kRed);
  // Alpha 128 halves both: red 200 -> 100, blue 0 -> 0 and 0 -> blue 100.
  EXPECT_EQ(rig.screen(30, 0) & 0xFFFFFF, 0x640064u);
  EXPECT_EQ(rig.screen(40, 0), kRed) << "alpha 0 is never drawn";
  // Running the set commands leaves the layers-changed flag raised.
  EXPECT_TRUE(rig.graphics.layer_commands().layers_changed);
}

// Worked values: a new layer's alpha plus 100 stops at 256, and its mask level minus 30 gives 226;
// b's 200 - 250 stops at 0 and its saturation times 3 at 256; c's alpha divided by a zero variable
// stays 100, while x = 7 times -3 and user_a 5 - 9 go negative; d's tone 0xFFFFFF doubled stops at
// 0x1000000, softness 300 at 256, and blend 0x105 keeps 5.
TEST(LayerSet, OperatorsClampTheClampedAttributesAndLeaveOthersFree) {
  LayerRig rig;
  rig.image("p", Picture::filled(2, 2, kBlue));
  ASSERT_TRUE(
      rig.run("int zero = 0\n"
              "layer.set \"a\", image = \"p\", priority = 1\n"
              "layer.set \"a\", alpha += 100, mask_level -= 30\n"
              "layer.set \"b\", image = \"p\", priority = 1, alpha = 200\n"
              "layer.set \"b\", alpha -= 250, saturation *= 3, tone = 0x102030\n"
              "layer.set \"c\", image = \"p\", priority = 1, alpha = 100\n"
              "layer.set \"c\", alpha /= zero, x = 7, user_a = 5\n"
              "layer.set \"c\", x *= -3, user_a -= 9\n"
              "layer.set \"d\", image = \"p\", priority = 1, tone = 0xFFFFFF\n"
              "layer.set \"d\", tone *= 2, mask_softness = 300, blend = 0x105\n"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.layer("a")->alpha, 256);
  EXPECT_EQ(rig.layer("a")->mask_level, 226);
  EXPECT_EQ(rig.layer("b")->alpha, 0);
  EXPECT_EQ(rig.layer("b")->saturation, 256);
  EXPECT_EQ(rig.layer("b")->tone, 0x102030);
  EXPECT_EQ(rig.layer("c")->alpha, 100) << "divide by zero leaves the value";
  EXPECT_EQ(rig.layer("c")->x, -21);
  EXPECT_EQ(rig.layer("c")->user_a, -4) << "user values are not clamped";
  EXPECT_EQ(rig.layer("d")->tone, 0x1000000);
  EXPECT_EQ(rig.layer("d")->mask_softness, 256) << "softness takes the value, not the operator";
  EXPECT_EQ(rig.layer("d")->blend_mode, 5) << "the blend mode keeps the low byte";
}

// Fine positions count hundredths of a pixel: y = 5 gives fine_y 500; b's fine_x 150 and fine_y
// 1050 give x 1 and y 10; c's x 2 and y -3 give fine 200 and -300, and fine_x += 1050 reaches
// 1250, so x becomes 12. The 4x4 b then covers columns 1 to 4 from row 10, and c's rows -3 to 0
// leave only its last row on screen.
TEST(LayerSet, PositionsAre64BitXAnd32BitYWithFinePositionsInStep) {
  LayerRig rig;
  rig.image("p", Picture::filled(4, 4, kBlue));
  ASSERT_TRUE(
      rig.run("layer.set \"a\", image = \"p\", priority = 1, x = 0x100000000, y = 0x100000005\n"
              "layer.set \"b\", image = \"p\", priority = 1, fine_x = 150, fine_y = 1050\n"
              "layer.set \"c\", image = \"p\", priority = 1, x = 2, y = -3\n"
              "layer.set \"c\", fine_x += 1050\n"));
  EXPECT_TRUE(rig.codes.empty());
  LayerRecord& a = *rig.layer("a");
  EXPECT_EQ(a.x, int64_t(0x100000000));
  EXPECT_EQ(a.y, 5) << "y keeps its low 32 bits";
  EXPECT_EQ(a.fine_y, 500);
  EXPECT_EQ(rig.layer("b")->x, 1);
  EXPECT_EQ(rig.layer("b")->y, 10);
  EXPECT_EQ(rig.layer("c")->fine_y, -300);
  EXPECT_EQ(rig.layer("c")->fine_x, 1250);
  EXPECT_EQ(rig.layer("c")->x, 12);
  // A fine position draws at its whole pixel.
  EXPECT_EQ(rig.screen(1, 10), kBlue);
  EXPECT_EQ(rig.screen(5, 10), 0u);
  EXPECT_EQ(rig.screen(12, 0), kBlue) << "c's last row shows at the screen's top";
  EXPECT_EQ(rig.screen(12, 1), 0u);
}

TEST(LayerSet, PriorityOrdersLayersAndMovesExistingOnes) {
  LayerRig rig;
  rig.image("r", Picture::filled(4, 4, kRed));
  rig.image("b", Picture::filled(4, 4, kBlue));
  ASSERT_TRUE(
      rig.run("layer.set \"top\", image = \"r\", priority = 5\n"
              "layer.set \"under\", image = \"b\", priority = 2\n"
              "layer.set \"tied\", image = \"b\", index = 5\n"));
  // The index appended to the name is also the new layer's priority; the later of two
  // equal priorities is drawn on top.
  ASSERT_NE(rig.node("W0/tied.5"), nullptr);
  EXPECT_EQ(rig.node("W0/tied.5")->priority, 5);
  EXPECT_EQ(rig.screen(0, 0), kBlue);
  // A second rig checks operators on existing layers: under becomes 2 + 4 = 6 and rises above top,
  // whose 5 - 100 is held at 1.
  LayerRig again;
  again.image("r", Picture::filled(4, 4, kRed));
  again.image("b", Picture::filled(4, 4, kBlue));
  ASSERT_TRUE(
      again.run("layer.set \"top\", image = \"r\", priority = 5\n"
                "layer.set \"under\", image = \"b\", priority = 2\n"
                "layer.set \"under\", priority += 4\n"
                "layer.set \"top\", priority -= 100\n"));
  EXPECT_EQ(again.node("W0/under")->priority, 6);
  EXPECT_EQ(again.node("W0/top")->priority, 1) << "a priority never drops below 1";
  EXPECT_EQ(again.screen(0, 0), kBlue);
}

TEST(LayerSet, PrioritiesBelowOneBecomeOneForEveryOperator) {
  // A background at priority 1, then a layer whose priority comes out at 0 or below: it
  // is stored as 1 and, the newer of two equal priorities, drawn above the background.
  struct Case {
    const char* name;
    const char* lines;  // creates or moves layer "x"
  } cases[] = {
      {"plain 0", "layer.set \"x\", image = \"b\", priority = 0\n"},
      {"plain -5", "layer.set \"x\", image = \"b\", priority = -5\n"},
      {"subtract on a new layer", "layer.set \"x\", image = \"b\", priority -= 10\n"},
      {"multiply on a new layer", "layer.set \"x\", image = \"b\", priority *= -3\n"},
      {"moved to 0", "layer.set \"x\", image = \"b\", priority = 3\nlayer.set \"x\", priority = 0\n"},
      {"moved by divide", "layer.set \"x\", image = \"b\", priority = 3\nlayer.set \"x\", priority /= -1\n"},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("r", Picture::filled(64, 48, kRed));
    rig.image("b", Picture::filled(4, 4, kBlue));
    // The query writes into q, variable 1000, so the held value is checked through the script as
    // well as on the node.
    ASSERT_TRUE(rig.run(std::string("int q = 0\nlayer.set \"bg\", image = \"r\", priority = 1\n") + c.lines +
                        "layer.query \"x\", priority = 1, into = q\n"))
        << c.name;
    EXPECT_TRUE(rig.codes.empty()) << c.name;
    EXPECT_EQ(rig.node("W0/x")->priority, 1) << c.name;
    EXPECT_EQ(rig.i(1000), 1) << c.name << ": the query reads the stored priority";
    EXPECT_EQ(rig.screen(0, 0), kBlue) << c.name;
  }
}

// A name no file resolves to logs nothing: the layer is still made, as a 1x1 picture with an alpha
// channel, and the red background stays visible under it at (3, 4).
TEST(LayerSet, AMissingImageFileLeavesThePixelsUnderItUnchanged) {
  LayerRig rig;
  rig.image("r", Picture::filled(64, 48, kRed));
  ASSERT_TRUE(
      rig.run("layer.set \"bg\", image = \"r\", priority = 1\n"
              "layer.set \"typo\", image = \"no_such_picture\", priority = 2, x = 3, y = 4\n"));
  EXPECT_TRUE(rig.codes.empty());
  ASSERT_NE(rig.layer("typo"), nullptr);
  EXPECT_EQ(rig.layer("typo")->width, 1);
  EXPECT_EQ(rig.layer("typo")->height, 1);
  EXPECT_TRUE(rig.layer("typo")->use_alpha_channel);
  EXPECT_EQ(rig.screen(3, 4), kRed);
}

// Each script makes one bad request on a fresh rig: a set on a missing layer without an image,
// bare or with an index, an image without a priority, an image with a lone width, a share from a
// missing layer, an image on a set path, a malformed name, and a parent set that does not exist.
// Each must log its code first, stop the script and leave no "new" layer.
TEST(LayerSet, RefusesBadRequestsWithTheirCodesAndNames) {
  struct Case {
    const char* script;
    int code;
    const char* named;  // a text the message must carry (command or layer name)
  } cases[] = {
      {"layer.set \"ghost\", alpha = 10", 101230, "ghost"},
      {"layer.set \"ghost\", index = 3, alpha = 10", 101230, "ghost.3"},
      {"layer.set \"new\", image = \"p\"", 100240, ""},
      {"layer.set \"new\", image = \"p\", priority = 1, width = 3", 100243, ""},
      {"layer.set \"new\", share = \"nobody\", priority = 1", 101250, "nobody"},
      {"layer.set \"grp/\", image = \"p\", priority = 1", 101280, ""},
      {"layer.set \"./bad name\", image = \"p\", priority = 1", 100242, ""},
      {"layer.set \"nowhere/x\", image = \"p\", priority = 1", 100230, "nowhere"},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("p", Picture::filled(2, 2, kBlue));
    ASSERT_TRUE(rig.run(c.script));
    ASSERT_FALSE(rig.codes.empty()) << c.script;
    EXPECT_EQ(rig.codes.front(), c.code) << c.script;
    EXPECT_TRUE(rig.ctx.run.quit) << c.script;
    EXPECT_NE(rig.texts.front().find(c.named), std::string::npos) << c.script << ": " << rig.texts.front();
    // Only the missing-layer refusal must also name the command that was refused.
    if (c.code == 101230) {
      EXPECT_NE(rig.texts.front().find("layer.set"), std::string::npos);
    }
    EXPECT_EQ(rig.node("W0/new"), nullptr) << c.script;
  }
}

// With option s1 at 0, a set on a missing layer logs nothing and makes no layer, and the script
// goes on: the assignment after it still runs, leaving variable 1000 at 1.
TEST(LayerSet, OptionSwitchOneLetsMissingLayersPassQuietly) {
  LayerRig rig;
  ASSERT_TRUE(rig.run("options s1 = 0\nlayer.set \"ghost\", alpha = 10\nint after\nafter = 1"));
  EXPECT_TRUE(rig.codes.empty()) << rig.texts.front();
  EXPECT_FALSE(rig.ctx.run.quit);
  EXPECT_EQ(rig.node("W0/ghost"), nullptr);
  EXPECT_EQ(rig.i(1000), 1);
}

// An empty image name gives a 1x1 layer whose one pixel has alpha 0 and whose alpha channel is on,
// so nothing reaches the screen at (0, 0).
TEST(LayerSet, DotDotPastTheRootAndEmptyImagesStayHarmless) {
  LayerRig rig;
  ASSERT_TRUE(
      rig.run("layer.set \"../../../far\", image = \"\", priority = 1\n"
              "layer.set \"blank\", image = \"\", priority = 1\n"));
  EXPECT_TRUE(rig.codes.empty());
  // "../" beyond the top is dropped; the layer lands at the root.
  EXPECT_NE(Graphics::record(rig.node("far")), nullptr);
  LayerRecord& blank = *rig.layer("blank");
  EXPECT_EQ(blank.width, 1);
  EXPECT_EQ(blank.height, 1);
  EXPECT_EQ(rig.pixel("blank", 0, 0) >> 24, 0u);
  EXPECT_TRUE(blank.use_alpha_channel);
  EXPECT_EQ(rig.screen(0, 0), 0u);
}

// Deleting "/" removes the screen set W0 and leaves window 0 without a display buffer, so the
// later query finds no "a" and gives 0. Two frames run so composition also happens with nothing
// left to draw.
TEST(LayerSet, DeletingTheScreenSetLeavesNothingToDrawAndNoCrash) {
  LayerRig rig;
  rig.image("p", Picture::filled(2, 2, kBlue));
  ASSERT_TRUE(
      rig.run("int e\nlayer.set \"a\", image = \"p\", priority = 1\n"
              "layer.delete \"/\"\n"
              "layer.query \"a\", exists, into = e\n"
              "layer.delete \":\"\n"
              "layer.set \"b\", image = \"p\", priority = 1\n",
              2));
  EXPECT_EQ(rig.node("W0"), nullptr);
  EXPECT_EQ(rig.graphics.window(0).display, nullptr);
  EXPECT_EQ(rig.i(1000), 0);
  // With the screen set gone its path no longer leads anywhere.
  EXPECT_EQ(rig.first_code(), 100230);
}

// The 4x3 picture is placed at the top left of a 6x2 canvas, keeping its first two rows; canvas
// pixels it does not cover, here columns 4 and 5, are opaque black.
TEST(LayerSet, ImageWithASizeMakesABlackCanvas) {
  LayerRig rig;
  rig.image("p", Picture::filled(4, 3, kBlue));
  ASSERT_TRUE(rig.run("layer.set \"c\", image = \"p\", priority = 1, width = 6, height = 2\n"));
  EXPECT_TRUE(rig.codes.empty());
  LayerRecord& c = *rig.layer("c");
  EXPECT_EQ(c.width, 6);
  EXPECT_EQ(c.height, 2);
  EXPECT_EQ(rig.pixel("c", 3, 1), kBlue);
  EXPECT_EQ(rig.pixel("c", 4, 0), 0xFF000000u);
  EXPECT_EQ(rig.pixel("c", 5, 1), 0xFF000000u);
  EXPECT_EQ(rig.screen(5, 0), 0xFF000000u);
}

// grp sits at (8, 4) and is 20 wide, so a at x = 1 inside inner lands at (9, 4), and b at x = 18,
// four pixels wide, would span columns 26 to 29 but stops at 27. "nothing/" lacks height and
// priority, is not made and logs no error; the second delete of grp and the delete of a missing
// layer also log nothing.
TEST(LayerSet, SetsGroupChildrenAndAreDeletedWithThemDepthFirst) {
  LayerRig rig;
  rig.image("r", Picture::filled(4, 4, kRed));
  ASSERT_TRUE(
      rig.run("layer.set \"grp/\", width = 20, height = 10, priority = 2, x = 8, y = 4\n"
              "layer.set \"grp/inner/\", width = 0, height = 0, priority = 1\n"
              "layer.set \"grp/inner/a\", image = \"r\", priority = 1, x = 1\n"
              "layer.set \"grp/b\", image = \"r\", priority = 2, x = 18\n"
              "layer.set \"nothing/\", width = 5\n"
              "wait 1\n"
              "layer.delete \"grp/\"\nlayer.delete \"missing\"\nlayer.delete \"grp/\""));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.node("W0/nothing"), nullptr) << "a set needs width, height and priority";
  EXPECT_EQ(rig.screen(9, 4), kRed);
  EXPECT_EQ(rig.screen(8, 4), 0u);
  EXPECT_EQ(rig.screen(27, 7), kRed) << "b is clipped to the set's 20 columns";
  EXPECT_EQ(rig.screen(28, 7), 0u);

  // Deleting the set clears the screen where any child was drawn.
  rig.frame();
  rig.frame();
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.node("W0/grp"), nullptr);
  EXPECT_EQ(rig.screen(9, 4), 0u);
  EXPECT_EQ(rig.screen(27, 7), 0u);
}

// width += 10 grows the set from 2 to 12 columns and height goes to 6; the set's buffer takes the
// new size, so child pixel (3, 3), outside the old 2x2, now shows.
TEST(LayerSet, ResizingASetComposesItAgain) {
  LayerRig rig;
  rig.image("r", Picture::filled(4, 4, kRed));
  ASSERT_TRUE(
      rig.run("layer.set \"grp/\", width = 2, height = 2, priority = 1\n"
              "layer.set \"grp/a\", image = \"r\", priority = 1\n"
              "layer.set \"grp/\", width += 10, height = 6\n"));
  EXPECT_TRUE(rig.codes.empty());
  LayerRecord& g = *Graphics::record(rig.node("W0/grp"));
  EXPECT_EQ(g.width, 12);
  EXPECT_EQ(g.height, 6);
  EXPECT_EQ(g.base_pixels.width(), 12);
  EXPECT_EQ(g.base_pixels.pixels32(3)[3], kRed) << "the set's own buffer holds its children";
  EXPECT_EQ(rig.screen(3, 3), kRed);
}

// A set read as the source of an image command after frames have shown it (a save
// thumbnail of the scene) gives its whole picture, not only what changed last.
TEST(LayerSet, ASetReadByAnImageCommandAfterAFrameGivesItsWholePicture) {
  // Four frames give the script time to pass both waits before the copy; (1, 1) and (3, 3) check
  // opposite parts of the scaled 4x4 result.
  LayerRig rig;
  rig.image("r", Picture::filled(8, 8, kRed));
  ASSERT_TRUE(
      rig.run("layer.set \"grp/\", width = 8, height = 8, priority = 1\n"
              "layer.set \"grp/a\", image = \"r\", priority = 1\n"
              "layer.set \"thumb\", image = \"\", width = 4, height = 4, priority = 2, visible = 0\n"
              "wait 1\n"
              "wait 1\n"
              "layer.image \"grp/\", dest = \"thumb\", scale, dest_width = 4, dest_height = 4\n",
              4));
  EXPECT_TRUE(rig.codes.empty());
  const LayerRecord& thumb = *Graphics::record(rig.node("W0/thumb"));
  ASSERT_EQ(thumb.base_pixels.width(), 4);
  EXPECT_EQ(thumb.base_pixels.pixels32(1)[1], kRed);
  EXPECT_EQ(thumb.base_pixels.pixels32(3)[3], kRed);
}

// b shares a's record, so the blue fill made through a shows in b; deleting a drops the record's
// reference count to 1, and b keeps both the record and its blue on screen.
TEST(LayerSet, SharedRecordsFollowTheirSourceAndOutliveIt) {
  LayerRig rig;
  rig.image("r", Picture::filled(4, 4, kRed));
  ASSERT_TRUE(
      rig.run("layer.set \"a\", image = \"r\", priority = 1\n"
              "layer.set \"b\", share = \"a\", priority = 2\n"
              "layer.image \"a\", fill = 1, value = 0x0000C8\n"
              "layer.delete \"a\"\n"));
  EXPECT_TRUE(rig.codes.empty());
  ASSERT_NE(rig.layer("b"), nullptr);
  EXPECT_EQ(rig.layer("b")->reference_count, 1);
  EXPECT_EQ(rig.pixel("b", 2, 2), kBlue);
  EXPECT_EQ(rig.screen(2, 2), kBlue);
}

// The source is blue 200 over nothing. Level 256 shows all and level 0 nothing; at level 128 with
// softness 256 the mask's blue decides per column, hiding the left and showing the right; with
// softness 0 both columns come out at 101, about half. A mask name no layer has, "absent" or
// "m.2", leaves the layer unmasked.
TEST(LayerSet, MasksWeighTheLayerByLevelAndSoftness) {
  // The mask's blue bytes: 0 in the left column, 255 in the right one.
  Picture mask = Picture::filled(2, 1, 0xFF000000u);
  mask.at(1, 0) = 0xFF0000FFu;
  struct Case {
    const char* attributes;
    uint8_t left, right;  // blue of the screen under each column (source blue 200)
  } cases[] = {
      {"mask = \"m\", mask_level = 256", 200, 200},
      {"mask = \"m\", mask_level = 0", 0, 0},
      {"mask = \"m\", mask_level = 128, mask_softness = 256", 0, 200},
      {"mask = \"m\", mask_level = 128, mask_softness = 0", 101, 101},
      {"mask = \"absent\", mask_level = 128", 200, 200},
      {"mask = \"m\", mask_index = 2, mask_level = 128", 200, 200},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("m", mask);
    rig.image("s", Picture::filled(2, 1, kBlue));
    ASSERT_TRUE(rig.run(std::string("layer.set \"m\", image = \"m\", priority = 1, visible = 0\n"
                                    "layer.set \"s\", image = \"s\", priority = 2, ") +
                        c.attributes));
    EXPECT_TRUE(rig.codes.empty()) << c.attributes;
    EXPECT_EQ(rig.screen(0, 0) & 0xFF, c.left) << c.attributes;
    EXPECT_EQ(rig.screen(1, 0) & 0xFF, c.right) << c.attributes;
  }
  LayerRig rig;
  rig.image("s", Picture::filled(2, 1, kBlue));
  ASSERT_TRUE(rig.run("layer.set \"s\", image = \"s\", priority = 1, mask = \"m\", mask_index = 4"));
  EXPECT_EQ(rig.layer("s")->mask_name, "m.4");
}

// The alpha source's blue bytes, 0 and 0x80, replace the alpha of s's red pixels, so pixel 0
// becomes fully transparent and nothing reaches the screen at (0, 0).
TEST(LayerSet, AlphaSourceGivesItsBlueBytesAsAlpha) {
  Picture alpha = Picture::filled(2, 1, 0xFF000000u);
  alpha.at(1, 0) = 0xFF000080u;
  LayerRig rig;
  rig.image("a", alpha);
  rig.image("s", Picture::filled(2, 1, kRed));
  ASSERT_TRUE(
      rig.run("layer.set \"a\", image = \"a\", priority = 1, visible = 0\n"
              "layer.set \"s\", image = \"s\", priority = 2, alpha_source = \"a\"\n"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_TRUE(rig.layer("s")->use_alpha_channel);
  EXPECT_EQ(rig.pixel("s", 0, 0), 0x00C80000u);
  EXPECT_EQ(rig.pixel("s", 1, 0), 0x80C80000u);
  EXPECT_EQ(rig.screen(0, 0), 0u);

  // A 3-wide alpha source against the 2-wide layer is refused with a message box, the script
  // stops, and the assignment after the command never runs, leaving variable 1000 at 0.
  LayerRig wrong;
  wrong.image("a", Picture::filled(3, 1, 0xFF000000u));
  wrong.image("s", Picture::filled(2, 1, kRed));
  ASSERT_TRUE(
      wrong.run("layer.set \"a\", image = \"a\", priority = 1\n"
                "layer.set \"s\", image = \"s\", priority = 2, alpha_source = \"a\"\n"
                "int after\nafter = 1"));
  EXPECT_TRUE(wrong.ctx.run.quit);
  ASSERT_EQ(wrong.boxes().size(), 1u);
  EXPECT_NE(wrong.boxes()[0].find("サイズが異なります"), std::string::npos);
  EXPECT_EQ(wrong.i(1000), 0);
}

// GPU hooks that record what the layer set command asked of them.
struct GpuLog {
  // slot starts at -9 so a hook that was never called cannot pass for a real slot.
  int textures = 0, slot = -9, tile_w = 0, tile_h = 0, frames = 0;
  ObjectNode* current = nullptr;
  bool current_set = false;
};
// Global so the captureless hook lambdas can record into it; each test using it resets it first,
// since it outlives each rig.
GpuLog g_gpu;

// Worked values: texture_slot 3 reaches the texture hook as slot 2 with 512x256 tiles; rotate_z
// 9000 then += 100 gives 9100; extra 300 keeps 300 - 256 = 44; the texture query reads 1 once the
// hook has marked the record as tiled.
TEST(LayerSet, GpuParametersAreStoredAndPassedToAnEnabledRenderer) {
  g_gpu = {};
  LayerRig rig;
  LayerCommandState& s = rig.graphics.layer_commands();
  s.gpu_enabled = [](Context&) { return true; };
  s.gpu_make_texture_layer = [](Context&, ObjectNode*, LayerRecord& r, int slot, int w, int h) {
    ++g_gpu.textures, g_gpu.slot = slot, g_gpu.tile_w = w, g_gpu.tile_h = h;
    r.gpu_texture = GpuTextureState::Tiles;
    return 0;
  };
  s.gpu_set_current = [](Context&, ObjectNode* n) { g_gpu.current = n, g_gpu.current_set = true; };
  s.gpu_run_frame = [](Context&) { return ++g_gpu.frames, 0; };
  rig.image("p", Picture::filled(2, 2, kBlue));
  ASSERT_TRUE(
      rig.run("layer.set \"t\", image = \"p\", priority = 1, texture_slot = 3, texture = 1, gpu_current = 1,"
              " scale_x = 5000, rotate_z = 9000, pivot_x = 7, emote_y = -2, gpu_value = 4,"
              " crossfade = \"other\", crossfade_amount = 64, saturation2 = 9, extra = 300, gpu_frame = 1\n"
              "layer.set \"t\", rotate_z += 100\n"
              "int texture\nlayer.query \"t\", texture, into = texture"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(g_gpu.textures, 1);
  EXPECT_EQ(g_gpu.slot, 2);
  EXPECT_EQ(g_gpu.tile_w, 512);
  EXPECT_EQ(g_gpu.tile_h, 256);
  EXPECT_EQ(g_gpu.current, rig.node("W0/t"));
  EXPECT_EQ(g_gpu.frames, 2) << "gpu_frame runs one at once, the composition after the changes another";
  EXPECT_EQ(rig.i(1000), 1);
  LayerRecord& t = *rig.layer("t");
  EXPECT_EQ(t.scale_x, 5000);
  EXPECT_FLOAT_EQ(t.rotation[2], 9100.0f);
  EXPECT_EQ(t.pivot_x, 7);
  EXPECT_EQ(t.emote_offset_y, -2);
  EXPECT_EQ(t.fifth_gpu_value, 4);
  EXPECT_EQ(t.crossfade_name, "other");
  EXPECT_EQ(t.crossfade_amount, 64);
  EXPECT_EQ(t.second_saturation, 9);
  EXPECT_EQ(t.extra_byte, 44) << "the extra byte keeps its low byte";

  // Without a renderer the same parameters are only stored.
  LayerRig cpu;
  cpu.image("p", Picture::filled(2, 2, kBlue));
  ASSERT_TRUE(cpu.run("layer.set \"t\", image = \"p\", priority = 1, texture_slot = 3, texture = 1, gpu_frame = 1"));
  EXPECT_TRUE(cpu.codes.empty());
  EXPECT_EQ(cpu.layer("t")->gpu_texture, GpuTextureState::None);
  EXPECT_EQ(cpu.layer("t")->tiles.slot, 2);
}

// $layer_base reads "W0" before any change; pointing it at "W0/grp" puts the plain name inner
// inside grp, and setting it back to "W0" puts outer at the top level, so no inner appears
// directly under W0.
TEST(LayerSet, PlainNamesAreTakenInTheBaseSetTheScriptChooses) {
  LayerRig rig;
  rig.image("p", Picture::filled(2, 2, kBlue));
  ASSERT_TRUE(
      rig.run("text before = \"\"\n"
              "text after = \"\"\n"
              "before = $layer_base\n"
              "layer.set \"grp/\", width = 8, height = 8, priority = 1\n"
              "$layer_base = \"W0/grp\"\n"
              "layer.set \"inner\", image = \"p\", priority = 1\n"
              "after = $layer_base\n"
              "$layer_base = \"W0\"\n"
              "layer.set \"outer\", image = \"p\", priority = 2\n"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.s(1000), "W0");
  EXPECT_EQ(rig.s(1001), "W0/grp");
  ObjectNode* root = rig.graphics.layer_root();
  EXPECT_NE(find_node(root, "W0/grp/inner", FindMode::Index), nullptr);
  EXPECT_NE(find_node(root, "W0/outer", FindMode::Index), nullptr);
  EXPECT_EQ(find_node(root, "W0/inner", FindMode::Index), nullptr);
}

}  // namespace
}  // namespace koromi::graphics
