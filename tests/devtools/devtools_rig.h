#pragma once
// A project folder with its sources (development mode: the engine compiles them when it
// starts) and a headless engine running it frame by frame.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "format/engine_settings.h"
#include "platform/headless/headless_host.h"
#include "platform/temp_folder.h"  // tests/platform
#include "shell/engine.h"
#include "shell/subsystems.h"
#include "vm/vm.h"

namespace koromi::testing {

class ProjectFolder : public TempFolder {
 public:
  explicit ProjectFolder(const std::string& script) {
    write_text("project.kmp", "caption = test\nwidth = 320\nheight = 240\ndebug = 1\n");
    write_text("start.kms", script);
    write("kmcfg.dat", format::write_settings_fields(format::SettingsFields{}));
  }
  void write_text(const std::string& relative, const std::string& text) const {
    write(relative, std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string read_text(const std::string& relative) const {
    auto b = read(relative);
    return std::string(b.begin(), b.end());
  }
};

// The engine on a folder, started and stepped by the test.
class Game {
 public:
  explicit Game(const std::string& folder) {
    auto h = std::make_unique<platform::HeadlessHost>();
    host = h.get();
    host->headless_boxes().set_echo(platform::HeadlessMessageBoxes::Echo::Silent);
    shell::EngineOptions options;
    options.program_path = "/opt/koromi-test/koromi";
    options.game_dir = folder;
    engine = std::make_unique<shell::Engine>(std::move(h), std::move(options));
  }
  // enter() and the start-up sequence; true when the game runs.
  bool start() { return engine->enter() == -1 && engine->initialize() == shell::StepResult::Continue; }
  void frames(int n) {
    for (int i = 0; i < n; ++i)
      if (engine->frame_step() != 0) return;
  }
  vm::Vm& vm() { return *engine->subsystems().vm; }
  // The value of element 0 of a user variable as the variable dump prints it ("7",
  // "\"text\""); empty when there is no such variable.
  std::string value(const std::string& name) { return variable_value(vm().dump_variables(), name); }
  std::vector<platform::HeadlessMessageBoxes::Shown> boxes() const { return host->headless_boxes().shown(); }

  static std::string variable_value(const std::string& dump, const std::string& name) {
    std::istringstream in(dump);
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
      if (line.rfind("  ", 0) != 0) {
        std::istringstream head(line);
        std::string number, var;
        head >> number >> var;
        found = var == name;
      } else if (found) {
        const size_t eq = line.find(" = ");
        return eq == std::string::npos ? std::string() : line.substr(eq + 3);
      }
    }
    return {};
  }

  platform::HeadlessHost* host = nullptr;
  std::unique_ptr<shell::Engine> engine;
};

}  // namespace koromi::testing
