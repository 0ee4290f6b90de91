// Compound operators on style attributes and the slot-0 copy in the message record.
#include "text/text.h"

#include <gtest/gtest.h>

#include "text_test_support.h"

namespace koromi::text {
namespace {

// Add is capped only above, subtract only at the lower bound 0, and multiply and divide both ways.
// Size tops out at 256, colour at 0xFFFFFF, gradient and orientation at 8, blend at 1. Arithmetic
// wraps before clamping, so INT64_MIN / -1 gives INT64_MIN and then 0 after divide's lower clamp.
TEST(CombineAttribute, OperatorsAndClamps) {
  // Operator codes as combine_attribute takes them.
  constexpr int kSet = 0, kAdd = 1, kSub = 2, kMul = 3, kDiv = 4;
  struct Case {
    StyleAttribute attribute;
    int op;
    int64_t current, value, want;
  } cases[] = {
      {StyleAttribute::Size, kSet, 20, 999, 999},  // set is the decoder's to check
      {StyleAttribute::Size, kAdd, 250, 10, 256},  // add: limited above only
      {StyleAttribute::Size, kAdd, 5, -10, -5},
      {StyleAttribute::Size, kSub, 5, 10, 0},  // subtract: limited below only
      {StyleAttribute::Size, kSub, 250, -10, 260},
      {StyleAttribute::Size, kMul, 100, 3, 256},  // multiply and divide: both ways
      {StyleAttribute::Size, kMul, 100, -3, 0},
      {StyleAttribute::Size, kDiv, 100, -3, 0},
      {StyleAttribute::Size, kDiv, 100, 3, 33},
      {StyleAttribute::Size, kDiv, 100, 0, 100},  // divide by 0 leaves the value
      {StyleAttribute::Colour1, kAdd, 0xFFFF00, 0x1000, 0xFFFFFF},
      {StyleAttribute::Gradient, kAdd, 7, 5, 8},
      {StyleAttribute::Orientation, kMul, 3, 3, 8},
      {StyleAttribute::Blend, kAdd, 1, 1, 1},
      {StyleAttribute::Bold, kSub, 0, 1, 0},
      {StyleAttribute::Height, kDiv, INT64_MIN, -1, 0},         // wraps to INT64_MIN, no trap
      {StyleAttribute::Height, kAdd, INT64_MAX, 1, INT64_MIN},  // script integers wrap
      {StyleAttribute::Size, 9, 20, 30, 30},                    // unknown operator acts as set
  };
  for (const Case& c : cases)
    EXPECT_EQ(combine_attribute(c.attribute, c.op, c.current, c.value), c.want)
        << int(c.attribute) << " op " << c.op << " " << c.current << " " << c.value;
}

// Slots and the message record start apart: every slot has the default font, size 20 and colour2
// 0xFFFFFF, while the record has colour2 -1 and gradient 1.
TEST(TextSlots, DefaultsAndSlotSelection) {
  testing::Reporter r;
  Text text(r.errors, testing::pinned_fonts());
  const int gothic = text.fonts().default_entry();
  for (int s = 0; s < kSlotCount; ++s) {
    EXPECT_EQ(text.slot(s).font, gothic);
    EXPECT_EQ(text.slot(s).size, 20);
    EXPECT_EQ(text.slot(s).colour2, 0xFFFFFF);
  }
  EXPECT_EQ(text.message().style.colour2, -1);
  EXPECT_EQ(text.message().style.gradient, 1);
  EXPECT_EQ(text.current_slot(), 0);
  // 1 << 32 is refused too, so the check sees the whole 64-bit value and not its low 32 bits,
  // which are 0.
  for (int64_t bad : {int64_t(-1), int64_t(8), int64_t(1) << 32}) {
    EXPECT_FALSE(text.select_slot(bad)) << bad;
    EXPECT_EQ(text.current_slot(), 0);
  }
  // 7 is the highest slot accepted.
  EXPECT_TRUE(text.select_slot(7));
  EXPECT_EQ(text.current_slot(), 7);
}

// Writes to slot 3 stay in that slot, while writes to slot 0 also reach the record.
TEST(TextSlots, OnlySlotZeroWritesTheMessageRecord) {
  testing::Reporter r;
  Text text(r.errors, testing::pinned_fonts());
  text.set_attribute(3, StyleAttribute::Size, 32);
  text.set_attribute(3, StyleAttribute::Colour1, 0x123456);
  EXPECT_EQ(text.slot(3).size, 32);
  EXPECT_EQ(text.message().style.size, 20);
  EXPECT_EQ(text.message().style.colour1, 0xFFFFFF);
  text.set_attribute(0, StyleAttribute::Size, 28);
  text.set_attribute(0, StyleAttribute::Orientation, 0x103);  // a byte field keeps its low byte
  // set_antialias keeps the low byte of 0x200, which is 0, in both slot 0 and the record.
  text.set_antialias(0, 0x200);
  EXPECT_EQ(text.slot(0).size, 28);
  EXPECT_EQ(text.message().style.size, 28);
  EXPECT_EQ(text.message().style.orientation, 3);
  EXPECT_EQ(text.slot(0).antialias, 0);
  EXPECT_EQ(text.message().style.antialias, 0);
}

}  // namespace
}  // namespace koromi::text

namespace koromi::text {
namespace {

// start_text uses the installed fonts rather than the pinned ones and points ctx.text at the Text
// it returns. The caller owns that Text through the unique_ptr, and ctx.text is only a plain
// pointer to it.
TEST(TextStartUp, InstalledFontsAndJapaneseDefaultFace) {
  Context ctx;
  ErrorReporter errors(ctx.run);
  ctx.errors = &errors;
  std::unique_ptr<Text> text = start_text(ctx);
  ASSERT_EQ(ctx.text, text.get());
  ASSERT_FALSE(text->fonts().empty());
  // Slot 7 is read because every slot starts with the same default font.
  const FontEntry& face = text->fonts().entry(text->slot(7).font);
  EXPECT_EQ(face.script, 0) << "the default is a Japanese face when one is installed";
  EXPECT_EQ(face.pitch, Pitch::Fixed);
}

}  // namespace
}  // namespace koromi::text
