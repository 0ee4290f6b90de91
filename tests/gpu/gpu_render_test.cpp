// The GPU path drawn by Mesa's software rasterizer: GPU-texture layers transformed,
// blended, masked and cross-faded into the back buffer and read back into the GPU
// current layer, the two image operations, a device re-created under the layers, and
// the fall-back to CPU drawing. GPU filtering is not bit-exact, so pixels are compared
// within a small tolerance, away from edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gpu_rig.h"

namespace koromi::gpu::testing {
namespace {

constexpr int kTolerance = 3;
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

PixelBuffer flat(int width, int height, uint32_t colour) {
  return picture(width, height, [colour](int, int) { return colour; });
}

// Four quadrants: red, green over blue, white.
PixelBuffer quadrants() {
  return picture(32, 32, [](int x, int y) { return y < 16 ? (x < 16 ? kRed : kGreen) : (x < 16 ? kBlue : kWhite); });
}

const char* const kSpin = "label spin\nwait 1\njump spin\n";
const char* const kCurrentLayer =
    "layer.set \"cur\", image = \"\", width = 160, height = 120, priority = 50\n"
    "layer.set \"cur\", gpu_current = 1\n";

struct Expected {
  int x, y;
  uint32_t colour;
};

void expect_pixels(GpuGame& game, const char* layer, std::initializer_list<Expected> expected) {
  for (const Expected& e : expected) {
    const uint32_t got = game.pixel(layer, e.x, e.y);
    EXPECT_TRUE(near_colour(got, e.colour, kTolerance))
        << "(" << e.x << ", " << e.y << "): " << hex(got) << " instead of " << hex(e.colour);
  }
}

TEST(GpuFrame, RotatedAndScaledTextureLayerIsReadBackIntoTheCurrentLayer) {
  // Twice the size, a quarter turn about the picture's centre (16, 16), moved to (40, 20):
  // the quadrants' centres land at (72, 20) red, (72, 52) green, (40, 20) blue, (40, 52)
  // white.
  GpuGame game(std::string("label SYSTEM_START\n"
                           "layer.set \"q\", image = \"quad.png\", priority = 2\n"
                           "layer.set \"q\", texture_slot = 1, texture = 1, scale_x = 20000, scale_y = 20000, "
                           "rotate_z = 9000, pivot_x = 1600, pivot_y = 1600, fine_x = 4000, fine_y = 2000\n") +
               kCurrentLayer + kSpin);
  game.write_png("quad.png", quadrants());
  ASSERT_TRUE(game.start());
  ASSERT_TRUE(game.gpu()->enabled());
  ASSERT_TRUE(game.step(2));
  EXPECT_EQ(int(game.layer("q")->gpu_texture), 1);
  expect_pixels(game, "cur", {{72, 20, kRed}, {72, 52, kGreen}, {40, 20, kBlue}, {40, 52, kWhite}, {120, 100, 0}});
  // The CPU compositor drew the current layer like any other (over the black screen).
  EXPECT_TRUE(near_colour(game.screen(72, 20) | 0xFF000000u, kRed, kTolerance));
  EXPECT_TRUE(near_colour(game.screen(120, 100) | 0xFF000000u, 0xFF000000u, kTolerance));
}

TEST(GpuFrame, MaskPassCrossFadeAndMaskWithoutSoftness) {
  // "a" is masked by "m" (black left half, white right half) at level 128, softness 1:
  // 0.75 of it shows on black, 0.25 on white. "d" has the same mask with softness 0 and
  // is drawn without the mask pass. "b" is cross-faded a quarter of the way to blue.
  GpuGame game(std::string("label SYSTEM_START\n"
                           "layer.set \"m\", image = \"mask.png\", priority = 1, visible = 0, texture = 1\n"
                           "layer.set \"a\", image = \"red.png\", priority = 2, texture = 1, mask = \"m\", "
                           "mask_level = 128, mask_softness = 1\n"
                           "layer.set \"d\", image = \"red.png\", priority = 3, x = 40, texture = 1, mask = \"m\", "
                           "mask_level = 128, mask_softness = 0\n"
                           "layer.set \"p\", image = \"blue.png\", priority = 4, visible = 0, texture = 1\n"
                           "layer.set \"b\", image = \"red.png\", priority = 5, x = 80, texture = 1, "
                           "crossfade = \"p\", crossfade_amount = 64\n") +
               kCurrentLayer + kSpin);
  game.write_png("mask.png", picture(32, 32, [](int x, int) { return x < 16 ? 0xFF000000u : kWhite; }));
  game.write_png("red.png", flat(32, 32, kRed));
  game.write_png("blue.png", flat(32, 32, kBlue));
  ASSERT_TRUE(game.start());
  ASSERT_TRUE(game.step(2));
  expect_pixels(game, "cur",
                {{8, 8, 0xBFFF0000}, {24, 8, 0x40FF0000}, {48, 8, kRed}, {64, 8, kRed}, {88, 8, 0xFFBF0040}});
}

TEST(GpuFrame, BlendModesOverAGreyLayer) {
  struct Mode {
    int mode;
    double (*channel)(double d, double s);
  };
  static constexpr Mode kModes[] = {
      {0, [](double, double s) { return s; }},
      {1, [](double d, double s) { return std::min(1.0, d + s); }},
      {2, [](double d, double s) { return std::max(0.0, d - s); }},  // the destination minus the source
      {3, [](double d, double s) { return d * s; }},
      {5, [](double d, double s) { return s * (1 - d) + d; }},
      {6, [](double d, double s) { return std::max(d, s); }},
      {7, [](double d, double s) { return std::min(d, s); }},
      {9, [](double d, double s) { return s * (1 - d) + d * (1 - s); }},
  };
  const uint32_t grey = 0xFF808080, colour = 0xFF40C0FF;
  std::string script = "label SYSTEM_START\n";
  int k = 0;
  for (const Mode& m : kModes) {
    const std::string x = std::to_string(k * 20);
    script += "layer.set \"g" + std::to_string(k) +
              "\", image = \"grey.png\", priority = " + std::to_string(10 + 2 * k) + ", x = " + x + ", texture = 1\n";
    script += "layer.set \"c" + std::to_string(k) +
              "\", image = \"colour.png\", priority = " + std::to_string(11 + 2 * k) + ", x = " + x +
              ", texture = 1, blend = " + std::to_string(m.mode) + "\n";
    ++k;
  }
  GpuGame game(script + kCurrentLayer + kSpin);
  game.write_png("grey.png", flat(16, 16, grey));
  game.write_png("colour.png", flat(16, 16, colour));
  ASSERT_TRUE(game.start());
  ASSERT_TRUE(game.step(2));
  k = 0;
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.mode);
    uint32_t expected = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
      const double d = double((grey >> shift) & 0xFF) / 255.0, s = double((colour >> shift) & 0xFF) / 255.0;
      expected |= uint32_t(std::lround(m.channel(d, s) * 255.0)) << shift;
    }
    const uint32_t got = game.pixel("cur", k * 20 + 8, 8);
    EXPECT_TRUE(near_colour(got, expected, kTolerance)) << hex(got) << " instead of " << hex(expected);
    ++k;
  }
}

TEST(GpuFrame, UploadIntoTexturesAndRenderIntoAnotherLayer) {
  // The red texture layer "t" receives the blue picture (69); "r" receives what the GPU
  // draws of "t" (70), a screen-sized picture.
  GpuGame game(std::string("label SYSTEM_START\n"
                           "layer.set \"t\", image = \"red.png\", priority = 2, x = 10, y = 10, texture = 1\n"
                           "layer.set \"b\", image = \"blue.png\", priority = 1, visible = 0\n"
                           "layer.image \"b\", gpu_upload = 1, dest = \"t\"\n"
                           "layer.image \"t\", gpu_render = 1, dest = \"r\"\n") +
               kCurrentLayer + kSpin);
  game.write_png("red.png", flat(32, 32, kRed));
  game.write_png("blue.png", flat(32, 32, kBlue));
  ASSERT_TRUE(game.start());
  ASSERT_TRUE(game.step(2));
  expect_pixels(game, "cur", {{20, 20, kBlue}, {5, 5, 0}});
  ASSERT_NE(game.layer("r"), nullptr);
  EXPECT_EQ(game.layer("r")->width, 160);
  expect_pixels(game, "r", {{20, 20, kBlue}, {50, 50, 0}});
}

TEST(GpuFrame, ACurrentLayerOfAnotherSizeReceivesNothing) {
  GpuGame game(std::string("label SYSTEM_START\n"
                           "layer.set \"t\", image = \"red.png\", priority = 2, texture = 1\n"
                           "layer.set \"cur\", image = \"\", width = 100, height = 120, priority = 50\n"
                           "layer.set \"cur\", gpu_current = 1\n") +
               kSpin);
  game.write_png("red.png", flat(32, 32, kRed));
  ASSERT_TRUE(game.start());
  ASSERT_TRUE(game.step(2));
  expect_pixels(game, "cur", {{8, 8, 0xFF000000}});  // the canvas as it was made
}

TEST(GpuDevice, AResetRecreatesTheTexturesOfTheLayers) {
  GpuGame game(std::string("label SYSTEM_START\n"
                           "layer.set \"q\", image = \"quad.png\", priority = 2, x = 10, y = 10, texture = 1\n") +
               kCurrentLayer + kSpin);
  game.write_png("quad.png", quadrants());
  ASSERT_TRUE(game.start());
  ASSERT_TRUE(game.step(2));
  const std::vector<uint32_t> before = game.layer("q")->tiles.textures;
  ASSERT_FALSE(before.empty());
  // Wipe the read-back so that only a new frame can bring the layer back.
  graphics::LayerRecord& cur = *game.layer("cur");
  std::fill_n(cur.base_pixels.pixels32(0), size_t(160) * 120, 0u);
  game.gpu()->request_reset();
  ASSERT_TRUE(game.step(2));
  EXPECT_TRUE(game.traced("DeviceReset End."));
  const auto reset_line =
      std::find(game.trace.begin(), game.trace.end(), "-------------------- Direct3D 初期化します.");
  EXPECT_LT(reset_line, std::find(game.trace.begin(), game.trace.end(), "DeviceReset End."));
  EXPECT_TRUE(game.gpu()->enabled());
  EXPECT_FALSE(game.layer("q")->tiles.textures.empty());
  expect_pixels(game, "cur", {{18, 18, kRed}, {34, 18, kGreen}, {18, 34, kBlue}, {34, 34, kWhite}});
}

TEST(GpuStartUp, DrawingMethodAndMissingDeviceDecideTheGpu) {
  struct Case {
    const char* what;
    bool refuse_context;
    uint32_t drawing_method;
    bool message;
    int64_t gpu_flag;
    int64_t texture_state;
  };
  const Case cases[] = {
      {"a device and the GPU drawing method", false, 0, false, 1, 1},
      {"CPU nearest drawing", false, 3, false, 0, 0},
      {"no device can be made", true, 1, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GpuGameOptions options;
    options.refuse_context = c.refuse_context;
    options.drawing_method = c.drawing_method;
    GpuGame game(std::string("global int flag = -1\nglobal int state = -1\nlabel SYSTEM_START\n"
                             "layer.set \"t\", image = \"red.png\", priority = 2, texture = 1\n"
                             "flag = $gpu\n"
                             "layer.query \"t\", texture, into = state\n") +
                     kSpin,
                 options);
    game.write_png("red.png", flat(32, 32, kRed));
    ASSERT_TRUE(game.start());
    ASSERT_TRUE(game.step(2));
    EXPECT_EQ(game.global(0), c.gpu_flag);
    EXPECT_EQ(game.global(1), c.texture_state);
    const auto boxes = game.boxes();
    const bool shown =
        std::any_of(boxes.begin(), boxes.end(), [](const auto& b) { return b.text == kFallbackMessage; });
    EXPECT_EQ(shown, c.message);
    // Without the GPU the layer is drawn by the CPU compositor instead.
    if (c.gpu_flag == 0) {
      EXPECT_TRUE(near_colour(game.screen(8, 8) | 0xFF000000u, kRed, kTolerance));
    }
  }
}

TEST(GpuStartUp, TheDeviceLogsItsStepsInOrder) {
  const std::vector<std::string> made = {"Direct3D初期化開始",
                                         "[DX]オブジェクトを生成しました。",
                                         "バックバッファサーフェス取得しました。",
                                         "Direct3D初期化完了",
                                         "VGA情報取得完了",
                                         "デバイス設定完了",
                                         "Direct3D設定初期化完了",
                                         "PixelShader初期化完了"};
  std::vector<std::string> with_player = made;
  with_player.push_back("E-mote初期化完了");
  struct Case {
    const char* what;
    const char* folder;
    bool refuse_context;
    std::vector<std::string> lines;  // without the lines that describe this machine's device and library
  };
  const Case cases[] = {
      {"made at the first texture layer", "/opt/koromi-test", false, made},
      {"made at start-up for the player", KOROMI_TEST_PLAYER, false, with_player},
      {"no device",
       "/opt/koromi-test",
       true,
       {"Direct3D初期化開始", "[DX]オブジェクトを生成できませんでした。", "KM_PASTESPRITE Error."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GpuGameOptions options;
    options.program_folder = c.folder;
    options.refuse_context = c.refuse_context;
    GpuGame game(std::string("label SYSTEM_START\n"
                             "layer.set \"t\", image = \"red.png\", priority = 2, texture = 1\n") +
                     kSpin,
                 options);
    game.write_png("red.png", flat(32, 32, kRed));
    ASSERT_TRUE(game.start());
    ASSERT_TRUE(game.step(2));
    std::vector<std::string> lines;
    for (const std::string& line : game.trace)
      if (line.rfind("GL device:", 0) != 0 && line.rfind("player library", 0) != 0) lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(GpuTextures, TooManyColumnsAreRefusedWithTheMessage) {
  GpuGame game(std::string("label SYSTEM_START\n"
                           "layer.set \"wide\", image = \"wide.png\", priority = 2\n") +
               kSpin);
  game.write_png("wide.png", flat(600, 4, kRed));
  ASSERT_TRUE(game.start());
  ASSERT_TRUE(game.step(1));
  graphics::LayerRecord& wide = *game.layer("wide");
  EXPECT_FALSE(game.gpu()->has_device()) << "a game that has not used the GPU has no device yet";
  // Tiles of at most 16 pixels would need 38 columns.
  EXPECT_EQ(game.gpu()->create_layer_textures(wide, 0, 16, 256), -1);
  const auto boxes = game.boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, "TXNUM Overflow Error.");
  EXPECT_TRUE(wide.tiles.textures.empty());
  EXPECT_EQ(int(wide.gpu_texture), 0);
  EXPECT_TRUE(game.step(1));
}

TEST(GpuTextures, TilePlans) {
  struct Case {
    int width, height, device_max, max_width, max_height;
    TilePlan result;
    std::vector<int> widths, heights;
    int rest;
  };
  const Case cases[] = {
      {300, 100, 16384, 512, 256, TilePlan::Ok, {512}, {128}, 0},            // narrow: one 512 column
      {1000, 300, 16384, 512, 256, TilePlan::Ok, {512, 512}, {256, 64}, 0},  // 488 left takes 512
      {600, 17, 256, 512, 256, TilePlan::Ok, {256, 256, 128}, {32}, 0},      // the device's limit
      {100, 10, 256, 512, 256, TilePlan::Ok, {256}, {16}, 0},                // narrow, small device
      {40, 8, 16384, 16, 256, TilePlan::Ok, {512}, {16}, 0},                 // narrow ignores the request
      {600, 10, 16384, 16, 256, TilePlan::TooManyColumns, {}, {}, 88},       // 38 columns of 16
      {1, 8193, 16384, 512, 256, TilePlan::TooManyRows, {}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    TileLayout layout;
    int rest = -1;
    ASSERT_EQ(plan_tiles(c.width, c.height, c.device_max, c.device_max, c.max_width, c.max_height, layout, rest),
              c.result);
    if (c.result != TilePlan::Ok) {
      EXPECT_EQ(rest, c.rest);
      continue;
    }
    EXPECT_EQ(std::vector<int>(layout.widths.begin(), layout.widths.begin() + layout.columns), c.widths);
    EXPECT_EQ(std::vector<int>(layout.heights.begin(), layout.heights.begin() + layout.rows), c.heights);
  }
}

TEST(GpuTextures, SixteenBitTexturesKeepFourBitsPerChannelAndDitheringKeepsTheMean) {
  // A flat colour whose channels lie between two 4-bit levels (levels are multiples of
  // 17): 0x40 = 64 sits between 51 and 68, 0xC0 = 192 between 187 and 204, 0xA0 = 160
  // between 153 and 170. Truncation to the nearest level gives 68, 187, 153 at every
  // pixel; error diffusion mixes the two levels around each so that an area keeps the
  // original colour on average.
  struct Case {
    const char* what;
    uint32_t sixteen, dither;
    bool levels_only;  // every channel of every pixel is a 4-bit level
    uint32_t each;     // every pixel (0: pixels differ)
    uint32_t mean;     // the mean over the area
    double mean_tolerance;
  };
  const uint32_t colour = 0xFF40C0A0;
  const Case cases[] = {
      {"32-bit textures", 0, 0, false, colour, colour, 0.5},
      {"16-bit textures", 1, 0, true, 0xFF44BB99, 0xFF44BB99, 0.5},
      {"16-bit textures with dithering", 1, 1, true, 0, colour, 1.5},
      {"dithering without 16-bit textures changes nothing", 0, 1, false, colour, colour, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GpuGameOptions options;
    options.textures_16bit = c.sixteen;
    options.dither = c.dither;
    GpuGame game(std::string("label SYSTEM_START\n"
                             "layer.set \"t\", image = \"flat.png\", priority = 2, x = 8, y = 8, texture = 1\n") +
                     kCurrentLayer + kSpin,
                 options);
    game.write_png("flat.png", flat(64, 64, colour));
    ASSERT_TRUE(game.start());
    ASSERT_TRUE(game.step(2));
    double sum[3] = {0, 0, 0};
    int count = 0;
    bool levels = true;
    bool same = true;
    // The area away from the picture's edges, where filtering reads only its own texels.
    for (int y = 12; y < 68; ++y) {
      for (int x = 12; x < 68; ++x) {
        const uint32_t p = game.pixel("cur", x, y);
        if (c.each && !near_colour(p, c.each, 1)) same = false;
        for (int k = 0; k < 3; ++k) {
          const int v = int((p >> (8 * k)) & 0xFF);
          sum[k] += v;
          const int nearest_level = (v + 8) / 17 * 17;
          if (std::abs(v - nearest_level) > 1) levels = false;
        }
        ++count;
      }
    }
    if (c.each) {
      EXPECT_TRUE(same) << "every pixel " << hex(c.each);
    }
    if (c.levels_only) {
      EXPECT_TRUE(levels) << "4 bits per channel";
    }
    for (int k = 0; k < 3; ++k) {
      const double want = double((c.mean >> (8 * k)) & 0xFF);
      EXPECT_NEAR(sum[k] / count, want, c.mean_tolerance) << "channel " << k;
    }
  }
}

}  // namespace
}  // namespace koromi::gpu::testing
