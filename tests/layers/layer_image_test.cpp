// The layer image command: the front end (source, destinations, rectangle, selectors and
// their checks) and the operations that need no resampling, checked on chosen pixels.
#include <gtest/gtest.h>

#include "layer_rig.h"

namespace koromi::graphics {
namespace {

using testing::LayerRig;
using testing::Picture;

// Blue 10, green 100, red 200.
constexpr uint32_t kSample = 0xFFC8640Au;

// A 4 x 3 picture of kSample with a different first pixel, so that crops can be told.
Picture sample() {
  // A uniform picture would look the same after any crop.
  Picture p = Picture::filled(4, 3, kSample);
  p.at(0, 0) = 0xFF010203u;
  return p;
}

// left = 1 and top = 1 crop the 4 x 3 picture to 3 x 2 (columns 1..3, rows 1..2). Each colour
// operation is applied to that part.
TEST(LayerImage, ColourOperationsFollowTheirFormulasAndCropToTheRectangle) {
  struct Case {
    std::string operation;
    uint32_t expected;  // the result for kSample
  } cases[] = {
      {"brightness = 1, value = 150", 0xFFDE7A20u},  // each channel + 22
      {"brightness = 1, value = 100", 0xFFAC4800u},  // - 28, blue stops at 0
      {"brightness = 1, value = 128", kSample},
      {"tone = 1, value = 0x808080", kSample},
      {"tone = 1, value = 0xFF8000", 0xFFFE6400u},  // red up by 127*55>>7, blue down to 0
      {"saturation = 1, value = 0", 0xFF676767u},   // grey (10 + 100 + 200) / 3 = 103
      {"saturation = 1, value = 128", kSample},
      {"sepia = 1", 0xFF89774Bu},  // 137, 119, 75
      {"negative = 1", 0xFF379BF5u},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("p", sample());
    ASSERT_TRUE(
        rig.run("layer.set \"a\", image = \"p\", priority = 1\n"
                "layer.image \"a\", left = 1, top = 1, " +
                c.operation));
    EXPECT_TRUE(rig.codes.empty()) << c.operation;
    LayerRecord& a = *rig.layer("a");
    EXPECT_EQ(a.width, 3) << c.operation << ": cropped to the rectangle";
    EXPECT_EQ(a.height, 2) << c.operation;
    // (2, 1) of the cropped layer is (3, 2) of the source, a kSample pixel.
    EXPECT_EQ(rig.pixel("a", 2, 1), c.expected) << c.operation;
    EXPECT_EQ(rig.screen(2, 1), c.expected) << c.operation;
    // After the crop the layer covers only screen columns 0..2 and rows 0..1. Screen pixel (3, 2)
    // must be redrawn as empty rather than keep its old colour.
    EXPECT_EQ(rig.screen(3, 2), 0u) << c.operation << ": the old area is redrawn";
  }
}

// The rectangle is columns 1..2 and rows 0..1, changed in place without cropping. Pixels (3, 1)
// and (1, 2) lie outside it.
TEST(LayerImage, ThresholdAndFillsChangeTheRectangleInPlace) {
  struct Case {
    std::string operation;
    uint32_t inside, outside;
    // The expected use_alpha_channel flag afterwards.
    bool use_alpha;
  } cases[] = {
      {"threshold = 1, value = 103", 0xFFFFFFFFu, kSample, false},  // 310 >= 309
      {"threshold = 1, value = 104", 0xFF000000u, kSample, false},
      {"threshold = 1, value = 0", 0xFFFFFFFFu, kSample, false},
      {"fill = 1, value = 0x123456", 0xFF123456u, kSample, false},
      {"fill = 2, value = 0x123456", 0xFF123456u, kSample, true},
      {"set_alpha = 1, value = 0x40", 0x40C8640Au, kSample, true},
      {"fill_argb = 1, value = 0x80112233", 0x80112233u, kSample, true},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("p", sample());
    ASSERT_TRUE(
        rig.run("layer.set \"a\", image = \"p\", priority = 1\n"
                "layer.image \"a\", left = 1, right = 2, bottom = 1, " +
                c.operation));
    EXPECT_TRUE(rig.codes.empty()) << c.operation;
    EXPECT_EQ(rig.layer("a")->width, 4) << c.operation << ": no crop";
    EXPECT_EQ(rig.pixel("a", 1, 1), c.inside) << c.operation;
    EXPECT_EQ(rig.pixel("a", 3, 1), c.outside) << c.operation;
    EXPECT_EQ(rig.pixel("a", 1, 2), c.outside) << c.operation;
    EXPECT_EQ(rig.layer("a")->use_alpha_channel, c.use_alpha) << c.operation;
  }
}

// The picture is loaded as 32-bit. Over the whole image, an opaque value leaves the flag off and
// any other alpha turns it on. Over a part of the image, the flag is turned on even for alpha
// 0xFF.
TEST(LayerImage, WholeImageFillsDecideTheAlphaChannelByTheirValue) {
  struct Case {
    std::string operation;
    bool use_alpha;
  } cases[] = {
      {"set_alpha = 1, value = 0xFF", false},
      {"set_alpha = 1, value = 0xFF, right = 2", true},
      {"fill_argb = 1, value = 0xFF000000", false},
      {"fill_argb = 1, value = 0xFEFFFFFF", true},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("p", sample(), 32);
    ASSERT_TRUE(rig.run("layer.set \"a\", image = \"p\", priority = 1\nlayer.image \"a\", " + c.operation));
    EXPECT_TRUE(rig.codes.empty()) << c.operation;
    EXPECT_EQ(rig.layer("a")->use_alpha_channel, c.use_alpha) << c.operation;
  }
}

// With dest set, "a" keeps its 4 x 4... size and pixels, while "b" is created at priority 1
// holding the cropped negative. dest_index = 2 gives "c" the name "c.2".
TEST(LayerImage, WithADestinationTheSourceStaysAndTheDestinationIsCreated) {
  LayerRig rig;
  rig.image("p", sample(), 32);
  ASSERT_TRUE(
      rig.run("layer.set \"a\", image = \"p\", priority = 1\n"
              "layer.image \"a\", dest = \"b\", left = 1, negative = 1\n"
              "layer.image \"a\", dest = \"c\", dest_index = 2, right = 0, fill = 1, value = 0xFF\n"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.layer("a")->width, 4);
  EXPECT_EQ(rig.pixel("a", 1, 0), kSample);
  ASSERT_NE(rig.layer("b"), nullptr);
  EXPECT_EQ(rig.node("W0/b")->priority, 1);
  EXPECT_EQ(rig.layer("b")->width, 3);
  EXPECT_EQ(rig.pixel("b", 0, 0), 0xFF379BF5u);
  EXPECT_TRUE(rig.layer("b")->use_alpha_channel) << "the destination takes the source's flag";
  // A fill gives the destination the whole image with the rectangle filled.
  ASSERT_NE(rig.layer("c.2"), nullptr);
  EXPECT_EQ(rig.layer("c.2")->width, 4);
  // right = 0 limits the fill to column 0, so (0, 2) gets 0xFF0000FF and (1, 2) keeps kSample.
  EXPECT_EQ(rig.pixel("c.2", 0, 2), 0xFF0000FFu);
  EXPECT_EQ(rig.pixel("c.2", 1, 2), kSample);
}

// The 2 x 2 picture is numbered 1 to 4 in reading order. A horizontal flip swaps columns and a
// vertical flip swaps rows.
TEST(LayerImage, FlipsMirrorTheRectangle) {
  Picture p = Picture::filled(2, 2, 0xFF000001u);
  p.at(1, 0) = 0xFF000002u;
  p.at(0, 1) = 0xFF000003u;
  p.at(1, 1) = 0xFF000004u;
  LayerRig rig;
  rig.image("p", p);
  ASSERT_TRUE(
      rig.run("layer.set \"a\", image = \"p\", priority = 1\n"
              "layer.image \"a\", dest = \"h\", flip_h = 1\n"
              "layer.image \"a\", dest = \"v\", flip_v = 1\n"));
  EXPECT_EQ(rig.pixel("h", 0, 0), 0xFF000002u);
  EXPECT_EQ(rig.pixel("h", 0, 1), 0xFF000004u);
  EXPECT_EQ(rig.pixel("v", 0, 0), 0xFF000003u);
  EXPECT_EQ(rig.pixel("v", 1, 0), 0xFF000004u);
}

// Row 1 only (top = 1) gets an alpha ramp from column value to column value2. For 2 to 6, columns
// 2..6 take 0, 63, 127, 191 and 255, and the columns beyond keep the end values. Swapping the ends
// makes the ramp fall.
TEST(LayerImage, AlphaFadeRampsBetweenTwoColumns) {
  struct Case {
    const char* values;
    uint8_t alpha[9];  // columns 0..8
  } cases[] = {
      {"value = 2, value2 = 6", {0, 0, 0, 63, 127, 191, 255, 255, 255}},
      {"value = 6, value2 = 2", {255, 255, 255, 192, 128, 64, 0, 0, 0}},
      {"value = 3, value2 = 3", {255, 255, 255, 255, 0, 0, 0, 0, 0}},
      {"value = -2, value2 = 2", {127, 191, 255, 255, 255, 255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("p", Picture::filled(9, 2, 0xFF112233u));
    ASSERT_TRUE(rig.run(std::string("layer.set \"a\", image = \"p\", priority = 1\n"
                                    "layer.image \"a\", alpha_fade = 1, top = 1, ") +
                        c.values));
    EXPECT_TRUE(rig.codes.empty()) << c.values;
    EXPECT_TRUE(rig.layer("a")->use_alpha_channel);
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(rig.pixel("a", x, 1) >> 24, c.alpha[x]) << c.values << " column " << x;
      EXPECT_EQ(rig.pixel("a", x, 0) >> 24, 255u) << "row 0 is outside the rectangle";
    }
  }
}

// A plain copy takes only the rectangle (columns 1..3, row 0, so 3 x 1) and gets default
// attributes: alpha 256, x 0. copy_attributes takes the whole image along with position, alpha,
// mask, blend mode, user value and scale, but not tone.
TEST(LayerImage, CopyTakesTheRectangleAndWithAttributesTheLook) {
  LayerRig rig;
  rig.image("p", sample(), 32);
  ASSERT_TRUE(
      rig.run("layer.set \"a\", image = \"p\", priority = 1, x = 5, y = 6, alpha = 77, tone = 0x102030,"
              " mask = \"m\", blend = 3, user_a = 9, scale_x = 200\n"
              "layer.image \"a\", dest = \"plain\", copy = 1, left = 1, bottom = 0\n"
              "layer.image \"a\", dest = \"full\", copy_attributes = 1\n"));
  EXPECT_TRUE(rig.codes.empty());
  LayerRecord& plain = *rig.layer("plain");
  EXPECT_EQ(plain.width, 3);
  EXPECT_EQ(plain.height, 1);
  EXPECT_EQ(plain.alpha, 256);
  EXPECT_EQ(plain.x, 0);
  LayerRecord& full = *rig.layer("full");
  EXPECT_EQ(full.width, 4);
  EXPECT_EQ(rig.pixel("full", 0, 0), 0xFF010203u);
  EXPECT_EQ(full.x, 5);
  // y = 6 in the setup shows up as fine_y 600.
  EXPECT_EQ(full.fine_y, 600);
  EXPECT_EQ(full.alpha, 77);
  EXPECT_EQ(full.mask_name, "m");
  EXPECT_EQ(full.blend_mode, 3);
  EXPECT_EQ(full.user_a, 9);
  EXPECT_EQ(full.scale_x, 200);
  EXPECT_EQ(full.tone, kNeutralTone) << "tone is not copied";
}

TEST(LayerImage, PastesBlendWithStraightAlpha) {
  Picture half = Picture::filled(2, 2, 0x800000FFu);  // blue, alpha 128
  struct Case {
    // "clear" swaps the destination image, and "half_dest" / "half_source" add alpha = 128 to that
    // layer.
    const char* setup;  // attributes of the destination and source layers
    const char* operation;
    uint32_t at_1_1;  // destination pixel under the source's top-left
  } cases[] = {
      // Opaque red under half blue: alpha stays 255, each channel halfway (floor).
      {"", "paste = 1, left = 1, top = 1", 0xFF7F007Fu},
      // A transparent destination (stored as transparent grey) takes the source pixel.
      {"clear", "paste = 1, left = 1, top = 1", 0x800000FFu},
      // Source layer alpha 128 weighs the source alpha to 64 (64*256/255 = 64).
      {"half_source", "paste = 1, left = 1, top = 1", 0xFFBF003Fu},
      // The second form weighs the destination's alpha by its layer alpha first.
      {"half_dest", "paste2 = 1, left = 1, top = 1", 0xC05500A9u},
      {"", "difference = 1, left = 1, top = 1", 0x800000FFu},
      {"", "common = 1, left = 1, top = 1", 0u},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("red", Picture::filled(3, 3, 0xFFFF0000u), 32);
    rig.image("clear", Picture::filled(3, 3, 0x00000000u), 32);
    rig.image("half", half, 32);
    const std::string setup = c.setup;
    const std::string dest_image = setup == "clear" ? "clear" : "red";
    std::string script = "layer.set \"d\", image = \"" + dest_image + "\", priority = 1";
    if (setup == "half_dest") script += ", alpha = 128";
    // The source layer is hidden; it only supplies pixels.
    script += "\nlayer.set \"s\", image = \"half\", priority = 2, visible = 0";
    if (setup == "half_source") script += ", alpha = 128";
    ASSERT_TRUE(rig.run(script + "\nlayer.image \"s\", dest = \"d\", " + c.operation));
    EXPECT_TRUE(rig.codes.empty()) << c.operation;
    EXPECT_EQ(rig.pixel("d", 1, 1), c.at_1_1) << setup << " " << c.operation;
    // Pixel (0, 0) lies outside the pasted area and keeps its colour. The transparent image is
    // stored as grey 0x808080.
    EXPECT_EQ(rig.pixel("d", 0, 0) & 0xFFFFFF, setup == "clear" ? 0x808080u : 0xFF0000u) << c.operation << ": outside";
    EXPECT_EQ(rig.layer("d")->width, 3) << c.operation;
    EXPECT_TRUE(rig.layer("d")->use_alpha_channel) << c.operation;
  }
}

// At (-1, -1) only the source's bottom-right pixel lands, on (0, 0). Placements near 9e15 either
// way fall entirely outside, without error and without wrapping back into the picture.
TEST(LayerImage, PastesClipFarAwayAndNegativePlacements) {
  LayerRig rig;
  rig.image("red", Picture::filled(3, 3, 0xFFFF0000u));
  rig.image("blue", Picture::filled(2, 2, 0xFF0000FFu));
  ASSERT_TRUE(
      rig.run("layer.set \"d\", image = \"red\", priority = 1\n"
              "layer.set \"s\", image = \"blue\", priority = 2, visible = 0\n"
              "layer.image \"s\", dest = \"d\", paste = 1, left = -1, top = -1\n"
              "layer.image \"s\", dest = \"d\", paste = 1, left = -9000000000000000, top = 1\n"
              "layer.image \"s\", dest = \"d\", paste = 1, left = 9000000000000000, top = 9000000000000000\n"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.pixel("d", 0, 0), 0xFF0000FFu);
  EXPECT_EQ(rig.pixel("d", 1, 0), 0xFFFF0000u);
  EXPECT_EQ(rig.pixel("d", 2, 2), 0xFFFF0000u);
}

// The source is pasted through "t" into a new layer "out" of the source's 2 x 2 size. left = 1
// still leaves (1, 1) inside.
TEST(LayerImage, MaskedPasteMixesTheSourceWithTheFirstDestination) {
  LayerRig rig;
  rig.image("src", Picture::filled(2, 2, 0xFF000000u));
  rig.image("through", Picture::filled(3, 3, 0xFFC8C8C8u));
  ASSERT_TRUE(
      rig.run("layer.set \"s\", image = \"src\", priority = 1\n"
              "layer.set \"t\", image = \"through\", priority = 1\n"
              "layer.image \"s\", dest = \"t\", dest2 = \"out\", masked_paste = 1, value = 127, left = 1\n"));
  EXPECT_TRUE(rig.codes.empty());
  LayerRecord& out = *rig.layer("out");
  EXPECT_EQ(out.width, 2);
  EXPECT_EQ(out.height, 2);
  // m = 128: 0 + (200 * 128 >> 8) = 100 for each byte, alpha 255 stays.
  EXPECT_EQ(rig.pixel("out", 1, 1), 0xFF646464u);
}

// The picture has an opaque blue 3 x 3 block at (2..4, 1..3) and one faint pixel at (6, 5).
TEST(LayerImage, TrimAndCanvasChangeTheSize) {
  Picture p = Picture::filled(8, 6, 0x00000000u);
  for (int y = 1; y <= 3; ++y) {
    for (int x = 2; x <= 4; ++x) p.at(x, y) = 0xFF0000FFu;
  }
  p.at(6, 5) = 0x05000000u;  // faint: below a threshold of 5
  struct Case {
    std::string operation;
    int width, height;
    uint32_t top_left;
  } cases[] = {
      {"trim = 1, value = 15, value2 = 5", 3, 3, 0xFF0000FFu},
      {"trim = 1, value = 15, value2 = 0", 5, 5, 0xFF0000FFu},
      {"trim = 1, value = 2, value2 = 5", 6, 6, 0x00808080u},
      {"trim = 1, value = 10, value2 = 5", 6, 5, 0xFF0000FFu},
      {"canvas = 1, left = 2, top = 1, right = 3", 13, 7, 0x00808080u},
      {"canvas = 1, left = -2, bottom = -1", 6, 5, 0x00808080u},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("p", p, 32);
    ASSERT_TRUE(rig.run("layer.set \"a\", image = \"p\", priority = 1\nlayer.image \"a\", " + c.operation));
    EXPECT_TRUE(rig.codes.empty()) << c.operation;
    EXPECT_EQ(rig.layer("a")->width, c.width) << c.operation;
    EXPECT_EQ(rig.layer("a")->height, c.height) << c.operation;
    EXPECT_EQ(rig.pixel("a", 0, 0), c.top_left) << c.operation;
  }
}

// "a" gains margins, so the blue moves to (1, 2), the margin is transparent grey and the alpha
// flag comes on. "b" is only cut, to 1 column, and keeps the flag off.
TEST(LayerImage, CanvasPlacesTheImageOnTransparentGrey) {
  LayerRig rig;
  rig.image("p", Picture::filled(2, 2, 0xFF0000FFu));
  ASSERT_TRUE(
      rig.run("layer.set \"a\", image = \"p\", priority = 1\n"
              "layer.image \"a\", canvas = 1, left = 1, top = 2\n"
              "layer.set \"b\", image = \"p\", priority = 1\n"
              "layer.image \"b\", canvas = 1, left = -1\n"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.pixel("a", 1, 2), 0xFF0000FFu);
  EXPECT_EQ(rig.pixel("a", 0, 2), 0x00808080u);
  EXPECT_TRUE(rig.layer("a")->use_alpha_channel);
  EXPECT_EQ(rig.layer("b")->width, 1);
  EXPECT_FALSE(rig.layer("b")->use_alpha_channel) << "only cuts: no transparent margin";

  LayerRig bad;
  bad.image("p", Picture::filled(2, 2, 0xFF0000FFu));
  ASSERT_TRUE(
      bad.run("layer.set \"a\", image = \"p\", priority = 1\n"
              "layer.image \"a\", canvas = 1, left = -1, right = -1\n"));
  // Cutting both sides of a 2-wide image leaves width 0. This is reported in exactly one message
  // box, with no error code, and the image is kept.
  ASSERT_EQ(bad.boxes().size(), 1u);
  EXPECT_NE(bad.boxes()[0].find("リサイズ後のサイズが不正です"), std::string::npos);
  EXPECT_EQ(bad.layer("a")->width, 2) << "the layer keeps its image";

  LayerRig huge;
  huge.image("p", Picture::filled(2, 2, 0xFF0000FFu));
  ASSERT_TRUE(
      huge.run("layer.set \"a\", image = \"p\", priority = 1\n"
               "layer.image \"a\", canvas = 1, right = 9000000000000000000\n"));
  // A margin near 9e18 is refused with code 100010, and the image is kept.
  EXPECT_EQ(huge.first_code(), 100010);
  EXPECT_EQ(huge.layer("a")->width, 2);
}

// A plain swap exchanges images and names, so each name ends up at the other layer's priority and
// position but keeps its own alpha. swap_attributes exchanges the attributes as well, so "p" and
// "q" keep their own alphas.
TEST(LayerImage, SwapsExchangeNamesPrioritiesAndPositions) {
  LayerRig rig;
  rig.image("r", Picture::filled(2, 2, 0xFFFF0000u));
  rig.image("b", Picture::filled(3, 3, 0xFF0000FFu));
  ASSERT_TRUE(
      rig.run("layer.set \"one\", image = \"r\", priority = 1, x = 10, alpha = 100\n"
              "layer.set \"two\", image = \"b\", priority = 2, x = 20, alpha = 200\n"
              "layer.image \"one\", dest = \"two\", swap = 1\n"
              "layer.set \"p\", image = \"r\", priority = 3, alpha = 50\n"
              "layer.set \"q\", image = \"b\", priority = 4, alpha = 60\n"
              "layer.image \"p\", dest = \"q\", swap_attributes = 1\n"));
  EXPECT_TRUE(rig.codes.empty());
  // "two" now names the red layer, at the blue one's old place and priority.
  EXPECT_EQ(rig.layer("two")->width, 2);
  EXPECT_EQ(rig.node("W0/two")->priority, 2);
  EXPECT_EQ(rig.layer("two")->x, 20);
  EXPECT_EQ(rig.layer("two")->alpha, 100) << "the plain swap keeps the display attributes";
  EXPECT_EQ(rig.layer("one")->width, 3);
  EXPECT_EQ(rig.layer("one")->x, 10);
  EXPECT_EQ(rig.layer("p")->width, 3);
  EXPECT_EQ(rig.layer("p")->alpha, 50) << "swap with attributes exchanges them back";
  EXPECT_EQ(rig.layer("q")->alpha, 60);
}

// Copying the set "g/" copies its composed 4 x 4 picture. The red child placed at (1, 1) is
// visible, and the uncovered corner is 0.
TEST(LayerImage, ASetSourceIsComposedFirst) {
  LayerRig rig;
  rig.image("r", Picture::filled(2, 2, 0xFFFF0000u));
  ASSERT_TRUE(
      rig.run("layer.set \"g/\", width = 4, height = 4, priority = 1\n"
              "layer.set \"g/a\", image = \"r\", priority = 1, x = 1, y = 1\n"
              "layer.image \"g/\", dest = \"copy\", copy = 1\n"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.layer("copy")->width, 4);
  EXPECT_EQ(rig.pixel("copy", 1, 1), 0xFFFF0000u);
  EXPECT_EQ(rig.pixel("copy", 0, 0), 0u);
}

// Counts calls by bumping the exit code, which the test then reads.
void count_reset(Context& ctx) { ++ctx.run.exit_code; }

// With a value and a rectangle but no operation selected, the only effect is one call to
// reset_text_slot. The image is not cropped.
TEST(LayerImage, WithoutASelectorOnlyTheTextSlotIsReset) {
  LayerRig rig;
  rig.graphics.layer_commands().reset_text_slot = count_reset;
  rig.image("p", sample());
  ASSERT_TRUE(rig.run("layer.set \"a\", image = \"p\", priority = 1\nlayer.image \"a\", left = 1, value = 3"));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.ctx.run.exit_code, 1);
  EXPECT_EQ(rig.layer("a")->width, 4);
}

// What an installed operation saw of the front end.
struct SeenArgs {
  int calls = 0;
  int selector = 0;
  int64_t selector_value = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0, fx0 = 0, fy0 = 0, fx1 = 0, fy1 = 0;
  int64_t dw = 0, dh = 0, fdw = 0, fdh = 0, v = 0, w = 0;
  int dest_count = 0;
};
// Global so that the plain function installed as an operation can report what it received.
SeenArgs g_seen;

int record_args(ImageOpArgs& a) {
  g_seen = {g_seen.calls + 1,
            a.selector,
            a.selector_value,
            a.x0,
            a.y0,
            a.x1,
            a.y1,
            a.fine_x0,
            a.fine_y0,
            a.fine_x1,
            a.fine_y1,
            a.dest_width,
            a.dest_height,
            a.fine_dest_width,
            a.fine_dest_height,
            a.v,
            a.w,
            a.dest_count};
  return 0;
}

// Selectors 24 (scale) and 50 (blur) are replaced by the recorder, which captures the rectangle
// and arguments handed to the operation.
TEST(LayerImage, InstalledOperationsSeeTheRectangleTheyAskFor) {
  struct Case {
    std::string line;
    SeenArgs expected;
  } cases[] = {
      // Scaling uses the rectangle as given; fine values default to the pixel ones x 100.
      {"scale = 1, dest = \"b\", left = -5, right = 99, dest_width = 8, fine_dest_height = 350",
       {1, 24, 1, -5, 0, 99, 2, -500, 0, 9900, 200, 8, 3, 800, 350, 0, 0, 1}},
      // Other operations clamp it to the image, fine values to (size - 1) x 100.
      {"blur = 2, value = 3 + 4, value2 = -1, left = -5, top = 1, right = 99, fine_left = 250, fine_bottom = 9999",
       {1, 50, 2, 0, 1, 3, 2, 250, 100, 300, 200, 0, 0, 0, 0, 7, -1, 0}},
      // The first selector given in the table's order decides: the blur row comes before
      // the negative one, whatever the order in the script.
      {"negative = 1, blur = 1, value = 1", {1, 50, 1, 0, 0, 3, 2, 0, 0, 300, 200, 0, 0, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    g_seen = {};
    LayerRig rig;
    rig.graphics.layer_commands().operations[24] = record_args;
    rig.graphics.layer_commands().operations[50] = record_args;
    rig.image("p", sample());
    ASSERT_TRUE(rig.run("layer.set \"a\", image = \"p\", priority = 1\nlayer.image \"a\", " + c.line));
    EXPECT_TRUE(rig.codes.empty()) << c.line;
    const SeenArgs& e = c.expected;
    const SeenArgs& s = g_seen;
    EXPECT_EQ(s.calls, e.calls) << c.line;
    EXPECT_EQ(s.selector, e.selector) << c.line;
    EXPECT_EQ(s.selector_value, e.selector_value) << c.line;
    EXPECT_EQ((std::vector<int64_t>{s.x0, s.y0, s.x1, s.y1}), (std::vector<int64_t>{e.x0, e.y0, e.x1, e.y1})) << c.line;
    EXPECT_EQ((std::vector<int64_t>{s.fx0, s.fy0, s.fx1, s.fy1}), (std::vector<int64_t>{e.fx0, e.fy0, e.fx1, e.fy1}))
        << c.line;
    EXPECT_EQ((std::vector<int64_t>{s.dw, s.dh, s.fdw, s.fdh}), (std::vector<int64_t>{e.dw, e.dh, e.fdw, e.fdh}))
        << c.line;
    EXPECT_EQ(s.v, e.v) << c.line;
    EXPECT_EQ(s.w, e.w) << c.line;
    EXPECT_EQ(s.dest_count, e.dest_count) << c.line;
    // The recorder replaced blur, so the negative selector in the same line never ran.
    EXPECT_EQ(rig.pixel("a", 1, 1), kSample) << c.line << ": negative did not run";
  }
}

// An unreadable image quits the engine during layer.set, so the assignment after it never runs and
// the checked variable stays 0.
TEST(LayerImage, AnImageThatCannotBeReadStopsTheEngine) {
  LayerRig rig;
  rig.image("p", sample());
  rig.image_files.unreadable.insert("p");
  ASSERT_TRUE(rig.run("int after\nlayer.set \"a\", image = \"p\", priority = 1\nafter = 1"));
  EXPECT_TRUE(rig.ctx.run.quit);
  EXPECT_EQ(rig.i(1000), 0);
}

// Every refused request must report its code, quit the engine and name the offending argument or
// layer, and leave "a" at width 4. All except the 900050 case also name the command.
TEST(LayerImage, RefusesBadRequestsWithTheirCodesAndNames) {
  struct Case {
    std::string line;
    int code;
    const char* named;
  } cases[] = {
      {"layer.image \"a\", brightness = 1, value = 257", 101000, "value"},
      {"layer.image \"a\", trim = 1, value = -1", 101000, "value"},
      {"layer.image \"a\", flip_h = 1, value = 2", 101000, "value"},
      {"layer.image \"a\", swap = 1, dest = \"b\", left = 0", 101281, "swap"},
      {"layer.image \"a\", swap_attributes = 1, dest = \"b\", bottom = 0", 101284, "swap_attributes"},
      {"layer.image \"a\", paste = 1", 101296, "paste"},
      {"layer.image \"a\", copy = 1", 101296, "copy"},
      {"layer.image \"a\", masked_paste = 1, dest = \"b\"", 101297, "masked_paste"},
      {"layer.image \"a\", paste = 1, dest = \"g/\"", 101291, "g/"},
      {"layer.image \"a\", paste = 1, dest = \"g\"", 101291, "g"},
      {"layer.image \"a\", scale = 1, dest = \"b\", dest_width = 0, dest_height = 4", 101000, "dest_width"},
      {"layer.image \"a\", scale = 1, dest = \"b\", dest_width = 4, fine_dest_height = 819300", 101000, "dest_height"},
      {"layer.image \"missing\", negative = 1", 101250, "missing"},
      {"layer.image \"a\", gpu_upload = 1", 101296, "gpu_upload"},
      {"layer.image \"a\", gpu_upload = 1, dest = \"b\"", 900050, ""},  // an engine without the GPU path
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("p", sample());
    ASSERT_TRUE(
        rig.run("layer.set \"a\", image = \"p\", priority = 1\n"
                "layer.set \"b\", image = \"p\", priority = 1\n"
                "layer.set \"g/\", width = 2, height = 2, priority = 1\n" +
                c.line));
    ASSERT_FALSE(rig.codes.empty()) << c.line;
    EXPECT_EQ(rig.codes.front(), c.code) << c.line;
    EXPECT_TRUE(rig.ctx.run.quit) << c.line;
    EXPECT_NE(rig.texts.front().find(c.named), std::string::npos) << c.line << ": " << rig.texts.front();
    if (c.code != 900050) {
      EXPECT_NE(rig.texts.front().find("layer.image"), std::string::npos) << c.line;
    }
    EXPECT_EQ(rig.layer("a")->width, 4) << c.line;
  }
}

// Out-of-range rectangles are clamped to the picture and the negative is applied in place. The
// size stays 4 x 3 unless the clamped rectangle is a single pixel.
TEST(LayerImage, RectanglesOutsideTheImageAreClampedOrEmpty) {
  struct Case {
    std::string rect;
    int width, height;
  } cases[] = {
      {"left = -100, top = -5, right = 1000000000000, bottom = 99", 4, 3},
      {"left = 2, right = 1", 4, 3},  // empty: nothing changes
      {"left = 9, top = 9", 1, 1},    // clamped to the last pixel
      {"right = -3", 4, 3},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("p", sample());
    ASSERT_TRUE(rig.run("layer.set \"a\", image = \"p\", priority = 1\nlayer.image \"a\", negative = 1, " + c.rect));
    EXPECT_TRUE(rig.codes.empty()) << c.rect;
    EXPECT_EQ(rig.layer("a")->width, c.width) << c.rect;
    EXPECT_EQ(rig.layer("a")->height, c.height) << c.rect;
  }
}

}  // namespace
}  // namespace koromi::graphics
