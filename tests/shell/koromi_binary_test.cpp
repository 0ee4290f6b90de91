// The koromi program itself, started as a player or a script would start it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine_fixture.h"
#include "format/kpf_writer.h"
#include "platform/process.h"

namespace koromi::shell {
namespace {

using koromi::testing::GameFolder;

struct Outcome {
  int status;
  std::string output;  // standard output and standard error together
};

Outcome run_koromi(std::vector<std::string> args) {
  // No run may hang the suite: one that does ends with timeout's status 124.
  std::string command = "exec timeout 60 \"$0\"";
  for (size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
  command += " 2>&1";
  std::vector<std::string> argv{"sh", "-c", command, std::string(KOROMI_BIN_DIR) + "/koromi"};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome o;
  o.status = platform::run_capture(argv, o.output);
  return o;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(KoromiProgram, InfoExitsZeroAfterOneLicenceBox) {
  GameFolder game;
  Outcome o = run_koromi({"--headless", game.str(), "/info"});
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(count_of(o.output, "[box] "), 1) << o.output;
  EXPECT_EQ(count_of(o.output, "[box] License Information: ■ライセンスについて"), 1) << o.output;
}

TEST(KoromiProgram, MissingSettingsFileExitsNonZeroAfterTheMessage) {
  GameFolder game;
  std::filesystem::remove(game.file("kmcfg.dat"));
  Outcome o = run_koromi({"--headless", "--frames", "5", game.str()});
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_NE(o.output.find("[box] : 設定データファイル [ kmcfg.dat ] を読み込めませんでした。\n\n  kmcfg.dat is made by "
                          "the settings tool: run `kmconfig init --dir "),
            std::string::npos)
      << o.output;
}

TEST(KoromiProgram, BadScreenSizeIsReportedWithItsCode) {
  GameFolder game(0, 600);
  Outcome o = run_koromi({"--headless", "--frames", "5", game.str()});
  EXPECT_EQ(o.status, 1) << o.output;
  EXPECT_EQ(count_of(o.output, "[error 901020]"), 1) << o.output;
}

TEST(KoromiProgram, AnExecutableCarryingTheScreenSaverFlagShowsItsInformation) {
  // A copy of the engine with a game appended and the screen-saver flag set: started
  // without arguments it shows the screen saver's information box and ends.
  GameFolder game;
  std::vector<format::kpf::PackInput> inputs;
  for (const auto& [name, bytes] : GameFolder::compiled_script()) inputs.push_back({"kmbin\\" + name, bytes});
  std::vector<uint8_t> archive;
  std::string error;
  ASSERT_TRUE(format::kpf::build_archive(inputs, {}, archive, error)) << error;
  std::ifstream engine(std::string(KOROMI_BIN_DIR) + "/koromi", std::ios::binary);
  std::vector<uint8_t> exe((std::istreambuf_iterator<char>(engine)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(exe.empty());
  format::kpf::append_embedded_archive(exe, archive, format::kpf::ScreenSaver::Yes);
  game.write("saver", exe);
  std::filesystem::permissions(game.file("saver"), std::filesystem::perms::owner_all);

  std::string output;
  int status = platform::run_capture(
      {"sh", "-c", "exec \"$0\" \"$1\" \"$2\" 2>&1", game.file("saver"), "--headless", game.str()}, output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(count_of(output, "[box] 情報: スクリーンセーバー\n\n  Version 1.00"), 1) << output;
}

TEST(KoromiProgram, RunsFramesHeadlessAndEndsCleanly) {
  GameFolder game;
  Outcome o = run_koromi({"--headless", "--frames", "30", game.str()});
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(count_of(o.output, "[box]"), 0) << o.output;
  EXPECT_EQ(count_of(o.output, "[error"), 0) << o.output;
}

TEST(KoromiProgram, WritesTheLastFrameWhenAskedForAScreenshot) {
  GameFolder game(320, 200);
  Outcome o = run_koromi({"--headless", "--frames", "2", "--screenshot", game.file("shot.png"), game.str()});
  EXPECT_EQ(o.status, 0) << o.output;
  auto png = game.read("shot.png");
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  // IHDR width and height, big-endian: 320 = 0x140, 200 = 0xC8.
  EXPECT_EQ(std::vector<uint8_t>(png.begin() + 16, png.begin() + 24),
            (std::vector<uint8_t>{0, 0, 0x01, 0x40, 0, 0, 0, 0xC8}));
}

TEST(KoromiProgram, AScreenshotThatCannotBeWrittenSaysWhy) {
  // A frame was presented: the message names the file and the system's reason, not a
  // missing frame.
  GameFolder game(320, 200);
  const std::string shot = game.file("no/such/folder/shot.png");
  Outcome o = run_koromi({"--headless", "--frames", "2", "--screenshot", shot, game.str()});
  EXPECT_NE(o.output.find("no screenshot written to " + shot + " (" + shot + ": No such file or directory)"),
            std::string::npos)
      << o.output;
  EXPECT_EQ(o.output.find("no frame was presented"), std::string::npos) << o.output;
}

TEST(KoromiProgram, VariableDumpNamesTheDeclaredVariablesWhenTheNamesFileIsGood) {
  // The names come from kmbin/kmvname.kbn, loose or packed. Without it, or with a damaged
  // one, the game runs as usual and the variables are shown without names.
  const kmc::CompileResult compiled = kmc::compile(
      {{"start.kms", "global int score = 7\ntext who = \"mina\"\nlabel SYSTEM_START\nscore += 1\nend\n"}}, {});
  ASSERT_TRUE(compiled.ok());
  const std::vector<uint8_t> names = compiled.files.at("kmvname.kbn");
  struct Case {
    const char* what;
    bool packed;
    std::vector<uint8_t> names_file;  // empty: no such file
    const char* score_line;
    const char* who_line;
  } cases[] = {
      {"loose", false, names, "1000 score int []\n  1000 = 8\n", "1001 who text []\n  1001 = \"mina\"\n"},
      {"packed", true, names, "1000 score int []\n  1000 = 8\n", "1001 who text []\n"},
      {"missing", false, {}, "1000 - int []\n  1000 = 8\n", "1001 - text []\n"},
      {"cut short", false, std::vector<uint8_t>(names.begin(), names.end() - 1), "1000 - int []\n", "1001 - text []\n"},
      {"not a names file", true, compiled.files.at("kmt.kbn"), "1000 - int []\n", "1001 - text []\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder game;
    std::filesystem::remove_all(game.file("kmbin"));
    std::map<std::string, std::vector<uint8_t>> files = compiled.files;
    files.erase("kmvname.kbn");
    if (!c.names_file.empty()) files["kmvname.kbn"] = c.names_file;
    if (c.packed) {
      std::vector<uint8_t> archive;
      std::string error;
      ASSERT_TRUE(kmc::pack_files(files, archive, error)) << error;
      game.write("data.kpf", archive);
    } else {
      for (const auto& [name, bytes] : files) game.write("kmbin/" + name, bytes);
    }
    Outcome o = run_koromi({"--headless", "--frames", "10", "--dump-variables", game.file("vars.txt"), game.str()});
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(count_of(o.output, "[box]"), 0) << o.output;
    EXPECT_EQ(count_of(o.output, "[error"), 0) << o.output;
    const std::vector<uint8_t> dump = game.read("vars.txt");
    const std::string text(dump.begin(), dump.end());
    EXPECT_NE(text.find(c.score_line), std::string::npos) << text;
    EXPECT_NE(text.find(c.who_line), std::string::npos) << text;
  }
}

TEST(KoromiProgram, ADamagedNamesEntryInAnArchiveNeitherStopsNorHangsTheGame) {
  // The names file is read without reporting errors: its damaged entry must not raise the
  // archive's stopping error behind the reader's back (which once left the main loop
  // waiting for a close that never came).
  const kmc::CompileResult compiled =
      kmc::compile({{"start.kms", "global int score = 7\nlabel SYSTEM_START\nscore += 1\nend\n"}}, {});
  ASSERT_TRUE(compiled.ok());
  std::vector<format::kpf::PackInput> inputs;
  for (const auto& [name, bytes] : compiled.files)
    inputs.push_back({"kmbin\\" + name, bytes, format::kpf::StoreMode::Stored});
  format::kpf::PackOptions options;
  options.repair = format::kpf::RepairMode::None;
  std::vector<uint8_t> archive;
  std::string error;
  ASSERT_TRUE(format::kpf::build_archive(inputs, options, archive, error)) << error;
  // Find the names entry in the directory and spoil its first data byte: its checksum fails.
  format::kpf::Header header;
  ASSERT_TRUE(format::kpf::parse_header(archive, header));
  format::Reader directory(format::Bytes(archive.data() + format::kpf::kHeaderSize, header.directory_size));
  bool spoiled = false;
  for (uint32_t k = 0; k < header.entry_count; ++k) {
    format::kpf::Entry entry;
    ASSERT_TRUE(format::kpf::read_entry(directory, entry));
    if (entry.name != "kmbin\\kmvname.kbn") continue;
    ASSERT_GT(entry.size, 0u);
    archive[size_t(entry.offset)] ^= 0x5A;
    spoiled = true;
  }
  ASSERT_TRUE(spoiled);
  GameFolder game;
  std::filesystem::remove_all(game.file("kmbin"));
  game.write("data.kpf", archive);
  Outcome o = run_koromi({"--headless", "--frames", "10", "--dump-variables", game.file("vars.txt"), game.str()});
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(count_of(o.output, "[error"), 0) << o.output;
  EXPECT_EQ(count_of(o.output, "[box]"), 0) << o.output;
  const std::vector<uint8_t> dump = game.read("vars.txt");
  EXPECT_NE(std::string(dump.begin(), dump.end()).find("1000 - int []\n  1000 = 8\n"), std::string::npos);
}

TEST(KoromiProgram, KmcfgRunsTheSettingsToolForTheGameAndExits) {
  GameFolder game;
  std::filesystem::remove(game.file("kmcfg.dat"));
  Outcome o = run_koromi({"--headless", game.str(), "/kmcfg"});
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(game.read("kmcfg.dat").size(), 128u) << "the tool created the settings file";
}

TEST(KoromiProgram, BadCommandLineIsAUsageError) {
  Outcome o = run_koromi({"--frames", "many"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.output.find("usage: koromi"), std::string::npos);
  o = run_koromi({"--headless", "/no/such/game/folder"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.output.find("no game folder"), std::string::npos) << o.output;
}

// A 24-bit BMP of one colour (rows bottom-up, each padded to four bytes).
std::vector<uint8_t> solid_bmp(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  const size_t row = (size_t(width) * 3 + 3) & ~size_t(3);
  const size_t data = row * size_t(height);
  std::vector<uint8_t> out(54 + data, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + size_t(k)] = uint8_t(v >> (8 * k));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, uint32_t(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));
  out[26] = 1;
  out[28] = 24;
  put32(34, uint32_t(data));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = out.data() + 54 + row * size_t(y) + size_t(x) * 3;
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  return out;
}

bool have_xvfb() {
  std::string where;
  return platform::run_capture({"sh", "-c", "command -v xvfb-run"}, where) == 0;
}

// Runs the engine with `arguments` in a real window on a virtual X display; its status.
// The display's driver libraries, which SDL loads and unloads again, keep allocations that
// a leak check (in the sanitizer build) reports against a module it can no longer name;
// the engine's own leaks are checked by the headless runs.
int run_koromi_in_xvfb(const std::vector<std::string>& arguments, std::string& output) {
  std::vector<std::string> command = {
      "sh", "-c",
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" exec timeout 120 xvfb-run -a -s "
      "\"-screen 0 1024x768x24\" \"$@\" 2>&1",
      "sh", std::string(KOROMI_BIN_DIR) + "/koromi"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return platform::run_capture(command, output);
}

// Takes a screenshot of `game` after 10 frames in a headless run and in a real window;
// fails when either run fails.
void screenshots_headless_and_real(GameFolder& game, std::vector<uint8_t>& composed, std::vector<uint8_t>& shown) {
  Outcome headless =
      run_koromi({"--headless", "--frames", "10", "--screenshot", game.file("headless.png"), game.str()});
  ASSERT_EQ(headless.status, 0) << headless.output;
  std::string output;
  const int status =
      run_koromi_in_xvfb({"--frames", "10", "--screenshot", game.file("window.png"), game.str()}, output);
  ASSERT_EQ(status, 0) << output;
  composed = game.read("headless.png");
  shown = game.read("window.png");
  ASSERT_FALSE(composed.empty());
}

TEST(KoromiProgram, ARealWindowShowsWhatTheHeadlessRunComposes) {
  // The SDL backend against a virtual X display: the picture read back from the window's
  // renderer must be the frame the headless backend composes for the same game.
  if (!have_xvfb()) GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps.sh installs it)";
  GameFolder game(320, 240);
  const kmc::CompileResult compiled =
      kmc::compile({{"start.kms",
                     "label SYSTEM_START\n"
                     "layer.set \"bg\", image = \"bg\", priority = 1\n"
                     "layer.set \"box\", image = \"box\", priority = 2, x = 40, y = 30\n"
                     "label idle\nwait 1\njump idle\n"}},
                   {});
  ASSERT_TRUE(compiled.ok());
  for (const auto& [name, bytes] : compiled.files) game.write("kmbin/" + name, bytes);
  game.write("bg.bmp", solid_bmp(320, 240, 0x33, 0x66, 0x99));
  game.write("box.bmp", solid_bmp(100, 50, 0xFF, 0xCC, 0x00));

  std::vector<uint8_t> composed, shown;
  ASSERT_NO_FATAL_FAILURE(screenshots_headless_and_real(game, composed, shown));
  EXPECT_EQ(shown, composed) << "the window's picture differs from the composed frame";
}

TEST(KoromiProgram, ARealWindowDrawsAnOpenMenuAsTheHeadlessRunDoes) {
  // A pop-up menu opened at the pointer in a real window on a virtual X display: the
  // engine draws it itself, so the window's picture with the menu open must be the
  // headless run's, pixel for pixel.
  if (!have_xvfb()) GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps.sh installs it)";
  GameFolder game(320, 240);
  const kmc::CompileResult compiled =
      kmc::compile({{"start.kms",
                     "label SYSTEM_START\n"
                     "layer.set \"bg\", image = \"bg\", priority = 1\n"
                     "menu.item path = \"pop/\", order = 1\n"
                     "menu.item path = \"pop/a\", text = \"&Open\", order = 1, command = 11\n"
                     "menu.item path = \"pop/b\", text = \"Close\", order = 2, command = 12, checked = 1\n"
                     "cursor x = 60, y = 50\n"
                     "wait 2\n"
                     "menu.popup path = \"pop/\", now = 1\n"
                     "label idle\nwait 1\njump idle\n"}},
                   {});
  ASSERT_TRUE(compiled.ok());
  for (const auto& [name, bytes] : compiled.files) game.write("kmbin/" + name, bytes);
  game.write("bg.bmp", solid_bmp(320, 240, 0x20, 0x40, 0x60));

  std::vector<uint8_t> composed, shown;
  ASSERT_NO_FATAL_FAILURE(screenshots_headless_and_real(game, composed, shown));
  // The menu is there at all: the picture differs from the plain background's.
  Outcome plain = run_koromi({"--headless", "--frames", "1", "--screenshot", game.file("plain.png"), game.str()});
  ASSERT_EQ(plain.status, 0) << plain.output;
  EXPECT_NE(game.read("plain.png"), composed) << "no menu was drawn in the headless run";
  EXPECT_EQ(shown, composed) << "the window's picture with the menu open differs from the headless one";
}

TEST(KoromiProgram, ATerminationSignalEndsTheGameAsACloseDoesEvenInALoopThatNeverWaits) {
  // SIGTERM (a logout, a service manager, `kill`) must end a game the way a close does:
  // the shutdown steps run (the variable dump is written at the very end) and the status
  // tells that a signal ended it. A script stuck in a loop must not keep it alive, nor,
  // in a real window, the display library's own handler (it turned the signal into an
  // event that nobody polled while the loop ran).
  struct Case {
    const char* what;
    const char* body;
    bool real_window;
    const char* watchdog_seconds;
  };
  const Case cases[] = {
      {"a game waiting for its frames", "loop {\n  wait 1\n}\n", false, "60"},
      {"a script in a loop that never waits", "wait 3\nwhile 1 {\n  x += 1\n}\n", false, "60"},
      {"the same with the watchdog off", "wait 3\nwhile 1 {\n  x += 1\n}\n", false, "0"},
      {"the same in a real window", "wait 3\nwhile 1 {\n  x += 1\n}\n", true, "60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.real_window && !have_xvfb()) {
      ADD_FAILURE() << "xvfb-run is not installed (scripts/install-deps.sh installs it)";
      continue;
    }
    GameFolder game(320, 240);
    const kmc::CompileResult compiled =
        kmc::compile({{"start.kms", std::string("int x = 0\nlabel SYSTEM_START\n") + c.body}}, {});
    ASSERT_TRUE(compiled.ok());
    for (const auto& [name, bytes] : compiled.files) game.write("kmbin/" + name, bytes);
    // Started in the background; once its second frame is on disk it is running, and it is
    // sent SIGTERM. A guard kills it for good after 15 s, which the status then shows (the
    // guard's output goes nowhere, or its sleep would hold the pipe read here open).
    const std::string script =
        "shot=$1; shift\n"
        "\"$0\" \"$@\" >/dev/null 2>&1 & pid=$!\n"
        "i=0; while [ ! -e \"$shot\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
        "sleep 0.3\n"
        "kill -TERM $pid\n"
        "( sleep 15; kill -KILL $pid ) >/dev/null 2>&1 & guard=$!\n"
        "wait $pid; status=$?\n"
        "kill $guard 2>/dev/null\n"
        "echo \"status=$status\"\n";
    std::vector<std::string> command;
    if (c.real_window) {
      command = {"env", "ASAN_OPTIONS=detect_leaks=0", "timeout", "120", "xvfb-run", "-a",
                 "-s",  "-screen 0 1024x768x24"};
    }
    const std::vector<std::string> engine_arguments = {"--watchdog",
                                                       c.watchdog_seconds,
                                                       "--screenshot",
                                                       game.file("shot-%05d.png"),
                                                       "--screenshot-every",
                                                       "1",
                                                       "--dump-variables",
                                                       game.file("vars.txt"),
                                                       game.str()};
    command.insert(command.end(),
                   {"sh", "-c", script, std::string(KOROMI_BIN_DIR) + "/koromi", game.file("shot-00002.png")});
    if (!c.real_window) command.push_back("--headless");
    command.insert(command.end(), engine_arguments.begin(), engine_arguments.end());
    std::string output;
    platform::run_capture(command, output);
    EXPECT_NE(output.find("status=143"), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::exists(game.file("vars.txt"))) << "the shutdown steps did not run";
  }
}

TEST(KoromiProgram, ARealSubWindowAnswersAsTheHeadlessOne) {
  // A sub-window opened on a virtual X display: what the script reads of it (it exists, its
  // sizes and place, hidden and shown again) must be what the headless run reads.
  if (!have_xvfb()) GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps.sh installs it)";
  GameFolder game(320, 240);
  const kmc::CompileResult compiled = kmc::compile(
      {{"start.kms",
        "int made = 0\nint w = 0\nint h = 0\nint cw = 0\nint visible = 0\nint again = 0\nint x = 0\n"
        "label SYSTEM_START\n"
        "layer.set \"pane/\", width = 64, height = 32, priority = 1\n"
        "window 1, title = \"sub\", width = 64, height = 32, layer = \"pane/\", x = 200, y = 150\n"
        "wait 2\n"
        "window.query 1, into = made, exists\nwindow.query 1, into = w, width\nwindow.query 1, into = h, height\n"
        "window.query 1, into = cw, client_width\nwindow.query 1, into = x, x\n"
        "window.hide 1\nwindow.query 1, into = visible, visible\n"
        "window 1, visible = 1\nwindow.query 1, into = again, visible\n"
        "label idle\nwait 1\njump idle\n"}},
      {});
  ASSERT_TRUE(compiled.ok());
  for (const auto& [name, bytes] : compiled.files) game.write("kmbin/" + name, bytes);
  game.write_config(320, 240, "test");

  Outcome headless =
      run_koromi({"--headless", "--frames", "6", "--dump-variables", game.file("headless.txt"), game.str()});
  ASSERT_EQ(headless.status, 0) << headless.output;
  std::string output;
  const int status =
      run_koromi_in_xvfb({"--frames", "6", "--dump-variables", game.file("window.txt"), game.str()}, output);
  ASSERT_EQ(status, 0) << output;
  const std::vector<uint8_t> expected = game.read("headless.txt");
  const std::vector<uint8_t> seen = game.read("window.txt");
  const std::string want(expected.begin(), expected.end());
  // made, w, h, cw, visible, again, x
  for (const char* line : {"  1000 = 1\n", "  1001 = 64\n", "  1002 = 32\n", "  1003 = 64\n", "  1004 = 0\n",
                           "  1005 = 1\n", "  1006 = 200\n"})
    EXPECT_NE(want.find(line), std::string::npos) << line << " in\n" << want;
  EXPECT_EQ(std::string(seen.begin(), seen.end()), want);
}

}  // namespace
}  // namespace koromi::shell
