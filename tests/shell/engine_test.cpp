/*
 * Runs the shell's Engine through HeadlessEngine on throwaway GameFolders, checking start-up,
 * frame stepping, shutdown and error reporting against the headless host's window, message boxes,
 * event queue, cursor and virtual clock. Tests either call run() for a whole run, or call enter()
 * and initialize() themselves and then main_loop(), frame_step() or shutdown(), so they can
 * inspect state in between. Frame hooks are replaced with lambdas to record the order of a frame's
 * parts, inject failures or advance the clock. Results are read from run_state(), errors() and the
 * VM's variables.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/licence.h"
#include "engine_fixture.h"
#include "format/kmbin_commands.h"
#include "graphics/graphics.h"
#include "graphics/layer_commands.h"
#include "platform/text_encoding.h"
#include "vm/vm.h"

namespace koromi::shell {
namespace {

using koromi::testing::GameFolder;
using koromi::testing::HeadlessEngine;

// The compiler accepts every command of its table that a script can name, so each of them
// must have a handler once the engine is up: a command without one would compile and then
// stop the game with "undefined command". The layer image command's operations likewise.
TEST(Engine, EveryCommandAScriptCanNameHasAHandler) {
  GameFolder game;
  HeadlessEngine e(game.str(), {}, 1);
  // enter() returning -1 means start-up goes on; initialize() must then return Continue before the
  // VM and graphics exist to be inspected.
  ASSERT_EQ(e->enter(), -1);
  ASSERT_EQ(e->initialize(), StepResult::Continue);
  const vm::Vm& vm = *e->context().vm;
  for (const format::kmbin::CommandSpec& command : format::kmbin::standard_commands()) {
    // Commands marked statement_only are skipped; every other command in the table must have a
    // handler under its code.
    if (command.statement_only) continue;
    EXPECT_TRUE(vm.has_command(command.code)) << command.name << " (" << int(command.code) << ") has no handler";
  }
  // An empty list means every image selector of the layer command has an operation.
  EXPECT_EQ(graphics::image_selectors_without_operation(e->context().graphics->layer_commands()), std::vector<int>{});
}

TEST(Engine, FixtureGameHasItsCompiledScript) {
  // Other tests rely on this fixture script. If it failed to compile, this test names that cause
  // directly.
  ASSERT_TRUE(GameFolder::compiled_script().count("kmt00000.kbn")) << "the fixture's script did not compile";
}

TEST(Engine, RunsTheGivenFramesInItsWindowAndClosesNormally) {
  std::string caption;
  // The caption is stored in the configuration as Shift-JIS, and the window title is expected back
  // in UTF-8.
  ASSERT_TRUE(platform::utf8_to_sjis("テスト画面", caption));
  GameFolder game(320, 200, caption);
  HeadlessEngine e(game.str(), {}, 3);
  EXPECT_EQ(e->run(), 0);
  auto& window = e.host->headless_window();
  EXPECT_EQ(window.title(), "テスト画面");
  EXPECT_EQ(window.width(), 320);
  EXPECT_EQ(window.height(), 200);
  // The game's screen changes only in its first frame; unchanged frames are not sent again.
  EXPECT_EQ(window.frames_presented(), 1u);
  EXPECT_FALSE(window.exists()) << "shutdown closes the window";
  // A frame limit of 3 gives exactly three frame_step calls.
  EXPECT_EQ(e->run_state().frame_step_calls, 3u);
  // Each frame sleeps out its slot on the virtual clock: 16 + 17 + 16 ms.
  EXPECT_EQ(e.host->virtual_clock().now_ms(), 49u);
  EXPECT_TRUE(e.boxes().empty());
  EXPECT_EQ(e->logical_width(), 320);
  // No arguments were given, so the script argument table is empty.
  EXPECT_EQ(e->argument_table().count, 0);
}

TEST(Engine, InfoShowsOnlyTheLicenceNoticeAndExitsZero) {
  GameFolder game;
  // The upper-case switch is still recognised as the info request.
  HeadlessEngine e(game.str(), {"/INFO"});
  EXPECT_EQ(e->run(), 0);
  auto boxes = e.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "License Information");
  EXPECT_EQ(boxes[0].text, licence_notice_utf8());
  // Code 100000 is recorded even though the run exits with 0. No window is shown and no frame is
  // presented.
  EXPECT_EQ(e->errors().last_code(), 100000);
  EXPECT_EQ(e.host->headless_window().frames_presented(), 0u);
  EXPECT_FALSE(e.host->headless_window().shown());
}

TEST(Engine, MissingSettingsFileStopsStartUpWithItsMessage) {
  GameFolder game;
  std::filesystem::remove(game.file("kmcfg.dat"));
  HeadlessEngine e(game.str(), {}, 5);
  EXPECT_EQ(e->run(), 1);
  auto boxes = e.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "");
  // rfind(..., 0) == 0 checks that the text begins with this message and allows more text after
  // it.
  EXPECT_EQ(boxes[0].text.rfind("設定データファイル [ kmcfg.dat ] を読み込めませんでした。", 0), 0u) << boxes[0].text;
  // Start-up stops before any frame runs.
  EXPECT_EQ(e->run_state().frame_step_calls, 0u);
  EXPECT_FALSE(e.host->headless_window().exists());
  EXPECT_FALSE(std::filesystem::exists(game.file("kmcfg.dat"))) << "the engine never creates it";
}

TEST(Engine, BadProjectConfigurationStopsWithItsErrorCode) {
  struct Case {
    const char* what;
    std::vector<uint8_t> kbn;  // empty: no file
    int code;
  };
  format::ProjectConfig zero_width;
  // A zero width with a non-zero height is refused with 901020. By contrast, 0 x 0 means "use the
  // desktop size", as the working-screen test shows.
  zero_width.width = 0;
  zero_width.height = 600;
  format::ProjectConfig long_caption;
  long_caption.caption = std::string(129, 'x');
  const Case cases[] = {
      {"width 0, height 600", format::write_project_config(zero_width), 901020},
      {"caption of 129 bytes", format::write_project_config(long_caption), 901000},
      {"missing kmcfg.kbn", {}, 104060},
      {"kmcfg.kbn of 10 bytes", std::vector<uint8_t>(10, 0), 900000},  // damaged, not unreadable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder game;
    // An empty kbn means "remove the file", so the missing-file case needs no separate flag.
    if (c.kbn.empty())
      std::filesystem::remove(game.file("kmbin/kmcfg.kbn"));
    else
      game.write("kmbin/kmcfg.kbn", c.kbn);
    HeadlessEngine e(game.str(), {}, 5);
    EXPECT_EQ(e->run(), 1);
    EXPECT_EQ(e->errors().last_code(), c.code);
    auto boxes = e.boxes();
    // Each bad configuration gives exactly one error dialog, and the window is gone afterwards.
    ASSERT_EQ(boxes.size(), 1u) << "the error dialog, once";
    EXPECT_EQ(boxes[0].caption, "KOROMI Debug Info.");
    EXPECT_FALSE(e.host->headless_window().exists());
  }
}

TEST(Engine, WorkingScreenFollowsTheDesktop) {
  struct Case {
    const char* what;
    int config_w, config_h, desktop_w, desktop_h;
    int logical_w, logical_h, working_w, working_h;
  };
  // 1280 x 720 on a 1024 x 768 desktop does not fit, so the working screen becomes half the
  // desktop, 512 x 384, while the logical size stays 1280 x 720. 800 x 900 is only too tall for
  // 1920 x 800 and still gets half the desktop, 960 x 400.
  const Case cases[] = {
      {"fits", 800, 600, 1920, 1080, 800, 600, 800, 600},
      {"desktop too small: half the desktop", 1280, 720, 1024, 768, 1280, 720, 512, 384},
      {"desktop too low only", 800, 900, 1920, 800, 800, 900, 960, 400},
      {"0 x 0 is the desktop size", 0, 0, 1366, 768, 1366, 768, 1366, 768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder game(c.config_w, c.config_h);
    HeadlessEngine e(game.str(), {}, 1);
    // The display is set before start-up so that initialize() sizes the screen from it.
    e.host->set_display({c.desktop_w, c.desktop_h, 32, 60});
    ASSERT_EQ(e->enter(), -1);
    ASSERT_EQ(e->initialize(), StepResult::Continue);
    EXPECT_EQ(e->logical_width(), c.logical_w);
    EXPECT_EQ(e->logical_height(), c.logical_h);
    EXPECT_EQ(e->working_width(), c.working_w);
    EXPECT_EQ(e->working_height(), c.working_h);
    // The window follows the working size, not the logical size.
    EXPECT_EQ(e.host->headless_window().width(), c.working_w);
  }
}

TEST(Engine, ADesktopSizedScreenWiderThan8192IsRefused) {
  GameFolder game(0, 0);
  HeadlessEngine e(game.str(), {}, 1);
  // The 0 x 0 configuration takes the desktop's 9000-pixel width, which is over 8192. The size
  // message comes first of the two boxes.
  e.host->set_display({9000, 3000, 32, 60});
  EXPECT_EQ(e->run(), 1);
  auto boxes = e.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "ＣＧサイズが大きすぎます。X=9000, Y=3000");
  EXPECT_EQ(e->errors().last_code(), 100010);
  EXPECT_FALSE(e.host->headless_window().exists());
}

TEST(Engine, SecondStartOfTheSameGameLeavesQuietlyAndRaisesTheFirst) {
  GameFolder game;
  HeadlessEngine first(game.str(), {}, 1);
  ASSERT_EQ(first->enter(), -1);
  // The first engine stays initialized and holds the game for the rest of the test.
  ASSERT_EQ(first->initialize(), StepResult::Continue);

  HeadlessEngine second(game.str(), {}, 1);
  // The second start exits with 0, shows nothing and never opens a window.
  EXPECT_EQ(second->run(), 0);
  EXPECT_TRUE(second.boxes().empty());
  EXPECT_FALSE(second.host->headless_window().exists()) << "left before start-up";

  // The raise request is seen only when the first engine's loop runs; with its one-frame limit,
  // one main_loop call is enough.
  first->main_loop();  // its first turn drains the raise request
  EXPECT_EQ(first.host->headless_window().raise_count(), 1);
}

TEST(Engine, AnotherExecutableOnTheSameGameIsStoppedByTheFolderLock) {
  GameFolder game;
  HeadlessEngine first(game.str(), {}, 1, "/opt/one/koromi");
  ASSERT_EQ(first->enter(), -1);
  ASSERT_EQ(first->initialize(), StepResult::Continue);

  HeadlessEngine second(game.str(), {}, 1, "/opt/two/koromi");
  // Another program path gives another program key, so enter() lets it through. The folder lock in
  // initialize() then returns Exit, and the first engine is still raised once.
  EXPECT_EQ(second->enter(), -1) << "a different program key";
  EXPECT_EQ(second->initialize(), StepResult::Exit);
  EXPECT_FALSE(second.host->headless_window().exists());
  first->main_loop();
  EXPECT_EQ(first.host->headless_window().raise_count(), 1);
}

// Games in different folders do not block each other. Each presents one frame for its two steps,
// because the screen changes only in the first frame.
TEST(Engine, DifferentGamesRunSideBySide) {
  GameFolder game_a, game_b;
  HeadlessEngine a(game_a.str(), {}, 2), b(game_b.str(), {}, 2);
  ASSERT_EQ(a->enter(), -1);
  ASSERT_EQ(b->enter(), -1);
  EXPECT_EQ(a->initialize(), StepResult::Continue);
  EXPECT_EQ(b->initialize(), StepResult::Continue);
  a->main_loop();
  b->main_loop();
  EXPECT_EQ(a->run_state().frame_step_calls, 2u);
  EXPECT_EQ(b->run_state().frame_step_calls, 2u);
  EXPECT_EQ(a.host->headless_window().frames_presented(), 1u);
  EXPECT_EQ(b.host->headless_window().frames_presented(), 1u);
}

// Runs `frames` frame steps with every hook recording its name.
struct RecordingRun {
  // Hook names in call order. Presents are counted separately, because the present hook does not
  // log.
  std::vector<std::string> log;
  int presents = 0;
  GameFolder game;
  // game is declared before e, so its folder exists when e's constructor uses game.str().
  HeadlessEngine e;

  explicit RecordingRun(int64_t frames) : e(game.str(), {}, frames) {
    FrameHooks& h = e->hooks();
    // Each closure captures this and appends its name to this object's log.
    auto note = [this](const char* name) { return [this, name] { log.push_back(name); }; };
    h.begin_frame = note("begin");
    h.movie_clock = note("movie");
    h.input_update = note("input");
    h.layer_bookkeeping = note("layers");
    // compose and present return a status; 0 lets the frame go on.
    h.compose = [this] {
      log.push_back("compose");
      return 0;
    };
    h.gpu_frame = note("gpu");
    h.cursor_housekeeping = note("cursor");
    h.end_composition = note("end");
    h.popup_menu = note("popup");
    h.input_snapshot = note("snapshot");
    h.present = [this] {
      ++presents;
      return 0;
    };
  }
};

TEST(Engine, FrameStepRunsItsPartsInOrderAndRerunsTasksOnRequest) {
  RecordingRun r(1);
  bool shown_in_first_frame = false;
  // Replaces the logging popup hook so it also checks that the window is already shown by the
  // popup step of the first frame.
  r.e->hooks().popup_menu = [&] {
    r.log.push_back("popup");
    shown_in_first_frame = r.e.host->headless_window().shown();
  };
  int runs = 0;
  r.e->hooks().run_tasks = [&](bool& rerun) {
    r.log.push_back("tasks");
    ++r.e->run_state().frame_counter;  // a task-tree hook counts its runs, as the VM does
    // rerun is true after the first two calls, so the task hook runs three times within one frame
    // and frame_counter ends at 3.
    rerun = ++runs < 3;
    return 0;
  };
  EXPECT_EQ(r.e->run(), 0);
  // The input snapshot comes before begin, and the tasks sit between input and layers. Present is
  // not in the log because it only counts.
  const std::vector<std::string> expected{"snapshot", "begin",   "movie", "input",  "tasks", "tasks", "tasks",
                                          "layers",   "compose", "gpu",   "cursor", "end",   "popup"};
  EXPECT_EQ(r.log, expected);
  EXPECT_EQ(r.e->run_state().frame_counter, 3u);
  EXPECT_TRUE(shown_in_first_frame);
}

TEST(Engine, AFrameLateByThreePeriodsSkipsTheNextFramesDrawing) {
  RecordingRun r(4);
  int frame = 0;
  std::vector<int> drawn;
  r.e->hooks().run_tasks = [&](bool&) {
    // Frame slots are about 16 to 17 ms, so 70 ms is more than three periods. Frame 3's compose is
    // skipped, which makes drawn 1, 2, 4 and presents 3.
    if (++frame == 2) r.e.host->virtual_clock().advance(70);
    return 0;
  };
  r.e->hooks().compose = [&] {
    drawn.push_back(frame);
    return 0;
  };
  EXPECT_EQ(r.e->run(), 0);
  EXPECT_EQ(drawn, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(r.presents, 3);
}

TEST(Engine, TaskFailureOrStoppingErrorEndsTheRunAtThatFrame) {
  for (bool via_error : {false, true}) {
    SCOPED_TRACE(via_error ? "stopping error" : "task tree failure");
    RecordingRun r(100);
    r.e->hooks().run_tasks = [&](bool&) {
      // Frame 1 succeeds, and frame 2 fails either through a stopping error report or by returning
      // 1.
      if (r.e->run_state().frame_step_calls < 2) return 0;
      if (via_error) {
        r.e->errors().report(101400, Stop::Yes);
        return 0;
      }
      return 1;
    };
    // A task-tree failure still exits with 0, while a stopping error exits with 1. Both stop after
    // exactly two steps with quit set.
    EXPECT_EQ(r.e->run(), via_error ? 1 : 0) << "a run a stopping error ended has failed";
    EXPECT_EQ(r.e->run_state().frame_step_calls, 2u);
    EXPECT_TRUE(r.e->run_state().quit);
    EXPECT_EQ(r.presents, 1) << "the failing frame draws nothing";
  }
}

TEST(Engine, CloseRequestFromTheHostEndsTheLoop) {
  GameFolder game;
  HeadlessEngine e(game.str(), {}, 100);
  // Both events are handled before any frame step: the close ends the loop with no frames run, and
  // the deactivation leaves active() false.
  e.host->headless_events().push({platform::EventType::Deactivated});
  e.host->headless_events().push({platform::EventType::CloseRequest});
  EXPECT_EQ(e->run(), 0);
  EXPECT_EQ(e->run_state().frame_step_calls, 0u);
  EXPECT_FALSE(e->active());
}

TEST(Engine, FrameThreadModeRunsFramesOnItsOwnThread) {
  GameFolder game;
  // Frame thread mode 1 is set in the project configuration.
  game.write_config(160, 120, "threaded", 1);
  HeadlessEngine e(game.str(), {}, 20);
  std::thread::id main_thread = std::this_thread::get_id(), frame_thread;
  e->hooks().run_tasks = [&](bool&) {
    frame_thread = std::this_thread::get_id();
    return 0;
  };
  EXPECT_EQ(e->run(), 0);
  // A default id would mean the hook never ran.
  EXPECT_NE(frame_thread, std::thread::id());
  EXPECT_NE(frame_thread, main_thread);
  EXPECT_EQ(e->run_state().frame_step_calls, 20u);
  EXPECT_EQ(e.host->headless_window().frames_presented(), 1u) << "only the first frame has a new picture";
  // The frame thread has stopped by the time run() returns.
  EXPECT_FALSE(e->frame_thread_running());
}

TEST(Engine, FrameThreadModeStopsOnACloseRequest) {
  GameFolder game;
  game.write_config(160, 120, "threaded", 1);
  // The limit is far out of reach, so only the close request can end this run early.
  HeadlessEngine e(game.str(), {}, 1'000'000'000);
  e.host->headless_events().push({platform::EventType::CloseRequest});
  EXPECT_EQ(e->run(), 0);
  EXPECT_LT(e->run_state().frame_step_calls, 1'000'000'000u);
  EXPECT_FALSE(e.host->headless_window().exists());
}

TEST(Engine, RestartStartsTheProgramAgainForTheSameGame) {
  GameFolder game;
  // A stand-in program that writes down how it was started.
  const std::string program = game.file("fake-koromi");
  const std::string marker = game.file("restarted");
  {
    std::ofstream script(program);
    // The script writes to a .tmp file and then renames it, so the polling below never reads a
    // half-written file.
    script << "#!/bin/sh\necho \"$@\" > \"" << marker << ".tmp\" && mv \"" << marker << ".tmp\" \"" << marker << "\"\n";
  }
  // Owner execute permission lets the script be started as the program.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  HeadlessEngine e(game.str(), {"/x"}, 1, program);
  e->hooks().run_tasks = [&](bool&) {
    // Restart is requested during the first frame.
    e->run_state().restart = true;
    return 0;
  };
  EXPECT_EQ(e->run(), 0);
  // The restarted program runs on its own, so the test polls up to 500 × 10 ms for its marker.
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto bytes = game.read("restarted");
  // The restart passes "--headless" and the frame limit again, then "--", the program folder and
  // the original "/x".
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "--headless --frames 1 -- " + e->program_folder() + " /x\n");
}

}  // namespace
}  // namespace koromi::shell

namespace koromi::shell {
namespace {

TEST(Engine, CornerExitAsksOnlyInDebugModeAndQuitsOnYes) {
  struct Case {
    int debug;
    int answer;  // button chosen: 0 yes, 1 no
    bool quits;
  };
  // With debug 0 nothing is asked and nothing quits. With debug 1 the box is shown, and only
  // answer 0 (yes) sets quit.
  for (Case k : {Case{0, 0, false}, Case{1, 1, false}, Case{1, 0, true}}) {
    SCOPED_TRACE(::testing::Message() << "debug " << k.debug << " answer " << k.answer);
    koromi::testing::GameFolder game;
    format::ProjectConfig c;
    c.debug_mode = uint8_t(k.debug);
    game.write("kmbin/kmcfg.kbn", format::write_project_config(c));
    koromi::testing::HeadlessEngine e(game.str(), {}, 1);
    ASSERT_EQ(e->enter(), -1);
    ASSERT_EQ(e->initialize(), StepResult::Continue);
    // Pre-answers the box whose text is this message.
    e.host->headless_boxes().answer("強制的に終了します", k.answer);
    // The four corners of a 1920 x 1080 desktop; the fourth completes the set.
    for (auto [x, y] : {std::pair{0, 0}, {1919, 0}, {0, 1079}, {1919, 1079}}) e->check_corner_exit(x, y);
    EXPECT_EQ(e->run_state().quit, k.quits);
    // One box appears only in debug mode.
    EXPECT_EQ(e.boxes().size(), size_t(k.debug));
  }
}

}  // namespace
}  // namespace koromi::shell

namespace koromi::shell {
namespace {

TEST(Engine, CornerExitReachesAScriptStuckInALoop) {
  // In debug mode the task runner samples the cursor every 1024 instructions, so a script
  // looping without ever yielding can still be left: three corners were visited before,
  // the cursor now rests in the fourth, and "yes" ends the frame and the program.
  koromi::testing::GameFolder game;
  // The loop never waits, so the first frame's tasks never yield on their own.
  auto compiled = kmc::compile({{"start.kms", "int x = 0\nlabel SYSTEM_START\nwhile 1 {\n  x += 1\n}\n"}}, {});
  ASSERT_TRUE(compiled.ok());
  for (const auto& [name, bytes] : compiled.files) game.write("kmbin/" + name, bytes);
  format::ProjectConfig c;
  c.debug_mode = 1;
  game.write("kmbin/kmcfg.kbn", format::write_project_config(c));
  koromi::testing::HeadlessEngine e(game.str(), {}, 5);
  ASSERT_EQ(e->enter(), -1);
  ASSERT_EQ(e->initialize(), StepResult::Continue);
  e.host->headless_boxes().answer("強制的に終了します", 0);
  for (auto [x, y] : {std::pair{0, 0}, {1919, 0}, {0, 1079}}) e->check_corner_exit(x, y);
  // The fourth corner is reached only through the cursor position, which the task runner samples
  // while the loop spins.
  e.host->headless_cursor().set_desktop_position(1919, 1079);
  // A non-zero result means the frame ended on the quit.
  EXPECT_NE(e->frame_step(), 0);
  EXPECT_TRUE(e->run_state().quit);
  EXPECT_EQ(e.boxes().size(), 1u);
  // shutdown() is called directly because run() was never used.
  e->shutdown();
}

}  // namespace
}  // namespace koromi::shell

namespace koromi::shell {
namespace {

// What a script reads of the process and the machine, and the window requests it clears.
struct ProcessValues {
  int64_t count = 0, total = 0, load = 0, random = 0, set_request = 0, cleared_request = 0;
  std::string first, second, program, save;
};

// clock_start is set on the virtual clock before start-up, so runs with different values seed the
// random function differently.
ProcessValues run_process_script(uint32_t clock_start, std::vector<std::string> arguments) {
  koromi::testing::GameFolder game;
  auto compiled =
      kmc::compile({{"start.kms",
                     "int count = 0\ntext first = \"\"\ntext second = \"\"\ntext program = \"\"\ntext saves = \"\"\n"
                     "int total = 0\nint used = 0\nint r = 0\nint set_request = 0\nint cleared = 0\n"
                     "label SYSTEM_START\n"
                     "count = $cmdline_count\nfirst = $cmdline[1]\nsecond = $cmdline[2]\n"
                     "program = $program_folder\nsaves = $save_folder\n"
                     "total = $memory_total\nused = $memory_load\n"
                     "math into = r, random, value = 0, value2 = 1000000000\n"
                     "$close_request = 7\nset_request = $close_request\n$close_request = 0\ncleared = $close_request\n"
                     "wait 1\njump SYSTEM_START\n"}},
                   {});
  EXPECT_TRUE(compiled.ok());
  for (const auto& [name, bytes] : compiled.files) game.write("kmbin/" + name, bytes);
  koromi::testing::HeadlessEngine e(game.str(), std::move(arguments), 5);
  e.host->virtual_clock().set(clock_start);
  EXPECT_EQ(e->enter(), -1);
  EXPECT_EQ(e->initialize(), StepResult::Continue);
  // One frame runs the script up to "wait 1", and a last code of 0 means no error was reported.
  EXPECT_EQ(e->frame_step(), 0);
  EXPECT_EQ(e->errors().last_code(), 0);
  ProcessValues p;
  vm::Variables& vars = e->subsystems().vm->variables();
  // These reads assume the script's globals are numbered from 1000 in declaration order: count is
  // 1000, used is 1006, r is 1007 and cleared is 1009.
  p.count = vars.read_int(1000, 0);
  p.first = std::string(vars.read_text(1001, 0));
  p.second = std::string(vars.read_text(1002, 0));
  p.program = std::string(vars.read_text(1003, 0));
  p.save = std::string(vars.read_text(1004, 0));
  p.total = vars.read_int(1005, 0);
  p.load = vars.read_int(1006, 0);
  p.random = vars.read_int(1007, 0);
  p.set_request = vars.read_int(1008, 0);
  p.cleared_request = vars.read_int(1009, 0);
  e->shutdown();
  return p;
}

TEST(Engine, ScriptsReadTheProcessAndMachineValues) {
  // The second argument is non-ASCII, to check the conversion to Shift-JIS.
  ProcessValues a = run_process_script(1000, {"alpha", "ベータ"});
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(a.first, "alpha");
  std::string beta;
  ASSERT_TRUE(platform::utf8_to_sjis("ベータ", beta));
  EXPECT_EQ(a.second, beta) << "arguments reach the scripts as Shift-JIS";
  EXPECT_FALSE(a.program.empty());
  EXPECT_FALSE(a.save.empty());
  EXPECT_GT(a.total, 0);
  // Memory load is read as a percentage, 0 to 100.
  EXPECT_GE(a.load, 0);
  EXPECT_LE(a.load, 100);
  // A window request is the script's to clear: writing it does not stop the game.
  EXPECT_EQ(a.set_request, 7);
  EXPECT_EQ(a.cleared_request, 0);
  // The random function is seeded from the clock at start: another start time, another
  // sequence.
  ProcessValues b = run_process_script(123457, {});
  EXPECT_EQ(b.count, 0);
  EXPECT_NE(a.random, b.random);
}

}  // namespace
}  // namespace koromi::shell

namespace koromi::shell {
namespace {

TEST(Engine, AQuitRaisedOutsideTheFrameStepClosesTheEngine) {
  // The corner exit, a dialog or an error report from another thread may raise the quit
  // flag between frames; the main loop must then close by itself instead of waiting for
  // a close request. A close is posted after many passes so that a fault fails the test
  // instead of hanging it.
  koromi::testing::GameFolder game;
  koromi::testing::HeadlessEngine e(game.str());
  ASSERT_EQ(e->enter(), -1);
  ASSERT_EQ(e->initialize(), StepResult::Continue);
  int passes = 0;
  // This hook runs once per main-loop pass: quit is raised on pass 2, and the close request is
  // posted only on pass 1000.
  e->hooks().feed_events = [&] {
    ++passes;
    if (passes == 2) e->run_state().quit = true;
    if (passes == 1000) e.host->headless_events().push(platform::Event{platform::EventType::CloseRequest});
  };
  e->main_loop();
  // Fewer than ten passes shows that the loop ended on the quit flag rather than on the late close
  // request.
  EXPECT_LT(passes, 10);
  EXPECT_FALSE(e->run_state().running);
  e->shutdown();
}

}  // namespace
}  // namespace koromi::shell
