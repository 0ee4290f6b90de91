/*
 * Checks the path from a composed picture to the screen: compute_presentation turns logical size,
 * target, mode, window state and screen into a picture size and offsets, Graphics::present_params
 * picks them and the smoothing for each screen state, and build_presented_frame scales the display
 * into a client-sized frame with black around it. The scalers are checked against worked positions
 * and tuned against reference, back-buffer and black-frame sizes against their limits, and a
 * composed window is written with write_png and decoded with spng to compare every pixel.
 */
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "graphics/graphics.h"
#include "graphics/png_writer.h"
#include "graphics/scaler.h"

namespace koromi::graphics {
namespace {

// Worked offsets: 1280x720 fitted to 1920x1200 is 1920x1080, leaving 120 rows split 60 above;
// cover scales to height 1200, width 1280 * 1200 / 720 = 2133, offset (1920 - 2133) / 2 = -106
// truncated; a 1600x1200 target on a 1280x1024 screen gives 1280x1024 centred at (320 / 2, 176 /
// 2) = (160, 88).
TEST(Presentation, SizesAndLetterboxOffsetsOfEachScalingMode) {
  struct Case {
    const char* what;
    Size logical, target;
    int mode;
    WindowState state;
    Size screen;
    PresentationGeometry expected;
  };
  const Size hd{1280, 720}, full_hd{1920, 1080}, wuxga{1920, 1200};
  const Case cases[] = {
      {"same aspect fits exactly", hd, full_hd, 1, WindowState::Normal, full_hd, {{1920, 1080}, 0, 0}},
      {"16:9 on 16:10: bars above and below", hd, wuxga, 1, WindowState::Normal, wuxga, {{1920, 1080}, 0, 60}},
      {"4:3 on 16:9: bars left and right",
       {640, 480},
       full_hd,
       1,
       WindowState::Normal,
       full_hd,
       {{1440, 1080}, 240, 0}},
      {"cover cuts the sides", hd, wuxga, 2, WindowState::Normal, wuxga, {{2133, 1200}, -106, 0}},
      {"cover is not limited to the screen",
       {640, 480},
       full_hd,
       2,
       WindowState::Normal,
       full_hd,
       {{1920, 1440}, 0, -180}},
      {"stretch", hd, wuxga, 3, WindowState::Normal, wuxga, {{1920, 1200}, 0, 0}},
      {"unscaled is centred", hd, wuxga, 0, WindowState::Normal, wuxga, {{1280, 720}, 320, 240}},
      {"a maximised window always fits", hd, wuxga, 0, WindowState::Maximised, wuxga, {{1920, 1080}, 0, 60}},
      {"larger than the screen becomes the screen",
       {800, 600},
       {1600, 1200},
       1,
       WindowState::Normal,
       {1280, 1024},
       {{1280, 1024}, 160, 88}},
      {"unknown mode keeps the previous size", hd, wuxga, 9, WindowState::Normal, wuxga, {{1000, 500}, 460, 350}},
  };
  for (const Case& c : cases) {
    // The final {1000, 500} is the previous size that mode 9 keeps, centred at ((1920 - 1000) / 2,
    // (1200 - 500) / 2) = (460, 350).
    const PresentationGeometry got = compute_presentation(c.logical, c.target, c.mode, c.state, c.screen, {1000, 500});
    EXPECT_EQ(got.picture.width, c.expected.picture.width) << c.what;
    EXPECT_EQ(got.picture.height, c.expected.picture.height) << c.what;
    EXPECT_EQ(got.offset_x, c.expected.offset_x) << c.what;
    EXPECT_EQ(got.offset_y, c.expected.offset_y) << c.what;
  }
}

// Fills row by row from the list, so the list must hold at least w * h values; allocate's result
// is not checked here.
PixelBuffer image(int w, int h, std::initializer_list<uint32_t> pixels) {
  PixelBuffer b;
  b.allocate(w, h);
  auto it = pixels.begin();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) b.pixels32(y)[x] = *it++;
  }
  return b;
}

std::vector<uint32_t> row_of(const PixelBuffer& b, int y) {
  return std::vector<uint32_t>(b.pixels32(y), b.pixels32(y) + b.width());
}

// A 2x2 display scaled to 4x4 at offset_x 1 in a 6x4 client: nearest doubles each pixel, and
// columns 0 and 5 stay black. back and frame are reused across the calls.
TEST(Presentation, FramesAreScaledPlacedAndBarredInBlack) {
  const uint32_t A = 0xFF111111, B = 0xFF222222, C = 0xFF333333, D = 0xFF444444;
  const PixelBuffer display = image(2, 2, {A, B, C, D});
  PixelBuffer back, frame;
  PresentParams p;
  p.client = {6, 4};
  p.picture = {4, 4};
  p.offset_x = 1;
  p.smoothing = Smoothing::Nearest;
  ASSERT_TRUE(build_presented_frame(display, p, back, frame, nullptr));
  EXPECT_EQ(row_of(frame, 0), (std::vector<uint32_t>{0, A, A, B, B, 0}));
  EXPECT_EQ(row_of(frame, 3), (std::vector<uint32_t>{0, C, C, D, D, 0}));

  // Same size: copied 1:1 at the display layer's position, clipped to the client area.
  p.picture = {2, 2};
  // At (5, 2) only the display's first column fits inside the 6x4 client; the rest is clipped and
  // row 1 stays black.
  p.offset_x = 5;
  p.offset_y = 2;
  ASSERT_TRUE(build_presented_frame(display, p, back, frame, nullptr));
  EXPECT_EQ(row_of(frame, 2), (std::vector<uint32_t>{0, 0, 0, 0, 0, A}));
  EXPECT_EQ(row_of(frame, 3), (std::vector<uint32_t>{0, 0, 0, 0, 0, C}));
  EXPECT_EQ(row_of(frame, 1), (std::vector<uint32_t>(6, 0)));

  // A zero width and a width of 8193 both make the build fail.
  p.client = {0, 4};
  EXPECT_FALSE(build_presented_frame(display, p, back, frame, nullptr));
  p.client = {8193, 4};
  EXPECT_FALSE(build_presented_frame(display, p, back, frame, nullptr));
}

TEST(Scalers, BilinearSharpensTheFractionAndNearestSteps) {
  const PixelBuffer src = image(2, 1, {0xFF000000, 0xFFFFFFFF});
  PixelBuffer dst;
  dst.allocate(5, 1);
  scale_bilinear(dst, src, 0, 0, 1, 0, nullptr);
  // Positions 0, 64, 128, 192, 256 (1/256 pixel); fractions 64 and 192 sharpen to 48 and 208.
  EXPECT_EQ(row_of(dst, 0), (std::vector<uint32_t>{0xFF000000, 0xFF2F2F2F, 0xFF7F7F7F, 0xFFCFCFCF, 0xFFFFFFFF}));
  // Nearest at positions 0, 64, 128, 192, 256 takes pixel 0 up to 128 and pixel 1 from 192, giving
  // three black and two white.
  scale_nearest(dst, src, 0, 0, 1, 0, nullptr);
  EXPECT_EQ(row_of(dst, 0), (std::vector<uint32_t>{0xFF000000, 0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF}));
  // Source positions outside the image give transparent black.
  scale_nearest(dst, src, -2, 0, 2, 0, nullptr);
  EXPECT_EQ(row_of(dst, 0), (std::vector<uint32_t>{0, 0, 0xFF000000, 0xFFFFFFFF, 0}));
}

// The layer moved to (10, 20) gives the windowed offsets. Full screen centres 1440 in 1920 at 240;
// maximised centres 1333 in 1600 at 133 after truncation. Smoothing follows the screen state's
// flag except where the last field is 0 in full screen (nearest) and when maximised (always
// bilinear).
TEST(Presentation, WhereEachWindowStatePutsThePicture) {
  Context ctx;
  ErrorReporter errors(ctx.run);
  ctx.errors = &errors;
  Graphics g(ctx, 1);
  ASSERT_EQ(g.init(640, 480), 0);
  Graphics::record(g.screen_set())->move_to(10, 20);
  struct Case {
    const char* what;
    ScreenState screen;
    Size picture;
    int x, y;
    Smoothing smoothing;
  };
  const Case cases[] = {
      {"windowed, same size: at the layer's position",
       {{640, 480}, {640, 480}, false, false, true, 1},
       {640, 480},
       10,
       20,
       Smoothing::Bilinear},
      {"windowed, resized window: scaled at the layer's position",
       {{800, 600}, {800, 600}, false, false, false, 1},
       {800, 600},
       10,
       20,
       Smoothing::Nearest},
      {"full screen: centred",
       {{1920, 1080}, {1440, 1080}, true, false, true, 1},
       {1440, 1080},
       240,
       0,
       Smoothing::Bilinear},
      {"full screen without smoothing",
       {{1920, 1080}, {1440, 1080}, true, false, false, 1},
       {1440, 1080},
       240,
       0,
       Smoothing::Nearest},
      {"full screen, host stretch setting",
       {{1920, 1080}, {1440, 1080}, true, false, true, 0},
       {1440, 1080},
       240,
       0,
       Smoothing::Nearest},
      {"maximised: always smooth",
       {{1600, 1000}, {1333, 1000}, false, true, false, 0},
       {1333, 1000},
       133,
       0,
       Smoothing::Bilinear},
  };
  for (const Case& c : cases) {
    const PresentParams p = g.present_params(0, c.screen);
    EXPECT_EQ(p.client, c.screen.client) << c.what;
    EXPECT_EQ(p.picture, c.picture) << c.what;
    EXPECT_EQ(p.offset_x, c.x) << c.what;
    EXPECT_EQ(p.offset_y, c.y) << c.what;
    EXPECT_EQ(p.smoothing, c.smoothing) << c.what;
  }
}

TEST(Presentation, BackBufferAndBlackFrames) {
  Context ctx;
  ErrorReporter errors(ctx.run);
  ctx.errors = &errors;
  Graphics g(ctx, 1);
  ASSERT_EQ(g.init(64, 48), 0);
  // 8193 wide fails with code 100010 and leaves the back buffer empty; 8192 by 2^20 fails with a
  // different code, 104030.
  EXPECT_EQ(g.reserve_back_buffer(0, {1920, 1080}), 0);
  EXPECT_EQ(g.window(0).back_buffer.width(), 1920);
  EXPECT_EQ(g.reserve_back_buffer(0, {8193, 10}), -1);
  EXPECT_EQ(errors.last_code(), 100010);
  EXPECT_TRUE(g.window(0).back_buffer.empty());
  EXPECT_EQ(g.reserve_back_buffer(0, {8192, 1 << 20}), -1);
  EXPECT_EQ(errors.last_code(), 104030);

  const PixelBuffer* black = g.black_frame(1, {5, 3});
  ASSERT_NE(black, nullptr);
  EXPECT_EQ(black->width(), 5);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(row_of(*black, y), (std::vector<uint32_t>(5, 0)));
  // A zero-width black frame gives null instead of a buffer.
  EXPECT_EQ(g.black_frame(1, {0, 3}), nullptr);
}

// set_pixel_choice is process-wide state, so each case switches to Reference before the first
// scale and Tuned before the second; it stays Tuned after the test.
TEST(Scalers, TunedBilinearEqualsTheReference) {
  std::mt19937 rng(5);
  struct Case {
    int sw, sh, dw, dh, x0, y0, x1, y1;
  };
  const Case cases[] = {
      {64, 48, 96, 72, 0, 0, 63, 47},   {64, 48, 17, 9, 0, 0, 63, 47},    {1, 1, 5, 5, 0, 0, 0, 0},
      {7, 5, 7, 5, 0, 0, 6, 4},         {40, 30, 61, 33, -5, -3, 44, 35}, {40, 30, 1, 1, 0, 0, 39, 29},
      {33, 20, 100, 60, 10, 5, 20, 15},
  };
  for (const Case& c : cases) {
    PixelBuffer src, a, b;
    src.allocate(c.sw, c.sh);
    for (int y = 0; y < c.sh; ++y) {
      for (int x = 0; x < c.sw; ++x) src.pixels32(y)[x] = uint32_t(rng());
    }
    a.allocate(c.dw, c.dh);
    b.allocate(c.dw, c.dh);
    set_pixel_choice(PixelChoice::Reference);
    scale_bilinear(a, src, c.x0, c.y0, c.x1, c.y1, nullptr);
    set_pixel_choice(PixelChoice::Tuned);
    scale_bilinear(b, src, c.x0, c.y0, c.x1, c.y1, nullptr);
    for (int y = 0; y < c.dh; ++y)
      ASSERT_EQ(row_of(a, y), row_of(b, y)) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

// Reads the header for the size, decodes to RGBA8 so the bytes come in R, G, B, A order, and frees
// the context before returning.
std::vector<uint8_t> decode_rgba(const std::vector<uint8_t>& png, uint32_t& w, uint32_t& h) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr{};
  spng_get_ihdr(ctx, &ihdr);
  w = ihdr.width;
  h = ihdr.height;
  size_t size = 0;
  spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  std::vector<uint8_t> out(size);
  spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGBA8, 0);
  spng_ctx_free(ctx);
  return out;
}

TEST(Screenshot, AComposedFrameWritesTheExpectedPixels) {
  Context ctx;
  ErrorReporter errors(ctx.run);
  ctx.errors = &errors;
  Graphics g(ctx, 2);
  ASSERT_EQ(g.init(8, 4), 0);
  g.window(0).shown = true;
  ObjectNode* n = g.layers().create_node(g.layer_root(), "W0/pic", NodeKind::Leaf, 1);
  LayerRecord* r = g.attach_new_layer_record(n);
  ASSERT_EQ(g.allocate_pixels(*r, 2, 2, "pic"), 0);
  // Pixels hold alpha in the top byte, so 0x80102030 decodes below as red 0x10, green 0x20, blue
  // 0x30.
  for (int i = 0; i < 4; ++i) r->base_pixels.pixels32(i / 2)[i % 2] = 0x80102030u;  // alpha is ignored on screen
  r->move_to(3, 1);
  g.mark_area_in_ancestors(n);
  ASSERT_EQ(g.compose_window(0), 0);
  // The frame is fetched only after composition has run and present_action reports Present.
  ASSERT_EQ(g.present_action(0), PresentAction::Present);

  PresentParams p;
  p.client = {8, 4};
  p.picture = {8, 4};
  const PixelBuffer* frame = g.present_window(0, p);
  ASSERT_NE(frame, nullptr);

  const std::string path = (std::filesystem::temp_directory_path() / "koromi_screenshot_test.png").string();
  std::string error;
  ASSERT_EQ(write_png(path, *frame, PngAlpha::Drop, &error), 0) << error;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Reads at most 64 KiB, then shrinks the vector to the bytes actually read; an 8x4 image fits
  // easily.
  std::vector<uint8_t> png(1 << 16);
  png.resize(std::fread(png.data(), 1, png.size(), f));
  std::fclose(f);
  std::filesystem::remove(path);

  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> rgba = decode_rgba(png, w, h);
  ASSERT_EQ(w, 8u);
  ASSERT_EQ(h, 4u);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* px = &rgba[(y * w + x) * 4];
      // The 2x2 layer at (3, 1) covers columns 3..4 and rows 1..2; everything else is black. With
      // PngAlpha::Drop, every pixel decodes with alpha 0xFF.
      const bool inside = x >= 3 && x <= 4 && y >= 1 && y <= 2;
      const std::vector<uint8_t> expected =
          inside ? std::vector<uint8_t>{0x10, 0x20, 0x30, 0xFF} : std::vector<uint8_t>{0, 0, 0, 0xFF};
      EXPECT_EQ(std::vector<uint8_t>(px, px + 4), expected) << x << "," << y;
    }
  }
  // A path in a directory that does not exist makes write_png return -1 and fill the error text.
  EXPECT_EQ(write_png("/nonexistent-dir/x.png", *frame, PngAlpha::Drop, &error), -1);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace koromi::graphics
