// The engine's threads meeting the script thread: these tests are run under
// ThreadSanitizer by scripts/test.sh, where a data race fails them.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/context.h"
#include "data/image_loader.h"
#include "engine_fixture.h"
#include "platform/png_file.h"

namespace koromi::shell {
namespace {

using koromi::testing::GameFolder;
using koromi::testing::HeadlessEngine;

// A game whose script keeps loading a good image into a layer, every frame, for ever.
void write_loading_game(GameFolder& game) {
  auto compiled = kmc::compile({{"start.kms",
                                 "label SYSTEM_START\n"
                                 "while 1 {\n"
                                 "  layer.set \"a\", image = \"good\", priority = 1\n"
                                 "  layer.delete \"a\"\n"
                                 "  wait 1\n"
                                 "}\n"}},
                               {});
  ASSERT_TRUE(compiled.ok());
  for (const auto& [name, bytes] : compiled.files) game.write("kmbin/" + name, bytes);
  std::vector<uint8_t> pixels(16 * 16 * 4, 0x80);
  ASSERT_TRUE(platform::write_png_file(game.file("good.png"), pixels.data(), 16, 16, 16 * 4));
  // A PNG signature followed by nothing a decoder can use.
  std::vector<uint8_t> bad = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 1, 2, 3};
  game.write("bad.png", bad);
  format::SettingsFields settings{};
  settings[3] = 1;  // the SSE2 field also switches preloading on
  game.write("kmcfg.dat", format::write_settings_fields(settings));
}

TEST(EngineThreads, ADamagedImagePreloadedWhileAScriptRunsStopsTheGameCleanly) {
  GameFolder game;
  write_loading_game(game);
  HeadlessEngine e(game.str(), {}, 600);
  int frames = 0;
  e->hooks().begin_frame = [&] {
    // Queued from the script thread, as the preload command does, while the script keeps
    // loading images through the same reader and decoder threads.
    if (++frames == 3 && e->context().images) e->context().images->queue_preload("bad.png", 0);
  };
  const auto started = std::chrono::steady_clock::now();
  e->run();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_TRUE(e->context().run.quit) << "the decoder's report stops the game";
  EXPECT_LT(frames, 600) << "the game ended at the report, not at the frame limit";
}

}  // namespace
}  // namespace koromi::shell
