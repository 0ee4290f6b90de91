// A rendered line of Japanese and Latin text, compared pixel for pixel with a reference
// image that was checked by eye. Set KOROMI_UPDATE_REFERENCE=1 to write the reference
// anew after a deliberate change (and look at it before committing it).
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "png_io.h"
#include "text/text.h"
#include "text_test_support.h"

namespace koromi::text {
namespace {

using testing::entry_named;
using testing::read_png;
using testing::sjis;
using testing::write_png;

const std::string kReference = std::string(KOROMI_TEST_DATA) + "/text/reference/text_line.png";

std::vector<uint8_t> to_rgba(const PixelBuffer& b) {
  std::vector<uint8_t> out;
  out.reserve(size_t(b.width()) * size_t(b.height()) * 4);
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) {
      const uint32_t p = b.pixels32(y)[x];
      out.insert(out.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
    }
  return out;
}

// Four lines: the default gothic in white; a proportional face with a vertical gradient
// over a dark outline; bold text with a shadow and a diagonal gradient; plain bits and the
// four orientations.
PixelBuffer render_sample(Text& text) {
  PixelBuffer b;
  EXPECT_TRUE(b.allocate(420, 140));
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) b.pixels32(y)[x] = 0xFF4A5A70;

  TextStyle& s = text.slot(0);
  s.blend = 1;
  s.gradient = 0;
  s.colour1 = 0xFFFFFF;
  text.draw_text(b, sjis("KOROMI テキスト描画 Hello, 世界！"), 8, 6, 0);

  s.font = entry_named(text.fonts(), "IPAPGothic");
  s.size = 24;
  s.height = 24;
  s.colour1 = 0x000000;
  s.colour2 = -1;
  text.draw_text(b, sjis("縁取り Outline ｶﾀｶﾅ 0123"), 10, 40, 2);
  s.gradient = 1;
  s.colour1 = 0xFFF070;
  s.colour2 = 0xFF5020;
  text.draw_text(b, sjis("縁取り Outline ｶﾀｶﾅ 0123"), 10, 40, 0);

  s.font = entry_named(text.fonts(), "DejaVu Sans");
  s.bold = 1;
  s.size = 22;
  s.height = 22;
  s.gradient = 5;
  s.colour1 = 0x000000;
  s.colour2 = 0x000000;
  text.draw_text(b, sjis("Shadow 影付き"), 10, 76, 12);
  s.colour1 = 0x40FF80;
  s.colour2 = 0x4080FF;
  text.draw_text(b, sjis("Shadow 影付き"), 10, 76, 0);

  // Without antialiasing, replacing the cell (black where there is no ink), then the four
  // orientations of one character with a left-to-right gradient fixed on the layer.
  s = TextStyle();
  s.font = text.fonts().default_entry();
  s.antialias = 0;
  s.gradient = 3;
  s.colour1 = 0xFFFFFF;
  s.colour2 = 0xFF4040;
  int64_t x = text.draw_text(b, sjis("Mono 等幅"), 10, 110, 0);
  s.antialias = 1;
  s.blend = 1;
  s.size = 24;
  s.height = 24;
  for (int o = 0; o < 4; ++o) {
    s.orientation = uint8_t(o);
    x = text.draw_text(b, sjis("字"), x + 10, 108, 0);
  }
  return b;
}

TEST(ReferenceImage, LineOfJapaneseAndLatinText) {
  testing::Reporter reporter;
  Text text(reporter.errors, testing::pinned_fonts());
  PixelBuffer b = render_sample(text);
  EXPECT_EQ(reporter.last_code(), 0);
  const std::vector<uint8_t> actual = to_rgba(b);

  const char* update = std::getenv("KOROMI_UPDATE_REFERENCE");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(write_png(kReference, actual, b.width(), b.height()));
    GTEST_SKIP() << "reference written to " << kReference;
  }
  std::vector<uint8_t> expected;
  int w = 0, h = 0;
  ASSERT_TRUE(read_png(kReference, expected, w, h)) << kReference;
  ASSERT_EQ(w, b.width());
  ASSERT_EQ(h, b.height());
  size_t differing = 0;
  for (size_t i = 0; i < expected.size(); ++i) differing += expected[i] != actual[i];
  if (differing == 0) return;
  // Only a picture that differs is left behind, for the author to look at.
  ASSERT_TRUE(write_png("text_line_actual.png", actual, b.width(), b.height()));
  ADD_FAILURE() << differing << " bytes differ; see text_line_actual.png in the test's build folder";
}

}  // namespace
}  // namespace koromi::text
