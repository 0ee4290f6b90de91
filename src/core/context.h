#pragma once
// The engine context handed to every command handler and subsystem entry point.
//
// One Engine (shell/engine.h) owns every subsystem and fills this record as it brings
// them up in start-up order. Subsystems below the shell see each other only through
// these forward-declared pointers, so a graphics command can reach the VM's decoded
// arguments and the error reporter without any folder including the shell.
#include <cstdint>

namespace koromi {

namespace platform { class Host; }
namespace format { struct ProjectConfig; struct EngineSettings; }
namespace data { class Archives; class FileLayer; class Images; }
namespace vm { class Vm; }
namespace graphics { class Graphics; }
namespace text { class Text; }
namespace sound { class Sound; }
namespace window { class Windows; class Input; }
namespace persist { class SettingsStore; }
namespace devtools { class Devtools; }

class ErrorReporter;

// Flags that steer the whole process. The quit flag is never cleared once set.
struct RunState {
  bool running = true;   // cleared when the host asks the main loop to end
  bool quit = false;     // no further script instruction runs; the program closes
  bool restart = false;  // start the executable again after shutdown
  int exit_code = 0;
  uint64_t frame_counter = 0;     // incremented once per run of the task tree
  uint64_t frame_step_calls = 0;  // incremented at every frame step
};

struct Context {
  RunState run;
  platform::Host* host = nullptr;
  ErrorReporter* errors = nullptr;
  const format::ProjectConfig* config = nullptr;
  const format::EngineSettings* settings = nullptr;
  persist::SettingsStore* settings_store = nullptr;  // kmcfg.dat, kmsfs.dat, save folder
  data::Archives* archives = nullptr;
  data::FileLayer* files = nullptr;
  data::Images* images = nullptr;
  vm::Vm* vm = nullptr;
  graphics::Graphics* graphics = nullptr;
  text::Text* text = nullptr;
  sound::Sound* sound = nullptr;
  window::Windows* windows = nullptr;
  window::Input* input = nullptr;
  devtools::Devtools* devtools = nullptr;  // utility command, log file
};

}  // namespace koromi
