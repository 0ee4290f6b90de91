#pragma once
// A game folder on disk and a headless engine to run it, for the shell's tests.
#include <memory>
#include <string>
#include <vector>

#include <map>

#include "format/engine_settings.h"
#include "kmc/compiler.h"
#include "format/project_config.h"
#include "platform/headless/headless_host.h"
#include "platform/temp_folder.h"  // tests/platform
#include "shell/engine.h"

namespace koromi::testing {

// A complete game: kmbin/ compiled from a script that waits forever, a project
// configuration of the given size and caption, and kmcfg.dat. Tests change or remove what
// they need.
class GameFolder : public TempFolder {
 public:
  explicit GameFolder(int width = 640, int height = 480, std::string caption_sjis = "test") {
    for (const auto& [name, bytes] : compiled_script()) write("kmbin/" + name, bytes);
    write_config(width, height, std::move(caption_sjis));
    write("kmcfg.dat", format::write_settings_fields(format::SettingsFields{}));
  }
  void write_config(int width, int height, std::string caption_sjis, int32_t frame_thread_mode = 0) {
    format::ProjectConfig c;
    c.frame_thread_mode = frame_thread_mode;
    c.width = width;
    c.height = height;
    c.caption = std::move(caption_sjis);
    write("kmbin/kmcfg.kbn", format::write_project_config(c));
  }

  static const std::map<std::string, std::vector<uint8_t>>& compiled_script() {
    static const auto files = [] {
      kmc::CompileOptions options;
      auto result = kmc::compile({{"start.kms", "label SYSTEM_START\nwait 1\njump SYSTEM_START\n"}}, options);
      return result.files;
    }();
    return files;
  }
};

struct HeadlessEngine {
  platform::HeadlessHost* host = nullptr;  // owned by the engine
  std::unique_ptr<shell::Engine> engine;

  explicit HeadlessEngine(const std::string& game_dir, std::vector<std::string> arguments = {},
                          int64_t frame_limit = -1, std::string program = "/opt/koromi-test/koromi") {
    auto h = std::make_unique<platform::HeadlessHost>();
    host = h.get();
    host->headless_boxes().set_echo(platform::HeadlessMessageBoxes::Echo::Silent);
    shell::EngineOptions options;
    options.program_path = std::move(program);
    options.game_dir = game_dir;
    options.arguments = std::move(arguments);
    options.frame_limit = frame_limit;
    engine = std::make_unique<shell::Engine>(std::move(h), std::move(options));
  }
  shell::Engine* operator->() { return engine.get(); }
  std::vector<platform::HeadlessMessageBoxes::Shown> boxes() const { return host->headless_boxes().shown(); }
};

}  // namespace koromi::testing
