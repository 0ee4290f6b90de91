// Text drawn into a layer by the text subsystem against FreeType's own antialiased
// rendering of the same characters at the text size, blended with a plain alpha loop.
//  - repeated run: a line whose glyph cells are all kept (text that was drawn before);
//  - first-time glyphs: the cells dropped before every run, each distinct character once;
//  - as before the cache: every glyph rendered and stamped from its bitmap (budget 0);
//  - a backlog page: 1,000 characters in 25 lines of 40, drawn again as a backlog is.
// The summary after the table gives the ratios (above 1: the engine is faster).
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <set>
#include <string>
#include <vector>

#include "../support/rate_reporter.h"
#include "core/context.h"
#include "core/error_reporter.h"
#include "core/sjis.h"
#include "platform/text_encoding.h"
#include "text/text.h"

namespace {

using namespace koromi;

const std::string kGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const char* kLineUtf8 = "吾輩は猫である。名前はまだ無い。Where was I born? どこで生れたかとんと見当がつかぬ。";
constexpr int kPageLines = 25;
constexpr int kPageColumns = 40;

std::string sjis(const std::string& utf8) {
  std::string out;
  platform::utf8_to_sjis(utf8, out);
  return out;
}

std::string line_sjis() { return sjis(kLineUtf8); }

// The line's characters, each once, in order.
std::string distinct_sjis() {
  const std::string line = line_sjis();
  std::set<std::string> seen;
  std::string out;
  for (size_t i = 0; i < line.size();) {
    const size_t n = sjis::char_length(line, i);
    std::string c = line.substr(i, n);
    if (seen.insert(c).second) out += c;
    i += n;
  }
  return out;
}

struct TextRig {
  RunState run;
  ErrorReporter errors{run};
  text::Text text{errors, text::FontTable::from_files(std::vector<std::string>{kGothic})};
  PixelBuffer layer;
  TextRig(int size, int w, int h) {
    text.slot(0).size = size;
    text.slot(0).height = size;
    text.slot(0).blend = 1;
    layer.allocate(w, h);
  }
};

void BM_TextRepeated(benchmark::State& state) {
  TextRig rig(int(state.range(0)), 2048, 300);
  const std::string line = line_sjis();
  for (auto _ : state) {
    int64_t x = rig.text.draw_text(rig.layer, line, 0, 0, 0);
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sjis::char_count(line)));
}

// `keep`: cells kept between characters of one run but dropped before each run; without,
// the glyph cache is off and every glyph takes the way it took before there was one.
void text_first_time(benchmark::State& state, bool keep) {
  TextRig rig(int(state.range(0)), 2048, 300);
  if (!keep) rig.text.glyph_cache().set_budget(0);
  const std::string line = distinct_sjis();
  for (auto _ : state) {
    rig.text.glyph_cache().clear();
    int64_t x = rig.text.draw_text(rig.layer, line, 0, 0, 0);
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sjis::char_count(line)));
}
void BM_TextFirstTime(benchmark::State& state) { text_first_time(state, true); }
void BM_TextWithoutCache(benchmark::State& state) { text_first_time(state, false); }

void BM_BacklogPage(benchmark::State& state) {
  TextRig rig(20, 1280, 720);
  const std::string line = line_sjis();
  std::vector<std::string> rows;
  for (int r = 0, k = 0; r < kPageLines; ++r) {
    std::string row;
    for (int c = 0; c < kPageColumns; ++c) {
      size_t at = 0;  // the k-th character of the line, cycling
      for (int skip = k++ % int(sjis::char_count(line)); skip > 0; --skip) at += sjis::char_length(line, at);
      row += line.substr(at, sjis::char_length(line, at));
    }
    rows.push_back(row);
  }
  for (auto _ : state) {
    int64_t x = 0;
    for (int r = 0; r < kPageLines; ++r) x += rig.text.draw_text(rig.layer, rows[size_t(r)], 20, 20 + 26 * r, 0);
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPageLines * kPageColumns);
}

// The peer: FreeType renders each character antialiased at the text size and a plain
// loop blends its coverage into the same layer.
void freetype_gray(benchmark::State& state, const std::string& line) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  FT_New_Face(lib, kGothic.c_str(), 0, &face);
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(state.range(0)));
  PixelBuffer layer;
  layer.allocate(2048, 300);
  const std::u32string cps = platform::sjis_to_utf32(line);
  for (auto _ : state) {
    int x = 0;
    for (char32_t cp : cps) {
      if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
      const FT_Bitmap& bm = face->glyph->bitmap;
      for (unsigned r = 0; r < bm.rows && r < 300; ++r) {
        uint32_t* row = layer.pixels32(int(r));
        for (unsigned c = 0; c < bm.width && x + int(c) < 2048; ++c) {
          const uint32_t a = bm.buffer[r * unsigned(bm.pitch) + c];
          uint32_t& p = row[x + int(c)];
          p = (((p & 0xFF) * (255 - a) + 255 * a) / 255) | (p & 0xFFFFFF00u);
        }
      }
      x += int(face->glyph->advance.x >> 6);
    }
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(cps.size()));
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
void BM_FreeTypeGray(benchmark::State& state) { freetype_gray(state, line_sjis()); }
void BM_FreeTypeGrayDistinct(benchmark::State& state) { freetype_gray(state, distinct_sjis()); }

BENCHMARK(BM_TextRepeated)->Arg(20)->Arg(40);
BENCHMARK(BM_FreeTypeGray)->Arg(20)->Arg(40);
BENCHMARK(BM_TextFirstTime)->Arg(20)->Arg(40);
BENCHMARK(BM_TextWithoutCache)->Arg(20)->Arg(40);
BENCHMARK(BM_FreeTypeGrayDistinct)->Arg(20)->Arg(40);
BENCHMARK(BM_BacklogPage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return koromi::bench::run_with_summary(argc, argv, [](koromi::bench::RateReporter& r) {
    koromi::bench::RateReporter::explain();
    const double line = double(sjis::char_count(line_sjis()));
    const double distinct = double(sjis::char_count(distinct_sjis()));
    for (const char* size : {"20", "40"}) {
      const std::string s = std::string("/") + size;
      r.ratio(std::string("repeated run, size ") + size + " / FreeType grey", "BM_TextRepeated" + s,
              "BM_FreeTypeGray" + s, line, line);
      r.ratio(std::string("first-time glyphs, size ") + size + " / FreeType grey", "BM_TextFirstTime" + s,
              "BM_FreeTypeGrayDistinct" + s, distinct, distinct);
      r.ratio(std::string("first-time glyphs, size ") + size + " / without the cache", "BM_TextFirstTime" + s,
              "BM_TextWithoutCache" + s, distinct, distinct);
      r.ratio(std::string("repeated run, size ") + size + " / without the cache", "BM_TextRepeated" + s,
              "BM_TextWithoutCache" + s, line, distinct);
    }
    r.time("backlog page, 1,000 characters of size 20", "BM_BacklogPage");
  });
}
