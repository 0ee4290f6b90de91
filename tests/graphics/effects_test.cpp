// The image effects on small buffers: chosen pixels against their formulas, edges and
// alpha, and every fast form against its reference form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/effects.h"
#include "graphics/pixel_routines.h"
#include "graphics/worker_pool.h"

namespace koromi::graphics {
namespace {

PixelBuffer make(int w, int h, const std::vector<uint32_t>& pixels) {
  PixelBuffer b;
  EXPECT_TRUE(b.allocate(w, h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) b.pixels32(y)[x] = pixels[size_t(y) * w + x];
  }
  return b;
}

PixelBuffer sized(int w, int h) {
  PixelBuffer b;
  EXPECT_TRUE(b.allocate(w, h));
  return b;
}

PixelBuffer noise(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  PixelBuffer b = sized(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) b.pixels32(y)[x] = rng();
  }
  return b;
}

std::vector<uint32_t> pixels_of(const PixelBuffer& b) {
  std::vector<uint32_t> out;
  for (int y = 0; y < b.height(); ++y) out.insert(out.end(), b.pixels32(y), b.pixels32(y) + b.width());
  return out;
}

uint64_t checksum(const PixelBuffer& b) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t v : pixels_of(b)) h = (h ^ v) * 1099511628211ull;
  return h;
}

// --- blurs ---

// The mean of the window x - r .. x + r of a row, clipped, per channel, truncated.
uint32_t row_mean(const std::vector<uint32_t>& row, int x, int r, uint32_t channels) {
  const int n = int(row.size());
  const int lo = std::max(x - r, 0), hi = std::min(x + r, n - 1);
  uint32_t out = row[size_t(x)] & ~channels;
  for (int c = 0; c < 4; ++c) {
    if (!((channels >> (8 * c)) & 255)) continue;
    uint32_t sum = 0;
    for (int j = lo; j <= hi; ++j) sum += (row[size_t(j)] >> (8 * c)) & 255;
    out |= (sum / uint32_t(hi - lo + 1)) << (8 * c);
  }
  return out;
}

TEST(Effects, BoxBlurAlongARowIsTheClippedMean) {
  const std::vector<uint32_t> row = {0x10FF0000u, 0x2000FF00u, 0x300000FFu, 0x40808080u,
                                     0x50FFFFFFu, 0x60000000u, 0x70123456u};
  const PixelBuffer src = make(7, 1, row);
  struct Case {
    int64_t v;
    bool use_alpha;
  } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}, {6, true}, {256, false}};
  for (const Case& c : cases) {
    for (bool tuned : {false, true}) {
      PixelBuffer dst = sized(7, 1);
      blur_image(dst, src, BlurKind::Horizontal, c.v, c.use_alpha, nullptr, nullptr, tuned);
      const int r = int(std::max<int64_t>(c.v, 1));
      for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(dst.pixels32(0)[x], row_mean(row, x, r, c.use_alpha ? 0xFFFFFFFFu : 0x00FFFFFFu))
            << "v " << c.v << " alpha " << c.use_alpha << " tuned " << tuned << " x " << x;
      }
    }
  }
}

TEST(Effects, BoxBlurWithARadiusPastTheImageAveragesEveryPixel) {
  const PixelBuffer src = make(3, 3, {0, 0, 0, 0, 0xFF0000FFu, 0, 0, 0, 0});
  for (BlurKind kind : {BlurKind::Box, BlurKind::BoxShadow}) {
    PixelBuffer dst = sized(3, 3);
    blur_image(dst, src, kind, 200, true, nullptr, nullptr, false);
    // 255 / 9 = 28 in every pixel; the shadow keeps only the alpha.
    const uint32_t expected = kind == BlurKind::Box ? 0x1C00001Cu : 0x1C000000u;
    for (uint32_t v : pixels_of(dst)) EXPECT_EQ(v, expected);
  }
}

TEST(Effects, SoftBlurWeighsTheTapsOfTheClippedWindowFromItsFirstPixel) {
  // Radius 1: the taps weigh 256, 512, 256. The first pixel's window holds two taps that
  // weigh 256 and 512.
  const PixelBuffer src = make(4, 1, {0xFF000000u, 0xFF000064u, 0xFF0000C8u, 0xFF000028u});
  PixelBuffer dst = sized(4, 1);
  blur_image(dst, src, BlurKind::Soft, 1, true, nullptr, nullptr, false);
  EXPECT_EQ(dst.pixels32(0)[0], 0xFF000042u);  // (0*256 + 100*512) / 768 = 66
  EXPECT_EQ(dst.pixels32(0)[1], 0xFF000064u);  // (0*256 + 100*512 + 200*256) / 1024 = 100
  EXPECT_EQ(dst.pixels32(0)[2], 0xFF000087u);  // (100*256 + 200*512 + 40*256) / 1024 = 135
  // Without the alpha channel the same window is averaged unweighted.
  blur_image(dst, src, BlurKind::Soft, 1, false, nullptr, nullptr, false);
  EXPECT_EQ(dst.pixels32(0)[0], 0xFF000032u);  // (0 + 100) / 2
  // The soft shadow: colour 0, alpha the weighted mean of the alpha.
  const PixelBuffer shadow_src = make(3, 1, {0x00FFFFFFu, 0xFFFFFFFFu, 0x00FFFFFFu});
  PixelBuffer shadow = sized(3, 1);
  blur_image(shadow, shadow_src, BlurKind::SoftShadow, 1, false, nullptr, nullptr, false);
  EXPECT_EQ(pixels_of(shadow), (std::vector<uint32_t>{0xAA000000u, 0x7F000000u, 0x55000000u}));
}

TEST(Effects, SoftBlurRadiiPastTheTapTableAndWindowsOfZeroWeightStayInside) {
  // A radius of 256 works as 127; a 5-pixel window at the start of the row holds only
  // taps of weight 0 and takes the plain mean.
  const PixelBuffer src = noise(5, 5, 7);
  PixelBuffer a = sized(5, 5), b = sized(5, 5);
  blur_image(a, src, BlurKind::Soft, 256, true, nullptr, nullptr, false);
  blur_image(b, src, BlurKind::Soft, 127, true, nullptr, nullptr, false);
  EXPECT_EQ(pixels_of(a), pixels_of(b));
  PixelBuffer box = sized(5, 5);
  blur_image(box, src, BlurKind::Box, 127, true, nullptr, nullptr, false);
  EXPECT_EQ(pixels_of(a), pixels_of(box));
}

// --- rotation ---

TEST(Effects, RotationByWholeTurnsAndHalfTurnsIsExact) {
  const PixelBuffer src = noise(5, 3, 1);
  std::vector<uint32_t> reversed = pixels_of(src);
  std::reverse(reversed.begin(), reversed.end());
  const int64_t turns[] = {0, 360, -360, 720, int64_t(360) * 25000000000000000, -int64_t(360) * 7};
  for (RotateForm form : {RotateForm::Nearest, RotateForm::NearestOver, RotateForm::Interpolated}) {
    for (int64_t v : turns) {
      PixelBuffer dst = sized(5, 3);
      rotate_image(dst, src, v, form, nullptr, false);
      EXPECT_EQ(pixels_of(dst), pixels_of(src)) << v;
      rotate_image(dst, src, v + 180, form, nullptr, false);
      EXPECT_EQ(pixels_of(dst), reversed) << v + 180;
    }
  }
}

TEST(Effects, QuarterTurnsTakeWholePixelsAndClearTheMargins) {
  // 4 x 2, centre (2, 1). At 90 degrees output (x, y) takes (2 - (y - 1), 1 + (x - 2)).
  const PixelBuffer src = make(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  PixelBuffer dst = make(4, 2, std::vector<uint32_t>(8, 0xEEEEEEEEu));
  rotate_image(dst, src, 90, RotateForm::NearestOver, nullptr, false);
  EXPECT_EQ(pixels_of(dst), (std::vector<uint32_t>{0, 4, 8, 0, 0, 3, 7, 0}));
  rotate_image(dst, src, -90, RotateForm::Interpolated, nullptr, false);  // 270
  EXPECT_EQ(pixels_of(dst), (std::vector<uint32_t>{0, 0, 6, 2, 0, 0, 7, 3}));
}

TEST(Effects, RotationSamplesThePositionsOfTheFixedPointLines) {
  const int w = 9, h = 7;
  const PixelBuffer src = noise(w, h, 3);
  const double theta = 30 * 3.1415926535 / 180;
  const int64_t C = int64_t(std::cos(theta) * 65536), S = int64_t(std::sin(theta) * 65536);
  const int64_t cx = w / 2, cy = h / 2;
  auto pos = [&](int64_t x, int64_t y, int64_t& sx, int64_t& sy) {
    sx = cx * 65536 + (x - cx) * C - (y - cy) * S;
    sy = cy * 65536 + (x - cx) * S + (y - cy) * C;
  };
  auto inside = [&](int64_t sx, int64_t sy) { return sx >= 0 && sy >= 0 && sx < w * 65536 && sy < h * 65536; };
  PixelBuffer nearest = sized(w, h), smooth = sized(w, h);
  // -330 and 30 + 360 * 10^15 are the same angle as 30.
  rotate_image(nearest, src, -330, RotateForm::Nearest, nullptr, false);
  rotate_image(smooth, src, 30 + int64_t(360) * 1000000000000000, RotateForm::Interpolated, nullptr, false);
  int blended = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int64_t sx, sy, nx, ny;
      pos(x, y, sx, sy);
      pos(x + 1, y, nx, ny);
      const uint32_t want_nearest = inside(sx, sy) ? src.pixels32(int(sy >> 16))[sx >> 16] : 0;
      EXPECT_EQ(nearest.pixels32(y)[x], want_nearest) << x << "," << y;
      uint32_t want = 0;
      if (inside(sx, sy) && inside(nx, ny)) {
        ++blended;
        const uint8_t* p00 = src.row(int(sy >> 16)) + (sx >> 16) * 4;
        const uint8_t* p10 = src.row(int(sy >> 16)) + (nx >> 16) * 4;
        const uint8_t* p01 = src.row(int(ny >> 16)) + (sx >> 16) * 4;
        const uint8_t* p11 = src.row(int(ny >> 16)) + (nx >> 16) * 4;
        const int fx = int((sx >> 8) & 255), fy = int((sy >> 8) & 255);
        for (int c = 0; c < 4; ++c) {
          const int top = p00[c] + (((p10[c] - p00[c]) * fx) >> 8);
          const int bottom = p01[c] + (((p11[c] - p01[c]) * fx) >> 8);
          want |= uint32_t(top + (((bottom - top) * fy) >> 8)) << (8 * c);
        }
      }
      EXPECT_EQ(smooth.pixels32(y)[x], want) << x << "," << y;
    }
  }
  EXPECT_GT(blended, 20);
}

TEST(Effects, TheDrawnOverFormLeavesPixelsOutsideItsSpan) {
  const PixelBuffer src = noise(6, 6, 4);
  PixelBuffer dst = make(6, 6, std::vector<uint32_t>(36, 0x12345678u));
  rotate_image(dst, src, 45, RotateForm::NearestOver, nullptr, false);
  EXPECT_EQ(dst.pixels32(0)[0], 0x12345678u);         // a corner lies outside the turned picture
  EXPECT_EQ(dst.pixels32(3)[3], src.pixels32(3)[3]);  // the centre stays
}

// --- scaling ---

TEST(Effects, ScalersAgainstTheirPositionFormulas) {
  const PixelBuffer row = make(4, 1, {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u});
  struct Case {
    const char* what;
    ScaleFilter filter;
    FineRect r;
    int w;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"nearest identity",
       ScaleFilter::Nearest,
       {0, 0, 300, 0},
       4,
       {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u}},
      {"nearest doubles",
       ScaleFilter::Nearest,
       {100, 0, 200, 0},
       4,
       {0xFF0000FFu, 0xFF0000FFu, 0xFF00FF00u, 0xFF00FF00u}},
      {"nearest partly outside is transparent black",
       ScaleFilter::Nearest,
       {-200, 0, 100, 0},
       4,
       {0, 0, 0xFF000000u, 0xFF0000FFu}},
      // Positions 0, 85 (sharpened to 74), 170 (180) of 1/256 between pixels 0 and 1.
      {"bilinear sharpened fractions",
       ScaleFilter::Bilinear,
       {0, 0, 100, 0},
       4,
       {0xFF000000u, 0xFF000049u, 0xFF0000B3u, 0xFF0000FFu}},
      // A fine size of 4.5 pixels: positions 100 * 256 * i / 350 = 0, 73, 146, 219.
      {"bilinear over a fine size",
       ScaleFilter::Bilinear,
       {0, 0, 100, 0, 450, 100},
       4,
       {0xFF000000u, 0xFF00003Au, 0xFF000095u, 0xFF0000F0u}},
      {"bilinear identity",
       ScaleFilter::Bilinear,
       {0, 0, 300, 0},
       4,
       {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u}},
      {"bilinear past the right edge", ScaleFilter::Bilinear, {200, 0, 500, 0}, 4, {0xFF00FF00u, 0xFFFF0000u, 0, 0}},
      {"supersampled single row is bilinear",
       ScaleFilter::Supersampled,
       {0, 0, 100, 0},
       4,
       {0xFF000000u, 0xFF000049u, 0xFF0000B3u, 0xFF0000FFu}},
      {"bicubic identity",
       ScaleFilter::Bicubic,
       {0, 0, 300, 0},
       4,
       {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u}},
  };
  for (const Case& c : cases) {
    for (bool tuned : {false, true}) {
      PixelBuffer dst = sized(c.w, 1);
      scale_image(dst, row, c.filter, c.r, nullptr, nullptr, tuned);
      EXPECT_EQ(pixels_of(dst), c.expected) << c.what << (tuned ? " (tuned)" : "");
    }
  }
}

TEST(Effects, LanczosKeepsOpaqueAlphaAndDividesByOneMoreThanTheWeights) {
  // At the same size each output pixel has one tap of weight 65536: in each of the two
  // passes colours lose one step to the divisor 65537, alpha above 252 becomes 255.
  const PixelBuffer src = make(3, 2, std::vector<uint32_t>(6, 0xFFFF8000u));
  PixelBuffer same = sized(3, 2);
  scale_image(same, src, ScaleFilter::Lanczos, {}, nullptr, nullptr, false);
  for (uint32_t v : pixels_of(same)) EXPECT_EQ(v, 0xFFFD7E00u);
  // Reductions, enlargements and a single pixel stay inside and keep a flat picture flat.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{7, 5}, std::pair{1, 9}}) {
    PixelBuffer dst = sized(w, h);
    scale_image(dst, src, ScaleFilter::Lanczos, {}, nullptr, nullptr, false);
    for (uint32_t v : pixels_of(dst)) {
      EXPECT_EQ(v >> 24, 0xFFu) << w << "x" << h;
      EXPECT_NEAR(double((v >> 16) & 255), 0xFD, 2) << w << "x" << h;
    }
  }
}

// --- mosaic, shuffle, waves, twirl ---

TEST(Effects, MosaicBlocksAreAnchoredAtTheMiddle) {
  // Width 5, block 2: the grid starts at column 5 / 2 = 2, so the blocks are 0..1, 2..3, 4.
  const PixelBuffer src = make(5, 1, {0x11000010u, 0x22000020u, 0x33000030u, 0x44000041u, 0x55000050u});
  PixelBuffer dst = sized(5, 1);
  mosaic_image(dst, src, 2);
  EXPECT_EQ(pixels_of(dst), (std::vector<uint32_t>{0x11000018u, 0x22000018u, 0x33000038u, 0x44000038u, 0x55000050u}));
  mosaic_image(dst, src, 0);  // block size 0 counts as 1
  EXPECT_EQ(pixels_of(dst), pixels_of(src));
}

TEST(Effects, ShuffleMovesColoursByTheGeneratorsPermutations) {
  // Seed 1 draws 41 (permutation 17: bottom pixels swap), then 18467 (permutation 11).
  PixelBuffer b = make(2, 2, {0x10000001u, 0x20000002u, 0x30000003u, 0x40000004u});
  CRandom random;
  shuffle_pixels(b, 2, random);
  EXPECT_EQ(pixels_of(b), (std::vector<uint32_t>{0x10000001u, 0x20000004u, 0x30000003u, 0x40000002u}));
  // A seeded run repeats; value 1 makes no pass.
  PixelBuffer x = noise(9, 7, 5), y = noise(9, 7, 5);
  CRandom rx, ry;
  rx.seed(1234);
  ry.seed(1234);
  shuffle_pixels(x, 256, rx);
  shuffle_pixels(y, 256, ry);
  EXPECT_EQ(pixels_of(x), pixels_of(y));
  PixelBuffer z = noise(9, 7, 5);
  shuffle_pixels(z, 1, rx);
  EXPECT_EQ(pixels_of(z), pixels_of(noise(9, 7, 5)));
}

TEST(Effects, WavesShiftRowsAndColumnsAndRepeatTheEdges) {
  const PixelBuffer src = make(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  PixelBuffer dst = sized(4, 2);
  // Row 0 at 90 degrees moves right by 2, row 1 at 91 degrees by trunc(1.9997) = 1.
  wave_image(dst, src, WaveAxis::Horizontal, 2, 90);
  EXPECT_EQ(pixels_of(dst), (std::vector<uint32_t>{1, 1, 1, 2, 5, 5, 6, 7}));
  // Column x moves down by trunc(-5 * cos((x + 180) degrees)) = 4 or 5: past the edge.
  wave_image(dst, src, WaveAxis::Vertical, -5, 180);
  EXPECT_EQ(pixels_of(dst), (std::vector<uint32_t>{1, 2, 3, 4, 1, 2, 3, 4}));
  // Huge values stay inside.
  wave_image(dst, src, WaveAxis::Both, INT64_MAX, INT64_MIN);
  for (uint32_t v : pixels_of(dst)) EXPECT_TRUE(v >= 1 && v <= 8);
}

TEST(Effects, TwirlTurnsEachRingByItsAngle) {
  const PixelBuffer src = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  PixelBuffer dst = sized(3, 3);
  twirl_image(dst, src, 0);
  EXPECT_EQ(pixels_of(dst), pixels_of(src));
  // Three rings at 180, 120 and 60 degrees. (2, 1) lies on ring 1: cos -128, sin 221,
  // so it takes (1 + (-128 >> 8), (221 >> 8) + 1) = (0, 1).
  twirl_image(dst, src, 1800);
  EXPECT_EQ(dst.pixels32(1)[2], 4u);
  EXPECT_EQ(dst.pixels32(1)[1], 5u);
  twirl_image(dst, src, INT64_MIN);
  for (uint32_t v : pixels_of(dst)) EXPECT_TRUE(v >= 1 && v <= 9);
}

// --- fast forms equal the reference forms ---

// Every vector set this processor runs: SSE2 always, AVX2 where it is there, so the SSE2
// forms stay checked on a processor that would pick AVX2.
std::vector<PixelSet> fast_sets() {
  std::vector<PixelSet> sets{PixelSet::Sse2};
  if (pixel_routines_for(PixelSet::Avx2)) sets.push_back(PixelSet::Avx2);
  return sets;
}

TEST(Effects, FastFormsEqualTheReferenceOverManySizes) {
  WorkerPool pool(2);
  std::mt19937 rng(99);
  // The last rounds are wide, so that the vector kernels run many whole groups per row
  // and the workers split many rows.
  for (int round = 0; round < 44; ++round) {
    const bool wide = round >= 40;
    const int w = 1 + int(rng() % (wide ? 400 : 70)), h = 1 + int(rng() % (wide ? 120 : 50));
    const PixelBuffer src = noise(w, h, rng());
    const std::string where = std::to_string(w) + "x" + std::to_string(h);
    for (BlurKind kind : {BlurKind::Horizontal, BlurKind::Vertical, BlurKind::Box, BlurKind::BoxShadow, BlurKind::Soft,
                          BlurKind::SoftShadow}) {
      const int64_t v = int64_t(rng() % 40);
      const bool alpha = rng() & 1;
      PixelBuffer ref = sized(w, h);
      blur_image(ref, src, kind, v, alpha, nullptr, nullptr, PixelSet::Reference);
      for (PixelSet set : fast_sets()) {
        PixelBuffer fast = sized(w, h);
        blur_image(fast, src, kind, v, alpha, nullptr, &pool, set);
        EXPECT_EQ(checksum(fast), checksum(ref)) << where << " blur " << int(kind) << " r " << v << " set " << int(set);
      }
    }
    const int dw = 1 + int(rng() % (wide ? 500 : 90)), dh = 1 + int(rng() % (wide ? 150 : 60));
    // Spans of either direction: a right or bottom edge before the left or top one mirrors.
    const FineRect r{int64_t(rng() % 500) - 200, int64_t(rng() % 500) - 200, int64_t(rng() % 11000) - 2000,
                     int64_t(rng() % 9000) - 2000};
    for (ScaleFilter f : {ScaleFilter::Nearest, ScaleFilter::Bilinear, ScaleFilter::Bicubic, ScaleFilter::Supersampled,
                          ScaleFilter::Lanczos}) {
      PixelBuffer ref = sized(dw, dh);
      scale_image(ref, src, f, r, nullptr, nullptr, PixelSet::Reference);
      for (PixelSet set : fast_sets()) {
        PixelBuffer fast = sized(dw, dh);
        scale_image(fast, src, f, r, nullptr, &pool, set);
        EXPECT_EQ(checksum(fast), checksum(ref)) << where << " scale " << int(f) << " set " << int(set);
      }
    }
    const int64_t angle = int64_t(rng() % 2000) - 1000;
    for (RotateForm form : {RotateForm::Nearest, RotateForm::NearestOver, RotateForm::Interpolated}) {
      PixelBuffer ref = sized(w, h);
      rotate_image(ref, src, angle, form, nullptr, PixelSet::Reference);
      for (PixelSet set : fast_sets()) {
        PixelBuffer fast = sized(w, h);
        rotate_image(fast, src, angle, form, &pool, set);
        EXPECT_EQ(checksum(fast), checksum(ref)) << where << " rotate " << angle << " set " << int(set);
      }
    }
  }
}

// Rotation's fast forms at angles that steer their kernels differently: nearly still
// (both taps of a row mostly one pixel), either side of each quarter turn (one tap a row
// apart, the cosine near 0 of either sign), the diagonals, and negative angles; on images
// from a single pair of pixels to rows of many whole groups.
TEST(Effects, RotationFastFormsAtChosenAngles) {
  const int64_t angles[] = {1, 29, 30, 45, 89, 91, 135, 179, 181, 269, 271, 315, 359, -30, 725};
  const std::pair<int, int> sizes[] = {{2, 2}, {9, 3}, {3, 17}, {64, 48}, {333, 101}};
  WorkerPool pool(2);
  for (const auto& [w, h] : sizes) {
    const PixelBuffer src = noise(w, h, uint32_t(w * 7 + h));
    for (int64_t angle : angles) {
      for (RotateForm form : {RotateForm::Nearest, RotateForm::NearestOver, RotateForm::Interpolated}) {
        PixelBuffer ref = sized(w, h);
        rotate_image(ref, src, angle, form, nullptr, PixelSet::Reference);
        for (PixelSet set : fast_sets()) {
          PixelBuffer fast = sized(w, h);
          rotate_image(fast, src, angle, form, &pool, set);
          EXPECT_EQ(pixels_of(fast), pixels_of(ref))
              << w << "x" << h << " angle " << angle << " form " << int(form) << " set " << int(set);
        }
      }
    }
  }
}

// The box means' fast forms where their kernels change course: images one pixel wide or
// high (a window of one), rows left over when rows go two at a time, widths around a
// vector block, windows clipped on both sides, and the longest window the fast forms
// take, on bytes of 255 (the largest sums) and on noise.
TEST(Effects, BoxMeansFastFormsAtTheEdgesOfTheirLoops) {
  struct Case {
    int w, h, r;
  };
  const Case cases[] = {
      {1, 1, 1},  {1, 9, 3},  {9, 1, 3},   {2, 3, 1},   {7, 5, 2},    {8, 2, 1},   {9, 7, 4},       {16, 3, 7},
      {17, 4, 8}, {33, 5, 1}, {33, 5, 16}, {33, 5, 17}, {40, 11, 60}, {3, 40, 19}, {4100, 2, 2051},
  };
  WorkerPool pool(2);
  for (const Case& c : cases) {
    for (bool white : {true, false}) {
      PixelBuffer src = noise(c.w, c.h, uint32_t(c.w * 31 + c.h));
      if (white) {
        for (int y = 0; y < c.h; ++y) std::fill(src.pixels32(y), src.pixels32(y) + c.w, 0xFFFFFFFFu);
      }
      for (BlurKind kind : {BlurKind::Horizontal, BlurKind::Vertical, BlurKind::Box, BlurKind::BoxShadow}) {
        for (bool alpha : {false, true}) {
          PixelBuffer ref = sized(c.w, c.h);
          blur_image(ref, src, kind, c.r, alpha, nullptr, nullptr, PixelSet::Reference);
          for (PixelSet set : fast_sets()) {
            for (WorkerPool* workers : {static_cast<WorkerPool*>(nullptr), &pool}) {
              PixelBuffer fast = sized(c.w, c.h);
              blur_image(fast, src, kind, c.r, alpha, nullptr, workers, set);
              EXPECT_EQ(pixels_of(fast), pixels_of(ref))
                  << c.w << "x" << c.h << " r " << c.r << " kind " << int(kind) << " alpha " << alpha << " white "
                  << white << " set " << int(set) << " workers " << (workers ? 2 : 0);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace koromi::graphics
