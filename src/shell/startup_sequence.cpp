#include "shell/startup_sequence.h"

#include "platform/paths.h"
#include "shell/engine.h"
#include "shell/subsystems.h"

namespace koromi::shell {

std::string_view subsystem_name(Subsystem s) {
  switch (s) {
    case Subsystem::Shell:
      return "shell";
    case Subsystem::Persist:
      return "persist";
    case Subsystem::Data:
      return "data";
    case Subsystem::Vm:
      return "vm";
    case Subsystem::Graphics:
      return "graphics";
    case Subsystem::Text:
      return "text";
    case Subsystem::Sound:
      return "sound";
    case Subsystem::Window:
      return "window";
    case Subsystem::Movie:
      return "movie";
    case Subsystem::Devtools:
      return "devtools";
  }
  return "?";
}

namespace {

StepResult copy_arguments(Engine& e) { return e.copy_arguments(); }

StepResult load_engine_settings(Engine& e) {
  return e.settings().load_engine_settings() == 0 ? StepResult::Continue : StepResult::Fail;
}

StepResult determine_save_folder(Engine& e) {
  e.settings().determine_save_folder({platform::data_home(), platform::documents_dir()});
  return StepResult::Continue;
}

StepResult determine_machine(Engine& e) { return e.determine_machine(); }
StepResult run_settings_tool(Engine& e) { return e.run_settings_tool(); }
StepResult show_licence(Engine& e) { return e.show_licence(); }
StepResult take_folder_lock(Engine& e) { return e.take_folder_lock(); }

StepResult test_data_folder(Engine& e) {
  e.settings().test_data_folder(e.data_folder());
  return StepResult::Continue;
}

StepResult load_project_config(Engine& e) { return e.load_project_config(); }
StepResult create_screen_buffer(Engine& e) { return e.create_screen_buffer(); }
StepResult create_main_window(Engine& e) { return e.create_main_window(); }
StepResult start_frame_thread(Engine& e) { return e.start_frame_thread(); }

// The start-up order. Places still waiting for their subsystem are marked with the work
// that goes there; put the new row at its mark.
constexpr StartupStep kStartup[] = {
    {"argument table", Subsystem::Shell, copy_arguments},
    // "/kmcfg" runs before kmcfg.dat is read: the settings tool is how a player who has no
    // kmcfg.dat gets one, so a missing file must not stop it.
    {"switch /kmcfg", Subsystem::Shell, run_settings_tool},
    {"engine settings (kmcfg.dat)", Subsystem::Persist, load_engine_settings},
    {"save folder (kmsfs.dat)", Subsystem::Persist, determine_save_folder},
    {"pixel routines for the processor", Subsystem::Graphics, select_pixel_routines},
    {"OS level, processors, screen metrics", Subsystem::Shell, determine_machine},
    // script key and archive name permutation (vm, data)
    {"switch /info", Subsystem::Shell, show_licence},
    // codec libraries: linked directly, nothing to load
    {"archive survey and index", Subsystem::Data, survey_archives},
    {"folder lock", Subsystem::Shell, take_folder_lock},
    {"compiler link (development mode)", Subsystem::Devtools, link_compiler},
    {"data folder", Subsystem::Data, set_data_folder},
    // one-time tables: the layer tree's blend tables come with its roots below, the
    // opcode table with the VM
    {"one-time tables: layers, default fonts", Subsystem::Graphics, build_one_time_tables},
    {"data folder writable test", Subsystem::Persist, test_data_folder},
    {"loader threads", Subsystem::Data, start_loader_threads},
    {"window records", Subsystem::Window, create_window_records},
    {"project configuration (kmcfg.kbn)", Subsystem::Shell, load_project_config},
    {"working screen size and screen buffer", Subsystem::Shell, create_screen_buffer},
    {"main window", Subsystem::Window, create_main_window},
    {"object tree roots W0 and SYSTEM, command table", Subsystem::Vm, create_object_roots},
    {"object tree root S0", Subsystem::Sound, create_sound_root},
    // M0 root, joysticks (window)
    {"GPU decision and the character player library", Subsystem::Graphics, decide_gpu},
    // touch input (window)
    {"script start at SYSTEM_START", Subsystem::Vm, start_script},
    {"pixel worker pool", Subsystem::Graphics, start_pixel_workers},
    {"sound thread and its start-up watchdog", Subsystem::Sound, start_sound_thread},
    // The GPU device comes before the frame thread, which may draw with it at once.
    {"GPU device", Subsystem::Graphics, initialise_gpu},
    {"frame thread (frame-thread mode)", Subsystem::Shell, start_frame_thread},
    {"script timers", Subsystem::Vm, start_script_timers},
    {"information file clean-up", Subsystem::Devtools, clean_information_file},
};

void stop_frame_thread(Engine& e) { e.stop_frame_thread(); }
void destroy_main_window(Engine& e) { e.host().window().destroy(); }
void release_locks(Engine& e) { e.release_locks(); }

// The shutdown order: threads first, then renderers, movies, menus, windows, libraries,
// locks. Each step must cope with its subsystem never having started.
constexpr ShutdownStep kShutdown[] = {
    {"frame thread", Subsystem::Shell, stop_frame_thread},
    {"sound thread", Subsystem::Sound, stop_sound_thread},
    // the third loader thread (data)
    {"pixel workers", Subsystem::Graphics, stop_pixel_workers},
    {"loader threads", Subsystem::Data, stop_loader_threads},
    {"character players and GPU device", Subsystem::Graphics, release_gpu},
    // movies, menus (movie, window)
    // leave full screen, cursor, remaining window resources, memory save slots (window, persist)
    {"main window", Subsystem::Window, destroy_main_window},
    // touch input, optional libraries (window)
    {"subsystems", Subsystem::Shell, release_subsystems},
    {"instance locks", Subsystem::Shell, release_locks},
};

}  // namespace

std::span<const StartupStep> startup_steps() { return kStartup; }
std::span<const ShutdownStep> shutdown_steps() { return kShutdown; }

}  // namespace koromi::shell
