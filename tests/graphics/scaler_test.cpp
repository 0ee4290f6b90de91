// The presentation scalers against their definitions on random pictures and rectangles,
// on the calling thread and split across two pixel workers: the fast row loops (row
// copies, the unrolled gather, the vector bilinear) must give the same bytes.
#include "graphics/scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "graphics/pixel_routines.h"
#include "graphics/worker_pool.h"

namespace koromi::graphics {
namespace {

PixelBuffer random_picture(std::mt19937& rng, int w, int h) {
  PixelBuffer b;
  EXPECT_TRUE(b.allocate(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.pixels32(y)[x] = uint32_t(rng());
  return b;
}

// Output pixel i takes source x0 + (i * step >> 16), step = ((x1 - x0 + 1) << 16) / size;
// a source position outside the picture gives transparent black.
uint32_t nearest_pixel(const PixelBuffer& src, int x0, int y0, int x1, int y1, int dw, int dh, int i, int j) {
  const int64_t sx = x0 + ((int64_t(i) * ((int64_t(x1 - x0 + 1) << 16) / dw)) >> 16);
  const int64_t sy = y0 + ((int64_t(j) * ((int64_t(y1 - y0 + 1) << 16) / dh)) >> 16);
  if (sx < 0 || sy < 0 || sx >= src.width() || sy >= src.height()) return 0;
  return src.pixels32(int(sy))[sx];
}

struct Case {
  int sw, sh, dw, dh, x0, y0, x1, y1;
};

std::vector<Case> random_cases() {
  std::mt19937 rng(26);
  std::vector<Case> cases = {
      {1280, 720, 1920, 1080, 0, 0, 1279, 719},  // the presentation case
      {1280, 720, 853, 480, 0, 0, 1279, 719},    // shrinking
      {640, 480, 1366, 768, 0, 0, 639, 479},    {1, 1, 7, 3, 0, 0, 0, 0}, {9, 7, 9, 7, 0, 0, 8, 6},
  };
  for (int k = 0; k < 40; ++k) {
    Case c;
    c.sw = 1 + int(rng() % 90);
    c.sh = 1 + int(rng() % 70);
    c.dw = 1 + int(rng() % 150);
    c.dh = 1 + int(rng() % 120);
    // Rectangles inside and reaching outside the picture.
    c.x0 = int(rng() % unsigned(c.sw + 10)) - 5;
    c.y0 = int(rng() % unsigned(c.sh + 10)) - 5;
    c.x1 = c.x0 + int(rng() % unsigned(c.sw + 6));
    c.y1 = c.y0 + int(rng() % unsigned(c.sh + 6));
    cases.push_back(c);
  }
  return cases;
}

TEST(ScalerRows, NearestEqualsItsDefinitionOnAnyThreadSplit) {
  std::mt19937 rng(3);
  WorkerPool pool(2);
  for (const Case& c : random_cases()) {
    const PixelBuffer src = random_picture(rng, c.sw, c.sh);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), &pool}) {
      PixelBuffer dst = random_picture(rng, c.dw, c.dh);
      scale_nearest(dst, src, c.x0, c.y0, c.x1, c.y1, p);
      for (int j = 0; j < c.dh; ++j)
        for (int i = 0; i < c.dw; ++i)
          ASSERT_EQ(dst.pixels32(j)[i], nearest_pixel(src, c.x0, c.y0, c.x1, c.y1, c.dw, c.dh, i, j))
              << c.sw << "x" << c.sh << " [" << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1 << "] -> " << c.dw
              << "x" << c.dh << " at " << i << "," << j << (p ? " on workers" : "");
    }
  }
}

TEST(ScalerRows, BilinearOnWorkersEqualsTheReferenceOnTheCallingThread) {
  std::mt19937 rng(4);
  WorkerPool pool(2);
  for (const Case& c : random_cases()) {
    const PixelBuffer src = random_picture(rng, c.sw, c.sh);
    PixelBuffer want = random_picture(rng, c.dw, c.dh);
    set_pixel_choice(PixelChoice::Reference);
    scale_bilinear(want, src, c.x0, c.y0, c.x1, c.y1, nullptr);
    set_pixel_choice(PixelChoice::Tuned);
    for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), &pool}) {
      PixelBuffer got = random_picture(rng, c.dw, c.dh);
      scale_bilinear(got, src, c.x0, c.y0, c.x1, c.y1, p);
      for (int j = 0; j < c.dh; ++j)
        ASSERT_TRUE(std::equal(want.pixels32(j), want.pixels32(j) + c.dw, got.pixels32(j)))
            << c.sw << "x" << c.sh << " [" << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1 << "] -> " << c.dw
            << "x" << c.dh << " row " << j << (p ? " on workers" : "");
    }
  }
}

}  // namespace
}  // namespace koromi::graphics
