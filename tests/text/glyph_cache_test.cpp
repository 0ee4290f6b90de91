// Text drawn from kept glyph cells against the same text drawn straight from the glyph
// bitmap: the cache must not change a single pixel, whatever the style, and eviction
// under a tiny budget must not either.
#include "text/glyph_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/sjis.h"
#include "text/text.h"
#include "text_test_support.h"

namespace koromi::text {
namespace {

using testing::sjis;

// A layer of random pixels, alpha included, so that composites meet every kind of
// destination.
PixelBuffer noise(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  PixelBuffer b;
  EXPECT_TRUE(b.allocate(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.pixels32(y)[x] = rng();
  return b;
}

// The run as drawn before cells were kept: every character rendered into the slot's
// bitmap and stamped from it.
int64_t uncached_run(GlyphRenderer& r, PixelBuffer& b, const TextStyle& s, std::string_view text, int64_t x, int64_t y,
                     int64_t effect) {
  StampStyle st{s.size, s.height, s.colour1, s.colour2, s.gradient, s.orientation, s.antialias, s.blend};
  for (size_t i = 0; i < text.size();) {
    const size_t n = sjis::char_length(text, i);
    const GlyphMetrics m = r.render(0, text.substr(i, n), {s.font, s.size, s.height, s.bold, s.antialias});
    if (m.rendered) {
      std::array<StampPosition, 5> at{};
      const int count = effect_stamps(effect, x, y, at);
      for (int k = 0; k < count; ++k) stamp_glyph(b, r.image(0), st, at[size_t(k)].x, at[size_t(k)].y);
    }
    x += m.advance;
    i += n;
  }
  return x;
}

int first_difference(const PixelBuffer& a, const PixelBuffer& b) {
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixels32(y)[x] != b.pixels32(y)[x]) return y * a.width() + x;
  return -1;
}

struct StyleCase {
  int size, height, bold, antialias, blend, orientation, gradient, colour2;
  int64_t effect;
};

class GlyphCells : public ::testing::Test {
 protected:
  testing::Reporter reporter;
  Text text{reporter.errors, testing::pinned_fonts()};
  GlyphRenderer reference{text.fonts(), reporter.errors, 1};
  const std::string line = sjis("吾輩は猫であるAy,g!") + "\xB1\xDF";

  // Draws the line with the style twice through the cache (the second time every cell is
  // kept) and once uncached, each on the same noise, and compares.
  void expect_same(const StyleCase& c, uint32_t seed) {
    TextStyle& s = text.slot(0);
    s.size = c.size;
    s.height = c.height;
    s.bold = c.bold;
    s.antialias = uint8_t(c.antialias);
    s.blend = uint8_t(c.blend);
    s.orientation = uint8_t(c.orientation);
    s.gradient = uint8_t(c.gradient);
    s.colour1 = 0x3FA0C7;
    s.colour2 = c.colour2;
    const int w = 24 * c.size + 64, h = 2 * c.size + c.height + 64;
    PixelBuffer want = noise(w, h, seed);
    const int64_t end = uncached_run(reference, want, s, line, 20, 20, c.effect);
    for (int pass = 0; pass < 2; ++pass) {
      PixelBuffer got = noise(w, h, seed);
      EXPECT_EQ(text.draw_text(got, line, 20, 20, c.effect), end);
      const int at = first_difference(want, got);
      EXPECT_EQ(at, -1) << "pass " << pass << " size " << c.size << " height " << c.height << " aa " << c.antialias
                        << " blend " << c.blend << " orientation " << c.orientation << " gradient " << c.gradient
                        << " effect " << c.effect << " first difference at pixel " << at;
    }
  }
};

const StyleCase kStyles[] = {
    // size, height, bold, antialias, blend, orientation, gradient, colour2, effect
    {20, 20, 0, 1, 1, 0, 1, 0xFF2010, 0},  {20, 20, 0, 1, 0, 0, 0, -1, 0},        {13, 29, 1, 1, 1, 1, 5, 0x102030, 2},
    {32, 11, 0, 1, 1, 2, 8, 0xFFFFFF, 12}, {7, 7, 1, 1, 0, 3, 3, 0x00FF00, 0},    {24, 24, 0, 0, 1, 0, 2, 0x808080, 1},
    {24, 30, 1, 0, 0, 1, 6, 0x808080, 0},  {17, 17, 0, 2, 1, 0, 4, 0x0000FF, 11}, {1, 1, 0, 1, 1, 0, 1, -1, 0},
    {64, 70, 0, 1, 1, 0, 7, 0x556677, 0},  {20, 1, 0, 1, 1, 0, 1, -1, 0},  // rows map to almost nothing
    {20, 0, 0, 1, 1, 0, 1, -1, 0},    // no usable cell: nothing drawn, advances alike
    {300, 20, 0, 1, 1, 0, 1, -1, 0},  // size outside the tables: no glyph at all
    {20, 20, 0, 1, 1, 5, 1, -1, 0},   // orientation stored but placing nothing
};

TEST_F(GlyphCells, CachedDrawsEqualUncachedOnesInEveryStyle) {
  uint32_t seed = 1;
  for (const StyleCase& c : kStyles) expect_same(c, seed++);
  EXPECT_GT(text.glyph_cache().cells(), 0u);
}

TEST_F(GlyphCells, EvictionUnderATinyBudgetStillDrawsTheSamePixels) {
  // Room for a handful of size-20 cells only: every run evicts most of what it kept.
  text.glyph_cache().set_budget(8 * 1024);
  uint32_t seed = 100;
  for (int round = 0; round < 2; ++round)
    for (const StyleCase& c : {kStyles[0], kStyles[2], kStyles[5]}) {
      expect_same(c, seed++);
      EXPECT_LE(text.glyph_cache().bytes(), text.glyph_cache().budget());
      EXPECT_GT(text.glyph_cache().cells(), 0u);
    }
  // Cells above an eighth of the budget are never kept and are drawn from the bitmap.
  text.glyph_cache().set_budget(1024);
  EXPECT_LE(text.glyph_cache().bytes(), 1024u);
  const size_t kept = text.glyph_cache().cells();
  expect_same(kStyles[9], seed++);
  EXPECT_EQ(text.glyph_cache().cells(), kept);
}

TEST(GlyphCacheOrder, TheLeastRecentlyUsedCellGoesFirst) {
  GlyphCache cache(8 * (100 + sizeof(GlyphCell) + 64));  // one 100-byte cell per eighth
  auto cell = [](uint16_t ch) {
    GlyphCell c;
    c.key.character = ch;
    c.alpha.assign(100, uint8_t(ch));
    return c;
  };
  for (uint16_t ch = 1; ch <= 8; ++ch) ASSERT_NE(cache.insert(cell(ch)), nullptr);
  ASSERT_NE(cache.find(cell(1).key), nullptr);  // 1 is now the most recent; 2 the least
  cache.insert(cell(9));
  EXPECT_EQ(cache.find(cell(2).key), nullptr);
  for (uint16_t ch : {1, 3, 4, 5, 6, 7, 8, 9}) {
    const GlyphCell* c = cache.find(cell(ch).key);
    ASSERT_NE(c, nullptr) << ch;
    EXPECT_EQ(c->alpha[0], uint8_t(ch));
  }
  EXPECT_EQ(cache.cells(), 8u);
  // Keeping a key again replaces the cell rather than adding a second one.
  GlyphCell again = cell(9);
  again.alpha.assign(100, 0xEE);
  cache.insert(std::move(again));
  EXPECT_EQ(cache.cells(), 8u);
  EXPECT_EQ(cache.find(cell(9).key)->alpha[0], 0xEE);
}

}  // namespace
}  // namespace koromi::text
