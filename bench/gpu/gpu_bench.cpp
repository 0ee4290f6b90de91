// One GPU frame: 16 GPU-texture layers of 512x512, each rotated (by 7 degrees more than
// the one before), scaled to 75 % and cross-faded halfway with the next one, drawn into a
// 1280x720 back buffer and read back into the GPU current layer. The peer draws the same
// frame on the CPU with pixman: each layer cross-faded into a scratch picture, then laid
// rotated and scaled with bilinear filtering over the 1280x720 frame. Figures are frames
// per second; the summary gives the ratio. On a machine without a GPU the device is
// Mesa's software rasterizer, which shares the processor with the peer.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/object_tree.h"
#include "gpu/gpu.h"
#include "graphics/graphics.h"
#include "graphics/layer.h"

namespace {

using namespace koromi;

// kSide / 2 = 256 is the pivot of every layer in both paths.
constexpr int kScreenW = 1280, kScreenH = 720, kSide = 512, kLayers = 16;
constexpr double kScale = 0.75, kFade = 0.5;

// Shared by both paths so they place the same frame. For example, layer 15 turns 105 degrees at
// (1090, 50).
double angle_of(int k) { return 7.0 * k; }
double x_of(int k) { return 40.0 + 70.0 * k; }
double y_of(int k) { return 20.0 + 10.0 * (k % 4); }

// Opaque pixels: red follows x and k, green follows y, and blue is 15k. With k = 2, red is (3x +
// 80) & 0xFF, and the largest blue, 225 at k = 15, stays under 256.
void fill(PixelBuffer& b, int k) {
  for (int y = 0; y < b.height(); ++y) {
    uint32_t* row = b.pixels32(y);
    for (int x = 0; x < b.width(); ++x)
      row[x] = 0xFF000000u | uint32_t((x * 3 + k * 40) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 | uint32_t(k * 15);
  }
}

// Graphics is made and linked into ctx before init(). Gpu is made only after init succeeds, and
// decide({}) comes before initialise(). ready is set only at the end, so any failed step leaves it
// false.
struct GpuScene {
  Context ctx;
  std::unique_ptr<graphics::Graphics> g;
  std::unique_ptr<gpu::Gpu> gpu;
  bool ready = false;

  GpuScene() {
    g = std::make_unique<graphics::Graphics>(ctx);
    ctx.graphics = g.get();
    if (g->init(kScreenW, kScreenH) != 0) return;
    gpu = std::make_unique<gpu::Gpu>(ctx, *g, kScreenW, kScreenH);
    ctx.gpu = gpu.get();
    gpu->decide({});
    if (gpu->initialise() != 0) return;
    for (int k = 0; k < kLayers; ++k) {
      graphics::LayerRecord* r = add("l" + std::to_string(k), k + 1, kSide, kSide);
      if (!r) return;
      fill(r->base_pixels, k);
      if (gpu->create_layer_textures(*r, 0, 512, 256) != 0) return;
      // The record takes fixed-point values. Scale 0.75 becomes 7500, angle 7k degrees becomes
      // 700k, pivot 256 becomes 25600, and position (40 + 70k) becomes hundredths. The fade of 0.5
      // becomes 128 of 256.
      r->scale_x = r->scale_y = int64_t(kScale * 10000);
      r->rotation[2] = float(angle_of(k) * 100);
      r->pivot_x = r->pivot_y = kSide / 2 * 100;
      r->fine_x = int64_t(x_of(k) * 100);
      r->fine_y = int64_t(y_of(k) * 100);
      // Each layer fades toward the next, and l15 wraps to l0 through % kLayers.
      r->crossfade_name = "l" + std::to_string((k + 1) % kLayers);
      r->crossfade_amount = int16_t(kFade * 256);
    }
    // The screen-sized "cur" layer takes priority 100, above the 1 to 16 of the others. Its
    // resolved path is looked up and handed to set_current.
    graphics::LayerRecord* cur = add("cur", 100, kScreenW, kScreenH);
    if (!cur) return;
    std::string path;
    g->resolve_layer_name(path, "cur", SpacesInNames::Refused);
    gpu->set_current(find_node(g->layer_root(), path, FindMode::Index));
    ready = true;
  }
  ~GpuScene() {
    // gpu stays null when Graphics init failed.
    if (gpu) gpu->release();
    g->set_record_release_hook(nullptr);
  }
  // Returns null if node creation, record attachment or pixel allocation fails.
  graphics::LayerRecord* add(const std::string& name, int priority, int w, int h) {
    std::string path;
    g->resolve_layer_name(path, name, SpacesInNames::Refused);
    ObjectNode* node = g->layers().create_node(g->layer_root(), path, NodeKind::Leaf, priority);
    graphics::LayerRecord* r = node ? g->attach_new_layer_record(node) : nullptr;
    if (!r || g->allocate_pixels(*r, w, h, name) != 0) return nullptr;
    return r;
  }
};

void BM_GpuFrame(benchmark::State& state) {
  GpuScene scene;
  if (!scene.ready) {
    state.SkipWithError("no GPU device");
    return;
  }
  for (auto _ : state) {
    scene.gpu->frame();
    benchmark::ClobberMemory();
  }
  // A value of 1 per iteration as an iteration-invariant rate gives iterations per second, that
  // is, frames per second.
  state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
// Wall-clock time, so work the device does outside the calling thread is counted.
BENCHMARK(BM_GpuFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PixmanFrame(benchmark::State& state) {
  std::vector<PixelBuffer> layers(kLayers);
  std::vector<pixman_image_t*> images;
  for (int k = 0; k < kLayers; ++k) {
    layers[size_t(k)].allocate(kSide, kSide);
    fill(layers[size_t(k)], k);
    // Each image wraps a layer's own pixels and pitch, so layers must outlive the images released
    // at the end.
    images.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, layers[size_t(k)].pixels32(0),
                                              int(layers[size_t(k)].pitch())));
  }
  PixelBuffer faded, frame;
  faded.allocate(kSide, kSide);
  frame.allocate(kScreenW, kScreenH);
  pixman_image_t* fade_img =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, faded.pixels32(0), int(faded.pitch()));
  pixman_image_t* frame_img =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, kScreenW, kScreenH, frame.pixels32(0), int(frame.pitch()));
  // (1 - 0.5) * 0xFFFF truncates to 0x7FFF. These solid masks scale each source by about half.
  const pixman_color_t keep{0, 0, 0, uint16_t((1 - kFade) * 0xFFFF)};
  const pixman_color_t take{0, 0, 0, uint16_t(kFade * 0xFFFF)};
  pixman_image_t* keep_mask = pixman_image_create_solid_fill(&keep);
  pixman_image_t* take_mask = pixman_image_create_solid_fill(&take);
  // Destination to source: the inverse of "scale and turn about the centre, then move".
  std::vector<pixman_transform_t> transforms(kLayers);
  // Applied to a point: move the centre to the origin, scale, turn, then move to the centre plus
  // the layer's offset. Layer 0's centre (256, 256) thus lands at (296, 276).
  for (int k = 0; k < kLayers; ++k) {
    pixman_f_transform_t f;
    pixman_f_transform_init_identity(&f);
    pixman_f_transform_translate(&f, nullptr, -kSide / 2.0, -kSide / 2.0);
    pixman_f_transform_scale(&f, nullptr, kScale, kScale);
    const double a = angle_of(k) * M_PI / 180;
    pixman_f_transform_rotate(&f, nullptr, std::cos(a), std::sin(a));
    pixman_f_transform_translate(&f, nullptr, kSide / 2.0 + x_of(k), kSide / 2.0 + y_of(k));
    pixman_f_transform_t inverse;
    pixman_f_transform_invert(&inverse, &f);
    pixman_transform_from_pixman_f_transform(&transforms[size_t(k)], &inverse);
  }
  // Only fade_img is sampled through a transform. The layers are copied into it one to one.
  pixman_image_set_filter(fade_img, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : state) {
    // Clearing to 0 gives every iteration the same starting frame.
    std::fill_n(frame.pixels32(0), size_t(kScreenW) * kScreenH, 0u);
    for (int k = 0; k < kLayers; ++k) {
      // SRC writes half of layer k over the whole scratch picture, and ADD adds half of layer k +
      // 1. This mixes them like crossfade_name, wrapping 15 to 0.
      pixman_image_composite32(PIXMAN_OP_SRC, images[size_t(k)], keep_mask, fade_img, 0, 0, 0, 0, 0, 0, kSide, kSide);
      pixman_image_composite32(PIXMAN_OP_ADD, images[size_t((k + 1) % kLayers)], take_mask, fade_img, 0, 0, 0, 0, 0, 0,
                               kSide, kSide);
      // The transform is set only for the OVER that samples fade_img, and is cleared right after.
      pixman_image_set_transform(fade_img, &transforms[size_t(k)]);
      // The whole frame is drawn. Points that map outside the 512 square sample as transparent
      // under pixman's default of no repeat.
      pixman_image_composite32(PIXMAN_OP_OVER, fade_img, nullptr, frame_img, 0, 0, 0, 0, 0, 0, kScreenW, kScreenH);
      pixman_image_set_transform(fade_img, nullptr);
    }
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  for (pixman_image_t* i : images) pixman_image_unref(i);
  pixman_image_unref(fade_img);
  pixman_image_unref(frame_img);
  pixman_image_unref(keep_mask);
  pixman_image_unref(take_mask);
}
BENCHMARK(BM_PixmanFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each run's fps. A name containing "Gpu" goes to gpu, and any other name goes to cpu. A
// later run overwrites an earlier one.
class FpsReporter : public benchmark::ConsoleReporter {
 public:
  double gpu = 0, cpu = 0;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("fps");
      if (it == run.counters.end()) continue;
      if (run.benchmark_name().find("Gpu") != std::string::npos)
        gpu = it->second;
      else
        cpu = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FpsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A skipped GPU run sets no fps counter, so gpu stays 0 and no ratio is printed.
  if (reporter.gpu > 0 && reporter.cpu > 0)
    std::printf("\nframes per second: GPU path %.1f, CPU path (pixman) %.1f, ratio x%.2f\n", reporter.gpu, reporter.cpu,
                reporter.gpu / reporter.cpu);
  return 0;
}
