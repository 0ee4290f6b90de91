#include "shell/engine.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "data/archive.h"
#include "platform/file_write.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/termination.h"
#include "platform/text_encoding.h"
#include "shell/project_config_loader.h"
#include "window/input.h"
#include "window/main_window.h"

namespace koromi::shell {

namespace {

constexpr size_t kMaxGameFileBytes = size_t(64) << 20;

std::string resolve_module_path(const EngineOptions& options) {
  if (!options.program_path.empty()) return options.program_path;
  return platform::executable_path();
}

std::string resolve_program_folder(const EngineOptions& options) {
  std::string folder =
      options.game_dir.empty() ? platform::parent_folder(resolve_module_path(options)) : options.game_dir;
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
  if (!ec) folder = canonical.string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// A report for standard error: its own line breaks, carriage returns dropped, and one line
// break at the end.
std::string terminal_text(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out += '\n';
  return out;
}

}  // namespace

Engine::Engine(std::unique_ptr<platform::Host> host, EngineOptions options)
    : m_host(std::move(host)),
      m_options(std::move(options)),
      m_errors(m_context.run),
      m_settings(resolve_program_folder(m_options), m_host->boxes()),
      m_pacer(m_host->clock()) {
  m_module_path = resolve_module_path(m_options);
  m_program_folder = resolve_program_folder(m_options);
  m_data_folder = m_program_folder;
  // On this host one installed engine serves many games: a program is an executable
  // running one game folder, so both make its key.
  m_program_key = m_module_path + "\n" + m_program_folder;
  m_folder_key = m_program_folder;
  m_read_game_file = [this](std::string_view name, std::vector<uint8_t>& out) { return loose_file_reader(name, out); };

  m_context.host = m_host.get();
  m_context.errors = &m_errors;
  m_context.config = &m_config;
  m_context.settings = &m_settings.settings();
  m_context.settings_store = &m_settings;

  m_errors.set_dialog(
      [this](const std::string& title, const std::string& text, bool edit) { show_error_dialog(title, text, edit); });
  // Every report also goes to standard error with its code, so a failure in a batch run
  // or under a window can be told from its code.
  m_errors.set_log([](int code, const std::string& text_sjis) {
    // Code 0: a report without a number (the compiler's errors, the watchdog).
    std::string line = (code != 0 ? "[error " + std::to_string(code) + "] " : std::string("[error] ")) +
                       terminal_text(platform::sjis_to_utf8(text_sjis));
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  });
  m_errors.set_warning_sink([](const std::string& text) {
    std::string line = "koromi: warning: " + terminal_text(text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  });
}

Engine::~Engine() { shutdown(); }

int Engine::run() {
  if (int status = enter(); status >= 0) {
    release_locks();
    return status;
  }
  StepResult started = initialize();
  if (started == StepResult::Continue) main_loop();
  shutdown();
  // Ended by a termination signal: the status a process ended by that signal has, so that
  // whoever sent it (a batch job's timeout, a service manager) does not read success.
  if (const int signo = platform::termination_signal(); signo != 0) return 128 + signo;
  if (started == StepResult::Fail) return 1;
  // A run that a stopping error ended failed, whatever the scripts set as the exit code:
  // a batch run or a CI job must be able to tell it from a game that ended normally.
  if (started == StepResult::Continue && m_errors.stopped()) return 1;
  return run_state().exit_code;
}

bool Engine::single_instance() const { return m_options.single_instance; }

int Engine::enter() {
  if (single_instance()) {
    // Two starts of the same game at the same instant: the later one leaves.
    if (m_startup_lock.acquire("koromi1\n" + m_program_key, platform::InstanceLock::Listen::No) ==
        platform::InstanceLock::Result::HeldElsewhere) {
      std::fprintf(stderr, "koromi: %s is starting already; this start ends\n", m_program_folder.c_str());
      return 0;
    }
    // The same game already runs: bring its window to the front and leave.
    auto program = m_program_lock.acquire(m_program_key, platform::InstanceLock::Listen::Yes);
    if (program == platform::InstanceLock::Result::HeldElsewhere) {
      platform::InstanceLock::send_raise_request(m_program_key);
      std::fprintf(stderr, "koromi: %s is already running; its window was brought to the front\n",
                   m_program_folder.c_str());
      return 0;
    }
    if (program == platform::InstanceLock::Result::Failed)
      std::fprintf(stderr, "koromi: cannot take the instance lock in %s; a second start will not be refused\n",
                   platform::runtime_dir().c_str());
    m_startup_lock.release();
  }
  std::error_code ec;
  std::filesystem::current_path(m_program_folder, ec);

  // An executable that carries its game can also carry the screen-saver flag.
  const data::EmbeddedArchive embedded = data::probe_embedded_archive(m_module_path);
  if (embedded.used && embedded.screen_saver) m_options.screen_saver = true;
  if (m_options.screen_saver) {
    switch (screen_saver_action(m_options.arguments)) {
      case ScreenSaverAction::Continue:
        break;
      case ScreenSaverAction::ShowInfo:
        show_box("情報", "スクリーンセーバー\n\nVersion 1.00");
        return 0;
      case ScreenSaverAction::Preview:  // no host gives us a preview window to draw into
      case ScreenSaverAction::Exit:
        return 0;
    }
  }
  return -1;
}

StepResult Engine::initialize() {
  for (const StartupStep& step : startup_steps()) {
    StepResult r = step.run(*this);
    if (r != StepResult::Continue) return r;
    // A step that reported a stopping error but carried on (a reader whose failure it
    // meant to ignore, a subsystem that logs and goes on) must not reach the main loop.
    // Once frames run on their own thread, the flag is theirs: the main loop closes on it.
    if (run_state().quit && !frame_thread_running()) return StepResult::Fail;
  }
  m_initialized = true;
  return StepResult::Continue;
}

void Engine::main_loop() {
  RunState& run = run_state();
  for (;;) {
    if (frame_thread_running()) {
      // Host events touch engine state, so they wait until the frame thread sleeps in the
      // pacer; holding the window keeps it there until they are handled.
      m_pacer.set_window_hold(true);
      if (engine_threads_idle() || m_frame_thread_finished.load()) drain_events();
      m_pacer.set_window_hold(false);
      if (!run.running) break;
      if (!run.quit && m_options.sources_changed && m_options.sources_changed()) request_close();
      if (!run.quit && platform::termination_signal() != 0) request_close();
      if (m_hooks.input_snapshot) m_hooks.input_snapshot();
      // Real time, not the host clock: the frame thread alone moves a virtual clock.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    drain_events();
    if (!run.running) break;
    if (!run.quit && m_options.sources_changed && m_options.sources_changed()) request_close();
    // The system asked the program to end (SIGTERM, Ctrl+C): it ends as a close does.
    if (!run.quit && platform::termination_signal() != 0) request_close();
    if (run.quit) {
      // Whatever raised the flag (an error report from any thread, a dialog, a hook),
      // nothing else is bound to close the engine: the posted close ends the loop on the
      // next pass.
      request_close();
      continue;
    }
    if (m_hooks.input_snapshot) m_hooks.input_snapshot();
    if (frame_step() != 0) request_close();
    if (m_options.frame_limit >= 0 && run.frame_step_calls >= uint64_t(m_options.frame_limit)) request_close();
  }
}

void Engine::drain_events() {
  if (m_hooks.feed_events) m_hooks.feed_events();
  bool raise = m_program_lock.poll_raise_request();
  raise = m_folder_lock.poll_raise_request() || raise;
  if (raise) m_host->window().raise();
  platform::Event e;
  while (m_host->events().poll(e)) {
    if (m_hooks.window_event && m_hooks.window_event(e)) continue;
    switch (e.type) {
      case platform::EventType::CloseRequest:
        handle_close();
        break;
      case platform::EventType::Activated:
        m_active = true;
        break;
      case platform::EventType::Deactivated:
        m_active = false;
        break;
      default:
        break;
    }
  }
  if (m_close_posted.exchange(false)) {
    platform::Event close{platform::EventType::CloseRequest};
    if (!(m_hooks.window_event && m_hooks.window_event(close))) handle_close();
  }
  if (m_hooks.host_requests) m_hooks.host_requests();
}

bool Engine::engine_threads_idle() const {
  if (!m_pacer.idle()) return false;
  for (const auto& idle : m_idle_flags)
    if (!idle()) return false;
  return true;
}

void Engine::handle_close() {
  // Closing the main window ends the message loop; frames stop before the window goes.
  stop_frame_thread();
  m_host->window().destroy();
  run_state().running = false;
}

void Engine::request_close() {
  run_state().quit = true;
  m_close_reason = 2;
  m_close_posted.store(true);
}

int Engine::frame_step() {
  RunState& run = run_state();
  if (m_hooks.begin_frame) m_hooks.begin_frame();
  ++run.frame_step_calls;
  if (m_hooks.quit_confirmation_open && m_hooks.quit_confirmation_open()) return 0;
  if (run.quit) return 1;
  if (m_hooks.movie_clock) m_hooks.movie_clock();
  if (m_hooks.input_update) m_hooks.input_update();
  bool rerun;
  do {
    rerun = false;
    if (m_hooks.run_tasks) {
      if (m_hooks.run_tasks(rerun) != 0) run.quit = true;
    } else {
      ++run.frame_counter;
    }
    if (run.quit) return 1;
  } while (rerun);
  if (m_hooks.layer_bookkeeping) m_hooks.layer_bookkeeping();
  const bool draw = !m_skip_drawing && !(m_hooks.video_covers_window && m_hooks.video_covers_window());
  if (draw && m_hooks.compose && m_hooks.compose() != 0) return 1;
  if (!m_shown_once) {
    m_shown_once = true;
    if (m_config.start_show_mode == 1) m_host->window().show();
  }
  const bool skip_next = m_pacer.pace();
  if (m_hooks.sound_clock) m_hooks.sound_clock();
  if (m_hooks.gpu_frame) m_hooks.gpu_frame();
  if (m_hooks.cursor_housekeeping) m_hooks.cursor_housekeeping();
  if (draw) {
    if (m_hooks.present) {
      if (m_hooks.present() != 0) return 1;
    } else if (m_host->window().exists() && !m_screen_buffer.empty()) {
      if (!m_host->window().present(m_screen_buffer.data(), m_screen_buffer.width(), m_screen_buffer.height(),
                                    m_screen_buffer.pitch()))
        return 1;
    }
    if (m_hooks.end_composition) m_hooks.end_composition();
  }
  if (m_options.screenshot_every > 0 && run.frame_step_calls % uint64_t(m_options.screenshot_every) == 0)
    save_periodic_screenshot();
  if (m_hooks.popup_menu) m_hooks.popup_menu();
  m_skip_drawing = skip_next;
  return run.quit ? 1 : 0;
}

void Engine::shutdown() {
  if (m_shut_down) return;
  m_shut_down = true;
  // The last frame is taken while the window still exists (a real window's renderer goes
  // with it).
  std::string why;
  if (!m_options.screenshot_path.empty() && m_options.screenshot_every == 0 &&
      !m_host->window().save_png(m_options.screenshot_path, why))
    std::fprintf(stderr, "koromi: no screenshot written to %s (%s)\n", m_options.screenshot_path.c_str(), why.c_str());
  for (const ShutdownStep& step : shutdown_steps()) step.run(*this);
  if (run_state().restart && platform::termination_signal() == 0) {
    std::vector<std::string> argv{m_module_path};
    if (m_host->backend() == platform::Backend::Headless) argv.push_back("--headless");
    if (m_options.frame_limit >= 0) {
      argv.push_back("--frames");
      argv.push_back(std::to_string(m_options.frame_limit));
    }
    argv.push_back("--");
    argv.push_back(m_program_folder);
    for (const std::string& a : m_options.arguments) argv.push_back(a);
    if (!platform::spawn_detached(argv)) std::fprintf(stderr, "koromi: could not restart %s\n", m_module_path.c_str());
  }
}

void Engine::save_periodic_screenshot() {
  // The pattern comes from the command line: formatted with a checked formatter, so that a
  // stray conversion cannot read memory that is not there.
  const std::string path =
      format_checked(m_options.screenshot_path, {FormatArg(static_cast<long long>(run_state().frame_step_calls))});
  std::string why;
  if (!m_host->window().save_png(path, why))
    std::fprintf(stderr, "koromi: no screenshot written to %s (%s)\n", path.c_str(), why.c_str());
}

StepResult Engine::start_frame_thread() {
  if (m_config.frame_thread_mode != 1) return StepResult::Continue;
  m_stop_frame_thread = false;
  m_frame_thread_finished = false;
  m_frame_thread = std::thread([this] { frame_thread_main(); });
  return StepResult::Continue;
}

void Engine::frame_thread_main() {
  const int64_t limit = m_options.frame_limit;
  while (!m_stop_frame_thread.load()) {
    if (frame_step() != 0) break;
    if (limit >= 0 && run_state().frame_step_calls >= uint64_t(limit)) break;
  }
  if (m_hooks.frame_thread_end) m_hooks.frame_thread_end();
  if (!m_stop_frame_thread.load()) request_close();
  m_frame_thread_finished = true;
}

void Engine::stop_frame_thread() {
  if (!m_frame_thread.joinable()) return;
  m_stop_frame_thread = true;
  m_pacer.set_window_hold(false);
  m_frame_thread.join();
}

void Engine::release_locks() {
  m_folder_lock.release();
  m_program_lock.release();
  m_startup_lock.release();
}

int Engine::show_box(std::string_view caption, std::string_view text) {
  platform::MessageBoxRequest box;
  box.caption = caption;
  box.text = text;
  return m_host->boxes().show(box);
}

void Engine::check_corner_exit(int x, int y) {
  if (m_config.debug_mode == 0 || !m_corner_exit.observe(x, y, m_screen.width, m_screen.height)) return;
  platform::MessageBoxRequest box;
  box.caption = "[デバッグ機能]";
  box.text = "マウスによる画面四隅への移動を検出しました。\n\n強制的に終了します。よろしいですか？";
  box.buttons = {"はい(&Y)", "いいえ(&N)"};
  box.icon = platform::BoxIcon::Information;
  if (m_host->boxes().show(box) == 0) run_state().quit = true;
}

void Engine::show_error_dialog(const std::string& title, const std::string& text_sjis, bool edit_enabled) {
  platform::MessageBoxRequest box;
  box.caption = platform::sjis_to_utf8(title);
  box.text = platform::sjis_to_utf8(text_sjis);
  box.icon = platform::BoxIcon::Error;
  // A game that hid the cursor must not hide it from the dialog.
  if (window::Input* input = m_subsystems.input.get()) input->force_cursor_visible();
  m_host->cursor().set_visibility(platform::CursorVisibility::Shown);
  const bool edit = edit_enabled && m_hooks.open_script_editor;
  if (edit)
    box.buttons = {"編集(&E)", "終了(&X)"};
  else
    box.buttons = {"終了(&X)"};
  // The edit button opens the script and leaves the dialog up; only "exit" closes it. A
  // headless host answers at once and would answer "edit" forever: it gets one turn.
  const bool headless = m_host->backend() == platform::Backend::Headless;
  while (edit && m_host->boxes().show(box) == 0) {
    m_hooks.open_script_editor(m_errors.last_file(), m_errors.last_line());
    if (headless) break;
  }
  if (!edit) m_host->boxes().show(box);
}

int Engine::loose_file_reader(std::string_view name, std::vector<uint8_t>& out) {
  std::string relative = platform::sjis_to_utf8(name);
  for (char& c : relative)
    if (c == '\\') c = '/';
  const std::string path = m_program_folder + "/" + relative;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return m_errors.report_formatted(104060, Stop::Yes, {name});
  std::string bytes;
  // One byte more than the limit tells a file that is too large from one that fits.
  if (!platform::read_file_prefix(path, kMaxGameFileBytes + 1, bytes) || bytes.size() > kMaxGameFileBytes)
    return m_errors.report_formatted(104010, Stop::Yes, {name});
  out.assign(bytes.begin(), bytes.end());
  return 0;
}

// --- the shell's start-up work ---

StepResult Engine::copy_arguments() {
  m_arguments = make_argument_table(m_module_path, m_options.arguments);
  return StepResult::Continue;
}

StepResult Engine::determine_machine() {
  m_os_level = kNewestOsLevel;
  unsigned n = std::thread::hardware_concurrency();
  m_processors = n == 0 ? 1 : int(n > 255 ? 255 : n);
  m_workers = format::pixel_worker_count(m_settings.settings(), m_processors);
  m_screen = m_host->display();
  if (os_level_refused(m_os_level)) {
    show_box("エラー", "Windows95/NT3.5/NT4 では起動できません。");
    return StepResult::Fail;
  }
  return StepResult::Continue;
}

StepResult Engine::run_settings_tool() {
  if (!equals_ignoring_case(m_arguments.entries[1], "/kmcfg")) return StepResult::Continue;
  // The settings tool is installed beside the engine and told which game to set up.
  std::string tool = platform::parent_folder(m_module_path) + "/kmconfig";
  int status = platform::run_and_wait({tool, "/kmcfg", "--dir", m_program_folder});
  if (status < 0) {
    std::fprintf(stderr, "koromi: could not run %s\n", tool.c_str());
    return StepResult::Fail;
  }
  return StepResult::Exit;
}

StepResult Engine::show_licence() {
  if (!equals_ignoring_case(m_arguments.entries[1], "/info")) return StepResult::Continue;
  m_errors.set_title("License Information");
  m_errors.report(100000, Stop::Yes);
  return StepResult::Exit;
}

StepResult Engine::take_folder_lock() {
  if (!single_instance()) return StepResult::Continue;
  // Another executable already runs this game folder: raise its window and leave.
  auto r = m_folder_lock.acquire(m_folder_key, platform::InstanceLock::Listen::Yes);
  if (r == platform::InstanceLock::Result::HeldElsewhere) {
    platform::InstanceLock::send_raise_request(m_folder_key);
    std::fprintf(stderr, "koromi: %s is already running; its window was brought to the front\n",
                 m_program_folder.c_str());
    return StepResult::Exit;
  }
  return StepResult::Continue;
}

StepResult Engine::load_project_config() {
  std::vector<uint8_t> bytes;
  if (read_game_file(kProjectConfigName, bytes) != 0) return StepResult::Fail;
  if (check_project_config(bytes, m_errors, m_config) != 0) return StepResult::Fail;
  if (m_config.width == 0 && m_config.height == 0) {
    m_logical_width = m_screen.width;
    m_logical_height = m_screen.height;
  } else {
    m_logical_width = m_config.width;
    m_logical_height = m_config.height;
  }
  m_errors.set_debug_mode(m_config.debug_mode != 0);
  m_pacer.set_frame_thread_mode(m_config.frame_thread_mode == 1);
  return StepResult::Continue;
}

StepResult Engine::create_screen_buffer() {
  int width = m_logical_width;
  int height = m_logical_height;
  if (m_options.screen_saver) {
    width = m_screen.width;
    height = m_screen.height;
  }
  // A desktop smaller than the game gets a buffer of half the desktop in each direction.
  if (m_screen.width < width || m_screen.height < height) {
    width = m_screen.width / 2;
    height = m_screen.height / 2;
  }
  if (width > kMaxImageWidth) {
    char text[1024];
    std::snprintf(text, sizeof text, "ＣＧサイズが大きすぎます。X=%d, Y=%d", width, height);
    show_box("", text);
    m_errors.report(100010, Stop::Yes);
    return StepResult::Fail;
  }
  if (!m_screen_buffer.allocate(width, height)) {
    m_errors.report(104030, Stop::Yes);
    return StepResult::Fail;
  }
  return StepResult::Continue;
}

StepResult Engine::create_main_window() {
  std::string title = platform::sjis_to_utf8(m_config.caption);
  bool created = false;
  if (window::Windows* windows = m_subsystems.windows.get()) {
    const format::EngineSettings& settings = m_settings.settings();
    window::WindowOptions options;
    options.resizable = m_config.resizable != 0;
    options.change_resolution = settings.change_resolution;
    options.scaling_mode = settings.full_screen_scaling;
    options.smoothing = settings.smooth_scaling;
    windows->set_options(options);
    windows->set_game_title(title);
    created = windows->create_main_window(title, {m_logical_width, m_logical_height},
                                          {m_screen_buffer.width(), m_screen_buffer.height()});
  } else {
    created = m_host->window().create(title, m_screen_buffer.width(), m_screen_buffer.height());
  }
  if (!created) {
    show_box("エラー", "ウィンドウが生成できませんでした。");
    return StepResult::Fail;
  }
  // Until the window records take over, nothing holds the frame thread back.
  m_pacer.set_window_hold(false);
  return StepResult::Continue;
}

}  // namespace koromi::shell
