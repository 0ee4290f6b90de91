#pragma once
// Shared pieces of the text tests: the pinned font files, an error reporter that records
// what was reported, and Shift-JIS literals.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "core/pixel_buffer.h"
#include "platform/text_encoding.h"
#include "text/font_table.h"

namespace koromi::text::testing {

// Fixed-pitch (dual width) Japanese gothic, its proportional sibling, and a Latin face
// without any Japanese.
inline const std::string kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
inline const std::string kIpaPGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf";
inline const std::string kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

inline std::string sjis(std::string_view utf8) {
  std::string out;
  EXPECT_TRUE(platform::utf8_to_sjis(utf8, out)) << utf8;
  return out;
}

// The three pinned faces, in a fixed table.
inline FontTable pinned_fonts() {
  const std::vector<std::string> files = {kIpaGothic, kIpaPGothic, kDejaVuSans};
  return FontTable::from_files(files);
}

// The index of the first entry named `utf8_name`; fails the test when absent.
inline int entry_named(const FontTable& table, std::string_view utf8_name) {
  int i = table.find(sjis(utf8_name));
  EXPECT_GE(i, 0) << utf8_name;
  return i;
}

// A w x h layer with every pixel set to `fill`.
inline PixelBuffer layer(int w, int h, uint32_t fill) {
  PixelBuffer b;
  EXPECT_TRUE(b.allocate(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.pixels32(y)[x] = fill;
  return b;
}

struct Reporter {
  RunState run;
  ErrorReporter errors{run};
  int last_code() const { return errors.last_code(); }
};

}  // namespace koromi::text::testing
