// Text files: 50,000 Shift-JIS lines of comma-separated fields read as lines and as fields
// into an array of texts, against splitting the same bytes at line feeds with memchr (the
// least any line reader must do). PNG: a 1280x720 layer saved at level 5 with its alpha
// channel, against libspng encoding the same pixels, already in RGBA, at the same level.
// The "ratio" lines after the table compare each pair.
#include <benchmark/benchmark.h>
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../support/rate_reporter.h"
#include "data/image_encode.h"
#include "persist/host_commands.h"

using namespace koromi;

namespace {

constexpr int kLines = 50000;
constexpr int kWidth = 1280, kHeight = 720;

const std::string& text_file() {
  static const std::string file = [] {
    std::string s;
    // "名前" (name), "台詞" (line) and numbers, as a game's table would hold.
    for (int i = 0; i < kLines; ++i)
      s += std::to_string(i) + ",\x96\xbc\x91\x4f" + std::to_string(i % 97) +
           ", \x91\xe4\x8e\x8c\x82\xcc\x82\xa0\x82\xe9\x8d\x73," + std::to_string(i * 7) + "\r\n";
    return s;
  }();
  return file;
}

// The array the elements go to, sized once, as a script's text array would be.
std::vector<std::string>& array_for(size_t n) {
  static std::vector<std::string> a;
  if (a.size() < n) a.resize(n);
  return a;
}

void text_lines(benchmark::State& state) {
  const std::string& file = text_file();
  auto& out = array_for(kLines + 3);
  for (auto _ : state) {
    size_t k = 0;
    persist::split_lines(file, [&](std::string_view e) {
      out[k++].assign(e);
      return k < out.size();
    });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void text_fields(benchmark::State& state) {
  const std::string& file = text_file();
  auto& out = array_for(size_t(kLines) * 5);
  for (auto _ : state) {
    size_t k = 0;
    persist::split_fields(file, [&](std::string_view e) {
      out[k++].assign(e);
      return k < out.size();
    });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void text_memchr_lines(benchmark::State& state) {
  const std::string& file = text_file();
  auto& out = array_for(kLines + 3);
  for (auto _ : state) {
    size_t k = 0;
    const char* p = file.data();
    const char* end = p + file.size();
    while (p < end && k < out.size()) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
      if (!nl) nl = end;
      out[k++].assign(p, size_t(nl - p));
      p = nl + 1;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

// A 1280x720 picture with smooth areas and texture, half of it partly transparent.
const std::vector<uint8_t>& layer_bgra() {
  static const std::vector<uint8_t> px = [] {
    std::vector<uint8_t> p(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* q = &p[(size_t(y) * kWidth + size_t(x)) * 4];
        q[0] = uint8_t(x / 5 + ((x * y) >> 13));
        q[1] = uint8_t(y / 3);
        q[2] = uint8_t((x + y) / 9);
        q[3] = uint8_t(x < kWidth / 2 ? 255 : (x + y) & 0xFF);
      }
    return p;
  }();
  return px;
}

void png_engine(benchmark::State& state) {
  const auto& px = layer_bgra();
  const data::PixelView view{px.data(), kWidth, kHeight, size_t(kWidth) * 4};
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (!data::encode_png(view, 5, true, out)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void png_spng_direct(benchmark::State& state) {
  const auto& bgra = layer_bgra();
  std::vector<uint8_t> rgba(bgra.size());
  for (size_t i = 0; i < bgra.size(); i += 4) {
    rgba[i] = bgra[i + 2];
    rgba[i + 1] = bgra[i + 1];
    rgba[i + 2] = bgra[i];
    rgba[i + 3] = bgra[i + 3];
  }
  for (auto _ : state) {
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 5);
    spng_ihdr ihdr{};
    ihdr.width = kWidth;
    ihdr.height = kHeight;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx.get(), &ihdr);
    if (spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
      state.SkipWithError("encode failed");
    size_t size = 0;
    int error = 0;
    std::unique_ptr<void, void (*)(void*)> png(spng_get_png_buffer(ctx.get(), &size, &error), std::free);
    std::vector<uint8_t> out(static_cast<uint8_t*>(png.get()), static_cast<uint8_t*>(png.get()) + size);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(text_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(text_fields)->Unit(benchmark::kMillisecond);
BENCHMARK(text_memchr_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(png_engine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(png_spng_direct)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  return koromi::bench::run_with_summary(argc, argv, [](koromi::bench::RateReporter& r) {
    koromi::bench::RateReporter::explain();
    r.ratio("text file as lines: engine against memchr lines", "text_lines", "text_memchr_lines");
    r.ratio("text file as fields: engine against memchr lines", "text_fields", "text_memchr_lines");
    r.ratio("PNG save: engine against libspng direct", "png_engine", "png_spng_direct");
  });
}
