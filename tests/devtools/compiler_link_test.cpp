// Development mode: the project compiled in-process at start-up, compile errors, and watch
// mode restarting the game after a change.
#include <gtest/gtest.h>

#include <filesystem>

#include "devtools/compiler_link.h"
#include "devtools_rig.h"
#include "kmc/compiler.h"
#include "shell/watch.h"

namespace koromi::testing {
namespace {

std::string counter_script(int value) {
  // After setting x, the script waits one frame per pass forever, so the game keeps running with x
  // fixed at the given value.
  return "global int x = 0\nlabel SYSTEM_START\nx = " + std::to_string(value) + "\nlabel idle\nwait 1\njump idle\n";
}

TEST(CompilerLink, TheGameRunsWhatItsSourcesSayNow) {
  ProjectFolder folder(counter_script(1));
  // A stale compiled project on disk loses to the sources.
  kmc::CompileOptions options;
  // Compiles the value 99 into kmbin while start.kms says 1. Reading 1 afterwards shows the
  // sources were compiled at start-up and the stale files were not used.
  for (const auto& [name, bytes] : kmc::compile({{"start.kms", counter_script(99)}}, options).files)
    folder.write("kmbin/" + name, bytes);
  {
    Game game(folder.str());
    ASSERT_TRUE(game.start());
    // Two frames let SYSTEM_START run its assignment before x is read.
    game.frames(2);
    EXPECT_EQ(game.value("x"), "1");
  }
  folder.write_text("start.kms", counter_script(2));
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  game.frames(2);
  EXPECT_EQ(game.value("x"), "2");
}

TEST(CompilerLink, CompileErrorsAreAllReportedAndNothingStarts) {
  ProjectFolder folder("global int x = 0\nlabel SYSTEM_START\nx = = 1\nwait 1\nnosuchcommand 3\njump SYSTEM_START\n");
  folder.write_text("other.kms", "label elsewhere\nx = (\n");
  Game game(folder.str());
  std::vector<std::pair<std::string, int>> opened;
  // Records every editor request the error dialog makes.
  game.engine->hooks().open_script_editor = [&](const std::string& file, int line) { opened.emplace_back(file, line); };
  EXPECT_FALSE(game.start());
  EXPECT_TRUE(game.engine->run_state().quit);
  EXPECT_EQ(game.engine->subsystems().vm, nullptr);  // no script was loaded, half or whole
  const auto boxes = game.boxes();                   // a copy: the text below must outlive the call
  ASSERT_EQ(boxes.size(), 1u);
  const std::string& text = boxes[0].text;
  for (const char* place : {"start.kms:3:", "start.kms:5:1:", "other.kms:2:"})
    EXPECT_NE(text.find(place), std::string::npos) << place << " in\n" << text;
  // The dialog offers the editor at the first error.
  EXPECT_EQ(game.boxes()[0].answer_label, "編集(E)");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (std::pair<std::string, int>{"other.kms", 2}));
}

TEST(CompilerLink, AFolderWithoutSourcesRunsItsCompiledFiles) {
  // Holds no project.kmp and no .kms file, only compiled output and settings, so the engine takes
  // the compiled path.
  TempFolder folder;
  kmc::CompileOptions options;
  for (const auto& [name, bytes] : kmc::compile({{"start.kms", counter_script(5)}}, options).files)
    folder.write("kmbin/" + name, bytes);
  folder.write("kmcfg.dat", format::write_settings_fields(format::SettingsFields{}));
  Game game(folder.str());
  ASSERT_TRUE(game.start());
  // Without sources, development mode stays off, yet x still comes out as the compiled 5.
  EXPECT_FALSE(game.engine->subsystems().development_mode);
  game.frames(2);
  EXPECT_EQ(game.value("x"), "5");
}

// Watch mode on the headless host; `at_frame` runs at the end of frame 3 of each run.
class Watching {
 public:
  explicit Watching(const ProjectFolder& folder) {
    shell::EngineOptions options;
    options.program_path = "/opt/koromi-test/koromi";
    options.game_dir = folder.str();
    // The session calls this factory for each run. Each fresh silent HeadlessHost is also kept in
    // `hosts`.
    session = std::make_unique<shell::WatchSession>(std::move(options), [this] {
      auto h = std::make_unique<platform::HeadlessHost>();
      h->headless_boxes().set_echo(platform::HeadlessMessageBoxes::Echo::Silent);
      hosts.push_back(h.get());
      return h;
    });
    // A zero poll interval makes the change checks run without waiting.
    session->set_poll_interval_ms(0);
    session->set_on_engine([this](shell::Engine& e) {
      // Each engine gets its own counter. The shared_ptr keeps it alive inside the hook copy, so
      // every run starts counting from zero.
      auto frames = std::make_shared<int>(0);
      e.hooks().popup_menu = [this, &e, frames] {
        // On the third hook call, at_frame gets the session's run count as its run number.
        if (++*frames == 3) at_frame(e, session->runs());
        // A run that nothing ends would hang the test.
        if (*frames > 600) e.request_close();
      };
    });
  }
  std::unique_ptr<shell::WatchSession> session;
  std::vector<platform::HeadlessHost*> hosts;  // owned by the engines, valid during a run
  // By default this does nothing, so a run ends only through the 600-call limit or a test's own
  // action.
  std::function<void(shell::Engine&, int run)> at_frame = [](shell::Engine&, int) {};
};

std::string x_of(shell::Engine& e) { return Game::variable_value(e.subsystems().vm->dump_variables(), "x"); }

TEST(WatchMode, AChangedSourceRestartsTheGameWithTheNewValue) {
  ProjectFolder folder(counter_script(1));
  Watching w(folder);
  std::vector<std::string> seen;
  w.at_frame = [&](shell::Engine& e, int run) {
    seen.push_back(x_of(e));
    // Run 1 changes the source, which makes the session restart. Run 2 closes, so run() returns 0
    // after two runs.
    if (run == 1)
      folder.write_text("start.kms", counter_script(22));
    else
      e.request_close();
  };
  EXPECT_EQ(w.session->run(), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "22"}));
  EXPECT_EQ(w.session->runs(), 2);
}

TEST(WatchMode, SourcesThatDoNotCompileWaitForTheNextChange) {
  ProjectFolder folder(counter_script(1));
  Watching w(folder);
  std::vector<std::string> seen;
  w.at_frame = [&](shell::Engine& e, int run) {
    seen.push_back(x_of(e));
    if (run == 1)
      folder.write_text("start.kms", "label SYSTEM_START\nx = = 2\n");
    else
      e.request_close();
  };
  // The broken source makes the second run fail to start. at_frame never runs in it, so `seen`
  // gets nothing from that run.
  EXPECT_EQ(w.session->run_once(), shell::WatchSession::End::Changed);
  EXPECT_EQ(w.session->run_once(), shell::WatchSession::End::StartFailed);
  folder.write_text("start.kms", counter_script(333));
  // wait_for_change returns Changed only once the source is rewritten. The run after it is not run
  // 1, so at_frame closes it.
  EXPECT_EQ(w.session->wait_for_change(), shell::WatchSession::End::Changed);
  EXPECT_EQ(w.session->run_once(), shell::WatchSession::End::Closed);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "333"}));
}

TEST(WatchMode, AProjectFolderThatDisappearsEndsWatchingWithAMessage) {
  auto folder = std::make_unique<ProjectFolder>(counter_script(1));
  const std::string path = folder->str();
  Watching w(*folder);
  w.at_frame = [&](shell::Engine&, int) { std::filesystem::remove_all(path); };
  EXPECT_EQ(w.session->run_once(), shell::WatchSession::End::FolderGone);
  EXPECT_NE(w.session->message().find(path), std::string::npos);
  // Once the folder is gone, waiting reports FolderGone again and run() returns 1.
  EXPECT_EQ(w.session->wait_for_change(), shell::WatchSession::End::FolderGone);
  EXPECT_EQ(w.session->run(), 1);
  // Moves the process's working directory to the temp directory, so later tests do not start
  // inside a removed folder.
  std::filesystem::current_path(std::filesystem::temp_directory_path());
}

TEST(SourceWatcher, SeesChangedAddedAndRemovedSourcesOnly) {
  ProjectFolder folder(counter_script(1));
  devtools::SourceWatcher watcher(folder.str());
  EXPECT_FALSE(watcher.changed());
  // Neither compiled output under kmbin nor a .txt file counts as a source.
  folder.write_text("kmbin/kmc.kbn", "compiled output");
  folder.write_text("notes.txt", "not a source");
  EXPECT_FALSE(watcher.changed());
  folder.write_text("sub/common.kmh", "const A = 1\n");
  EXPECT_TRUE(watcher.changed());
  // A change is reported once, and the next call is false until something changes again.
  EXPECT_FALSE(watcher.changed());
  std::filesystem::remove(folder.path() / "sub/common.kmh");
  EXPECT_TRUE(watcher.changed());
  // project.kmp counts as a source too.
  folder.write_text("project.kmp", "caption = other\nwidth = 320\nheight = 240\n");
  EXPECT_TRUE(watcher.changed());
}

}  // namespace
}  // namespace koromi::testing
