// PNG: the engine's decoder (libspng plus the swap to blue-green-red-alpha and the
// opacity test) against libspng decoding to RGBA by itself.
// .kcg: the two halves decoded on two workers at once against one after the other.
// Each pair runs on the same picture; the "ratio" line after the run compares them.
#include <benchmark/benchmark.h>
#include <spng.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "../support/rate_reporter.h"
#include "core/context.h"
#include "core/error_reporter.h"
#include "data/decode.h"
#include "kcg_codec.h"

using namespace koromi;

namespace {

constexpr int kSide = 1024;

kcgtool::Image picture() {
  kcgtool::Image image{kSide, kSide, std::vector<uint8_t>(size_t(kSide) * kSide * 4), true};
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      uint8_t* p = &image.bgra[(size_t(y) * kSide + x) * 4];
      // Smooth areas with some texture, like a drawn background.
      p[0] = uint8_t(x / 4 + ((x * y) >> 12));
      p[1] = uint8_t(y / 4);
      p[2] = uint8_t((x + y) / 8);
      p[3] = uint8_t(x < 100 ? x * 2 : 255);
    }
  return image;
}

const std::vector<uint8_t>& png_file() {
  static const std::vector<uint8_t> file = [] {
    std::vector<uint8_t> out;
    kcgtool::encode_png(picture(), out);
    return out;
  }();
  return file;
}

const std::vector<uint8_t>& kcg_file(format::KcgEncoding encoding) {
  static std::vector<uint8_t> files[4];
  auto& f = files[int(encoding)];
  if (f.empty()) kcgtool::encode_kcg(picture(), encoding, kcgtool::kLossless, f);
  return f;
}

struct Env {
  RunState run;
  ErrorReporter errors{run};
  data::DecodeEnv env{errors, nullptr};
};

void png_engine(benchmark::State& state) {
  Env e;
  const auto& file = png_file();  // encoded before the clock runs
  for (auto _ : state) {
    data::DecodedImage out;
    if (data::decode_png(e.env, "bench.png", file, out) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.pixels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}

void png_spng_direct(benchmark::State& state) {
  std::vector<uint8_t> out(size_t(kSide) * kSide * 4);
  const auto& file = png_file();
  for (auto _ : state) {
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    spng_set_png_buffer(ctx.get(), file.data(), file.size());
    if (spng_decode_image(ctx.get(), out.data(), out.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}

template <int Encoding, int Workers>
void kcg_decode(benchmark::State& state) {
  Env e;
  data::ThreadPairWorkers two;
  data::SerialWorkers one;
  e.env.workers = Workers == 2 ? static_cast<data::DecodeWorkers*>(&two) : &one;
  const auto& file = kcg_file(format::KcgEncoding(Encoding));
  for (auto _ : state) {
    data::DecodedImage out;
    if (data::decode_kcg(e.env, "bench.kcg", file, out) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.pixels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}

}  // namespace

BENCHMARK(png_engine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(png_spng_direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(kcg_decode<1, 2>)
    ->Name("kcg_zlib/two_workers")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(kcg_decode<1, 1>)
    ->Name("kcg_zlib/one_worker")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(kcg_decode<2, 2>)
    ->Name("kcg_snappy/two_workers")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(kcg_decode<2, 1>)
    ->Name("kcg_snappy/one_worker")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(kcg_decode<3, 2>)
    ->Name("kcg_webp/two_workers")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(kcg_decode<3, 1>)
    ->Name("kcg_webp/one_worker")
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  return koromi::bench::run_with_summary(argc, argv, [](koromi::bench::RateReporter& r) {
    koromi::bench::RateReporter::explain();
    r.ratio("PNG decode: engine against libspng direct", "png_engine", "png_spng_direct");
    // Worker scaling: the same picture on two workers against one. CPU time is the
    // process's, so its ratio below 1 is what the second worker costs in all.
    for (const char* e : {"zlib", "snappy", "webp"}) {
      const std::string two = std::string("kcg_") + e + "/two_workers", one = std::string("kcg_") + e + "/one_worker";
      r.ratio(std::string(".kcg ") + e + ": two workers against one", two, one);
      r.time(std::string(".kcg ") + e + ", one worker, per picture", one);
      r.time(std::string(".kcg ") + e + ", two workers, per picture", two);
    }
  });
}
