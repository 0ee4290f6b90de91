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

}  // namespace
}  // namespace koromi::text
