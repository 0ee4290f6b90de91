// The GPU path in frame-thread mode: frames, and with them every GL call, run on the frame
// thread, while start-up may have made the device on the main thread and shutdown
// releases it there. The device must be bound to one thread at a time and reach each
// thread that uses it, or drawings vanish and shutdown leaves the players and the GL
// objects behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "gpu/player_bridge.h"
#include "gpu_rig.h"
#include "platform/shared_library.h"

namespace koromi::gpu::testing {
namespace {

// The test player's count of calls made without a current GL context (the library the
// engine loaded: opened here again, it stays loaded after the engine lets it go).
class PlayerProbe {
 public:
  PlayerProbe() {
    std::string why;
    if (m_library.open(std::string(KOROMI_TEST_PLAYER) + "/" + kPlayerLibraryName, why))
      m_count = reinterpret_cast<int (*)()>(m_library.symbol("kmp_test_calls_without_context"));
  }
  int calls_without_context() const { return m_count ? m_count() : -1; }

 private:
  platform::SharedLibrary m_library;
  int (*m_count)() = nullptr;
};

TEST(GpuFrame, FrameThreadModeDrawsOnTheFrameThreadAndShutdownTakesTheDeviceBack) {
  struct Case {
    const char* what;
    bool player;  // with a player library the device is made at start-up, on the main thread
  };
  const Case cases[] = {
      {"device made at start-up", true},
      {"device made at its first use, on the frame thread", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerProbe probe;
    const int calls_before = probe.calls_without_context();
    ASSERT_GE(calls_before, 0);
    GpuGameOptions options;
    if (c.player) options.program_folder = KOROMI_TEST_PLAYER;
    options.frame_thread_mode = 1;
    options.frame_limit = 12;
    GpuGame game(std::string("label SYSTEM_START\n"
                             "layer.set \"t\", image = \"red.png\", priority = 2, x = 10, y = 10, texture = 1\n") +
                     (c.player ? "layer.set \"e\", image = \"chara.psb\", priority = 3\n" : "") +
                     "layer.set \"cur\", image = \"\", width = 160, height = 120, priority = 50\n"
                     "layer.set \"cur\", gpu_current = 1\n"
                     "label spin\nwait 1\njump spin\n",
                 options);
    PixelBuffer red;
    red.allocate(16, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) red.pixels32(y)[x] = 0xFFFF0000;
    game.write_png("red.png", red);
    game.game.write("chara.psb", character({{0xFF0000FF, 8, 8, -40, 0, 0, 0}}));  // still, at (40, 60)
    ASSERT_TRUE(game.start());
    EXPECT_EQ(game.gpu()->has_device(), c.player);
    game.run_frames();
    ASSERT_FALSE(game.engine->frame_thread_running());
    ASSERT_TRUE(game.gpu()->enabled()) << "the GPU kept working on the frame thread";
    EXPECT_TRUE(near_colour(game.pixel("cur", 14, 14), 0xFFFF0000, 3)) << hex(game.pixel("cur", 14, 14));
    EXPECT_EQ(game.pixel("cur", 5, 5), 0u);
    if (c.player) {
      EXPECT_EQ(game.gpu()->players().player_count(), 1);
      EXPECT_TRUE(near_colour(game.pixel("cur", 44, 64), 0xFF0000FF, 3)) << hex(game.pixel("cur", 44, 64));
    }
    game.engine->shutdown();
    EXPECT_TRUE(game.traced("GL device: released"));
    if (c.player) {
      EXPECT_EQ(probe.calls_without_context(), calls_before) << "every player call had the device";
    }
  }
}

}  // namespace
}  // namespace koromi::gpu::testing
