// Debug-mode support around the error dialog: the cursor shown for it, the corner-exit
// check of a runaway script, and the information file clean-up.
#include <gtest/gtest.h>

#include <filesystem>

#include "devtools_rig.h"
#include "platform/headless/headless_cursor.h"

namespace koromi::testing {
namespace {

platform::HeadlessCursor& cursor_of(Game& game) {
  return static_cast<platform::HeadlessCursor&>(game.engine->host().cursor());
}

TEST(ErrorDialog, ShowsTheCursorAGameHid) {
  ProjectFolder folder("global text t\nlabel SYSTEM_START\ninput mouse = 0\nwait 1\nutil 1, into = t\nwait 1\n");
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  game.frames(1);
  ASSERT_FALSE(cursor_of(game).visible());
  game.frames(3);
  ASSERT_EQ(game.engine->errors().last_code(), 101140);  // a text variable cannot take the result
  EXPECT_TRUE(cursor_of(game).visible());
}

TEST(CornerExit, StopsARunawayScriptInDebugMode) {
  // The loop never yields: only the check every 1024 instructions can end it.
  ProjectFolder folder("global int n = 0\nlabel SYSTEM_START\nn += 1\njump SYSTEM_START\n");
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  auto& cursor = cursor_of(game);
  const platform::DisplayInfo d = game.engine->screen_metrics();
  const int corners[4][2] = {{0, 0}, {0, d.height - 1}, {d.width - 1, 0}, {d.width - 1, d.height - 1}};
  // The author moves the mouse through the corners while the script spins; the sampler
  // does what the engine's own does with each position.
  int samples = 0;
  game.engine->subsystems().vm->set_instruction_sampler(1024, [&] {
    if (samples < 4) cursor.set_desktop_position(corners[samples][0], corners[samples][1]);
    // A check that never fires must fail the test, not hang it.
    if (++samples > 64) game.engine->run_state().quit = true;
    int x = 0, y = 0;
    if (cursor.desktop_position(x, y)) game.engine->check_corner_exit(x, y);
  });
  game.frames(1);
  EXPECT_EQ(samples, 4);
  EXPECT_TRUE(game.engine->run_state().quit);
  ASSERT_FALSE(game.boxes().empty());
  EXPECT_EQ(game.boxes().back().caption, "[デバッグ機能]");
}

TEST(InformationFile, GoesOnlyWhenTheGpuPathIsInUse) {
  // Field 8 of the settings is the drawing method: 0 and 1 take the GPU path, 2 and 3 draw
  // with the CPU.
  for (const uint32_t method : {0u, 2u}) {
    const bool gpu = method == 0;
    SCOPED_TRACE(gpu ? "GPU" : "CPU");
    ProjectFolder folder("label SYSTEM_START\nwait 1\njump SYSTEM_START\n");
    format::SettingsFields fields{};
    fields[8] = method;
    folder.write("kmcfg.dat", format::write_settings_fields(fields));
    folder.write_text("info.txt", "device of an earlier run");
    Game game(folder.str());
    ASSERT_TRUE(game.start());
    EXPECT_EQ(std::filesystem::exists(folder.path() / "info.txt"), !gpu);
  }
}

}  // namespace
}  // namespace koromi::testing
