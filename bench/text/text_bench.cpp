#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "core/sjis.h"
#include "platform/text_encoding.h"
#include "text/text.h"

namespace {

using namespace koromi;

const std::string kGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const char* kLineUtf8 = "吾輩は猫である。名前はまだ無い。Where was I born? どこで生れたかとんと見当がつかぬ。";

std::string line_sjis() {
  std::string out;
  platform::utf8_to_sjis(kLineUtf8, out);
  return out;
}

void BM_TextRun(benchmark::State& state) {
  RunState run;
  ErrorReporter errors(run);
  text::Text text(errors, text::FontTable::from_files(std::vector<std::string>{kGothic}));
  text.slot(0).size = int(state.range(0));
  text.slot(0).height = int(state.range(0));
  text.slot(0).blend = 1;
  PixelBuffer layer;
  layer.allocate(2048, 300);
  const std::string line = line_sjis();
  for (auto _ : state) {
    int64_t x = text.draw_text(layer, line, 0, 0, 0);
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sjis::char_count(line)));
}

// The peer: FreeType renders each character antialiased at the text size and a plain
// loop blends its coverage into the same layer.
void BM_FreeTypeGray(benchmark::State& state) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  FT_New_Face(lib, kGothic.c_str(), 0, &face);
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(state.range(0)));
  PixelBuffer layer;
  layer.allocate(2048, 300);
  const std::u32string cps = platform::sjis_to_utf32(line_sjis());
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

BENCHMARK(BM_TextRun)->Arg(20)->Arg(40);
BENCHMARK(BM_FreeTypeGray)->Arg(20)->Arg(40);

}  // namespace

BENCHMARK_MAIN();
