// A game that saves over and over is killed at random moments: after every kill the save
// file on disk loads completely and holds one whole version of what was saved.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "format/save_file.h"
#include "platform/file_write.h"
#include "kmc/compiler.h"
#include "graphics/layer_commands_internal.h"
#include "save_game_rig.h"

namespace koromi::persist {
namespace {

namespace save = format::save;

constexpr int kWidth = 1280, kHeight = 720;

// Pixels that do not compress, so that every write of the file takes a while.
std::vector<uint32_t> noise() {
  std::mt19937 rng(42);
  std::vector<uint32_t> p(size_t(kWidth) * kHeight);
  for (auto& v : p) v = rng();
  return p;
}

const char kSaver[] =
    "global int done = 0\nglobal int n = 0\nglobal int step = 0\nlabel SYSTEM_START\n"
    "layer.set \"pic\", image = \"\", priority = 1, width = 1280, height = 720\n"
    "done = 1\nwhile step == 0 {\nwait 1\n}\n"
    "label AGAIN\nn += 1\nsave dno = 1, layer = \"pic\"\nsave dno = 2, var = n\nsave file = \"k\"\njump AGAIN\n";

// In the child: starts the game in `game_dir` with the noise in its layer, tells the
// parent through `ready`, and saves until it is killed.
[[noreturn]] void run_saver(const std::string& game_dir, int ready) {
  koromi::testing::HeadlessEngine e(game_dir);
  if (e->enter() != -1 || e->initialize() != shell::StepResult::Continue) _exit(2);
  vm::Variables& vars = e->subsystems().vm->variables();
  for (int i = 0; i < 20 && vars.read_int(1000, 0) < 1; ++i) e->frame_step();
  graphics::detail::ResolvedLayer layer;
  if (!graphics::detail::resolve_layer(*e->subsystems().graphics, "pic", layer) || !layer.node) _exit(3);
  PixelBuffer& pixels = graphics::Graphics::record(layer.node)->base_pixels;
  const std::vector<uint32_t> p = noise();
  for (int y = 0; y < kHeight; ++y) std::memcpy(pixels.pixels32(y), p.data() + size_t(y) * kWidth, size_t(kWidth) * 4);
  vars.write_int(1002, 0, 1);
  const char byte = 1;
  if (::write(ready, &byte, 1) != 1) _exit(4);
  e->frame_step();  // never returns: the script saves for ever
  _exit(5);
}

// Loads the whole file as the engine would; returns the saved counter, or -1 with a
// failure recorded.
int64_t load_completely(const std::string& path, const std::vector<uint32_t>& expected_pixels) {
  std::vector<uint8_t> bytes;
  EXPECT_EQ(platform::read_whole_file(path, bytes), 0);
  save::Table table;
  EXPECT_EQ(save::read_table(bytes, table), save::ImageStatus::Ok);
  EXPECT_EQ(table.count, 2u);
  save::BlockView layer, counter;
  EXPECT_EQ(save::find_block(bytes, table, 1, layer), save::ImageStatus::Ok);
  EXPECT_EQ(save::find_block(bytes, table, 2, counter), save::ImageStatus::Ok);
  std::vector<uint8_t> plain;
  EXPECT_TRUE(save::zlib_uncompress(layer.payload, layer.header.decompressed, plain));
  save::LayerImageRecord image;
  EXPECT_EQ(save::parse_layer_image(plain, image), save::LayerStatus::Ok);
  EXPECT_EQ(image.width, kWidth);
  EXPECT_EQ(image.height, kHeight);
  EXPECT_TRUE(image.pixels.size() == expected_pixels.size() * 4 &&
              std::memcmp(image.pixels.data(), expected_pixels.data(), image.pixels.size()) == 0);
  EXPECT_TRUE(save::snappy_uncompress(counter.payload, counter.header.decompressed, plain));
  save::VariableRecord r;
  EXPECT_EQ(save::parse_variable_record(plain, r), save::RecordStatus::Ok);
  if (::testing::Test::HasFailure() || r.values.size() != 8) return -1;
  return int64_t(format::load_u64(r.values.data()));
}

TEST(SaveKill, AKilledSaverLeavesTheOldOrTheNewSaveNeverAMix) {
  // Every child is a fresh start of the same game, as a player restarting it would be.
  koromi::testing::GameFolder game;
  auto compiled = kmc::compile({{"start.kms", kSaver}}, {});
  ASSERT_TRUE(compiled.ok());
  for (const auto& [name, bytes] : compiled.files) game.write("kmbin/" + name, bytes);
  const std::vector<uint32_t> pixels = noise();
  std::mt19937 rng(7);
  const std::string save_file = game.file("save/k.sd");
  // What a kill in an earlier session left (however young), and a file of the player's own
  // that only looks alike: the first save removes the one and keeps the other.
  game.write("save/k.sd" + std::string(platform::kTempMarker) + "AbCdEf", std::vector<uint8_t>(100, 7));
  game.write("save/k.sd.backup", std::vector<uint8_t>(100, 8));
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      run_saver(game.str(), pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    char byte = 0;
    ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1) << "the saver started";
    ::close(pipe_fds[0]);
    // Until a first save has landed there is nothing to check; after that, the kill falls
    // anywhere, mostly inside a write (packing, writing and flushing take most of the time).
    for (int wait = 0; wait < 3000 && !std::filesystem::exists(save_file); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver was still saving when it was killed";
    ASSERT_TRUE(std::filesystem::exists(save_file));
    EXPECT_GE(load_completely(save_file, pixels), 1);
    // A write cut short leaves its unfinished file; the next save clears such leftovers,
    // so at most the one of this kill is there.
    int leftovers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(game.file("save")))
      leftovers += entry.path().filename() != "k.sd" && entry.path().filename() != "k.sd.backup";
    EXPECT_LE(leftovers, 1);
    EXPECT_TRUE(std::filesystem::exists(game.file("save/k.sd.backup")));
  }
}

// A disk that fills up in the middle of a save: the file size limit stands in for it, so
// the write of the new file fails part way. The save reports 102140 and the old save
// stays whole.
TEST(SaveKill, AFullDiskLeavesTheOldSave) {
  koromi::testing::GameFolder game;
  auto compiled = kmc::compile({{"start.kms",
                                 "global int done = 0\nlabel SYSTEM_START\n"
                                 "layer.set \"pic\", image = \"\", priority = 1, width = 1280, height = 720\n"
                                 "done = 1\nwait 1\nsave dno = 1, layer = \"pic\"\nsave file = \"k\"\ndone = 2\nlabel "
                                 "IDLE\nwait 1\njump IDLE\n"}},
                               {});
  ASSERT_TRUE(compiled.ok());
  for (const auto& [name, bytes] : compiled.files) game.write("kmbin/" + name, bytes);
  std::vector<std::vector<uint8_t>> blocks(save::kDnoCount + 1);
  blocks[1] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> old_save = save::build_image(blocks, save::kDnoCount);
  game.write("save/k.sd", old_save);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    koromi::testing::HeadlessEngine e(game.str());
    if (e->enter() != -1 || e->initialize() != shell::StepResult::Continue) _exit(2);
    vm::Variables& vars = e->subsystems().vm->variables();
    for (int i = 0; i < 20 && vars.read_int(1000, 0) < 1; ++i) e->frame_step();
    graphics::detail::ResolvedLayer layer;
    if (!graphics::detail::resolve_layer(*e->subsystems().graphics, "pic", layer) || !layer.node) _exit(3);
    PixelBuffer& pixels = graphics::Graphics::record(layer.node)->base_pixels;
    const std::vector<uint32_t> p = noise();
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(pixels.pixels32(y), p.data() + size_t(y) * kWidth, size_t(kWidth) * 4);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      256 * 1024, 256 * 1024
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    for (int i = 0; i < 5 && !e->run_state().quit; ++i) e->frame_step();
    _exit(e->errors().last_code() == 102140 && vars.read_int(1000, 0) == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save failed with 102140";
  std::vector<uint8_t> after;
  ASSERT_EQ(platform::read_whole_file(game.file("save/k.sd"), after), 0);
  EXPECT_EQ(after, old_save);
  for (const auto& entry : std::filesystem::directory_iterator(game.file("save")))
    EXPECT_EQ(entry.path().filename(), "k.sd") << "the unfinished new file is removed";
}

}  // namespace
}  // namespace koromi::persist
