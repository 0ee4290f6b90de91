// The character player bridge with the test player built beside the tests: characters
// attached to layers by loading their files, animated by the frame clock into the GPU
// current layer, steered by the player command, kept across a device reset; and the
// engine without a usable player library or with a file the player refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "data/image_loader.h"

#include "gpu/player_bridge.h"
#include "gpu_rig.h"

namespace koromi::gpu::testing {
namespace {

// A red 8 x 8 square starting at (40, 40) on a 160 x 120 screen, moving right one pixel
// per frame (1/60 s).
std::vector<uint8_t> moving_square() { return character({{0xFFFF0000, 8, 8, -40, -20, 1, 0}}); }

// The scene most tests share: "chara.psb" goes into layer "e", and the 160 x 120 layer "cur" above
// it is made the GPU current layer, so the character is drawn into cur's pixels, which square_left
// reads; tests prepend their globals and append their own script steps.
const char* const kScene =
    "layer.set \"e\", image = \"chara.psb\", priority = 2\n"
    "layer.set \"cur\", image = \"\", width = 160, height = 120, priority = 50\n"
    "layer.set \"cur\", gpu_current = 1\n";

// The default folder is where the test player is built; tests pass another folder to run the
// engine with no player library or with the broken one.
GpuGameOptions with_player(const char* folder = KOROMI_TEST_PLAYER) {
  GpuGameOptions options;
  options.program_folder = folder;
  return options;
}

// The leftmost red column of row 44 of the current layer, -1 when there is none.
int square_left(GpuGame& game) {
  // Row 44 lies inside the square's rows: it starts at y = 60 - 20 = 40 and is 8 high, so rows
  // 40..47; each channel may be off by up to 8.
  for (int x = 0; x < 160; ++x)
    if (near_colour(game.pixel("cur", x, 44), 0xFFFF0000, 8)) return x;
  return -1;
}

// Steps until global 0 reaches `phase` (at most 200 frames).
bool run_to_phase(GpuGame& game, int64_t phase) {
  // The 200-frame bound makes a script that never reaches the phase fail instead of hang; step()
  // returning false means the game has ended.
  for (int k = 0; k < 200; ++k) {
    if (game.global(0) >= phase) return true;
    if (!game.step()) return false;
  }
  return false;
}

// The script sets phase to 1 only after both layers are set, so reaching phase 1 means the
// character has been attached.
TEST(Player, ACharacterAnimatesItsLayerByTheFrameClock) {
  GpuGame game(
      std::string("global int phase = 0\nlabel SYSTEM_START\n") + kScene + "phase = 1\nlabel spin\nwait 1\njump spin\n",
      with_player());
  game.game.write("chara.psb", moving_square());
  ASSERT_TRUE(game.start());
  ASSERT_TRUE(game.gpu()->player_available());
  ASSERT_TRUE(run_to_phase(game, 1));
  ASSERT_TRUE(game.step(3));
  // 2 is the texture state character layers reach in these tests, where a plain texture = 1 layer
  // shows 1.
  EXPECT_EQ(int(game.layer("e")->gpu_texture), 2);
  const int first = square_left(game);
  const uint32_t first_ms = game.host->virtual_clock().now_ms();
  ASSERT_GE(first, 40);
  const uint32_t screen_before = game.screen(first, 44);
  ASSERT_TRUE(game.step(30));
  const int second = square_left(game);
  // At one pixel per frame of 1/60 s, the square moves 0.06 pixel per millisecond: 30 frames of
  // about 16.7 ms make 500 ms, so about 30 pixels; the 2-pixel tolerance allows for clock
  // rounding.
  const double expected = double(game.host->virtual_clock().now_ms() - first_ms) * 0.06;
  EXPECT_NEAR(second - first, expected, 2.0);
  // What the window shows moved with it.
  EXPECT_NE(game.screen(first, 44), screen_before);
  // The window pixel's alpha byte is forced to 0xFF before comparing; second + 2 lies inside the
  // 8-pixel-wide square.
  EXPECT_TRUE(near_colour(game.screen(second + 2, 44) | 0xFF000000u, 0xFFFF0000, 8));
}

// The square must stand still after switch = 1, move again after switch = 0, and stop after the
// variable "speed" is set to 0 through the names and values arrays.
TEST(Player, TheCommandHoldsReleasesAndSetsVariables) {
  GpuGame game(std::string("global int phase = 0\nglobal text names[2]\nglobal float values[2]\n"
                           "label SYSTEM_START\n") +
                   kScene +
                   "wait 2\n"
                   "emote \"e\", switch = 1\n"
                   "phase = 1\nwait 20\n"
                   "emote \"e\", switch = 0\n"
                   "phase = 2\nwait 20\n"
                   "names[0] = \"speed\"\nvalues[0] = 0\n"
                   "emote \"e\", names = names, values = values, count = 5, time = 100\n"
                   "phase = 3\n"
                   "label spin\nwait 1\njump spin\n",
               with_player());
  game.game.write("chara.psb", moving_square());
  ASSERT_TRUE(game.start());
  ASSERT_TRUE(run_to_phase(game, 1));
  // Two frames let the hold take effect before the reference column is taken.
  ASSERT_TRUE(game.step(2));
  const int held = square_left(game);
  ASSERT_TRUE(game.step(10));
  EXPECT_EQ(square_left(game), held) << "held still";
  ASSERT_TRUE(run_to_phase(game, 2));
  ASSERT_TRUE(game.step(10));
  // Ten frames at one pixel each should give about 10 pixels; more than 5 leaves room for timing.
  EXPECT_GT(square_left(game), held + 5) << "moving again";
  ASSERT_TRUE(run_to_phase(game, 3));
  ASSERT_TRUE(game.step(2));
  const int stopped = square_left(game);
  ASSERT_TRUE(game.step(10));
  // In the test player, speed scales the whole elapsed time, so speed 0 puts the square back at
  // its start column and keeps it there; the test only checks that it no longer moves.
  EXPECT_EQ(square_left(game), stopped) << "speed 0";
}

TEST(Player, ACharacterSurvivesADeviceReset) {
  GpuGame game(std::string("label SYSTEM_START\n") + kScene + "label spin\nwait 1\njump spin\n", with_player());
  game.game.write("chara.psb", moving_square());
  ASSERT_TRUE(game.start());
  ASSERT_TRUE(game.step(5));
  ASSERT_GE(square_left(game), 40);
  // cur's CPU pixels are cleared after the reset is requested, so any red found later must have
  // been drawn after the reset and not left over from before it.
  game.gpu()->request_reset();
  graphics::LayerRecord& cur = *game.layer("cur");
  // 160 * 120 covers every pixel of layer "cur".
  std::fill_n(cur.base_pixels.pixels32(0), size_t(160) * 120, 0u);
  ASSERT_TRUE(game.step(3));
  EXPECT_TRUE(game.traced("DeviceReset End."));
  // Still exactly one player: the reset replaced the old player instead of adding a second one.
  EXPECT_EQ(game.gpu()->players().player_count(), 1);
  EXPECT_GE(square_left(game), 40) << "drawn again by the player loaded anew";
}

TEST(Player, WithoutAUsablePlayerOrWithARefusedFile) {
  struct Case {
    const char* what;
    const char* folder;
    std::vector<uint8_t> file;
    bool available;
    // When stops is false the file is shown as an ordinary picture instead.
    bool stops;  // the load fails with the message and the game ends
  };
  const Case cases[] = {
      {"no library", "/opt/koromi-test", moving_square(), false, false},
      {"a library without the drawing function", KOROMI_TEST_BROKEN_PLAYER, moving_square(), false, false},
      {"a file of another format", KOROMI_TEST_PLAYER, {'P', 'S', 'B', 0, 1, 2, 3, 4}, true, true},
      {"a truncated file", KOROMI_TEST_PLAYER,
       [] {
         // Dropping the last byte breaks the test player's exact length check (8 + 28 bytes per
         // rectangle), so the load is refused.
         std::vector<uint8_t> f = moving_square();
         f.pop_back();
         return f;
       }(),
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Globals by index: 0 is phase, 1 receives script.info emote (whether a player is usable), 2
    // receives the texture state of layer "e".
    GpuGame game(
        "global int phase = 0\nglobal int available = -1\nglobal int state = -1\nlabel SYSTEM_START\n"
        "script.info emote = 1, into = available\n"
        "layer.set \"e\", image = \"chara.psb\", priority = 2\n"
        "layer.query \"e\", texture, into = state\n"
        "phase = 1\nlabel spin\nwait 1\njump spin\n",
        with_player(c.folder));
    game.game.write("chara.psb", c.file);
    ASSERT_TRUE(game.start());
    EXPECT_EQ(game.gpu()->player_available(), c.available);
    // step() is false once the game has ended, which a refused load must cause.
    bool running = game.step(3);
    EXPECT_EQ(game.global(1), c.available ? 1 : 0);
    if (c.stops) {
      EXPECT_FALSE(running);
      // The failed load ends the game before phase = 1 runs, so phase stays 0.
      EXPECT_EQ(game.global(0), 0);
      const auto boxes = game.boxes();
      ASSERT_FALSE(boxes.empty());
      EXPECT_EQ(boxes.back().text, "E-mote 読込に失敗しました. = chara.psb");
      EXPECT_EQ(game.gpu()->players().player_count(), 0);
    } else {
      EXPECT_TRUE(running);
      EXPECT_EQ(game.global(0), 1);
      // Without a usable player the same file loads as an ordinary 2 x 2 picture, with texture
      // state 0.
      EXPECT_EQ(game.global(2), 0) << "a plain 2 x 2 picture";
      EXPECT_EQ(game.layer("e")->width, 2);
    }
  }
}

TEST(Player, EachLoadAttachesTheCharacterOfItsOwnFileAlsoFromTheCache) {
  // "a.psb" is a red square, "b.psb" a green one starting lower down; "b.psb" is in the
  // decoded-image cache before the script runs, and "a.psb" was decoded after it.
  GpuGame game(std::string("global int phase = 0\nlabel SYSTEM_START\n"
                           "layer.set \"a\", image = \"a.psb\", priority = 2\n"
                           "layer.set \"b\", image = \"b.psb\", priority = 3\n"
                           "layer.set \"cur\", image = \"\", width = 160, height = 120, priority = 50\n"
                           "layer.set \"cur\", gpu_current = 1\n"
                           "phase = 1\nlabel spin\nwait 1\njump spin\n"),
               with_player());
  game.game.write("a.psb", moving_square());
  game.game.write("b.psb", character({{0xFF00FF00, 8, 8, -40, 10, 1, 0}}));
  ASSERT_TRUE(game.start());
  // The preloader is switched on after start-up, and only "b.psb" is queued, so that file alone is
  // decoded into cache 0 before the script loads it.
  data::Images& images = *game.engine->context().images;
  images.set_preload_setting(data::PreloadSetting::On);
  images.queue_preload("b.psb", 0);
  // Waits up to 500 x 10 ms = 5 s for the background preloader to fill the cache.
  for (int k = 0; k < 500 && images.cache_count(0) == 0; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(images.cache_count(0), 1) << "the preloader cached b.psb";
  ASSERT_TRUE(run_to_phase(game, 1));
  ASSERT_TRUE(game.step(3));
  // Two players, one for each file, show the cached load did not reuse the other file's character.
  EXPECT_EQ(game.gpu()->players().player_count(), 2);
  for (const char* name : {"a", "b"}) EXPECT_EQ(int(game.layer(name)->gpu_texture), 2) << name;
  // Each layer shows its own character: red at row 44, green at row 74.
  EXPECT_GE(square_left(game), 40);
  int green = -1;
  // Green starts at y = 60 + 10 = 70 and is 8 high, so row 74 falls inside it while the red square
  // stays on rows 40..47.
  for (int x = 0; x < 160 && green < 0; ++x)
    if (near_colour(game.pixel("cur", x, 74), 0xFF00FF00, 8)) green = x;
  EXPECT_GE(green, 40) << "the cached character was attached to its layer";
}

TEST(Player, APlainPictureLoadedIntoACharacterLayerDetachesTheCharacter) {
  GpuGame game(std::string("global int phase = 0\nlabel SYSTEM_START\n") + kScene +
                   "wait 3\nphase = 1\nwait 3\n"
                   "layer.set \"e\", image = \"red.png\"\n"
                   "phase = 2\nlabel spin\nwait 1\njump spin\n",
               with_player());
  game.game.write("chara.psb", moving_square());
  PixelBuffer red;
  red.allocate(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) red.pixels32(y)[x] = 0xFFFF0000;
  game.write_png("red.png", red);
  ASSERT_TRUE(game.start());
  ASSERT_TRUE(run_to_phase(game, 1));
  // Phase 1 is reached after three waited frames, with the character drawn, before the plain
  // picture replaces it.
  ASSERT_EQ(game.gpu()->players().player_count(), 1);
  ASSERT_GE(square_left(game), 40);
  ASSERT_TRUE(run_to_phase(game, 2));
  // Two frames let the replacement take effect before the checks.
  ASSERT_TRUE(game.step(2));
  graphics::LayerRecord& e = *game.layer("e");
  EXPECT_EQ(game.gpu()->players().player_count(), 0) << "the player slot is free again";
  EXPECT_EQ(e.emote_player, nullptr);
  EXPECT_EQ(int(e.gpu_texture), 0);
  // The layer's tile textures must be empty too, so no GPU texture stays behind after the
  // character is detached.
  EXPECT_TRUE(e.tiles.textures.empty()) << "the character's texture went with it";
  EXPECT_EQ(square_left(game), -1) << "the GPU draws no character any more";
  // The CPU compositor draws the picture (the GPU current layer above it is transparent).
  EXPECT_TRUE(near_colour(game.screen(8, 8) | 0xFF000000u, 0xFFFF0000, 8));
}

TEST(Player, ACharacterLoadedIntoATextureLayerDrawsIntoATextureOfItsOwn) {
  // "e" is first a GPU-texture layer of a 32 x 32 picture (one tile 512 x 32); the
  // character that replaces it draws at row 44, below that tile.
  GpuGame game(std::string("global int phase = 0\nlabel SYSTEM_START\n"
                           "layer.set \"e\", image = \"red.png\", priority = 2, texture = 1\n"
                           "layer.set \"cur\", image = \"\", width = 160, height = 120, priority = 50\n"
                           "layer.set \"cur\", gpu_current = 1\n"
                           "wait 2\n"
                           "layer.set \"e\", image = \"chara.psb\"\n"
                           "phase = 1\nlabel spin\nwait 1\njump spin\n"),
               with_player());
  game.game.write("chara.psb", moving_square());
  PixelBuffer red;
  red.allocate(32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) red.pixels32(y)[x] = 0xFFFF0000;
  game.write_png("red.png", red);
  ASSERT_TRUE(game.start());
  ASSERT_TRUE(game.step(1));
  // After the first frame the red picture sits in a plain texture layer (state 1).
  ASSERT_EQ(int(game.layer("e")->gpu_texture), 1);
  ASSERT_TRUE(run_to_phase(game, 1));
  ASSERT_TRUE(game.step(3));
  EXPECT_EQ(int(game.layer("e")->gpu_texture), 2);
  // The first tile is 160 wide, the screen's width, instead of the 512-wide tile the 32 x 32
  // picture had, so the character gets a texture of its own.
  EXPECT_EQ(game.layer("e")->tiles.tile_widths[0], 160) << "a texture of the screen's size";
  EXPECT_GE(square_left(game), 40) << "the whole character is drawn";
}

}  // namespace
}  // namespace koromi::gpu::testing
