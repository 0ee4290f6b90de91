#pragma once
// A compiled script run headless by a real engine for a number of frame steps, with an
// optional scripted input file; the windows and menus tests drive games with it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kmc/compiler.h"
#include "platform/headless/headless_host.h"
#include "shell/engine.h"
#include "shell/engine_fixture.h"
#include "shell/subsystems.h"
#include "vm/vm.h"
#include "window/main_window.h"

namespace koromi::shell {

using koromi::testing::GameFolder;

// A game running `source` (UTF-8) headless for `frames` frame steps with the scripted
// input `input`. The variables are read after the run and before shutdown.
class ScriptRun {
 public:
  explicit ScriptRun(const std::string& source, const std::string& input = "", int64_t frames = 12) {
    kmc::CompileResult compiled = kmc::compile({{"start.kms", source}}, {});
    if (!compiled.ok()) {
      std::string why;
      for (const kmc::Diagnostic& d : compiled.diagnostics.items()) why += kmc::format_diagnostic(d);
      ADD_FAILURE() << "script does not compile:\n" << why;
    }
    for (const auto& [name, bytes] : compiled.files) game.write("kmbin/" + name, bytes);
    game.write_config(640, 480, "test");
    auto h = std::make_unique<platform::HeadlessHost>();
    host = h.get();
    host->headless_boxes().set_echo(platform::HeadlessMessageBoxes::Echo::Silent);
    EngineOptions options;
    options.program_path = "/opt/koromi-test/koromi";
    options.game_dir = game.str();
    options.frame_limit = frames;
    if (!input.empty()) {
      game.write("input.txt", std::vector<uint8_t>(input.begin(), input.end()));
      options.input_script = game.str() + "/input.txt";
    }
    engine = std::make_unique<Engine>(std::move(h), std::move(options));
  }
  ~ScriptRun() { engine->shutdown(); }

  // Starts the game and runs the main loop until it ends; false when start-up failed.
  bool run() {
    if (engine->enter() != -1 || engine->initialize() != StepResult::Continue) return false;
    engine->main_loop();
    return true;
  }
  // User variables are numbered from 1000 in declaration order.
  int64_t i(uint32_t n) { return engine->subsystems().vm->variables().read_int(n, 0); }
  std::string s(uint32_t n) { return std::string(engine->subsystems().vm->variables().read_text(n, 0)); }
  uint64_t frames() { return engine->run_state().frame_step_calls; }
  window::Windows& windows() { return *engine->subsystems().windows; }

  GameFolder game;
  platform::HeadlessHost* host = nullptr;
  std::unique_ptr<Engine> engine;
};

}  // namespace koromi::shell
