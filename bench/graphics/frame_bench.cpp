// The demo game's heaviest story frame, composed and presented as the headless engine
// does it, against pixman composing the same layer stack.
//
// The frame: the prologue while Nanami fades in beside Akari with the message window
// up (story.kms: both characters shown, the window on; lib/vn places its pieces). Its
// layers, bottom to top, with the demo's own pictures (made in memory by the demo's art
// library, as the build makes its PNG files):
//   town background          1280x720  at 0, 0       opaque
//   Akari                     480x680  at 120, 40    alpha channel
//   Nanami, fading in         480x680  at 680, 40    alpha channel, layer alpha 128
//   message window           1200x200  at 40, 506    alpha channel
//   name box                  260x52   at 60, 478    alpha channel
//   text canvas              1120x142  at 80, 534    alpha channel (two lines of text)
//   name canvas               260x52   at 60, 478    alpha channel (one name)
//   click mark                 32x32   at 1196, 670  alpha channel
//   quick-button canvas      1200x21   at 40, 682    alpha channel (six words)
// The text canvases hold blocks of glyph-like coverage where the library writes its
// lines; the glyph shapes do not change what composing them costs.
//
// Every frame marks the whole screen dirty (a scene change or a fade redraws it all),
// composes the display layer and builds the presented frame at the window's size (the
// headless window takes that frame). pixman clears the frame, composites the same
// buffers with OVER in the same order (Nanami through a solid mask of alpha 128/256)
// and copies the frame out. pixman reads premultiplied pixels and the engine straight
// ones; the work per pixel is the same kind.
//
// The summary gives frames per second and CPU milliseconds per frame for both, and the
// ratio (the peer's time over the engine's: above 1 the engine is faster).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../support/rate_reporter.h"
#include "art.hpp"
#include "core/context.h"
#include "core/error_reporter.h"
#include "graphics/graphics.h"
#include "graphics/presentation.h"
#include "graphics/worker_pool.h"

namespace {

using namespace koromi;
using namespace koromi::graphics;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// A picture of the demo in the engine's pixel format: blue, green, red, alpha, straight.
PixelBuffer pixels_of(const art::Image& img) {
  PixelBuffer b;
  b.allocate(img.width(), img.height());
  for (int y = 0; y < img.height(); ++y) {
    uint8_t* row = b.row(y);
    for (int x = 0; x < img.width(); ++x) {
      const float* p = img.px(x, y);
      const float a = std::clamp(p[3], 0.0f, 1.0f);
      uint8_t* o = row + size_t(x) * 4;
      for (int c = 0; c < 3; ++c) {
        const float v = a > 0 ? p[c] / a : 0.0f;
        o[2 - c] = uint8_t(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f));
      }
      o[3] = uint8_t(a * 255.0f + 0.5f);
    }
  }
  return b;
}

// A transparent canvas with blocks of glyph-like coverage: `lines` lines of `chars`
// cells of `size` pixels from (x, y), every cell's strokes covering about a third of it
// with soft edges.
PixelBuffer text_canvas(int w, int h, int x0, int y0, int lines, int chars, int size, int step) {
  PixelBuffer b;
  b.allocate(w, h);
  for (int line = 0; line < lines; ++line) {
    for (int c = 0; c < chars; ++c) {
      for (int y = 0; y < size; ++y) {
        const int py = y0 + line * step + y;
        if (py < 0 || py >= h) continue;
        for (int x = 0; x < size; ++x) {
          const int px = x0 + c * size + x;
          if (px < 0 || px >= w) continue;
          // Two strokes a cell, their edges a pixel wide.
          const int d = std::min(std::abs(x - size / 3), std::abs(y - size / 2));
          const int alpha = d == 0 ? 255 : d == 1 ? 128 : d == 2 ? 40 : 0;
          if (alpha) b.pixels32(py)[px] = (uint32_t(alpha) << 24) | 0xFFFFFFu;
        }
      }
    }
  }
  return b;
}

struct LayerSpec {
  PixelBuffer pixels;
  int x, y;
  int alpha;  // 256: opaque layer
  bool alpha_channel;
};

// The frame's layers, bottom to top; made once.
const std::vector<LayerSpec>& frame_layers() {
  static const std::vector<LayerSpec> layers = [] {
    std::vector<LayerSpec> v;
    v.push_back({pixels_of(art::makeTown()), 0, 0, 256, false});
    v.push_back({pixels_of(art::makeCharaA(art::Expression::Smile)), 120, 40, 256, true});
    v.push_back({pixels_of(art::makeCharaB(art::Expression::Neutral)), 680, 40, 128, true});
    v.push_back({pixels_of(art::makeMessageWindow()), 40, 506, 256, true});
    v.push_back({pixels_of(art::makeNameBox()), 60, 478, 256, true});
    v.push_back({text_canvas(1120, 142, 0, 4, 2, 38, 28, 40), 80, 534, 256, true});
    v.push_back({text_canvas(260, 52, 16, 14, 1, 9, 22, 0), 60, 478, 256, true});
    v.push_back({pixels_of(art::makeCursor()), 1196, 670, 256, true});
    v.push_back({text_canvas(1200, 21, 700, 3, 1, 28, 15, 0), 40, 682, 256, true});
    return v;
  }();
  return layers;
}

struct Scene {
  Context ctx;
  ErrorReporter errors{ctx.run};
  std::unique_ptr<Graphics> g;
  std::unique_ptr<WorkerPool> present_pool;
  PixelBuffer back_buffer, frame_buffer;

  explicit Scene(int workers) {
    ctx.errors = &errors;
    g = std::make_unique<Graphics>(ctx, workers);
    if (g->init(kWidth, kHeight) != 0) std::abort();
    g->window(0).shown = true;
    int priority = 0;
    for (const LayerSpec& spec : frame_layers()) {
      ObjectNode* n =
          g->layers().create_node(g->layer_root(), "W0/l" + std::to_string(priority), NodeKind::Leaf, priority);
      LayerRecord* r = g->attach_new_layer_record(n);
      g->allocate_pixels(*r, spec.pixels.width(), spec.pixels.height(), "l");
      std::memcpy(r->base_pixels.data(), spec.pixels.data(), spec.pixels.pitch() * size_t(spec.pixels.height()));
      r->move_to(spec.x, spec.y);
      r->alpha = int16_t(spec.alpha);
      r->use_alpha_channel = spec.alpha_channel;
      ++priority;
    }
    if (workers > 1) present_pool = std::make_unique<WorkerPool>(workers);
  }
  void frame() {
    Rect64 all{0, 0, kWidth - 1, kHeight - 1};
    merge_dirty(*Graphics::record(g->screen_set()), all);
    g->compose_window(0);
    PresentParams params;
    params.client = {kWidth, kHeight};
    params.picture = {kWidth, kHeight};
    if (!build_presented_frame(Graphics::record(g->screen_set())->base_pixels, params, back_buffer, frame_buffer,
                               present_pool.get())) {
      std::abort();
    }
    g->end_of_frame();
  }
};

void BM_DemoFrame(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  for (auto _ : state) scene.frame();
}
BENCHMARK(BM_DemoFrame)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(2)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// pixman's premultiplied form of a straight picture.
PixelBuffer premultiplied(const PixelBuffer& b) {
  PixelBuffer p;
  p.allocate(b.width(), b.height());
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      const uint32_t v = b.pixels32(y)[x];
      const uint32_t a = v >> 24;
      uint32_t out = a << 24;
      for (int c = 0; c < 3; ++c) out |= (((v >> (8 * c)) & 255) * a / 255) << (8 * c);
      p.pixels32(y)[x] = out;
    }
  }
  return p;
}

// pixman's frame, once, against the engine's: both must show the same picture (up to
// the rounding of nine blends), so that the peer does the same work.
double mean_difference(const PixelBuffer& a, const PixelBuffer& b) {
  double sum = 0;
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* p = a.row(y);
    const uint8_t* q = b.row(y);
    for (int x = 0; x < kWidth * 4; ++x) {
      if (x % 4 != 3) sum += std::abs(int(p[x]) - int(q[x]));
    }
  }
  return sum / (double(kWidth) * kHeight * 3);
}

void BM_PixmanDemoFrame(benchmark::State& state) {
  std::vector<PixelBuffer> sources;
  std::vector<pixman_image_t*> images;
  for (const LayerSpec& spec : frame_layers()) {
    sources.push_back(premultiplied(spec.pixels));
    PixelBuffer& s = sources.back();
    images.push_back(pixman_image_create_bits(spec.alpha_channel ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, s.width(),
                                              s.height(), reinterpret_cast<uint32_t*>(s.data()), int(s.pitch())));
  }
  PixelBuffer screen, frame;
  screen.allocate(kWidth, kHeight);
  frame.allocate(kWidth, kHeight);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                               reinterpret_cast<uint32_t*>(screen.data()), int(screen.pitch()));
  const pixman_color_t half{0, 0, 0, 0x8000};
  pixman_image_t* half_mask = pixman_image_create_solid_fill(&half);
  const std::vector<LayerSpec>& layers = frame_layers();
  auto compose = [&] {
    const uint32_t black = 0xFF000000u;
    for (int y = 0; y < kHeight; ++y) std::fill(screen.pixels32(y), screen.pixels32(y) + kWidth, black);
    for (size_t i = 0; i < layers.size(); ++i) {
      const LayerSpec& spec = layers[i];
      pixman_image_composite32(PIXMAN_OP_OVER, images[i], spec.alpha < 256 ? half_mask : nullptr, d, 0, 0, 0, 0, spec.x,
                               spec.y, spec.pixels.width(), spec.pixels.height());
    }
    std::memcpy(frame.data(), screen.data(), screen.pitch() * kHeight);
  };
  compose();
  Scene engine(1);
  engine.frame();
  const double difference = mean_difference(frame, engine.frame_buffer);
  state.counters["difference"] = difference;
  if (difference > 2.0) {
    state.SkipWithError("pixman's frame does not show the engine's picture");
  } else {
    for (auto _ : state) {
      compose();
      benchmark::ClobberMemory();
    }
  }
  for (pixman_image_t* img : images) pixman_image_unref(img);
  pixman_image_unref(half_mask);
  pixman_image_unref(d);
}
BENCHMARK(BM_PixmanDemoFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

void frames_per_second(const koromi::bench::RateReporter& r, const std::string& label, const std::string& name) {
  const auto* t = r.find(name);
  if (!t || t->wall <= 0) return;
  std::printf("fps   %-52s %8.1f frames/s wall %8.3f ms CPU a frame\n", label.c_str(), 1.0 / t->wall, 1e3 * t->cpu);
}

}  // namespace

int main(int argc, char** argv) {
  return koromi::bench::run_with_summary(argc, argv, [](koromi::bench::RateReporter& r) {
    koromi::bench::RateReporter::explain();
    std::printf("the demo's heaviest story frame, 9 layers on 1280x720, composed and presented:\n");
    frames_per_second(r, "engine, 1 worker", "BM_DemoFrame/workers:1");
    frames_per_second(r, "engine, 2 workers", "BM_DemoFrame/workers:2");
    frames_per_second(r, "pixman OVER, the same stack", "BM_PixmanDemoFrame");
    r.ratio("engine, 1 worker, against pixman", "BM_DemoFrame/workers:1", "BM_PixmanDemoFrame");
    r.ratio("engine, 2 workers, against pixman", "BM_DemoFrame/workers:2", "BM_PixmanDemoFrame");
    r.ratio("engine, two workers against one", "BM_DemoFrame/workers:2", "BM_DemoFrame/workers:1");
  });
}
