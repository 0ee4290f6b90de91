// Drawing characters and runs through the text style slots with the pinned fonts.
#include "text/text.h"

#include <gtest/gtest.h>

#include "text_test_support.h"

namespace koromi::text {
namespace {

using testing::entry_named;
using testing::layer;
using testing::sjis;

bool same_pixels(const PixelBuffer& a, const PixelBuffer& b) {
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixels32(y)[x] != b.pixels32(y)[x]) return false;
  return true;
}

bool untouched(const PixelBuffer& b, uint32_t fill) { return same_pixels(b, layer(b.width(), b.height(), fill)); }

class Run : public ::testing::Test {
 protected:
  testing::Reporter reporter;
  Text text{reporter.errors, testing::pinned_fonts()};
};

TEST_F(Run, AdvancesByEachCharactersWidth) {
  // The default face is the fixed-pitch gothic: half a cell per one-byte character.
  PixelBuffer b = layer(200, 40, 0);
  bool drew = false;
  EXPECT_EQ(text.draw_text(b, "A" + sjis("あ") + " \t" + sjis("ｱ"), 5, 3, 0, &drew), 5 + 10 + 20 + 10 + 10 + 10);
  EXPECT_TRUE(drew);
  // The run stops at a NUL.
  EXPECT_EQ(text.draw_text(b, std::string("AB\0CD", 5), 0, 0, 0), 20);
}

TEST_F(Run, CharacterPastTheEdgeIsDroppedButStillAdvances) {
  PixelBuffer b = layer(55, 30, 0x11223344);
  // A cell is `size` (20) wide whatever the advance (10): cells at 30 and 40, the second
  // crossing the right edge.
  const int64_t end = text.draw_text(b, "AB", 30, 0, 0);
  EXPECT_EQ(end, 50);
  for (int y = 0; y < 30; ++y)
    for (int x = 50; x < 55; ++x) ASSERT_EQ(b.pixels32(y)[x], 0x11223344u) << x << "," << y;
  EXPECT_FALSE(untouched(b, 0x11223344)) << "the first cell is drawn";
  // Too low for the whole cell: nothing at all, the advance all the same.
  PixelBuffer c = layer(100, 19, 0x11223344);
  bool drew = false;
  EXPECT_EQ(text.draw_text(c, "AB", 0, 0, 0, &drew), 20);
  EXPECT_FALSE(drew);
  EXPECT_TRUE(untouched(c, 0x11223344));
}

TEST_F(Run, RunUsesTheCurrentSlot) {
  text.set_attribute(5, StyleAttribute::Size, 32);
  ASSERT_TRUE(text.select_slot(5));
  PixelBuffer b = layer(200, 40, 0);
  EXPECT_EQ(text.draw_text(b, "AB", 0, 0, 0), 32);
}

TEST_F(Run, OutlineAndShadowStampAtTheirOffsets) {
  struct Case {
    int64_t effect;
    std::vector<std::pair<int, int>> stamps;  // in stamping order, relative to (30, 30)
  } cases[] = {
      {10, {{10, 0}, {0, -10}, {0, 0}, {0, 10}, {-10, 0}}},
      {3, {{3, 0}, {0, -3}, {0, 0}, {0, 3}, {-3, 0}}},
      {11, {{1, 0}, {0, 1}, {1, 1}}},
      {15, {{5, 0}, {0, 5}, {5, 5}}},
  };
  TextStyle& s = text.slot(0);
  s.blend = 1;  // so overlapping stamps show their order
  s.gradient = 1;
  s.colour1 = 0xFFFF00;
  s.colour2 = 0x0000FF;
  for (const Case& c : cases) {
    PixelBuffer with_effect = layer(90, 90, 0);
    EXPECT_EQ(text.draw_char(with_effect, 0, sjis("字"), 30, 30, c.effect), 20);
    PixelBuffer by_hand = layer(90, 90, 0);
    for (auto [dx, dy] : c.stamps) text.draw_char(by_hand, 0, sjis("字"), 30 + dx, 30 + dy, 0);
    EXPECT_TRUE(same_pixels(with_effect, by_hand)) << "effect " << c.effect;
  }
}

TEST_F(Run, OrientationFourToEightDrawsNothingButAdvances) {
  for (int o = 4; o <= 8; ++o) {
    text.set_attribute(0, StyleAttribute::Orientation, o);
    PixelBuffer b = layer(100, 100, 0x11223344);
    EXPECT_EQ(text.draw_text(b, "AB", 10, 10, 0), 30);
    EXPECT_TRUE(untouched(b, 0x11223344)) << o;
  }
}

TEST_F(Run, SizeZeroDrawsNothingAndDoesNotAdvance) {
  text.set_attribute(0, StyleAttribute::Size, 0);
  PixelBuffer b = layer(100, 100, 0x11223344);
  EXPECT_EQ(text.draw_text(b, "AB", 10, 10, 0), 10);
  EXPECT_TRUE(untouched(b, 0x11223344));
  EXPECT_EQ(reporter.last_code(), 0);
}

TEST_F(Run, TurnedGlyphMatchesTheUprightOneTurned) {
  // Orientation 1 puts glyph pixel (j, i) at (x + height - 1 - i, y + j).
  TextStyle& s = text.slot(0);
  s.gradient = 0;
  s.height = 24;
  PixelBuffer upright = layer(40, 40, 0);
  text.draw_char(upright, 0, sjis("字"), 0, 0, 0);
  s.orientation = 1;
  PixelBuffer turned = layer(40, 40, 0);
  text.draw_char(turned, 0, sjis("字"), 0, 0, 0);
  for (int i = 0; i < 24; ++i)
    for (int j = 0; j < 20; ++j) ASSERT_EQ(turned.pixels32(j)[24 - 1 - i], upright.pixels32(i)[j]) << j << "," << i;
}

TEST_F(Run, MeasureUsesTheRecordAttributesAndTheCurrentSlotsFont) {
  const int dejavu = entry_named(text.fonts(), "DejaVu Sans");
  text.slot(2).font = dejavu;
  text.slot(2).size = 100;  // the slot's own size is not what is measured
  text.set_attribute(0, StyleAttribute::Size, 30);
  text.set_attribute(0, StyleAttribute::Height, 33);
  GlyphMetrics fixed = text.measure_first(sjis("あい"));
  EXPECT_EQ(fixed.advance, 30);
  EXPECT_EQ(fixed.height_measure, 33);
  EXPECT_EQ(text.measure_first("Ab").advance, 15);
  ASSERT_TRUE(text.select_slot(2));
  EXPECT_EQ(text.measure_first(" ").advance, 4) << "proportional blank";
  EXPECT_EQ(text.measure_first("").advance, 4) << "an empty text measures its terminator";
  EXPECT_LE(text.measure_first("W").advance, 30);
}

}  // namespace
}  // namespace koromi::text
