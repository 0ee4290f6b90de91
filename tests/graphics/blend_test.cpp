/*
 * Checks the blend lookup tables and the pixel routine sets. It compares channel-table entries
 * with bytes worked out by hand, runs single pixels through the reference and tuned job functions,
 * and checks which function variant a job and alpha select and how mask weights are built from
 * alpha, level and softness. For each tuned set (SSE2, AVX2) the processor supports, it checks
 * bit-for-bit agreement with the reference: hashes of random runs of many lengths, then every
 * source and destination byte pair. Finally it checks how the active set is chosen from a forced
 * choice, the engine settings and an environment variable.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "format/engine_settings.h"
#include "graphics/blend_tables.h"
#include "graphics/pixel_routines.h"

namespace koromi::graphics {
namespace {

// Channel functions on chosen bytes, worked out by hand from the mode definitions.
TEST(BlendTables, ChannelFunctionsOnChosenBytes) {
  // mode selects a channel table; s and d are the source and destination bytes.
  struct Case {
    int mode, s, d, expected;
  };
  const Case cases[] = {
      {0, 10, 200, 10},   {1, 100, 200, 255},  {1, 10, 20, 30},     {2, 0, 77, 0},       {2, 255, 77, 178},
      {2, 200, 50, 150},  {2, 50, 200, 0},  // source minus destination
      {3, 255, 255, 255}, {3, 128, 100, 50},   {3, 0, 255, 0},      {4, 1, 0, 255},      {4, 0, 0, 0},
      {4, 255, 0, 255},   {4, 100, 200, 127},  {4, 200, 100, 255},  {5, 100, 200, 222},  {5, 0, 0, 0},
      {5, 255, 3, 255},   {6, 30, 40, 40},     {7, 30, 40, 30},     {8, 30, 200, 170},   {8, 200, 30, 170},
      {9, 100, 200, 144}, {10, 50, 100, 39},   {10, 77, 128, 77},   {10, 100, 200, 186}, {10, 0, 255, 253},
      {10, 0, 129, 1},    {11, 128, 100, 200}, {11, 255, 1, 255},   {11, 0, 0, 0},       {12, 127, 200, 145},
      {12, 0, 100, 0},    {12, 255, 255, 255}, {13, 100, 100, 0},   {13, 200, 200, 145}, {14, 100, 50, 39},
      {14, 128, 33, 33},  {14, 200, 100, 186}, {15, 64, 100, 68},   {15, 200, 20, 35},   {15, 200, 100, 117},
      {15, 255, 0, 15},   {15, 128, 77, 77},   {16, 0, 200, 0},     {16, 64, 100, 0},    {16, 100, 200, 184},
      {16, 255, 3, 255},  {16, 200, 50, 115},  {17, 100, 100, 44},  {17, 0, 10, 0},      {17, 255, 255, 255},
      {18, 50, 200, 100}, {18, 200, 100, 145}, {18, 200, 250, 250},
  };
  const BlendTables* t = blend_tables();
  ASSERT_NE(t, nullptr);
  for (const Case& c : cases) {
    // Each mode's table has one byte per pair at s * 256 + d; for example mode 2 gives 200 - 50 =
    // 150 for s 200, d 50, and 0 for s 50, d 200.
    EXPECT_EQ(t->channel[c.mode][c.s * 256 + c.d], c.expected) << "mode " << c.mode << " s " << c.s << " d " << c.d;
  }
  // Overlay and hard light stay within 1..255 on their upper halves.
  for (int s = 0; s < 256; ++s) {
    // Mode 14 is indexed with the roles swapped (d * 256 + s), so the same loop covers its upper
    // half of source bytes.
    for (int d = 129; d < 256; ++d) {
      ASSERT_GE(t->channel[10][s * 256 + d], 1);
      ASSERT_GE(t->channel[14][d * 256 + s], 1);
    }
  }
  // Spot values of the auxiliary tables, among them a zero first index of reciprocal giving 0.
  EXPECT_EQ(t->p256[256][0], -255);
  EXPECT_EQ(t->p255[3][510], 3);
  EXPECT_EQ(t->reciprocal[3][2], 170);
  EXPECT_EQ(t->reciprocal[0][9], 0);
  EXPECT_EQ(t->product[128][255], 128);
}

using Pixel = std::array<uint8_t, 4>;

// Runs one blend function of a set on a single pixel.
Pixel blend_one(const PixelRoutines& r, BlendJob job, int mode, int alpha, Pixel dst, Pixel src,
                const int32_t* weights = nullptr, uint8_t mask_byte = 0) {
  // dst is taken by value, so the returned pixel is the blended copy and the caller's pixel is
  // untouched.
  BlendArgs args;
  args.alpha = alpha;
  args.weights = weights;
  const uint8_t mask[4] = {mask_byte, 0, 0, 0};
  // The job, mode and alpha pick the variant; only the first mask byte is set, and it is used for
  // the single pixel.
  r.job_function(job, mode, alpha)(dst.data(), src.data(), mask, args, 1);
  return dst;
}

TEST(BlendVariants, ChosenPixelsThroughTheJobTables) {
  const PixelRoutines& r = reference_pixel_routines();
  struct Case {
    const char* what;
    BlendJob job;
    int mode, alpha;
    Pixel dst, src, expected;
  };
  const Case cases[] = {
      // Add with alpha adds the scaled source and saturates: 200 + (128 * 100 >> 8) = 250.
      {"add alpha 128", BlendJob::Plain, 1, 128, {200, 200, 200, 200}, {100, 100, 100, 100}, {250, 250, 250, 250}},
      {"normal opaque copies all four", BlendJob::Plain, 0, 256, {1, 2, 3, 4}, {9, 8, 7, 6}, {9, 8, 7, 6}},
      {"normal alpha 128 halves each", BlendJob::Plain, 0, 128, {101, 0, 255, 3}, {51, 255, 255, 1}, {75, 127, 254, 1}},
      {"normal alpha 64", BlendJob::Plain, 0, 64, {200, 0, 100, 0}, {0, 200, 100, 255}, {150, 50, 100, 63}},
      {"channel sA 0 leaves the destination",
       BlendJob::AlphaChannel,
       0,
       256,
       {10, 20, 30, 40},
       {200, 210, 220, 0},
       {10, 20, 30, 40}},
      {"channel sA 255 copies the source",
       BlendJob::AlphaChannel,
       0,
       256,
       {10, 20, 30, 40},
       {200, 210, 220, 255},
       {200, 210, 220, 255}},
      {"channel sA 128", BlendJob::AlphaChannel, 0, 256, {0, 255, 100, 0}, {255, 0, 100, 128}, {128, 127, 100, 64}},
      {"channel alpha 128 sA 255",
       BlendJob::AlphaChannel,
       0,
       128,
       {0, 0, 0, 0},
       {255, 255, 255, 255},
       {127, 127, 127, 127}},
      // Generic forms: multiply at alpha 128 moves half-way to s * d / 255.
      {"multiply alpha 128", BlendJob::Plain, 3, 128, {200, 200, 200, 200}, {100, 100, 100, 100}, {139, 139, 139, 139}},
      {"multiply opaque", BlendJob::Plain, 3, 256, {200, 0, 255, 255}, {100, 255, 255, 0}, {78, 0, 255, 0}},
      {"screen opaque", BlendJob::Plain, 5, 256, {200, 0, 255, 0}, {100, 255, 255, 0}, {222, 255, 255, 0}},
      {"subtract channel keeps dest alpha",
       BlendJob::AlphaChannel,
       2,
       256,
       {77, 77, 77, 9},
       {255, 0, 255, 255},
       {178, 0, 178, 9}},
      {"difference channel alpha floor",
       BlendJob::AlphaChannel,
       8,
       128,
       {100, 100, 100, 1},
       {0, 200, 100, 255},
       {100, 100, 50, 1}},
      {"add channel", BlendJob::AlphaChannel, 1, 256, {200, 10, 0, 50}, {100, 20, 0, 127}, {227, 20, 0, 50}},
  };
  for (const Case& c : cases) {
    // Each case must give the same bytes from the reference set and the tuned set; for example
    // multiply at alpha 128: 100 * 200 / 255 = 78, and half-way from 200 toward 78 is 139.
    EXPECT_EQ(blend_one(r, c.job, c.mode, c.alpha, c.dst, c.src), c.expected) << c.what;
    EXPECT_EQ(blend_one(tuned_pixel_routines(), c.job, c.mode, c.alpha, c.dst, c.src), c.expected)
        << c.what << " (tuned)";
  }
}

// Variant slots per mode: 0 plain opaque (any alpha of 256 or more), 1 plain translucent, 2 and 3
// alpha-channel opaque and translucent, 4 masked, 5 masked with alpha channel.
TEST(BlendVariants, OpaqueAlphaNeverReachesTheTranslucentVariants) {
  const PixelRoutines& r = reference_pixel_routines();
  for (int mode = 0; mode < 19; ++mode) {
    EXPECT_EQ(r.job_function(BlendJob::Plain, mode, 256), r.functions[mode][0]);
    EXPECT_EQ(r.job_function(BlendJob::Plain, mode, 300), r.functions[mode][0]);
    EXPECT_EQ(r.job_function(BlendJob::Plain, mode, 255), r.functions[mode][1]);
    EXPECT_EQ(r.job_function(BlendJob::AlphaChannel, mode, 256), r.functions[mode][2]);
    EXPECT_EQ(r.job_function(BlendJob::AlphaChannel, mode, 10), r.functions[mode][3]);
    EXPECT_EQ(r.job_function(BlendJob::MaskedAlphaChannel, mode, 10), r.functions[mode][5]);
    if (mode != 0) {
      EXPECT_EQ(r.job_function(BlendJob::Masked, mode, 256), r.functions[mode][4]);
    }
  }
  // For mode 0, the masked job at alpha 256 resolves to a function other than slot 4.
  EXPECT_NE(r.job_function(BlendJob::Masked, 0, 256), r.functions[0][4]);
}

TEST(MaskWeights, LevelSoftnessAndAlpha) {
  int32_t w[256];
  build_mask_weights(w, 256, 256, 256);  // shows everywhere
  for (int k = 0; k < 256; ++k) ASSERT_EQ(w[k], 256);
  build_mask_weights(w, 256, 0, 256);  // nowhere
  for (int k = 0; k < 256; ++k) ASSERT_EQ(w[k], 0);
  build_mask_weights(w, 256, 100, 0);  // uniform L + 1
  for (int k = 0; k < 256; ++k) ASSERT_EQ(w[k], 101);
  build_mask_weights(w, 128, 100, 0);  // times alpha
  for (int k = 0; k < 256; ++k) ASSERT_EQ(w[k], 50);
  build_mask_weights(w, 256, 64, 256);  // threshold at 256 - L
  EXPECT_EQ(w[191], 0);
  EXPECT_EQ(w[192], 256);
  build_mask_weights(w, 256, 128, 8);  // a ramp: e = 128 * 4 + 128 + 4k - 1024
  // The expected values are e + 1: k = 0 gives -384 + 1 and k = 100 gives 16 + 1, while k = 255
  // gives e = 636 and the weight stops at 256.
  EXPECT_EQ(w[0], -383);
  EXPECT_EQ(w[100], 17);
  EXPECT_EQ(w[255], 256);

  // Through the masked jobs: weights at or below 1 leave the pixel alone; the opaque
  // normal routine rounds toward the source, the generic form toward minus infinity.
  const PixelRoutines& r = reference_pixel_routines();
  build_mask_weights(w, 256, 128, 8);
  const Pixel dst{100, 100, 100, 7}, src{0, 200, 101, 9};
  // Mask byte 0 selects w[0] = -383, which is at or below 1, so the pixel is returned unchanged.
  EXPECT_EQ(blend_one(r, BlendJob::Masked, 0, 256, dst, src, w, 0), dst);
  // Mask byte 100 selects w[100] = 17; the destination alpha byte 7 is kept in both variants.
  EXPECT_EQ(blend_one(r, BlendJob::Masked, 0, 256, dst, src, w, 100), (Pixel{94, 107, 101, 7}));
  EXPECT_EQ(blend_one(r, BlendJob::Masked, 0, 255, dst, src, w, 100), (Pixel{93, 106, 100, 7}));
  // Masked with alpha channel: w2 = w * sA for normal, w + w * sA otherwise, over 65536.
  build_mask_weights(w, 256, 256, 256);
  // With w = 256 and sA = 255, normal gets 256 * 255 / 65536, just under one, so 254; mode 6 gets
  // 256 + 65280 = 65536, the whole source, so 255.
  EXPECT_EQ(blend_one(r, BlendJob::MaskedAlphaChannel, 0, 256, {0, 0, 0, 0}, {255, 255, 255, 255}, w, 0),
            (Pixel{254, 254, 254, 0}));
  EXPECT_EQ(blend_one(r, BlendJob::MaskedAlphaChannel, 6, 256, {0, 0, 0, 0}, {255, 255, 255, 255}, w, 0),
            (Pixel{255, 255, 255, 0}));
}

// 64-bit FNV-1a hash, so large buffers compare as one number in an assertion message.
uint64_t fnv(const std::vector<uint8_t>& v) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : v) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Every blend function and run routine of each tuned set against the reference over
// random runs of many lengths, so both the vector bodies and the scalar tails are
// covered, then long runs of the common modes.
class TunedPixels : public ::testing::TestWithParam<PixelSet> {};

TEST_P(TunedPixels, EqualTheReferenceOverMillionsOfPixels) {
  const PixelRoutines& ref = reference_pixel_routines();
  const PixelRoutines* tuned_set = pixel_routines_for(GetParam());
  // Sets whose instructions the processor lacks come back null and the test is skipped.
  if (!tuned_set) GTEST_SKIP() << "this processor lacks the instructions";
  const PixelRoutines& tuned = *tuned_set;
  // The fixed seed makes any failure repeat with the same data.
  std::mt19937 rng(12345);
  auto random_bytes = [&](std::vector<uint8_t>& v, int style) {
    for (size_t i = 0; i < v.size(); ++i) {
      uint8_t b = uint8_t(rng());
      // Alpha bytes of whole groups at 0 and 255 exercise the shortcuts.
      if (style == 1 && i % 4 == 3) b = (i / 32) % 2 ? 255 : 0;
      v[i] = b;
    }
  };
  int32_t weights[256];
  size_t pixels_compared = 0;
  for (int round = 0; round < 24; ++round) {
    // Lengths 1..1100 pixels fall both below and above the vector widths, so scalar tails are
    // exercised.
    const size_t n = 1 + rng() % 1100;
    std::vector<uint8_t> src(n * 4), mask(n * 4), start(n * 4);
    random_bytes(src, round % 2);
    random_bytes(mask, 0);
    random_bytes(start, 0);
    // Opaque 256, 255, the edges 0 and 1, and one random alpha per round.
    const int alphas[] = {256, 255, 128, 1, 0, int(rng() % 256)};
    for (int alpha : alphas) {
      // Softness 256 every third round, otherwise random, with a random level from 0 to 256.
      build_mask_weights(weights, alpha, int(rng() % 257), round % 3 == 0 ? 256 : int(rng() % 256));
      BlendArgs args;
      args.alpha = alpha;
      args.weights = weights;
      for (int mode = 0; mode < 19; ++mode) {
        for (BlendJob job : {BlendJob::Plain, BlendJob::AlphaChannel, BlendJob::Masked, BlendJob::MaskedAlphaChannel}) {
          std::vector<uint8_t> a = start, b = start;
          ref.job_function(job, mode, alpha)(a.data(), src.data(), mask.data(), args, n);
          tuned.job_function(job, mode, alpha)(b.data(), src.data(), mask.data(), args, n);
          ASSERT_EQ(fnv(a), fnv(b)) << "mode " << mode << " job " << int(job) << " alpha " << alpha << " n " << n;
          pixels_compared += n;
        }
      }
      std::vector<uint8_t> a(n * 4), b(n * 4);
      // mix takes a byte count; n * 4 - round % 4 need not be a whole number of pixels, which
      // tests the byte tails.
      ref.run.mix(a.data(), start.data(), src.data(), alpha, n * 4 - round % 4);
      tuned.run.mix(b.data(), start.data(), src.data(), alpha, n * 4 - round % 4);
      ASSERT_EQ(fnv(a), fnv(b)) << "mix alpha " << alpha;
    }
    std::vector<uint8_t> a(n * 4), b(n * 4);
    ref.run.pixel_fill(a.data(), n, 0x80FF0102u);
    tuned.run.pixel_fill(b.data(), n, 0x80FF0102u);
    ASSERT_EQ(a, b);
  }
  // One long run per common routine, as the compositor calls them.
  const size_t n = 1 << 20;
  std::vector<uint8_t> src(n * 4), start(n * 4);
  random_bytes(src, 0);
  random_bytes(start, 0);
  for (int mode : {0, 1, 2, 3, 5, 6, 7, 13, 17}) {
    for (int alpha : {256, 200}) {
      for (BlendJob job : {BlendJob::Plain, BlendJob::AlphaChannel}) {
        std::vector<uint8_t> a = start, b = start;
        BlendArgs args;
        args.alpha = alpha;
        ref.job_function(job, mode, alpha)(a.data(), src.data(), nullptr, args, n);
        tuned.job_function(job, mode, alpha)(b.data(), src.data(), nullptr, args, n);
        ASSERT_EQ(fnv(a), fnv(b)) << "mode " << mode << " alpha " << alpha << " job " << int(job);
        pixels_compared += n;
      }
    }
  }
  // Guards against rounds silently doing nothing: more than ten million pixels must have been
  // compared.
  EXPECT_GT(pixels_compared, 10u * 1000 * 1000);
}

// Every source and destination byte pair of every mode through each tuned set's
// alpha-channel blend with an opaque source, whose colour bytes are then the channel
// function itself: the vector forms of the channel functions (divisions in single
// precision among them) must give each table entry exactly.
TEST_P(TunedPixels, ChannelFunctionsEqualTheTableForEveryBytePair) {
  const PixelRoutines& ref = reference_pixel_routines();
  const PixelRoutines* tuned = pixel_routines_for(GetParam());
  if (!tuned) GTEST_SKIP() << "this processor lacks the instructions";
  const size_t n = 256 * 256;
  std::vector<uint8_t> src(n * 4), start(n * 4);
  // Pixel i holds source byte i >> 8 and destination byte i & 255 in its three colour bytes, so
  // the 65536 pixels cover every pair once.
  for (size_t i = 0; i < n; ++i) {
    const uint8_t s = uint8_t(i >> 8), d = uint8_t(i);
    src[i * 4] = src[i * 4 + 1] = src[i * 4 + 2] = s;
    src[i * 4 + 3] = 255;
    start[i * 4] = start[i * 4 + 1] = start[i * 4 + 2] = d;
    // The source is opaque, while the destination alpha varies with i * 7 so that its alpha takes
    // many values.
    start[i * 4 + 3] = uint8_t(i * 7);
  }
  for (int mode = 0; mode < 19; ++mode) {
    for (int alpha : {256, 255}) {
      std::vector<uint8_t> a = start, b = start;
      BlendArgs args;
      args.alpha = alpha;
      ref.job_function(BlendJob::AlphaChannel, mode, alpha)(a.data(), src.data(), nullptr, args, n);
      tuned->job_function(BlendJob::AlphaChannel, mode, alpha)(b.data(), src.data(), nullptr, args, n);
      // Compared byte by byte so a failure names the exact mode, alpha and byte pair.
      for (size_t i = 0; i < n * 4; ++i)
        ASSERT_EQ(a[i], b[i]) << "mode " << mode << " alpha " << alpha << " s " << (i / 4 >> 8) << " d "
                              << (i / 4 & 255);
    }
  }
}

// Each test runs once for SSE2 and once for AVX2.
INSTANTIATE_TEST_SUITE_P(Sets, TunedPixels, ::testing::Values(PixelSet::Sse2, PixelSet::Avx2));

// The choice is global state, so the test ends by restoring Tuned for the tests that follow.
TEST(PixelChoice, ReferenceCanBeForced) {
  set_pixel_choice(PixelChoice::Reference);
  EXPECT_EQ(&active_pixel_routines(), &reference_pixel_routines());
  set_pixel_choice(PixelChoice::Tuned);
  EXPECT_EQ(&active_pixel_routines(), &tuned_pixel_routines());

  format::EngineSettings settings;
  // With both SSE flags off the reference set is chosen and also becomes active.
  settings.sse = settings.sse2 = false;
  EXPECT_EQ(choose_pixel_routines(settings), PixelChoice::Reference);
  EXPECT_EQ(&active_pixel_routines(), &reference_pixel_routines());
  settings.sse2 = true;
  // KOROMI_REFERENCE_PIXELS set to "1" forces the reference set even when sse2 is enabled, so the
  // expectation follows the environment.
  const char* forced = std::getenv("KOROMI_REFERENCE_PIXELS");
  const bool reference_forced = forced && std::string(forced) == "1";
  EXPECT_EQ(choose_pixel_routines(settings), reference_forced ? PixelChoice::Reference : PixelChoice::Tuned);
  set_pixel_choice(PixelChoice::Tuned);
}

}  // namespace
}  // namespace koromi::graphics
