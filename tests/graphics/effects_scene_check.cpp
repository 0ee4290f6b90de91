// Every image effect in one scene drawn by a game script through the whole engine: a
// picture with soft alpha edges loaded from the game folder, each effect applied by the
// layer image command into a layer of its own, composition and the headless screenshot.
// The picture is compared pixel for pixel with a reference that was checked by eye (the
// docs show it); KOROMI_UPDATE_REFERENCE=1 writes it anew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/engine_fixture.h"
#include "text/png_io.h"

namespace koromi::graphics {
namespace {

using text::testing::read_png;
using text::testing::write_png;

const std::string kReference = std::string(KOROMI_TEST_DATA) + "/graphics/reference/effects_scene.png";
constexpr int kWidth = 480, kHeight = 240;
constexpr int kTileWidth = 64, kTileHeight = 48;

// One effect per cell of a 6 x 4 grid of 80 x 60 cells, in reading order.
const char* const kEffects[] = {
    "scale, dest_width = 64, dest_height = 48, left = 16, top = 12, right = 47, bottom = 35",
    "scale_bilinear, dest_width = 64, dest_height = 48, left = 16, top = 12, right = 47, bottom = 35",
    "scale_bicubic, dest_width = 64, dest_height = 48, left = 16, top = 12, right = 47, bottom = 35",
    "scale_smooth, dest_width = 40, dest_height = 30",
    "scale_lanczos, dest_width = 40, dest_height = 30",
    "rotate, value = 30",
    "rotate = 2, value = 30",
    "rotate_smooth, value = -30",
    "mosaic, value = 6",
    "soft_blur, value = 4",
    "blur_h, value = 4",
    "blur_v, value = 4",
    "blur, value = 4",
    "soft_shadow, value = 4",
    "box_shadow, value = 4",
    "shuffle, value = 8",
    "wave_h, value = 4, value2 = 0",
    "wave_v, value = 4, value2 = 45",
    "wave, value = 3, value2 = 0",
    "twirl, value = 900",
};

std::string scene_script() {
  std::string s =
      "label SYSTEM_START\n"
      "layer.set \"bg\", priority = 1, image = \"bg.png\"\n"
      "layer.set \"tile\", priority = 2, image = \"tile.png\", visible = 0\n";
  int n = 0;
  for (const char* effect : kEffects) {
    const std::string name = "fx" + std::to_string(n);
    s += "layer.image \"tile\", dest = \"" + name + "\", " + effect + "\n";
    s += "layer.set \"" + name + "\", priority = " + std::to_string(3 + n) + ", x = " + std::to_string(8 + (n % 6) * 80) +
         ", y = " + std::to_string(6 + (n / 6) * 60) + "\n";
    ++n;
  }
  s += "label idle\nwait 1\njump idle\n";
  return s;
}

// A grey checker board behind the cells.
std::vector<uint8_t> background() {
  std::vector<uint8_t> rgba;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t v = ((x / 8 + y / 8) & 1) ? 0x70 : 0x90;
      rgba.insert(rgba.end(), {v, v, v, 0xFF});
    }
  }
  return rgba;
}

// Coloured stripes and rings in a disc whose edge fades out.
std::vector<uint8_t> tile() {
  std::vector<uint8_t> rgba;
  for (int y = 0; y < kTileHeight; ++y) {
    for (int x = 0; x < kTileWidth; ++x) {
      const double dx = x - 31.5, dy = y - 23.5, d = std::sqrt(dx * dx + dy * dy);
      const uint8_t r = uint8_t((x * 4) & 255), g = uint8_t(((x / 8 + y / 8) & 1) ? 220 : 40);
      const uint8_t b = uint8_t(int(d * 12) & 255);
      const uint8_t a = uint8_t(std::clamp(int((26 - d) * 40), 0, 255));
      rgba.insert(rgba.end(), {r, g, b, a});
    }
  }
  return rgba;
}

TEST(EffectsScene, EveryEffectDrawnByAScript) {
  ::koromi::testing::GameFolder game(kWidth, kHeight);
  kmc::CompileOptions options;
  kmc::CompileResult compiled = kmc::compile({{"start.kms", scene_script()}}, options);
  ASSERT_TRUE(compiled.ok());
  for (const auto& [name, bytes] : compiled.files)
    if (name != "kmcfg.kbn") game.write("kmbin/" + name, bytes);
  ASSERT_TRUE(write_png(game.file("bg.png"), background(), kWidth, kHeight));
  ASSERT_TRUE(write_png(game.file("tile.png"), tile(), kTileWidth, kTileHeight));

  const std::string shot = game.file("shot.png");
  {
    auto host = std::make_unique<platform::HeadlessHost>();
    host->headless_boxes().set_echo(platform::HeadlessMessageBoxes::Echo::Silent);
    platform::HeadlessHost* boxes = host.get();
    shell::EngineOptions o;
    o.program_path = "/opt/koromi-test/koromi";
    o.game_dir = game.str();
    o.frame_limit = 3;
    o.screenshot_path = shot;
    shell::Engine engine(std::move(host), std::move(o));
    EXPECT_EQ(engine.run(), 0);
    EXPECT_TRUE(boxes->headless_boxes().shown().empty()) << boxes->headless_boxes().shown().front().text;
  }
  std::vector<uint8_t> actual;
  int w = 0, h = 0;
  ASSERT_TRUE(read_png(shot, actual, w, h));
  ASSERT_TRUE(write_png("effects_scene_actual.png", actual, w, h));
  const char* update = std::getenv("KOROMI_UPDATE_REFERENCE");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(write_png(kReference, actual, w, h));
    GTEST_SKIP() << "reference written to " << kReference;
  }
  std::vector<uint8_t> expected;
  int ew = 0, eh = 0;
  ASSERT_TRUE(read_png(kReference, expected, ew, eh)) << kReference;
  ASSERT_EQ(ew, w);
  ASSERT_EQ(eh, h);
  size_t differing = 0;
  for (size_t i = 0; i < expected.size(); ++i) differing += expected[i] != actual[i];
  EXPECT_EQ(differing, 0u) << "see effects_scene_actual.png in the test's build folder";
}

}  // namespace
}  // namespace koromi::graphics
