// Text drawn by a game script through the whole engine: the script compiled with the
// in-tree compiler, a background picture loaded from the game folder, the layer image
// command's text mode, composition and the headless screenshot. The picture is compared
// pixel for pixel with a reference that was checked by eye; KOROMI_UPDATE_REFERENCE=1
// writes it anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "png_io.h"
#include "shell/engine_fixture.h"

namespace koromi::text {
namespace {

using testing::read_png;
using testing::write_png;

const std::string kReference = std::string(KOROMI_TEST_DATA) + "/text/reference/engine_text.png";
constexpr int kWidth = 400, kHeight = 100;

const char* kScript =
    "label SYSTEM_START\n"
    "layer.set \"bg\", priority = 1, image = \"bg.png\"\n"
    "font.style size = 22, height = 22, blend = 1, gradient = 0\n"
    "layer.image \"bg\", text = \"KOROMI テキスト描画 Hello, 世界！\", left = 12, top = 14, draw_text\n"
    // Slot 2: a dark outline first, then the gradient text over it.
    "font.style slot = 2, size = 20, height = 20, blend = 1, gradient = 0, color = 0x102040\n"
    "layer.image \"bg\", text = \"縁取り Outline ｶﾀｶﾅ 0123\", left = 12, top = 56, value = 2, style, value2 = 2, "
    "draw_text\n"
    "font.style slot = 2, gradient = 1, color = 0xFFF080, color2 = 0xFF6020\n"
    "layer.image \"bg\", text = \"縁取り Outline ｶﾀｶﾅ 0123\", left = 12, top = 56, value = 2, style, draw_text\n"
    "label idle\n"
    "wait 1\n"
    "jump idle\n";

std::vector<uint8_t> background() {
  std::vector<uint8_t> rgba;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) rgba.insert(rgba.end(), {0x30, uint8_t(0x40 + y / 2), 0x70, 0xFF});
  return rgba;
}

TEST(EngineScreenshot, ScriptDrawsTextIntoALayer) {
  ::koromi::testing::GameFolder game(kWidth, kHeight);
  kmc::CompileOptions options;
  kmc::CompileResult compiled = kmc::compile({{"start.kms", kScript}}, options);
  ASSERT_TRUE(compiled.ok());
  for (const auto& [name, bytes] : compiled.files)
    if (name != "kmcfg.kbn") game.write("kmbin/" + name, bytes);
  ASSERT_TRUE(write_png(game.file("bg.png"), background(), kWidth, kHeight));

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
  ASSERT_TRUE(write_png("engine_text_actual.png", actual, w, h));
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
  EXPECT_EQ(differing, 0u) << "see engine_text_actual.png in the test's build folder";
}

}  // namespace
}  // namespace koromi::text
