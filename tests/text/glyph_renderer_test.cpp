// Rendering and measuring glyphs with the pinned fonts.
#include "text/glyph_renderer.h"

#include <gtest/gtest.h>

#include <bit>

#include "text/glyph_tables.h"
#include "text_test_support.h"

namespace koromi::text {
namespace {

using testing::entry_named;
using testing::sjis;

// Ink is a 0 bit (a blank bitmap is all 0xFF), so each byte adds 8 minus its set bits. Rows are
// read as packed side / 8 bytes, so a 64-wide image covers 512 bytes.
int ink_bits(const GlyphImage& g) {
  int n = 0;
  for (int i = 0; i < g.side * g.side / 8; ++i) n += 8 - std::popcount(unsigned(g.bits[i]));
  return n;
}

class Renderer : public ::testing::Test {
 protected:
  // The table is declared before the renderer, so it is built before the renderer takes it.
  FontTable table = testing::pinned_fonts();
  testing::Reporter reporter;
  // The renderer has 8 slots, numbered 0 to 7; slot 8 is out of range in a later test.
  GlyphRenderer renderer{table, reporter.errors, 8};
  int gothic = entry_named(table, "IPAゴシック");
  int pgothic = entry_named(table, "IPAPGothic");
  int dejavu = entry_named(table, "DejaVu Sans");
};

TEST_F(Renderer, ResourcesAreMadeForTheKeyAndReused) {
  GlyphKey never;
  EXPECT_EQ(renderer.key(0), never);
  ASSERT_TRUE(renderer.render(0, "A", {gothic, 20, 20, 0, 1}).rendered);
  // Size 20 antialiased: a 128 x 128 bitmap and a font 80 pixels high.
  EXPECT_EQ(renderer.image(0).side, 128);
  // An antialiased size of 20 renders 4 times larger: 80 pixels high in a 128-pixel-square bitmap.
  EXPECT_EQ(renderer.key(0).render_height, 80);
  const int made = renderer.generation(0);
  renderer.render(0, "B", {gothic, 20, 20, 0, 1});
  renderer.render(0, sjis("漢"), {gothic, 20, 20, 0, 1});
  EXPECT_EQ(renderer.generation(0), made) << "a run in one style makes its resources once";
  // Each part of the key makes them anew.
  const GlyphRequest changes[] = {{gothic, 21, 20, 0, 1},
                                  {gothic, 21, 22, 0, 1},
                                  {gothic, 21, 22, 1, 1},
                                  {pgothic, 21, 22, 1, 1},
                                  {pgothic, 21, 22, 1, 0}};
  // Each request changes one field from the one before it (size, height, bold, font, then
  // antialias), so the generation must rise by exactly one each time.
  int expected = made;
  for (const GlyphRequest& r : changes) {
    renderer.render(0, "A", r);
    EXPECT_EQ(renderer.generation(0), ++expected);
  }
  EXPECT_EQ(renderer.key(0).render_height, 21);
  // The last request is not antialiased, so the render height is the size, 21, and the side is 64
  // + 32 * (21 / 8) = 128.
  EXPECT_EQ(renderer.image(0).side, 64 + 32 * (21 / 8));
  // Slots keep their own resources.
  EXPECT_EQ(renderer.generation(1), 0);
}

TEST_F(Renderer, GlyphIsDrawnFromTheCellTopLeft) {
  // A full-width box-drawing block fills most of its cell: ink starts near the top-left
  // corner and stays inside the 4 x size square at 4x rendering.
  ASSERT_TRUE(renderer.render(0, sjis("■"), {gothic, 20, 20, 0, 1}).rendered);
  GlyphImage g = renderer.image(0);
  int min_x = g.side, min_y = g.side, max_x = -1, max_y = -1;
  // Bit x of a row sits at byte y * stride + x / 8, most significant bit first; a 0 bit is ink.
  for (int y = 0; y < g.side; ++y)
    for (int x = 0; x < g.side; ++x)
      if (((g.bits[y * g.stride() + x / 8] >> (7 - x % 8)) & 1) == 0) {
        min_x = std::min(min_x, x), min_y = std::min(min_y, y);
        max_x = std::max(max_x, x), max_y = std::max(max_y, y);
      }
  // Ink must start near the top-left corner and end before 80, which is 4 times the size of 20.
  EXPECT_LT(min_x, 16);
  EXPECT_LT(min_y, 24);
  EXPECT_LT(max_x, 80);
  EXPECT_LT(max_y, 80);
  EXPECT_GT(max_x - min_x, 50);
}

TEST_F(Renderer, FixedPitchMeasuresByCharacterWidth) {
  struct Case {
    std::string text;
    int advance;
  } cases[] = {{"A", 10}, {"i", 10}, {" ", 10}, {sjis("あ"), 20}, {sjis("ｱ"), 10}};
  for (const Case& c : cases) {
    GlyphMetrics m = renderer.render(0, c.text, {gothic, 20, 24, 0, 1});
    EXPECT_EQ(m.advance, c.advance) << c.text;
    // In a fixed-pitch face, the height measure is always the requested height, whatever the ink.
    EXPECT_EQ(m.height_measure, 24) << c.text;
  }
}

TEST_F(Renderer, ProportionalMeasuresFromTheInk) {
  GlyphMetrics space = renderer.render(0, " ", {dejavu, 20, 20, 0, 1});
  // A glyph with no ink advances 4 pixels.
  EXPECT_EQ(space.advance, 4) << "a blank advances 4 pixels";
  EXPECT_EQ(space.height_measure, 4);
  GlyphMetrics i = renderer.render(0, "i", {dejavu, 20, 20, 0, 1});
  GlyphMetrics w = renderer.render(0, "W", {dejavu, 20, 20, 0, 1});
  EXPECT_LT(i.advance, w.advance);
  EXPECT_LE(w.advance, 20);
  EXPECT_GT(i.advance, 4);
  // A low glyph's height measure is small, a tall one's reaches the cell height.
  GlyphMetrics dot = renderer.render(0, ".", {dejavu, 20, 40, 0, 1});
  GlyphMetrics cap = renderer.render(0, "H", {dejavu, 20, 40, 0, 1});
  EXPECT_LT(dot.height_measure, cap.height_measure);
}

TEST(MeasureGlyph, ProportionalRulesOnAHandMadeBitmap) {
  // The bitmap is 64 pixels square with 8-byte rows, all 0xFF, so it holds no ink until bits are
  // cleared below.
  std::vector<uint8_t> bits(64 * 64 / 8, 0xFF);
  GlyphImage g{bits.data(), 64};
  EXPECT_EQ(measure_glyph(g, Pitch::Proportional, 1, 20, 20).advance, 4);
  // Even with no ink, the height measure is capped at the requested height of 3.
  EXPECT_EQ(measure_glyph(g, Pitch::Proportional, 1, 20, 3).height_measure, 3);
  bits[10 * 8 + 37 / 8] &= uint8_t(~(0x80 >> (37 % 8)));  // ink at column 37, row 10
  bits[30 * 8 + 2 / 8] &= uint8_t(~(0x80 >> 2));          // and at column 2, row 30
  GlyphMetrics m = measure_glyph(g, Pitch::Proportional, 1, 20, 20);
  // The rightmost inked column is 37, so the advance is 37 / 4 + 4 = 13.
  EXPECT_EQ(m.advance, 37 / 4 + 4);
  // The top inked row is 10, measured up from the bitmap's bottom: (64 - 10) / 4 + 4 = 17.
  EXPECT_EQ(m.height_measure, (64 - 10) / 4 + 4);
  EXPECT_EQ(measure_glyph(g, Pitch::Proportional, 1, 20, 12).height_measure, 12);
  // The advance of 13 is capped at the size of 10.
  EXPECT_EQ(measure_glyph(g, Pitch::Proportional, 1, 10, 40).advance, 10);
  // With Pitch::Other, both measures are 4 whatever the ink.
  GlyphMetrics other = measure_glyph(g, Pitch::Other, 2, 20, 20);
  EXPECT_EQ(other.advance, 4);
  EXPECT_EQ(other.height_measure, 4);
}

TEST_F(Renderer, MissingCharacterComesFromAnotherFace) {
  // DejaVu Sans has no kana: the hiragana is drawn from an installed Japanese face.
  ASSERT_TRUE(renderer.render(0, sjis("あ"), {dejavu, 20, 20, 0, 1}).rendered);
  EXPECT_GT(ink_bits(renderer.image(0)), 500);
}

TEST_F(Renderer, ControlsAndUndefinedBytesDrawNothing) {
  for (std::string c : {std::string("\t"), std::string(1, '\0'), std::string("\x7F"), std::string("\x80"),
                        std::string("\xA0"), std::string("\xFD")}) {
    GlyphMetrics m = renderer.render(0, c, {dejavu, 20, 20, 0, 1});
    EXPECT_TRUE(m.rendered);
    EXPECT_EQ(ink_bits(renderer.image(0)), 0) << int(uint8_t(c[0]));
    // Control bytes and undefined single bytes still count as rendered, but they draw no ink and
    // advance 4 in the proportional face.
    EXPECT_EQ(m.advance, 4);
  }
  // A lead byte without its trail byte is one undefined byte.
  EXPECT_EQ(renderer.render(0, "\x82", {gothic, 20, 20, 0, 1}).advance, 10);
}

TEST_F(Renderer, BoldIsHeavier) {
  renderer.render(0, "H", {dejavu, 20, 20, 0, 1});
  int regular = ink_bits(renderer.image(0));
  renderer.render(0, "H", {dejavu, 20, 20, 1, 1});
  int bold = ink_bits(renderer.image(0));
  // Bold must add more than a tenth to the ink of the regular glyph.
  EXPECT_GT(bold, regular * 11 / 10);
}

TEST_F(Renderer, NonAntialiasedRendersAtTheTextSize) {
  renderer.render(0, sjis("■"), {gothic, 20, 20, 0, 0});
  int small = ink_bits(renderer.image(0));
  renderer.render(0, sjis("■"), {gothic, 20, 20, 0, 1});
  int large = ink_bits(renderer.image(0));
  EXPECT_GT(small, 150);
  // The antialiased bitmap is 4 times larger on each side, so it holds about 16 times the ink.
  EXPECT_NEAR(double(large) / small, 16.0, 3.0);
}

TEST_F(Renderer, FailuresAreReportedAndMeasureZero) {
  // table.size() is one past the last entry, so rendering fails and reports an error.
  GlyphMetrics m = renderer.render(0, "A", {table.size(), 20, 20, 0, 1});
  EXPECT_FALSE(m.rendered);
  EXPECT_EQ(m.advance, 0);
  EXPECT_EQ(m.height_measure, 0);
  EXPECT_EQ(reporter.last_code(), 102040);
  // Sizes without a bitmap size draw nothing and measure 0, without an error.
  testing::Reporter quiet;
  GlyphRenderer r(table, quiet.errors, 8);
  for (int size : {0, -3, 257}) {
    GlyphMetrics z = r.render(0, "A", {gothic, size, 20, 0, 1});
    EXPECT_FALSE(z.rendered);
    EXPECT_EQ(z.advance, 0);
  }
  EXPECT_EQ(r.render(8, "A", {gothic, 20, 20, 0, 1}).rendered, false) << "slot outside the renderer";
  EXPECT_EQ(quiet.last_code(), 0);
}

TEST(Cp932, CodePoints) {
  struct Case {
    std::string bytes;
    char32_t want;
  } cases[] = {
      {"A", U'A'},         {"~", U'~'},         {"\xB1", U'\uFF71'},     {"\x82\xA0", U'あ'}, {"\x88\x9F", U'亜'},
      {"\x80", U'\uFFFD'}, {"\xFD", U'\uFFFD'}, {"\x82\x20", U'\uFFFD'}, {"", U'\uFFFD'},
  };
  // Bytes that are undefined, a lead byte with an invalid trail byte, and empty input all map to
  // U+FFFD.
  for (const Case& c : cases) EXPECT_EQ(cp932_to_code_point(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace koromi::text
