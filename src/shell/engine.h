#pragma once
// The engine: owns the host, the context and every subsystem; brings them up in the
// start-up order, runs the main loop and frame steps, and takes them down in the
// shutdown order.
//
// A production process has one Engine; each test builds its own on a headless host.
// Subsystems reach each other through context(); the shell reaches them through the
// typed accessors here. Everything runs on the main thread unless the project asks for
// frame-thread mode: frame steps then run on their own thread, and the main thread only
// pumps host events (while the frame thread sleeps in the pacer, which it is kept in
// while the events are handled) and takes the input snapshot.
//
// Adding a subsystem: own it here (a std::unique_ptr member, declared in start-up order so
// that it is destroyed in the reverse), publish it in the Context, bring it up with one row
// in the start-up table (startup_sequence.cpp), stop its threads with one row in the
// shutdown table, and set the FrameHooks it takes part in from its start-up step.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "core/pixel_buffer.h"
#include "format/project_config.h"
#include "persist/settings_store.h"
#include "platform/host.h"
#include "platform/single_instance.h"
#include "shell/command_line.h"
#include "shell/corner_exit.h"
#include "shell/frame_hooks.h"
#include "shell/frame_pacer.h"
#include "shell/startup_sequence.h"
#include "shell/subsystems.h"
#include "shell/system_info.h"

namespace koromi::shell {

struct EngineOptions {
  std::string program_path;            // the executable; empty: this process's own
  std::string game_dir;                // the game folder; empty: the executable's folder
  std::vector<std::string> arguments;  // the arguments after the program (argument table)
  int64_t frame_limit = -1;            // >= 0: close normally after this many frame steps
  bool screen_saver = false;           // the executable carries the screen-saver flag
  std::string input_script;            // headless: a file of timed input events to play
  std::string dump_variables;          // the user variables are written here when the engine ends
  int64_t screenshot_every = 0;        // > 0: screenshot_path is a pattern written every K frames
  std::string screenshot_path;         // headless: the last frame is written here as PNG
  std::string audio_capture;           // everything the mixer plays is written here as a WAV file
  bool refuse_gpu_context = false;     // the GPU device cannot be made, as on a machine without one
  // Where the GPU path's log lines go from the moment it is made (start-up included);
  // empty: they are discarded. Called on whichever thread draws.
  std::function<void(std::string_view)> gpu_trace;
  // The instance locks keep a player from two windows of one game. The program turns them
  // off for headless runs: those show no window, and batch renders and CI jobs of one game
  // may well run side by side.
  bool single_instance = true;
  // The script watchdog's limit for one frame's scripts (0: off).
  int64_t watchdog_ms = 10000;
  // Watch mode: asked on the main thread at every turn of the main loop; true ends the run
  // (the caller recompiles and starts the game again).
  std::function<bool()> sources_changed;
};

// Reads a game file by its engine name ("kmbin\\kmcfg.kbn"). Returns 0, or nonzero after
// reporting the failure through the error reporter.
using GameFileReader = std::function<int(std::string_view name, std::vector<uint8_t>& out)>;

class Engine {
 public:
  Engine(std::unique_ptr<platform::Host> host, EngineOptions options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The whole process: instance rules, start-up, main loop, shutdown. Returns the exit
  // status. A restart request starts the executable again at the very end.
  int run();

  // The pieces of run(), for tests that drive an engine step by step.
  int enter();              // instance rules; 0 to go on, else the exit status
  StepResult initialize();  // the start-up sequence
  void main_loop();
  int frame_step();  // nonzero when the program must close
  void shutdown();
  // Ends the run: sets the quit flag and closes the main window at the next turn of the
  // main loop. Any thread may call it.
  void request_close();

  // --- state for subsystems and their start-up steps ---
  Context& context() { return m_context; }
  RunState& run_state() { return m_context.run; }
  platform::Host& host() { return *m_host; }
  ErrorReporter& errors() { return m_errors; }
  persist::SettingsStore& settings() { return m_settings; }
  FramePacer& pacer() { return m_pacer; }
  FrameHooks& hooks() { return m_hooks; }
  Subsystems& subsystems() { return m_subsystems; }
  const format::ProjectConfig& project_config() const { return m_config; }
  const ArgumentTable& argument_table() const { return m_arguments; }
  const EngineOptions& options() const { return m_options; }

  const std::string& module_path() const { return m_module_path; }
  const std::string& program_folder() const { return m_program_folder; }  // the game folder
  const std::string& data_folder() const { return m_data_folder; }
  void set_data_folder(std::string folder) { m_data_folder = std::move(folder); }
  const std::string& program_key() const { return m_program_key; }
  const std::string& folder_key() const { return m_folder_key; }
  const persist::UserFolders& user_folders() const { return m_user_folders; }

  uint8_t os_level() const { return m_os_level; }
  int processor_count() const { return m_processors; }
  int worker_count() const { return m_workers; }
  const platform::DisplayInfo& screen_metrics() const { return m_screen; }
  int logical_width() const { return m_logical_width; }  // window 0's logical size
  int logical_height() const { return m_logical_height; }
  int working_width() const { return m_screen_buffer.width(); }
  int working_height() const { return m_screen_buffer.height(); }
  PixelBuffer& screen_buffer() { return m_screen_buffer; }
  bool active() const { return m_active; }

  // Where game files come from. Until the file access layer is up this reads loose files
  // below the game folder; the file layer's start-up step replaces it.
  void set_game_file_reader(GameFileReader reader) { m_read_game_file = std::move(reader); }
  int read_game_file(std::string_view name, std::vector<uint8_t>& out) { return m_read_game_file(name, out); }

  // Debug mode only: the cursor position in screen coordinates, sampled by the task runner
  // every 1024 instructions. Once all four desktop corners were visited, asks whether to
  // end the program; "yes" sets the quit flag.
  void check_corner_exit(int x, int y);

  // A plain system-modal message box of start-up (UTF-8 text). Returns the button index.
  int show_box(std::string_view caption, std::string_view text);

  // --- the shell's own start-up work, called from its steps ---
  StepResult copy_arguments();
  StepResult determine_machine();
  StepResult run_settings_tool();  // "/kmcfg"
  StepResult show_licence();       // "/info"
  StepResult take_folder_lock();
  StepResult load_project_config();
  StepResult create_screen_buffer();
  StepResult create_main_window();
  StepResult start_frame_thread();
  void stop_frame_thread();
  void release_locks();
  // The pausing handler's wait: drains the host's events once so that activation can end
  // the pause.
  void pump_events_while_paused() { drain_events(); }
  bool frame_thread_running() const { return m_frame_thread.joinable(); }
  // In frame-thread mode host events are handled only while every engine thread is idle.
  // A thread that waits for work registers how to tell that it is waiting.
  void add_idle_flag(std::function<bool()> idle) { m_idle_flags.push_back(std::move(idle)); }
  uint8_t close_reason() const { return m_close_reason.load(std::memory_order_relaxed); }

 private:
  int loose_file_reader(std::string_view name, std::vector<uint8_t>& out);
  bool single_instance() const;
  void show_error_dialog(const std::string& title, const std::string& text_sjis, bool edit_enabled);
  void drain_events();
  void save_periodic_screenshot();
  bool engine_threads_idle() const;
  void handle_close();
  void frame_thread_main();

  std::unique_ptr<platform::Host> m_host;
  EngineOptions m_options;
  Context m_context;
  ErrorReporter m_errors;
  persist::SettingsStore m_settings;
  FramePacer m_pacer;
  FrameHooks m_hooks;
  format::ProjectConfig m_config;
  ArgumentTable m_arguments;
  GameFileReader m_read_game_file;

  std::string m_module_path;
  std::string m_program_folder;
  std::string m_data_folder;
  std::string m_program_key;
  std::string m_folder_key;
  persist::UserFolders m_user_folders;

  platform::InstanceLock m_startup_lock;
  platform::InstanceLock m_program_lock;
  platform::InstanceLock m_folder_lock;

  uint8_t m_os_level = kNewestOsLevel;
  int m_processors = 1;
  int m_workers = 1;
  platform::DisplayInfo m_screen;
  int m_logical_width = 0;
  int m_logical_height = 0;
  PixelBuffer m_screen_buffer;

  bool m_initialized = false;
  bool m_shut_down = false;
  bool m_shown_once = false;
  bool m_skip_drawing = false;  // decided by the previous frame's pacing
  bool m_active = true;
  std::atomic<uint8_t> m_close_reason{0};  // request_close may come from any thread
  std::atomic<bool> m_close_posted{false};

  // Frame-thread mode: frame steps run on m_frame_thread; the main loop pumps host events
  // only while every engine thread reports idle.
  std::thread m_frame_thread;
  std::atomic<bool> m_stop_frame_thread{false};
  std::atomic<bool> m_frame_thread_finished{false};
  std::vector<std::function<bool()>> m_idle_flags;
  CornerExitCheck m_corner_exit;

  // Declared last: the subsystems go before the shell state they use.
  Subsystems m_subsystems;
};

}  // namespace koromi::shell
