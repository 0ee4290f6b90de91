// The image effects on a 1280x720 source with 1 and 2 pixel workers: bilinear scaling to
// 1920x1080 and to 640x360 against pixman's bilinear scale of the same buffers, rotation
// by 30 degrees against pixman's affine bilinear transform, and box blur (radius 8, and
// 64 to show the cost does not follow the radius) against a straightforward separable
// blur that sums every window. Figures are megapixels of result per second; the summary
// at the end gives the ratios.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graphics/effects.h"
#include "graphics/worker_pool.h"

namespace {

using namespace koromi;
using namespace koromi::graphics;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

void fill_random(PixelBuffer& b, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < b.height(); ++y) {
    uint32_t* row = b.pixels32(y);
    for (int x = 0; x < b.width(); ++x) row[x] = rng();
  }
}

std::unique_ptr<WorkerPool> pool_of(int64_t workers) {
  return workers > 1 ? std::make_unique<WorkerPool>(int(workers)) : nullptr;
}

void rate(benchmark::State& state, double pixels) {
  state.counters["Mpix/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// --- scaling ---

void scale(benchmark::State& state, int w, int h) {
  PixelBuffer src, dst, scratch;
  src.allocate(kWidth, kHeight);
  dst.allocate(w, h);
  fill_random(src, 7);
  auto pool = pool_of(state.range(0));
  const FineRect r{0, 0, (kWidth - 1) * 100, (kHeight - 1) * 100};
  for (auto _ : state) scale_image(dst, src, ScaleFilter::Bilinear, r, &scratch, pool.get(), true);
  rate(state, double(w) * h);
}
void BM_BilinearUp(benchmark::State& state) { scale(state, 1920, 1080); }
void BM_BilinearDown(benchmark::State& state) { scale(state, 640, 360); }
BENCHMARK(BM_BilinearUp)->ArgName("workers")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BilinearDown)->ArgName("workers")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void pixman_run(benchmark::State& state, int w, int h, const pixman_transform_t& t) {
  PixelBuffer src, dst;
  src.allocate(kWidth, kHeight);
  dst.allocate(w, h);
  fill_random(src, 7);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                               reinterpret_cast<uint32_t*>(src.data()), int(src.pitch()));
  pixman_image_t* d =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, reinterpret_cast<uint32_t*>(dst.data()), int(dst.pitch()));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, w, h);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  rate(state, double(w) * h);
}
void pixman_scale(benchmark::State& state, int w, int h) {
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kWidth) / w), pixman_double_to_fixed(double(kHeight) / h));
  pixman_run(state, w, h, t);
}
void BM_PixmanBilinearUp(benchmark::State& state) { pixman_scale(state, 1920, 1080); }
void BM_PixmanBilinearDown(benchmark::State& state) { pixman_scale(state, 640, 360); }
BENCHMARK(BM_PixmanBilinearUp)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanBilinearDown)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- rotation ---

void BM_Rotate30(benchmark::State& state) {
  PixelBuffer src, dst;
  src.allocate(kWidth, kHeight);
  dst.allocate(kWidth, kHeight);
  fill_random(src, 9);
  auto pool = pool_of(state.range(0));
  for (auto _ : state) rotate_image(dst, src, 30, RotateForm::Interpolated, pool.get(), true);
  rate(state, double(kWidth) * kHeight);
}
BENCHMARK(BM_Rotate30)->ArgName("workers")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PixmanRotate30(benchmark::State& state) {
  // The same mapping about the centre: translate, rotate, translate back.
  const double a = 30 * M_PI / 180;
  pixman_transform_t t;
  pixman_transform_init_translate(&t, pixman_int_to_fixed(kWidth / 2), pixman_int_to_fixed(kHeight / 2));
  pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(std::cos(a)), pixman_double_to_fixed(-std::sin(a)));
  pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(-kWidth / 2), pixman_int_to_fixed(-kHeight / 2));
  pixman_run(state, kWidth, kHeight, t);
}
BENCHMARK(BM_PixmanRotate30)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- box blur ---

void BM_BoxBlur(benchmark::State& state) {
  PixelBuffer src, dst, scratch;
  src.allocate(kWidth, kHeight);
  dst.allocate(kWidth, kHeight);
  scratch.allocate(kWidth, kHeight);
  fill_random(src, 11);
  auto pool = pool_of(state.range(1));
  for (auto _ : state) blur_image(dst, src, BlurKind::Box, state.range(0), true, &scratch, pool.get(), true);
  rate(state, double(kWidth) * kHeight);
}
BENCHMARK(BM_BoxBlur)
    ->ArgNames({"radius", "workers"})
    ->ArgsProduct({{8, 64}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A separable box blur that sums each clipped window anew: the cost grows with the radius.
void separable_blur(PixelBuffer& dst, const PixelBuffer& src, PixelBuffer& mid, int r) {
  const int w = src.width(), h = src.height();
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = src.row(y);
    uint8_t* out = mid.row(y);
    for (int x = 0; x < w; ++x) {
      const int lo = std::max(x - r, 0), hi = std::min(x + r, w - 1);
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int j = lo; j <= hi; ++j) sum += in[j * 4 + c];
        out[x * 4 + c] = uint8_t(sum / (hi - lo + 1));
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    const int lo = std::max(y - r, 0), hi = std::min(y + r, h - 1);
    uint8_t* out = dst.row(y);
    for (int x = 0; x < w * 4; ++x) {
      int sum = 0;
      for (int j = lo; j <= hi; ++j) sum += mid.row(j)[x];
      out[x] = uint8_t(sum / (hi - lo + 1));
    }
  }
}

void BM_SeparableBlur(benchmark::State& state) {
  PixelBuffer src, dst, mid;
  src.allocate(kWidth, kHeight);
  dst.allocate(kWidth, kHeight);
  mid.allocate(kWidth, kHeight);
  fill_random(src, 11);
  for (auto _ : state) {
    separable_blur(dst, src, mid, int(state.range(0)));
    benchmark::ClobberMemory();
  }
  rate(state, double(kWidth) * kHeight);
}
BENCHMARK(BM_SeparableBlur)->ArgName("radius")->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("Mpix/s");
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration) m_rates[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n1280x720 source, result Mpix/s with 1 and 2 workers; ratio of 1 worker to the peer:\n");
    line("bilinear -> 1920x1080", "BM_BilinearUp/workers:", "BM_PixmanBilinearUp/real_time");
    line("bilinear -> 640x360", "BM_BilinearDown/workers:", "BM_PixmanBilinearDown/real_time");
    line("rotate 30 degrees", "BM_Rotate30/workers:", "BM_PixmanRotate30/real_time");
    line("box blur r=8", "BM_BoxBlur/radius:8/workers:", "BM_SeparableBlur/radius:8/real_time");
    line("box blur r=64", "BM_BoxBlur/radius:64/workers:", "BM_SeparableBlur/radius:8/real_time");
  }

 private:
  void line(const char* what, const std::string& ours, const std::string& peer) const {
    const double r1 = get(ours + "1/real_time"), r2 = get(ours + "2/real_time"), p = get(peer);
    if (r1 <= 0 || p <= 0) return;
    std::printf("  %-22s %8.1f  %8.1f   peer %8.1f   x%.2f\n", what, r1, r2, p, r1 / p);
  }
  double get(const std::string& name) const {
    auto it = m_rates.find(name);
    return it == m_rates.end() ? 0 : it->second;
  }
  std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
