// The image effects on a 1280x720 source with 1 and 2 pixel workers: bilinear scaling to
// 1920x1080 and to 640x360 against pixman's bilinear scale of the same buffers, rotation
// by 30 degrees against pixman's affine bilinear transform, and box blur (radius 8, and
// 64 to show the cost does not follow the radius) against a straightforward separable
// blur that sums every window. pixman runs on the same worker pool, each worker
// compositing its band of result rows, so both sides get the same threads.
//
// The engine runs in the set it picks on this processor ("set:best"); the scaling and
// rotation also run in SSE2 ("set:sse2") to show the form older processors get. The
// filters without an outside peer (bicubic, Lanczos, soft blur) stand against the
// engine's own reference form, marked "(ref.)", on one thread. Figures
// are megapixels of result per second; the summary at the end sets them side by side
// with the ratio engine / peer (above 1: the engine is faster). On a busy machine run it
// with --benchmark_repetitions=5: the summary takes each benchmark's best repetition.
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
#include "graphics/pixel_routines.h"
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

// Argument "set": 0 the best set of this processor, 1 SSE2.
PixelSet set_of(int64_t arg) { return arg == 1 ? PixelSet::Sse2 : tuned_pixel_routines().set; }

void scale(benchmark::State& state, int w, int h) {
  PixelBuffer src, dst, scratch;
  src.allocate(kWidth, kHeight);
  dst.allocate(w, h);
  fill_random(src, 7);
  auto pool = pool_of(state.range(0));
  const PixelSet set = set_of(state.range(1));
  const FineRect r{0, 0, (kWidth - 1) * 100, (kHeight - 1) * 100};
  for (auto _ : state) scale_image(dst, src, ScaleFilter::Bilinear, r, &scratch, pool.get(), set);
  rate(state, double(w) * h);
}
void BM_BilinearUp(benchmark::State& state) { scale(state, 1920, 1080); }
void BM_BilinearDown(benchmark::State& state) { scale(state, 640, 360); }
BENCHMARK(BM_BilinearUp)
    ->ArgNames({"workers", "set"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BilinearDown)
    ->ArgNames({"workers", "set"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

struct PixmanBand {
  pixman_image_t* src;
  pixman_image_t* dst;
  int width;
};

void pixman_band(const WorkerJob& job) {
  const auto& p = *static_cast<const PixmanBand*>(job.params);
  if (job.end_row > job.first_row) {
    pixman_image_composite32(PIXMAN_OP_SRC, p.src, nullptr, p.dst, 0, job.first_row, 0, 0, 0, job.first_row, p.width,
                             job.end_row - job.first_row);
  }
}

// Argument "workers": the pool's workers each composite their band of result rows.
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
  auto pool = pool_of(state.range(0));
  const PixmanBand band{s, d, w};
  for (auto _ : state) {
    if (pool) {
      pool->run(0, h, pixman_band, &band);
    } else {
      pixman_band(WorkerJob{0, 0, h, pixman_band, &band});
    }
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  rate(state, double(w) * h);
}
void pixman_scale(benchmark::State& state, int w, int h) {
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kWidth) / w),
                              pixman_double_to_fixed(double(kHeight) / h));
  pixman_run(state, w, h, t);
}
void BM_PixmanBilinearUp(benchmark::State& state) { pixman_scale(state, 1920, 1080); }
void BM_PixmanBilinearDown(benchmark::State& state) { pixman_scale(state, 640, 360); }
BENCHMARK(BM_PixmanBilinearUp)->ArgName("workers")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanBilinearDown)->ArgName("workers")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- rotation ---

void BM_Rotate30(benchmark::State& state) {
  PixelBuffer src, dst;
  src.allocate(kWidth, kHeight);
  dst.allocate(kWidth, kHeight);
  fill_random(src, 9);
  auto pool = pool_of(state.range(0));
  const PixelSet set = set_of(state.range(1));
  for (auto _ : state) rotate_image(dst, src, 30, RotateForm::Interpolated, pool.get(), set);
  rate(state, double(kWidth) * kHeight);
}
BENCHMARK(BM_Rotate30)
    ->ArgNames({"workers", "set"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The engine's mapping: result pixel p samples the source at centre + R (p - centre),
// R = [cos -sin; sin cos]. pixman's transform calls put each new step in front of the
// ones before (translate(t) gives T x t), so the steps go in the order they apply to a
// point: move the centre to 0, rotate, move it back. (The other order turns the picture
// about a point off its corner, and most of the result then falls outside the source:
// pixman had almost nothing to sample.) The first run checks that pixman's result
// covers as many pixels as the engine's.
pixman_transform_t rotation_about_centre(double degrees) {
  const double a = degrees * M_PI / 180;
  pixman_transform_t t;
  pixman_transform_init_translate(&t, pixman_int_to_fixed(-(kWidth / 2)), pixman_int_to_fixed(-(kHeight / 2)));
  pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(std::cos(a)), pixman_double_to_fixed(std::sin(a)));
  pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(kWidth / 2), pixman_int_to_fixed(kHeight / 2));
  return t;
}

// The pixels of a rotation that hold something: both sides must draw the same area.
int64_t covered(const PixelBuffer& b) {
  int64_t n = 0;
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) n += b.pixels32(y)[x] != 0;
  }
  return n;
}

void BM_PixmanRotate30(benchmark::State& state) {
  static const bool checked = [] {
    PixelBuffer src, ours, theirs;
    src.allocate(kWidth, kHeight);
    ours.allocate(kWidth, kHeight);
    theirs.allocate(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) std::fill(src.pixels32(y), src.pixels32(y) + kWidth, 0xFF808080u);
    rotate_image(ours, src, 30, RotateForm::Interpolated, nullptr, PixelSet::Reference);
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                                 reinterpret_cast<uint32_t*>(src.data()), int(src.pitch()));
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                                 reinterpret_cast<uint32_t*>(theirs.data()), int(theirs.pitch()));
    const pixman_transform_t t = rotation_about_centre(30);
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    pixman_image_unref(s);
    pixman_image_unref(d);
    const int64_t a = covered(ours), b = covered(theirs);
    return std::abs(a - b) * 100 <= a;  // the edges are drawn a little differently
  }();
  if (!checked) {
    state.SkipWithError("pixman's rotation does not cover the engine's area");
    return;
  }
  pixman_run(state, kWidth, kHeight, rotation_about_centre(30));
}
BENCHMARK(BM_PixmanRotate30)->ArgName("workers")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- box blur ---

void BM_BoxBlur(benchmark::State& state) {
  PixelBuffer src, dst, scratch;
  src.allocate(kWidth, kHeight);
  dst.allocate(kWidth, kHeight);
  scratch.allocate(kWidth, kHeight);
  fill_random(src, 11);
  auto pool = pool_of(state.range(1));
  const PixelSet set = set_of(state.range(2));
  for (auto _ : state) blur_image(dst, src, BlurKind::Box, state.range(0), true, &scratch, pool.get(), set);
  rate(state, double(kWidth) * kHeight);
}
BENCHMARK(BM_BoxBlur)
    ->ArgNames({"radius", "workers", "set"})
    ->ArgsProduct({{8, 64}, {1, 2}, {0, 1}})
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

// --- bicubic and Lanczos: tuned against the engine's own reference form ---

void filtered(benchmark::State& state, ScaleFilter filter, int w, int h, PixelSet set, int64_t workers) {
  PixelBuffer src, dst;
  src.allocate(kWidth, kHeight);
  dst.allocate(w, h);
  fill_random(src, 17);
  auto pool = pool_of(workers);
  const FineRect r{0, 0, (kWidth - 1) * 100, (kHeight - 1) * 100};
  for (auto _ : state) scale_image(dst, src, filter, r, nullptr, pool.get(), set);
  rate(state, double(w) * h);
}
void BM_BicubicUp(benchmark::State& state) {
  filtered(state, ScaleFilter::Bicubic, 1920, 1080, tuned_pixel_routines().set, state.range(0));
}
void BM_BicubicUpReference(benchmark::State& state) {
  filtered(state, ScaleFilter::Bicubic, 1920, 1080, PixelSet::Reference, 1);
}
void BM_LanczosDown(benchmark::State& state) {
  filtered(state, ScaleFilter::Lanczos, 640, 360, tuned_pixel_routines().set, state.range(0));
}
void BM_LanczosDownReference(benchmark::State& state) {
  filtered(state, ScaleFilter::Lanczos, 640, 360, PixelSet::Reference, 1);
}
BENCHMARK(BM_BicubicUp)->ArgName("workers")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BicubicUpReference)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LanczosDown)->ArgName("workers")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LanczosDownReference)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- soft blur: the weighted taps, tuned against the engine's own reference form ---

void soft(benchmark::State& state, PixelSet set, int64_t workers) {
  PixelBuffer src, dst, scratch;
  src.allocate(kWidth, kHeight);
  dst.allocate(kWidth, kHeight);
  scratch.allocate(kWidth, kHeight);
  fill_random(src, 13);
  auto pool = pool_of(workers);
  for (auto _ : state) blur_image(dst, src, BlurKind::Soft, state.range(0), true, &scratch, pool.get(), set);
  rate(state, double(kWidth) * kHeight);
}
void BM_SoftBlur(benchmark::State& state) { soft(state, tuned_pixel_routines().set, state.range(1)); }
void BM_SoftBlurReference(benchmark::State& state) { soft(state, PixelSet::Reference, 1); }
BENCHMARK(BM_SoftBlur)
    ->ArgNames({"radius", "workers"})
    ->ArgsProduct({{8}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftBlurReference)->ArgName("radius")->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("Mpix/s");
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
        // The counter divides by the wall clock; the calling thread's CPU time gives the
        // per-core rate of the runs that do all their work on it.
        double& wall = m_rates[run.benchmark_name()];
        wall = std::max(wall, double(it->second));
        if (run.cpu_accumulated_time > 0) {
          double& cpu = m_cpu_rates[run.benchmark_name()];
          cpu = std::max(cpu, double(it->second) * run.real_accumulated_time / run.cpu_accumulated_time);
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n1280x720 source, result Mpix/s; ratio engine / peer (above 1: the engine is faster)\n");
    std::printf("1 worker: per core, from the CPU time of the one thread doing the work (steady on a busy\n");
    std::printf("machine); 2 workers: from the wall clock.\n");
    std::printf("  %-28s %9s %9s %7s   %9s %9s %7s\n", "", "engine 1w", "peer 1w", "ratio", "engine 2w", "peer 2w",
                "ratio");
    const char* best = pixel_routines_for(PixelSet::Avx2) ? "avx2" : "sse2";
    for (const char* set : {"0", "1"}) {
      const std::string form = std::string(" [") + (set[0] == '0' ? best : "sse2") + "]";
      const std::string tail = std::string("/set:") + set + "/real_time";
      line("bilinear -> 1920x1080" + form, "BM_BilinearUp/workers:", tail, "BM_PixmanBilinearUp/workers:");
      line("bilinear -> 640x360" + form, "BM_BilinearDown/workers:", tail, "BM_PixmanBilinearDown/workers:");
      line("rotate 30 degrees" + form, "BM_Rotate30/workers:", tail, "BM_PixmanRotate30/workers:");
    }
    for (const char* set : {"0", "1"}) {
      const std::string form = std::string(" [") + (set[0] == '0' ? best : "sse2") + "]";
      const std::string tail = std::string("/set:") + set + "/real_time";
      line("box blur r=8" + form, "BM_BoxBlur/radius:8/workers:", tail, "", "BM_SeparableBlur/radius:8/real_time");
      line("box blur r=64" + form, "BM_BoxBlur/radius:64/workers:", tail, "", "BM_SeparableBlur/radius:8/real_time");
    }
    line("bicubic -> 1920x1080 (ref.)", "BM_BicubicUp/workers:", "/real_time", "", "BM_BicubicUpReference/real_time");
    line("lanczos -> 640x360 (ref.)", "BM_LanczosDown/workers:", "/real_time", "", "BM_LanczosDownReference/real_time");
    line("soft blur r=8 (ref.)", "BM_SoftBlur/radius:8/workers:", "/real_time", "",
         "BM_SoftBlurReference/radius:8/real_time");
  }

 private:
  void line(const std::string& what, const std::string& ours, const std::string& tail, const std::string& peer,
            const std::string& single_peer = "") const {
    const double e1 = get(m_cpu_rates, ours + "1" + tail), e2 = get(m_rates, ours + "2" + tail);
    const double p1 = get(m_cpu_rates, single_peer.empty() ? peer + "1/real_time" : single_peer);
    // A peer on one thread stands with its per-core figure against both.
    const double p2 = single_peer.empty() ? get(m_rates, peer + "2/real_time") : p1;
    if (e1 <= 0 || p1 <= 0) return;
    std::printf("  %-28s %9.1f %9.1f %7.2f   %9.1f %9.1f %7.2f\n", what.c_str(), e1, p1, e1 / p1, e2, p2,
                p2 > 0 ? e2 / p2 : 0.0);
  }
  static double get(const std::map<std::string, double>& rates, const std::string& name) {
    auto it = rates.find(name);
    return it == rates.end() ? 0 : it->second;
  }
  std::map<std::string, double> m_rates;      // wall clock
  std::map<std::string, double> m_cpu_rates;  // CPU time of the calling thread
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
