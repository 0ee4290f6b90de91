#pragma once
// The engine context handed to every command handler and subsystem entry point.
//
// One Engine (shell/engine.h) owns every subsystem and fills this record as it brings
// them up in start-up order. Subsystems below the shell see each other only through
// these forward-declared pointers, so a graphics command can reach the VM's decoded
// arguments and the error reporter without any folder including the shell.
#include <atomic>
#include <cstdint>

namespace koromi {

namespace platform {
class Host;
}
namespace format {
struct ProjectConfig;
struct EngineSettings;
}  // namespace format
namespace data {
class Archives;
class FileLayer;
class Images;
}  // namespace data
namespace vm {
class Vm;
}
namespace graphics {
class Graphics;
}
namespace text {
class Text;
}
namespace sound {
class Sound;
}
namespace window {
class Windows;
class Input;
}  // namespace window
namespace persist {
class SettingsStore;
class SaveData;
struct HostServices;
}  // namespace persist
namespace movie {
class Movies;
}
namespace devtools {
class Devtools;
}
namespace gpu {
class Gpu;
}

class ErrorReporter;

// A process-wide switch that any engine thread may set and any may read. Setting
// publishes what the setter wrote before it (release); a reader that sees the flag set
// also sees that (acquire). On x86 both are plain moves, so the script runner can test
// the quit flag at every instruction.
class RunFlag {
 public:
  constexpr RunFlag(bool value) : m_value(value) {}  // NOLINT: reads like the bool it replaces
  RunFlag(const RunFlag&) = delete;
  RunFlag& operator=(const RunFlag&) = delete;
  RunFlag& operator=(bool value) {
    m_value.store(value, std::memory_order_release);
    return *this;
  }
  operator bool() const { return m_value.load(std::memory_order_acquire); }  // NOLINT

 private:
  std::atomic<bool> m_value;
};

// Flags that steer the whole process. The quit flag is never cleared once set.
// Threads: `quit` is set by the error reporter from any engine thread (decoder,
// preloader, sound, movie) and by Engine::request_close from any thread; `running`,
// `restart` and `exit_code` are written by the thread that runs frame steps or the main
// thread; the frame counters are written only by the thread that runs frame steps and
// read by others for reports, hence atomic as well.
struct RunState {
  RunFlag running = true;   // cleared when the host asks the main loop to end
  RunFlag quit = false;     // no further script instruction runs; the program closes
  RunFlag restart = false;  // start the executable again after shutdown
  std::atomic<int> exit_code = 0;
  std::atomic<uint64_t> frame_counter = 0;     // incremented once per run of the task tree
  std::atomic<uint64_t> frame_step_calls = 0;  // incremented at every frame step
};

struct Context {
  RunState run;
  platform::Host* host = nullptr;
  ErrorReporter* errors = nullptr;
  const format::ProjectConfig* config = nullptr;
  const format::EngineSettings* settings = nullptr;
  persist::SettingsStore* settings_store = nullptr;  // kmcfg.dat, kmsfs.dat, save folder
  persist::SaveData* saves = nullptr;                // data blocks, memory slots, save files
  persist::HostServices* host_services = nullptr;    // registry store, layer images for saving
  data::Archives* archives = nullptr;
  data::FileLayer* files = nullptr;
  data::Images* images = nullptr;
  vm::Vm* vm = nullptr;
  graphics::Graphics* graphics = nullptr;
  text::Text* text = nullptr;
  sound::Sound* sound = nullptr;
  window::Windows* windows = nullptr;
  window::Input* input = nullptr;
  movie::Movies* movies = nullptr;
  devtools::Devtools* devtools = nullptr;  // utility command, log file
  gpu::Gpu* gpu = nullptr;                 // the GPU path and the character player
};

}  // namespace koromi
