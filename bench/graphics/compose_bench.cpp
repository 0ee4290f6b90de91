// Composes a 1280x720 frame of 8 full-screen layers with an alpha channel (and 8 layers
// of each other blend mode) through the compositor, with 1 and 2 pixel workers, against
// pixman's OVER of the same 8 buffers onto the same destination and against memcpy of
// the same bytes. Every figure is in megapixels of layer drawn per second; the summary
// at the end gives the ratios.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../support/rate_reporter.h"
#include "core/context.h"
#include "core/error_reporter.h"
#include "graphics/graphics.h"
#include "graphics/pixel_routines.h"
#include "graphics/scaler.h"

namespace {

using namespace koromi;
using namespace koromi::graphics;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kLayers = 8;
constexpr double kPixelsPerFrame = double(kWidth) * kHeight * kLayers;

// Layer pixels with every alpha value, as art with soft edges has.
void fill_random(PixelBuffer& b, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < b.height(); ++y) {
    uint32_t* row = b.pixels32(y);
    for (int x = 0; x < b.width(); ++x) row[x] = rng();
  }
}

struct Scene {
  Context ctx;
  ErrorReporter errors{ctx.run};
  std::unique_ptr<Graphics> g;
  std::vector<LayerRecord*> layers;

  Scene(int workers, int mode, bool alpha_channel) {
    ctx.errors = &errors;
    g = std::make_unique<Graphics>(ctx, workers);
    if (g->init(kWidth, kHeight) != 0) std::abort();
    g->window(0).shown = true;
    for (int i = 0; i < kLayers; ++i) {
      ObjectNode* n = g->layers().create_node(g->layer_root(), "W0/l" + std::to_string(i), NodeKind::Leaf, i);
      LayerRecord* r = g->attach_new_layer_record(n);
      g->allocate_pixels(*r, kWidth, kHeight, "l");
      fill_random(r->base_pixels, uint32_t(i + 1));
      r->use_alpha_channel = alpha_channel;
      r->blend_mode = uint8_t(mode);
      layers.push_back(r);
    }
  }
  void frame() {
    Rect64 all{0, 0, kWidth - 1, kHeight - 1};
    merge_dirty(*Graphics::record(g->screen_set()), all);
    g->compose_window(0);
    g->end_of_frame();
  }
};

void BM_ComposeAlpha(benchmark::State& state) {
  Scene scene(int(state.range(0)), 0, true);
  for (auto _ : state) scene.frame();
  state.counters["Mpix/s"] = benchmark::Counter(kPixelsPerFrame / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ComposeAlpha)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(2)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same buffers through pixman: the destination cleared, then 8 composites with one
// operator (OVER, or pixman's own form of a blend mode).
void pixman_frame(benchmark::State& state, pixman_op_t op) {
  Scene scene(1, 0, true);
  PixelBuffer& dst = Graphics::record(scene.g->screen_set())->base_pixels;
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                               reinterpret_cast<uint32_t*>(dst.data()), int(dst.pitch()));
  std::vector<pixman_image_t*> srcs;
  for (LayerRecord* r : scene.layers) {
    srcs.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                            reinterpret_cast<uint32_t*>(r->base_pixels.data()),
                                            int(r->base_pixels.pitch())));
  }
  for (auto _ : state) {
    std::memset(dst.data(), 0, dst.pitch() * kHeight);
    for (pixman_image_t* s : srcs) pixman_image_composite32(op, s, nullptr, d, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  for (pixman_image_t* s : srcs) pixman_image_unref(s);
  pixman_image_unref(d);
  state.counters["Mpix/s"] = benchmark::Counter(kPixelsPerFrame / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
void BM_PixmanOver(benchmark::State& state) { pixman_frame(state, PIXMAN_OP_OVER); }
BENCHMARK(BM_PixmanOver)->UseRealTime()->Unit(benchmark::kMillisecond);

// The engine's blend modes that pixman has an operator for, by the engine's mode number.
struct PixmanMode {
  int mode;
  pixman_op_t op;
};
constexpr PixmanMode kPixmanModes[] = {
    {3, PIXMAN_OP_MULTIPLY},    {5, PIXMAN_OP_SCREEN},      {6, PIXMAN_OP_LIGHTEN},     {7, PIXMAN_OP_DARKEN},
    {8, PIXMAN_OP_DIFFERENCE},  {9, PIXMAN_OP_EXCLUSION},   {10, PIXMAN_OP_OVERLAY},    {11, PIXMAN_OP_COLOR_DODGE},
    {12, PIXMAN_OP_COLOR_BURN}, {14, PIXMAN_OP_HARD_LIGHT}, {15, PIXMAN_OP_SOFT_LIGHT},
};
void BM_PixmanMode(benchmark::State& state) {
  for (const PixmanMode& m : kPixmanModes)
    if (m.mode == state.range(0)) return pixman_frame(state, m.op);
}
BENCHMARK(BM_PixmanMode)
    ->ArgName("mode")
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (const PixmanMode& m : kPixmanModes) b->Arg(m.mode);
    })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Copying the same 8 layers' bytes onto the destination: the memory traffic alone.
void BM_Memcpy(benchmark::State& state) {
  Scene scene(1, 0, true);
  PixelBuffer& dst = Graphics::record(scene.g->screen_set())->base_pixels;
  for (auto _ : state) {
    std::memset(dst.data(), 0, dst.pitch() * kHeight);
    for (LayerRecord* r : scene.layers) std::memcpy(dst.data(), r->base_pixels.data(), dst.pitch() * kHeight);
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] = benchmark::Counter(kPixelsPerFrame / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Memcpy)->UseRealTime()->Unit(benchmark::kMillisecond);

// 8 layers of one blend mode drawn with their alpha channel.
void BM_ComposeMode(benchmark::State& state) {
  Scene scene(int(state.range(1)), int(state.range(0)), true);
  for (auto _ : state) scene.frame();
  state.counters["Mpix/s"] = benchmark::Counter(kPixelsPerFrame / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ComposeMode)
    ->ArgNames({"mode", "workers"})
    ->ArgsProduct({benchmark::CreateDenseRange(1, 18, 1), {1, 2}})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One blend run of 16,384 pixels with the alpha channel (the compositor's job for these
// layers), source and destination 64 KiB each, so they stay in the nearest caches: the
// cost of a mode's arithmetic without the memory traffic of whole frames, which on a
// busy machine moves the frame figures more than the modes differ. Argument "set": 0 the
// best set of this processor, 1 SSE2.
constexpr size_t kRunPixels = 16384;
void BM_BlendRun(benchmark::State& state) {
  const PixelRoutines* routines = state.range(1) == 1 ? pixel_routines_for(PixelSet::Sse2) : &tuned_pixel_routines();
  std::vector<uint8_t> src(kRunPixels * 4), dst(kRunPixels * 4);
  std::mt19937 rng(5);
  for (uint8_t& b : src) b = uint8_t(rng());
  for (uint8_t& b : dst) b = uint8_t(rng());
  BlendArgs args;
  const BlendFn fn = routines->job_function(BlendJob::AlphaChannel, int(state.range(0)), 256);
  for (auto _ : state) {
    fn(dst.data(), src.data(), nullptr, args, kRunPixels);
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] =
      benchmark::Counter(double(kRunPixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BlendRun)
    ->ArgNames({"mode", "set"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 18, 1), {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Presentation of a 1280x720 frame on a 1920x1080 screen: the engine's scalers against
// pixman's bilinear and nearest filters drawing the same frame with OP_SRC.
constexpr int kOutWidth = 1920;
constexpr int kOutHeight = 1080;
constexpr double kOutPixels = double(kOutWidth) * kOutHeight;

void BM_ScaleBilinear(benchmark::State& state) {
  PixelBuffer src, dst;
  src.allocate(kWidth, kHeight);
  dst.allocate(kOutWidth, kOutHeight);
  fill_random(src, 7);
  std::unique_ptr<WorkerPool> pool;
  if (state.range(0) > 0) pool = std::make_unique<WorkerPool>(int(state.range(0)));
  for (auto _ : state) scale_bilinear(dst, src, 0, 0, kWidth - 1, kHeight - 1, pool.get());
  state.counters["Mpix/s"] = benchmark::Counter(kOutPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScaleBilinear)
    ->ArgName("workers")
    ->Arg(0)
    ->Arg(2)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ScaleNearest(benchmark::State& state) {
  PixelBuffer src, dst;
  src.allocate(kWidth, kHeight);
  dst.allocate(kOutWidth, kOutHeight);
  fill_random(src, 7);
  std::unique_ptr<WorkerPool> pool;
  if (state.range(0) > 0) pool = std::make_unique<WorkerPool>(int(state.range(0)));
  for (auto _ : state) scale_nearest(dst, src, 0, 0, kWidth - 1, kHeight - 1, pool.get());
  state.counters["Mpix/s"] = benchmark::Counter(kOutPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScaleNearest)
    ->ArgName("workers")
    ->Arg(0)
    ->Arg(2)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void pixman_scale(benchmark::State& state, pixman_filter_t filter) {
  PixelBuffer src, dst;
  src.allocate(kWidth, kHeight);
  dst.allocate(kOutWidth, kOutHeight);
  fill_random(src, 7);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                               reinterpret_cast<uint32_t*>(src.data()), int(src.pitch()));
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kOutWidth, kOutHeight,
                                               reinterpret_cast<uint32_t*>(dst.data()), int(dst.pitch()));
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kWidth) / kOutWidth),
                              pixman_double_to_fixed(double(kHeight) / kOutHeight));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, filter, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kOutWidth, kOutHeight);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.counters["Mpix/s"] = benchmark::Counter(kOutPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
void BM_PixmanBilinear(benchmark::State& state) { pixman_scale(state, PIXMAN_FILTER_BILINEAR); }
void BM_PixmanNearest(benchmark::State& state) { pixman_scale(state, PIXMAN_FILTER_NEAREST); }
BENCHMARK(BM_PixmanBilinear)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanNearest)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The summary: every figure as the peer's time over the engine's for the same pixels
// (above 1 the engine is faster), from wall and from CPU time; the worker runs count the
// CPU time of every worker, so "CPU per frame" shows what the second worker costs.
int main(int argc, char** argv) {
  return koromi::bench::run_with_summary(argc, argv, [](koromi::bench::RateReporter& r) {
    koromi::bench::RateReporter::explain();
    std::printf("normal alpha-channel blend, 8 layers 1280x720:\n");
    for (const char* w : {"1", "2"}) {
      r.ratio(std::string("compose, ") + w + " worker(s), against pixman OVER",
              std::string("BM_ComposeAlpha/workers:") + w, "BM_PixmanOver");
      r.ratio(std::string("compose, ") + w + " worker(s), against memcpy", std::string("BM_ComposeAlpha/workers:") + w,
              "BM_Memcpy");
      r.time(std::string("compose, ") + w + " worker(s), per frame", std::string("BM_ComposeAlpha/workers:") + w);
    }
    r.ratio("compose, two workers against one", "BM_ComposeAlpha/workers:2", "BM_ComposeAlpha/workers:1");
    std::printf("other blend modes, 8 layers, against pixman OVER (1 worker; 2 workers against 1):\n");
    for (int mode = 1; mode <= 18; ++mode) {
      const std::string m = "BM_ComposeMode/mode:" + std::to_string(mode);
      r.ratio("mode " + std::to_string(mode) + ", against pixman OVER", m + "/workers:1", "BM_PixmanOver");
      r.ratio("mode " + std::to_string(mode) + ", against pixman's own form of it", m + "/workers:1",
              "BM_PixmanMode/mode:" + std::to_string(mode));
      r.ratio("mode " + std::to_string(mode) + ", two workers against one", m + "/workers:2", m + "/workers:1");
    }
    std::printf("one blend run of 16,384 pixels in cache, each mode against the normal blend of the same set:\n");
    for (const char* set : {"0", "1"}) {
      const std::string tail = std::string("/set:") + set;
      const std::string name = set[0] == '0' ? "best set" : "SSE2";
      for (int mode = 1; mode <= 18; ++mode) {
        r.ratio("mode " + std::to_string(mode) + ", " + name + ", against normal",
                "BM_BlendRun/mode:" + std::to_string(mode) + tail, "BM_BlendRun/mode:0" + tail);
      }
    }
    std::printf("presentation 1280x720 -> 1920x1080 (0 workers: on the calling thread):\n");
    for (const char* w : {"0", "2"}) {
      r.ratio(std::string("bilinear, ") + w + " workers, against pixman bilinear",
              std::string("BM_ScaleBilinear/workers:") + w, "BM_PixmanBilinear");
      r.ratio(std::string("nearest, ") + w + " workers, against pixman nearest",
              std::string("BM_ScaleNearest/workers:") + w, "BM_PixmanNearest");
    }
    r.time("bilinear, calling thread, per frame", "BM_ScaleBilinear/workers:0");
    r.time("bilinear, 2 workers, per frame", "BM_ScaleBilinear/workers:2");
    r.time("nearest, calling thread, per frame", "BM_ScaleNearest/workers:0");
    r.time("nearest, 2 workers, per frame", "BM_ScaleNearest/workers:2");
  });
}
