#pragma once
// The subsystems the engine brings up beside the shell's own work: the archives and the
// file access layer, the image loader, the layers, the VM, text and input. The Engine
// owns one Subsystems; each member is made by its start-up step and released by its
// shutdown step, and Context holds a pointer to each as soon as it exists.
//
// Threads: main thread, like the start-up and shutdown sequences that call these.
#include <memory>

#include "shell/startup_sequence.h"

namespace koromi::data {
class Archives;
class FileLayer;
class FileLayerImageFiles;
class DecodeWorkers;
class Images;
}  // namespace koromi::data
namespace koromi::graphics {
class Graphics;
}
namespace koromi::vm {
class Vm;
}
namespace koromi::persist {
class LayerImages;
class SaveData;
}  // namespace koromi::persist
namespace koromi::devtools {
class Devtools;
}
namespace koromi::gpu {
class Gpu;
}
namespace koromi::text {
class Text;
}
namespace koromi::sound {
class Sound;
}
namespace koromi::persist {
struct HostServices;
}
namespace koromi::movie {
class Movies;
}
namespace koromi::window {
class Input;
class InputScriptFeeder;
class Windows;
}  // namespace koromi::window

namespace koromi::shell {

class Engine;
class PacerControl;
class ScriptWatchdog;

struct Subsystems {
  Subsystems();
  ~Subsystems();

  std::unique_ptr<data::Archives> archives;
  std::unique_ptr<data::FileLayer> files;
  std::unique_ptr<data::FileLayerImageFiles> image_files;
  std::unique_ptr<data::DecodeWorkers> decode_workers;
  std::unique_ptr<data::Images> images;
  std::unique_ptr<graphics::Graphics> graphics;
  std::unique_ptr<vm::Vm> vm;
  std::unique_ptr<PacerControl> pacer_control;
  std::unique_ptr<text::Text> text;
  std::unique_ptr<sound::Sound> sound;
  std::unique_ptr<window::Windows> windows;  // the window records, and the main window
  std::unique_ptr<window::Input> input;
  std::unique_ptr<window::InputScriptFeeder> input_script;
  std::unique_ptr<persist::SaveData> saves;  // data blocks and memory slots
  std::unique_ptr<persist::LayerImages> save_layers;
  std::unique_ptr<persist::HostServices> host_services;
  std::unique_ptr<movie::Movies> movies;
  std::unique_ptr<devtools::Devtools> devtools;  // the utility command, the log file
  std::unique_ptr<gpu::Gpu> gpu;                 // the GPU path and the character player
  std::unique_ptr<ScriptWatchdog> watchdog;      // a frame's scripts that never yield
  bool development_mode = false;                 // the project was compiled from its sources at start-up
};

// Start-up steps (in start-up order).
StepResult select_pixel_routines(Engine& e);
StepResult survey_archives(Engine& e);
StepResult link_compiler(Engine& e);
StepResult clean_information_file(Engine& e);
StepResult set_data_folder(Engine& e);
StepResult build_one_time_tables(Engine& e);
StepResult start_loader_threads(Engine& e);
StepResult create_window_records(Engine& e);
StepResult create_object_roots(Engine& e);
StepResult create_sound_root(Engine& e);  // shell/sound_steps.cpp
StepResult start_script(Engine& e);
StepResult start_pixel_workers(Engine& e);
StepResult start_sound_thread(Engine& e);  // shell/sound_steps.cpp
StepResult start_script_timers(Engine& e);
StepResult decide_gpu(Engine& e);      // shell/gpu_steps.cpp
StepResult initialise_gpu(Engine& e);  // shell/gpu_steps.cpp

// The utility command and the other developer services (made with the VM).
void connect_devtools(Engine& e);
// The menus' text drawing (menu_text.cpp).
void connect_menu_text(Engine& e);

// Shutdown steps (in shutdown order).
void stop_sound_thread(Engine& e);  // shell/sound_steps.cpp
void stop_pixel_workers(Engine& e);
void stop_loader_threads(Engine& e);
void release_gpu(Engine& e);  // shell/gpu_steps.cpp
void release_subsystems(Engine& e);

}  // namespace koromi::shell
