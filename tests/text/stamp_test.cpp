// Stamping hand-made glyph bitmaps: coverage and alpha, gradients, orientations, blending,
// the whole-cell drop at layer edges and the outline and shadow stamp patterns.
#include "text/stamp.h"

#include <gtest/gtest.h>

#include <vector>

#include "text/glyph_tables.h"
#include "text_test_support.h"

namespace koromi::text {
namespace {

using testing::layer;

// A glyph bitmap of side S(size) with nothing drawn (all 1-bits); ink() clears bits.
struct HandGlyph {
  explicit HandGlyph(int size) : side(kGlyphBitmapSide[size_t(size)]), bits(size_t(side) * size_t(side) / 8, 0xFF) {}
  void ink(int x, int y) { bits[size_t(y) * size_t(side / 8) + size_t(x / 8)] &= uint8_t(~(0x80 >> (x % 8))); }
  void ink_block(int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) ink(x, y);
  }
  GlyphImage image() const { return {bits.data(), side}; }
  int side;
  std::vector<uint8_t> bits;
};

uint32_t px(const PixelBuffer& b, int x, int y) { return b.pixels32(y)[x]; }

TEST(Stamp, SupersamplingCountsInkPerFourByFourBlock) {
  // Output pixel k of row i covers bitmap columns 4k..4k+3 of rows 4i..4i+3.
  HandGlyph g(8);
  g.ink_block(0, 0, 4, 4);   // pixel (0,0): 16 ink bits
  g.ink_block(4, 0, 4, 2);   // pixel (1,0): 8
  g.ink(8, 0);               // pixel (2,0): 1
  g.ink_block(12, 5, 2, 1);  // pixel (3,1): 2
  StampStyle st;
  st.size = 8;
  st.height = 8;
  st.gradient = 0;
  st.colour1 = 0x123456;
  PixelBuffer b = layer(8, 8, 0);
  ASSERT_TRUE(stamp_glyph(b, g.image(), st, 0, 0));
  EXPECT_EQ(px(b, 0, 0), 0xFF123456u);  // 18 x 16 limited to 255
  EXPECT_EQ(px(b, 1, 0), 0x90123456u);  // 18 x 8 = 144
  EXPECT_EQ(px(b, 2, 0), 0x12123456u);  // 18
  EXPECT_EQ(px(b, 3, 1), 0x24123456u);  // 36
  EXPECT_EQ(px(b, 3, 0), 0x00123456u);  // replace writes the colour even without ink
}

TEST(Stamp, TallCellStretchesTheBitmapRows) {
  // Height twice the size: output row i reads from bitmap row 400 i / 200 = 2 i, so the
  // four-row block at the top reaches output rows 0 and 1 (rows 0-3 and 2-5).
  HandGlyph g(8);
  g.ink_block(0, 0, 4, 4);
  StampStyle st;
  st.size = 8;
  st.height = 16;
  st.gradient = 0;
  st.colour1 = 0xFFFFFF;
  PixelBuffer b = layer(8, 16, 0);
  ASSERT_TRUE(stamp_glyph(b, g.image(), st, 0, 0));
  EXPECT_EQ(px(b, 0, 0) >> 24, 255u);
  EXPECT_EQ(px(b, 0, 1) >> 24, 144u);  // rows 2, 3 inked of 2..5
  EXPECT_EQ(px(b, 0, 2) >> 24, 0u);
}

TEST(Stamp, CornerColoursOfEveryGradientType) {
  const uint32_t c1 = 0x000000, c2 = 0xFFFFFF, m = 0x7F7F7F;
  struct Case {
    int type;
    CornerColours want;
  } cases[] = {
      {0, {c1, c1, c1, c1}}, {1, {c1, c1, c2, c2}}, {2, {c2, c2, c1, c1}}, {3, {c1, c2, c1, c2}}, {4, {c2, c1, c2, c1}},
      {5, {c1, m, m, c2}},   {6, {m, c1, c2, m}},   {7, {c2, m, m, c1}},   {8, {m, c2, c1, m}},
  };
  for (const Case& c : cases) {
    // Read back from a stamped cell: replace mode paints every pixel of the cell.
    HandGlyph g(20);
    StampStyle st;
    st.size = 20;
    st.height = 16;
    st.colour1 = c1;
    st.colour2 = c2;
    st.gradient = c.type;
    PixelBuffer b = layer(30, 30, 0);
    ASSERT_TRUE(stamp_glyph(b, g.image(), st, 5, 7));
    EXPECT_EQ(px(b, 5, 7) & 0xFFFFFF, c.want.top_left) << "type " << c.type;
    EXPECT_EQ(px(b, 24, 7) & 0xFFFFFF, c.want.top_right) << "type " << c.type;
    EXPECT_EQ(px(b, 5, 22) & 0xFFFFFF, c.want.bottom_left) << "type " << c.type;
    EXPECT_EQ(px(b, 24, 22) & 0xFFFFFF, c.want.bottom_right) << "type " << c.type;
  }
}

TEST(Stamp, MidpointTruncatesTowardZeroPerComponent) {
  // Red falls from 0xFF to 0x00 (midpoint 0xFF - 127 = 0x80), green rises 0x00 -> 0x03.
  CornerColours c = corner_colours(0xFF0000, 0x000300, 5);
  EXPECT_EQ(c.top_right, 0x800100u);
}

TEST(Stamp, ColourTwoMinusOneDrawsEveryTypeInColourOne) {
  for (int type = 0; type <= 8; ++type) {
    CornerColours c = corner_colours(0x3366CC, -1, type);
    EXPECT_EQ(c.top_left, 0x3366CCu);
    EXPECT_EQ(c.top_right, 0x3366CCu);
    EXPECT_EQ(c.bottom_left, 0x3366CCu);
    EXPECT_EQ(c.bottom_right, 0x3366CCu);
  }
}

TEST(Stamp, GradientInterpolatesDownThenAcross) {
  // Type 3 runs left to right: 0x000000 .. 0x0000FF over 16 columns: column j has
  // 255 * j / 15 in blue.
  HandGlyph g(16);
  StampStyle st;
  st.size = 16;
  st.height = 16;
  st.colour1 = 0x000000;
  st.colour2 = 0x0000FF;
  st.gradient = 3;
  PixelBuffer b = layer(16, 16, 0);
  ASSERT_TRUE(stamp_glyph(b, g.image(), st, 0, 0));
  for (int j : {0, 1, 7, 14, 15}) EXPECT_EQ(px(b, j, 9) & 0xFF, uint32_t(255 * j / 15)) << j;
}

TEST(Stamp, OrientationPlacesTheGlyphTopLeftBlock) {
  // Ink only at the glyph's top-left pixel (non-antialiased, so one bit = one pixel).
  HandGlyph g(8);
  g.ink(0, 0);
  struct Case {
    int orientation;
    int x, y;  // where the inked pixel lands, stamped at (2, 3), size 8, height 8
  } cases[] = {{0, 2, 3}, {1, 2 + 7, 3}, {2, 2 + 7, 3 + 7}, {3, 2, 3 + 7}};
  for (const Case& c : cases) {
    StampStyle st;
    st.size = 8;
    st.height = 8;
    st.antialias = 0;
    st.blend = 1;  // only ink is written
    st.colour1 = 0xABCDEF;
    st.gradient = 0;
    st.orientation = c.orientation;
    PixelBuffer b = layer(16, 16, 0);
    ASSERT_TRUE(stamp_glyph(b, g.image(), st, 2, 3));
    int inked = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) inked += px(b, x, y) != 0;
    EXPECT_EQ(inked, 1) << "orientation " << c.orientation;
    EXPECT_EQ(px(b, c.x, c.y), 0xFFABCDEFu) << "orientation " << c.orientation;
  }
}

TEST(Stamp, GradientStaysFixedOnTheLayerWhenTurned) {
  // Type 1 runs from the layer's top to its bottom whatever the orientation; a turned
  // cell of size 12 and height 6 lies 6 wide and 12 high.
  HandGlyph g(12);
  for (int o = 0; o < 4; ++o) {
    StampStyle st;
    st.size = 12;
    st.height = 6;
    st.colour1 = 0x0000FF;
    st.colour2 = 0xFF0000;
    st.gradient = 1;
    st.orientation = o;
    PixelBuffer b = layer(20, 20, 0);
    ASSERT_TRUE(stamp_glyph(b, g.image(), st, 0, 0));
    const bool turned = o == 1 || o == 3;
    const int w = turned ? 6 : 12, h = turned ? 12 : 6;
    EXPECT_EQ(px(b, 0, 0) & 0xFFFFFF, 0x0000FFu) << o;
    EXPECT_EQ(px(b, w - 1, 0) & 0xFFFFFF, 0x0000FFu) << o;
    EXPECT_EQ(px(b, 0, h - 1) & 0xFFFFFF, 0xFF0000u) << o;
    EXPECT_EQ(px(b, w - 1, h - 1) & 0xFFFFFF, 0xFF0000u) << o;
  }
}

TEST(Stamp, CellCrossingTheLayerEdgeIsDroppedWhole) {
  HandGlyph g(8);
  g.ink_block(0, 0, 32, 40);
  struct Case {
    int orientation;
    int64_t x, y;
    bool drawn;
  } cases[] = {
      // 8 wide, 10 high on a 20 x 20 layer.
      {0, 12, 10, true},
      {0, 13, 0, false},
      {0, 0, 11, false},
      {0, -1, 0, false},
      {0, 0, -1, false},
      // Turned: 10 wide, 8 high.
      {1, 10, 12, true},
      {1, 11, 0, false},
      {3, 0, 13, false},
      {3, 10, 12, true},
      {2, 12, 10, true},
      {2, 12, 11, false},
      // Far away positions must not wrap into the layer.
      {0, int64_t(1) << 40, 0, false},
      {0, 0, -(int64_t(1) << 40), false},
  };
  for (const Case& c : cases) {
    StampStyle st;
    st.size = 8;
    st.height = 10;
    st.orientation = c.orientation;
    PixelBuffer b = layer(20, 20, 0x11223344);
    EXPECT_EQ(stamp_glyph(b, g.image(), st, c.x, c.y), c.drawn) << c.orientation << " " << c.x << "," << c.y;
    if (!c.drawn) {
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(px(b, x, y), 0x11223344u);
    }
  }
}

TEST(Stamp, UnusableCellsDrawNothing) {
  HandGlyph g(8);
  g.ink_block(0, 0, 32, 32);
  struct Case {
    const char* what;
    int size, height, orientation;
  } cases[] = {
      {"size 0", 0, 8, 0},
      {"height 0", 8, 0, 0},
      {"row mapping 100 x height / size is 0", 150, 1, 0},
      {"size beyond the tables", 300, 8, 0},
      {"orientation 4", 8, 8, 4},
      {"orientation 8", 8, 8, 8},
      {"negative size", -8, 8, 0},
  };
  for (const Case& c : cases) {
    StampStyle st;
    st.size = c.size;
    st.height = c.height;
    st.orientation = c.orientation;
    PixelBuffer b = layer(400, 400, 0x11223344);
    EXPECT_FALSE(stamp_glyph(b, g.image(), st, 0, 0)) << c.what;
    EXPECT_EQ(px(b, 0, 0), 0x11223344u) << c.what;
  }
}

TEST(Stamp, OnePixelCellsDoNotDivideByZero) {
  // A cell 1 wide or 1 high has no span to interpolate over: it takes the first corner.
  HandGlyph g(1);
  g.ink_block(0, 0, 4, 4);
  for (auto [size, height] : {std::pair{1, 1}, std::pair{1, 5}, std::pair{5, 1}}) {
    StampStyle st;
    st.size = size;
    st.height = height;
    st.colour1 = 0x102030;
    st.colour2 = 0xF0E0D0;
    st.gradient = 5;
    PixelBuffer b = layer(8, 8, 0);
    ASSERT_TRUE(stamp_glyph(b, g.image(), st, 0, 0));
    EXPECT_EQ(px(b, 0, 0), 0xFF102030u);
  }
}

TEST(Stamp, BlendModes) {
  HandGlyph g(8);
  g.ink_block(0, 0, 4, 4);  // glyph pixel (0,0) fully inked, the rest blank
  struct Case {
    const char* what;
    int antialias, blend;
    uint32_t before;
    uint32_t inked_after, blank_after;
  } cases[] = {
      {"antialiased replace", 1, 0, 0x80102030, 0xFFC0C0C0, 0x00C0C0C0},
      // Composite: full ink over anything gives the glyph colour; no ink (a' = 1) leaves an
      // opaque pixel as it was.
      {"antialiased composite over opaque", 1, 1, 0xFF102030, 0xFFC0C0C0, 0xFF102030},
      // Over a transparent pixel a blank glyph pixel takes the colour but stays clear.
      {"antialiased composite over clear", 1, 1, 0x00102030, 0xFFC0C0C0, 0x00C0C0C0},
      {"plain replace", 0, 0, 0x80102030, 0xFFC0C0C0, 0xFF000000},
      {"plain composite", 0, 1, 0x80102030, 0xFFC0C0C0, 0x80102030},
  };
  for (const Case& c : cases) {
    StampStyle st;
    st.size = 8;
    st.height = 8;
    st.colour1 = 0xC0C0C0;
    st.gradient = 0;
    st.antialias = c.antialias;
    st.blend = c.blend;
    PixelBuffer b = layer(8, 8, c.before);
    ASSERT_TRUE(stamp_glyph(b, g.image(), st, 0, 0));
    EXPECT_EQ(px(b, 0, 0), c.inked_after) << c.what;
    EXPECT_EQ(px(b, 5, 5), c.blank_after) << c.what;
  }
}

TEST(Stamp, CompositeOfPartialInkOverHalfTransparent) {
  // a = 144 (8 ink bits), a' = 145; A = 128: A' = 128 + 145 - (128 * 145 >> 8) - 1 = 200;
  // blue 0x00 -> 0 + (0xFF - 0) * 145 / 201 = 183.
  HandGlyph g(8);
  g.ink_block(0, 0, 4, 2);
  StampStyle st;
  st.size = 8;
  st.height = 8;
  st.colour1 = 0x0000FF;
  st.gradient = 0;
  st.blend = 1;
  PixelBuffer b = layer(8, 8, 0x80000000);
  ASSERT_TRUE(stamp_glyph(b, g.image(), st, 0, 0));
  EXPECT_EQ(px(b, 0, 0), (200u << 24) | 183u);
}

TEST(Stamp, EffectStampPositions) {
  struct Case {
    int64_t effect;
    std::vector<StampPosition> want;
  } cases[] = {
      {0, {{100, 50}}},
      {10, {{110, 50}, {100, 40}, {100, 50}, {100, 60}, {90, 50}}},
      {1, {{101, 50}, {100, 49}, {100, 50}, {100, 51}, {99, 50}}},
      {11, {{101, 50}, {100, 51}, {101, 51}}},
      {14, {{104, 50}, {100, 54}, {104, 54}}},
  };
  for (const Case& c : cases) {
    std::array<StampPosition, 5> out{};
    int n = effect_stamps(c.effect, 100, 50, out);
    ASSERT_EQ(size_t(n), c.want.size()) << c.effect;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(out[i].x, c.want[i].x) << c.effect << " stamp " << i;
      EXPECT_EQ(out[i].y, c.want[i].y) << c.effect << " stamp " << i;
    }
  }
  // Hostile amounts stay defined and far off any layer.
  std::array<StampPosition, 5> out{};
  EXPECT_EQ(effect_stamps(INT64_MIN, 0, 0, out), 5);
  EXPECT_EQ(effect_stamps(INT64_MAX, 0, 0, out), 3);
  EXPECT_GT(out[0].x, int64_t(1) << 60);
}

}  // namespace
}  // namespace koromi::text
