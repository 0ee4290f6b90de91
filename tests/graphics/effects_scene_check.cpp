// Every image effect in one scene drawn by a game script through the whole engine: a
// picture with soft alpha edges loaded from the game folder, each effect applied by the
// layer image command into a layer of its own, composition and the headless screenshot.
// The picture is compared pixel for pixel with a reference that was checked by eye (the
// docs show it); KOROMI_UPDATE_REFERENCE=1 writes it anew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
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
    s += "layer.set \"" + name + "\", priority = " + std::to_string(3 + n) +
         ", x = " + std::to_string(8 + (n % 6) * 80) + ", y = " + std::to_string(6 + (n / 6) * 60) + "\n";
    ++n;
  }
  s += "label idle\nwait 1\njump idle\n";
  return s;
}

// A grey checker board behind the cells.
std::vector<uint8_t> background(int width = kWidth, int height = kHeight) {
  std::vector<uint8_t> rgba;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t v = ((x / 8 + y / 8) & 1) ? 0x70 : 0x90;
      rgba.insert(rgba.end(), {v, v, v, 0xFF});
    }
  }
  return rgba;
}

// Coloured stripes and rings in a disc whose edge fades out (the 64 x 48 tile; larger
// tiles scale the disc).
std::vector<uint8_t> tile(int width = kTileWidth, int height = kTileHeight) {
  std::vector<uint8_t> rgba;
  const double k = double(height) / kTileHeight;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x - (width - 1) / 2.0, dy = y - (height - 1) / 2.0, d = std::sqrt(dx * dx + dy * dy);
      const uint8_t r = uint8_t((int(x / k) * 4) & 255),
                    g = uint8_t(((int(x / k) / 8 + int(y / k) / 8) & 1) ? 220 : 40);
      const uint8_t b = uint8_t(int(d / k * 12) & 255);
      const uint8_t a = uint8_t(std::clamp(int((26 - d / k) * 40), 0, 255));
      rgba.insert(rgba.end(), {r, g, b, a});
    }
  }
  return rgba;
}

// Compiles the script into the game folder, runs it headless for three frames and reads
// the screenshot.
void run_scene(::koromi::testing::GameFolder& game, const std::string& script, std::vector<uint8_t>& actual, int& w,
               int& h) {
  kmc::CompileOptions options;
  kmc::CompileResult compiled = kmc::compile({{"start.kms", script}}, options);
  ASSERT_TRUE(compiled.ok());
  for (const auto& [name, bytes] : compiled.files)
    if (name != "kmcfg.kbn") game.write("kmbin/" + name, bytes);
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
  ASSERT_TRUE(read_png(shot, actual, w, h));
}

bool updating() {
  const char* update = std::getenv("KOROMI_UPDATE_REFERENCE");
  return update && std::string(update) == "1";
}

TEST(EffectsScene, EveryEffectDrawnByAScript) {
  ::koromi::testing::GameFolder game(kWidth, kHeight);
  ASSERT_TRUE(write_png(game.file("bg.png"), background(), kWidth, kHeight));
  ASSERT_TRUE(write_png(game.file("tile.png"), tile(), kTileWidth, kTileHeight));
  std::vector<uint8_t> actual;
  int w = 0, h = 0;
  ASSERT_NO_FATAL_FAILURE(run_scene(game, scene_script(), actual, w, h));
  ASSERT_TRUE(write_png("effects_scene_actual.png", actual, w, h));
  if (updating()) {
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

// The docs' pictures, one per effect: the committed script next to them draws each
// effect into a cell of its own; each cell is cut out and compared with its picture.
TEST(EffectsScene, OnePictureForEachEffect) {
  const std::string folder = std::string(KOROMI_TEST_DATA) + "/../docs/images/effects/";
  constexpr int kDocsWidth = 560, kDocsHeight = 440, kCellWidth = 112, kCellHeight = 88;
  std::ifstream in(folder + "effects.kms");
  ASSERT_TRUE(in) << folder << "effects.kms";
  std::stringstream script;
  script << in.rdbuf();
  ::koromi::testing::GameFolder game(kDocsWidth, kDocsHeight);
  ASSERT_TRUE(write_png(game.file("bg.png"), background(kDocsWidth, kDocsHeight), kDocsWidth, kDocsHeight));
  ASSERT_TRUE(write_png(game.file("tile.png"), tile(96, 72), 96, 72));
  std::vector<uint8_t> shot;
  int w = 0, h = 0;
  ASSERT_NO_FATAL_FAILURE(run_scene(game, script.str(), shot, w, h));
  ASSERT_EQ(w, kDocsWidth);
  ASSERT_EQ(h, kDocsHeight);

  const std::regex placed(R"re(layer\.set "([a-z0-9_]+)".*, x = ([0-9]+), y = ([0-9]+))re");
  const std::string text = script.str();
  int pictures = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), placed), end; it != end; ++it, ++pictures) {
    const std::string name = (*it)[1];
    const int x0 = std::stoi((*it)[2]) / kCellWidth * kCellWidth, y0 = std::stoi((*it)[3]) / kCellHeight * kCellHeight;
    ASSERT_LE(x0 + kCellWidth, w) << name;
    ASSERT_LE(y0 + kCellHeight, h) << name;
    std::vector<uint8_t> cell;
    for (int y = y0; y < y0 + kCellHeight; ++y) {
      const auto row = shot.begin() + (size_t(y) * size_t(w) + size_t(x0)) * 4;
      cell.insert(cell.end(), row, row + kCellWidth * 4);
    }
    const std::string path = folder + name + ".png";
    if (updating()) {
      ASSERT_TRUE(write_png(path, cell, kCellWidth, kCellHeight)) << path;
      continue;
    }
    std::vector<uint8_t> expected;
    int ew = 0, eh = 0;
    ASSERT_TRUE(read_png(path, expected, ew, eh)) << path;
    EXPECT_TRUE(ew == kCellWidth && eh == kCellHeight && expected == cell)
        << name << " differs from " << path << " (KOROMI_UPDATE_REFERENCE=1 writes it anew)";
  }
  EXPECT_GT(pictures, 0) << "no layer placed with x and y in the script";
  if (updating()) GTEST_SKIP() << "pictures written to " << folder;
}

}  // namespace
}  // namespace koromi::graphics
