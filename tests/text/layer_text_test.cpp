// The layer image command's text operations on a real layer record.
#include "text/layer_text.h"

#include <gtest/gtest.h>

#include "graphics/graphics.h"
#include "graphics/layer.h"
#include "graphics/layer_commands.h"
#include "script_rig.h"

namespace koromi::text {
namespace {

using testing::ScriptRig;

class LayerTextOps : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.ctx.graphics = &g;
    ASSERT_EQ(g.init(320, 240), 0);
    install_layer_text_hooks(g.layer_commands());
    node = g.layers().create_node(g.screen_set(), "msg", NodeKind::Leaf, 1);
    ASSERT_NE(node, nullptr);
    record = g.attach_new_layer_record(node);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(g.allocate_pixels(*record, 120, 40, "msg"), 0);
    g.end_of_frame();
  }
  int run(int selector, graphics::ImageOpArgs& a) {
    a.selector = selector;
    return g.layer_commands().operations[size_t(selector)](a);
  }
  graphics::ImageOpArgs args() {
    graphics::ImageOpArgs a{rig.ctx, g};
    a.source_node = node;
    a.source = record;
    return a;
  }
  bool any_ink() const {
    for (int y = 0; y < record->base_pixels.height(); ++y)
      for (int x = 0; x < record->base_pixels.width(); ++x)
        if (record->base_pixels.pixels32(y)[x] >> 24) return true;
    return false;
  }

  ScriptRig rig;
  graphics::Graphics g{rig.ctx, 0};
  ObjectNode* node = nullptr;
  graphics::LayerRecord* record = nullptr;
};

TEST_F(LayerTextOps, TextModeDrawsIntoTheSourceAndMovesX0PastIt) {
  rig.text.slot(2).size = 16;
  rig.text.slot(2).height = 16;
  graphics::ImageOpArgs a = args();
  a.v = 2;
  ASSERT_EQ(run(63, a), 0);
  EXPECT_EQ(rig.text.current_slot(), 2);
  a.text = "AB";
  a.x0 = 10;
  a.y0 = 5;
  record->adjusted_stamp = 7;
  ASSERT_EQ(run(64, a), 0);
  EXPECT_EQ(a.x0, 10 + 8 + 8);
  EXPECT_TRUE(any_ink());
  EXPECT_EQ(record->adjusted_stamp, 0) << "the colour-adjusted copy must be made again";
  EXPECT_EQ(rig.text.current_slot(), 0) << "the command is done with its slot";
  EXPECT_TRUE(rig.codes.empty());
}

TEST_F(LayerTextOps, EffectAmountIsTheSecondValue) {
  // The picture of "A" at (20, 10) for the given V and W on a fresh layer.
  auto draw = [&](int64_t v, int64_t w) {
    EXPECT_EQ(g.allocate_pixels(*record, 120, 40, "msg"), 0);
    graphics::ImageOpArgs a = args();
    a.text = "A";
    a.x0 = 20;
    a.y0 = 10;
    a.v = v;
    a.w = w;
    EXPECT_EQ(run(64, a), 0);
    EXPECT_EQ(a.x0, 30);
    const PixelBuffer& p = record->base_pixels;
    return std::vector<uint8_t>(p.data(), p.data() + p.pitch() * size_t(p.height()));
  };
  const std::vector<uint8_t> plain = draw(0, 0);
  EXPECT_EQ(draw(12, 0), plain) << "V is not the effect amount";
  EXPECT_NE(draw(0, 12), plain) << "W is";
}

TEST_F(LayerTextOps, BadSlotStopsTheCommand) {
  graphics::ImageOpArgs a = args();
  a.v = 9;
  EXPECT_EQ(run(63, a), -1);
  EXPECT_EQ(rig.last_code(), 101000);
  EXPECT_EQ(rig.text.current_slot(), 0);
}

TEST_F(LayerTextOps, TextPastTheLayerDrawsNothingButAdvances) {
  graphics::ImageOpArgs a = args();
  a.text = "ABC";
  a.x0 = 101;  // cells are 20 wide: none fits in 120
  a.y0 = 0;
  ASSERT_EQ(run(64, a), 0);
  EXPECT_EQ(a.x0, 131);
  EXPECT_FALSE(any_ink());
}

// The layer image command as scripts give it, with the text hooks installed and the
// layer "msg" (120 x 40) ready.
struct LayerTextScript {
  LayerTextScript() {
    rig.ctx.graphics = &g;
    EXPECT_EQ(g.init(320, 240), 0);
    install_layer_text_hooks(g.layer_commands());
    graphics::register_layer_commands(rig.vm);
    ObjectNode* node = g.layers().create_node(g.screen_set(), "msg", NodeKind::Leaf, 1);
    record = node ? g.attach_new_layer_record(node) : nullptr;
    EXPECT_NE(record, nullptr);
    if (record) {
      EXPECT_EQ(g.allocate_pixels(*record, 120, 40, "msg"), 0);
    }
  }
  // Pixels of rows [top, top + 20) equal to `argb`.
  int count_in_band(int top, uint32_t argb) const {
    int n = 0;
    for (int y = top; y < top + 20; ++y)
      for (int x = 0; x < record->base_pixels.width(); ++x) n += record->base_pixels.pixels32(y)[x] == argb;
    return n;
  }

  ScriptRig rig;
  graphics::Graphics g{rig.ctx, 0};
  graphics::LayerRecord* record = nullptr;
};

TEST(LayerImageTextSlot, ALaterCommandWithoutASlotIsNotAffectedByAnEarlierSelection) {
  // Slot 2 draws red ink with another face, slot 0 white ink with the default face, both
  // without antialiasing, so that ink is exactly the slot's colour.
  const std::string prologue =
      "label SYSTEM_START\n"
      "text q_face\n"
      "font.style antialias = 0\n"
      "font.style slot = 2, face = \"DejaVu Sans\", color = 0xFF0000, gradient = 0, "
      "antialias = 0\n";
  // The later commands select no slot. Rows 0..19 take their run, rows 20..39 what the
  // earlier command drew.
  const std::string later =
      "font.query face, into = q_face\n"
      "layer.image \"msg\", draw_text = 1, text = \"AB\"\n"
      "end\n";
  struct Case {
    std::string earlier;
    bool earlier_draws_red;
  } cases[] = {
      {"layer.image \"msg\", style = 1, value = 2\n", false},
      // The selection goes on to an operation that comes after it in the selector order.
      {"layer.image \"msg\", style = 1, value = 2, dest = \"other\", copy = 1\n", false},
      {"layer.image \"msg\", style = 1, value = 2, draw_text = 1, text = \"AB\", top = 20\n", true},
      {"layer.image \"msg\", style = 1, value = 2, draw_text = 1, text = \"AB\", top = 20, dest = \"other\", "
       "copy = 1\n",
       true},
  };
  const uint32_t kRed = 0xFFFF0000u, kWhite = 0xFFFFFFFFu;
  for (const Case& c : cases) {
    LayerTextScript s;
    const FontTable& fonts = s.rig.text.fonts();
    ASSERT_NE(fonts.find("DejaVu Sans"), fonts.default_entry());
    ASSERT_TRUE(s.rig.run(prologue + c.earlier + later)) << c.earlier;
    EXPECT_TRUE(s.rig.codes.empty()) << c.earlier;
    EXPECT_EQ(s.rig.text.current_slot(), 0) << c.earlier;
    EXPECT_GT(s.count_in_band(0, kWhite), 0) << c.earlier << "the later run draws with slot 0";
    EXPECT_EQ(s.count_in_band(0, kRed), 0) << c.earlier << "the later run drew with slot 2";
    EXPECT_EQ(s.rig.s(1000), fonts.entry(fonts.default_entry()).name) << c.earlier << "the query named slot 2's face";
    EXPECT_EQ(s.count_in_band(20, kRed) > 0, c.earlier_draws_red) << c.earlier << "the selection works in its command";
  }
}

TEST(LayerImageTextSlot, AFailedCommandLeavesNoSlotSelected) {
  LayerTextScript s;
  // The paste needs a destination: the command stops after the slot was selected.
  ASSERT_TRUE(s.rig.run("label SYSTEM_START\nlayer.image \"msg\", style = 1, value = 2, paste = 1\nend\n"));
  EXPECT_EQ(s.rig.last_code(), 101296);
  EXPECT_EQ(s.rig.text.current_slot(), 0);
}

}  // namespace
}  // namespace koromi::text
