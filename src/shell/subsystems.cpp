#include "shell/subsystems.h"

#include <cstdio>

#include "data/archive.h"
#include "data/decode_workers.h"
#include "data/file_layer.h"
#include "data/image_files.h"
#include "data/image_loader.h"
#include "devtools/devtools.h"
#include "format/kmbin_names.h"
#include "gpu/gpu.h"
#include "graphics/graphics.h"
#include "graphics/layer.h"
#include "graphics/layer_commands.h"
#include "graphics/pixel_routines.h"
#include "graphics/pool_decode_workers.h"
#include "persist/save_data.h"
#include "persist/host_commands.h"
#include "movie/movies.h"
#include "persist/settings_store.h"
#include "platform/headless/headless_host.h"
#include "platform/memory_status.h"
#include "platform/text_encoding.h"
#include "shell/engine.h"
#include "shell/script_watchdog.h"
#include "sound/sound.h"
#include "sound/sound_commands.h"
#include "shell/save_layers.h"
#include "text/font_table.h"
#include "text/message_record.h"
#include "text/text.h"
#include "text/layer_text.h"
#include "text/text_commands.h"
#include "vm/vm.h"
#include "window/input.h"
#include "window/input_commands.h"
#include "window/input_script.h"
#include "window/main_window.h"
#include "window/menus.h"
#include "window/window_commands.h"

namespace koromi::shell {

// The frame-rate command's view of the pacer.
class PacerControl final : public vm::FramePacerControl {
 public:
  explicit PacerControl(FramePacer& pacer) : m_pacer(pacer) {}
  void set_frame_rate(int32_t fps) override { m_pacer.set_frame_rate(fps); }
  void set_frame_skip(int32_t enabled) override { m_pacer.set_frame_skip(enabled); }

 private:
  FramePacer& m_pacer;
};

namespace {

// The .kcg decoder borrows pixel workers 0 and 1; the pool starts late in start-up (after
// the loader threads), so until then the halves are decoded one after the other.
class EngineDecodeWorkers final : public data::DecodeWorkers {
 public:
  explicit EngineDecodeWorkers(graphics::Graphics& g) : m_graphics(g) {}
  int count() const override {
    const graphics::WorkerPool* pool = m_graphics.workers();
    return pool ? pool->size() : 1;
  }
  void run_pair(int job_code, const std::function<void(int part)>& part) override {
    graphics::WorkerPool* pool = m_graphics.workers();
    if (!pool || pool->size() < 2) {
      part(0);
      part(1);
      return;
    }
    graphics::PoolDecodeWorkers(*pool).run_pair(job_code, part);
  }

 private:
  graphics::Graphics& m_graphics;
};

Subsystems& subs(Engine& e) { return e.subsystems(); }
void install_frame_hooks(Engine& e);

// Save files go to the save folder of the settings, relative to the data folder unless
// the settings chose one of the user's folders.
void register_save_data(Engine& e, Subsystems& s) {
  s.saves = std::make_unique<persist::SaveData>(e.context());
  const std::string& folder = e.settings().save_folder();
  s.saves->set_data_folder(e.data_folder());
  s.saves->set_folder(!folder.empty() && folder[0] == '/' ? folder : e.data_folder() + "/" + folder);
  if (s.graphics) {
    s.save_layers = make_save_layers(*s.graphics);
    s.saves->set_layers(s.save_layers.get());
  }
  e.context().saves = s.saves.get();
  persist::register_save_commands(*s.vm);
}

// System variables of the settings files and the data folder (read-only).
int64_t read_folder_read_only(Context& ctx, uint32_t, int64_t) {
  return ctx.settings_store && ctx.settings_store->folder_read_only() ? 1 : 0;
}
int64_t read_save_folder_mode(Context& ctx, uint32_t, int64_t) {
  return ctx.settings_store ? ctx.settings_store->save_folder_mode() : 0;
}
int64_t read_settings_script_flag(Context& ctx, uint32_t, int64_t) {
  return ctx.settings && ctx.settings->script_flag ? 1 : 0;
}

// The layer query's point under the mouse: window `index`'s mouse in its logical screen.
bool read_mouse_position(Context& ctx, int index, int64_t& x, int64_t& y) {
  if (!ctx.input || index < 0 || index >= window::kInputWindows) return false;
  const window::MousePosition& m = ctx.input->mouse(index);
  x = m.x;
  y = m.y;
  return true;
}

void register_settings_variables(vm::Vm& v) {
  vm::SystemVariable var;
  var.read_int = read_folder_read_only;
  v.register_system_variable(9, 9, var);
  var.read_int = read_save_folder_mode;
  v.register_system_variable(112, 112, var);
  var.read_int = read_settings_script_flag;
  v.register_system_variable(121, 121, var);
}

// Machine information: 5 total physical memory (bytes), 6 memory load (percent), 7 the
// physical memory still available (bytes).
int64_t read_memory(Context&, uint32_t number, int64_t) {
  platform::MemoryStatus m;
  platform::memory_status(m);
  return number == 5 ? int64_t(m.total) : number == 6 ? int64_t(m.load) : int64_t(m.available);
}

// The window requests the script handles and clears: 117 maximise, 118 minimise, 119
// close, 120 title bar double-click, 132 the last menu command.
window::Windows::Request request_of(uint32_t number) {
  return number == 132 ? window::Windows::kMenuCommand : window::Windows::Request(number - 117);
}
int64_t read_window_request(Context& ctx, uint32_t number, int64_t) {
  return ctx.windows ? ctx.windows->request(request_of(number)) : 0;
}
int write_window_request(Context& ctx, uint32_t number, int64_t, uint8_t, const vm::SysValue& value) {
  if (ctx.windows) ctx.windows->set_request(request_of(number), value.i);
  return 0;
}

void register_machine_variables(vm::Vm& v) {
  vm::SystemVariable memory;
  memory.read_int = read_memory;
  v.register_system_variable(5, 7, memory);
  vm::SystemVariable request;
  request.read_int = read_window_request;
  request.write = write_window_request;
  v.register_system_variable(117, 120, request);
  v.register_system_variable(132, 132, request);
}

// Host texts (UTF-8) as the scripts' Shift-JIS; a text with characters Shift-JIS lacks
// keeps its bytes.
std::string script_text(std::string_view utf8) {
  std::string sjis;
  return platform::utf8_to_sjis(utf8, sjis) ? sjis : std::string(utf8);
}

// What the scripts read of the process: the command-line arguments (12, 13), the folders
// (103..107), and the seed of their random function (the clock's milliseconds).
void give_process_values(Engine& e, vm::Vm& v) {
  const ArgumentTable& table = e.argument_table();
  std::vector<std::string> arguments;
  for (int k = 1; k <= table.count && k < ArgumentTable::kEntries; ++k)
    arguments.push_back(script_text(table.entries[k]));
  v.set_command_line(std::move(arguments));
  v.set_path(0, script_text(e.program_folder()));
  v.set_path(1, script_text(e.data_folder()));
  v.set_path(2, script_text(e.settings().save_folder()));
  v.set_path(3, script_text(e.user_folders().data_home));
  v.set_path(4, script_text(e.user_folders().documents));
  v.seed_random(e.host().clock().now_ms());
}

// The host commands (files, clipboard, registry, saving layer images) and what they need
// of the layers and the message record.
void connect_host_services(Engine& e) {
  Subsystems& s = subs(e);
  Context& ctx = e.context();
  s.host_services = std::make_unique<persist::HostServices>();
  ctx.host_services = s.host_services.get();
  graphics::Graphics* g = s.graphics.get();
  vm::Vm* v = s.vm.get();
  s.host_services->layer_image = [g, v](std::string_view name, const PixelBuffer*& pixels, bool& use_alpha) {
    if (!g) return 0;
    std::string path;
    if (g->resolve_layer_name(path, name, SpacesInNames::Refused) & kResolveFailed) return -1;
    const graphics::LayerRecord* record = graphics::Graphics::record(find_node(g->layer_root(), path, FindMode::Index));
    if (!record) return v->fail_formatted(101250, {v->command_name(persist::kCommandFile), name});
    pixels = &record->base_pixels;
    use_alpha = record->use_alpha_channel;
    return 0;
  };
  text::Text* t = s.text.get();
  if (t)
    s.host_services->clear_message = [t] {
      text::MessageRecord& m = t->message();
      m.text.fill(0);
      m.text_length = 0;
      m.codes.fill(0);
      m.code_length = 0;
    };
  persist::register_host_commands(*s.vm);
}

}  // namespace

Subsystems::Subsystems() = default;
Subsystems::~Subsystems() = default;

StepResult select_pixel_routines(Engine& e) {
  graphics::set_pixel_choice(graphics::choose_pixel_routines(e.settings().settings()));
  return StepResult::Continue;
}

StepResult survey_archives(Engine& e) {
  Subsystems& s = subs(e);
  Context& ctx = e.context();
  s.archives = std::make_unique<data::Archives>(ctx);
  ctx.archives = s.archives.get();
  s.archives->set_program_folder(e.program_folder());
  // An archive appended to the executable replaces the folder's archives.
  data::EmbeddedArchive embedded = data::probe_embedded_archive(e.module_path());
  if (embedded.used) s.archives->use_embedded(e.module_path(), embedded);
  if (s.archives->survey() != 0) return StepResult::Fail;

  s.files = std::make_unique<data::FileLayer>(ctx);
  ctx.files = s.files.get();
  s.files->set_data_folder(e.program_folder());
  // From here on every game file is read through the file access layer.
  e.set_game_file_reader([&s](std::string_view name, std::vector<uint8_t>& out) {
    data::ReadResult r = s.files->read_file(name);
    if (!r.ok()) return r.code;
    out.assign(r.bytes.data(), r.bytes.data() + r.bytes.size());
    return 0;
  });
  return StepResult::Continue;
}

StepResult set_data_folder(Engine& e) {
  // A packed project reads its data beside the program. Development mode (the compiler
  // link) would choose the project folder instead; without it the program folder serves
  // both cases.
  e.set_data_folder(e.program_folder());
  if (subs(e).files) subs(e).files->set_data_folder(e.data_folder());
  return StepResult::Continue;
}

StepResult build_one_time_tables(Engine& e) {
  Subsystems& s = subs(e);
  Context& ctx = e.context();
  s.graphics = std::make_unique<graphics::Graphics>(ctx);
  ctx.graphics = s.graphics.get();
  s.graphics->layer_commands().random.seed(e.host().clock().now_ms());
  s.text = std::make_unique<text::Text>(e.errors(), text::FontTable::from_system());
  ctx.text = s.text.get();
  return StepResult::Continue;
}

StepResult start_loader_threads(Engine& e) {
  Subsystems& s = subs(e);
  Context& ctx = e.context();
  if (!s.files || !s.graphics) return StepResult::Continue;
  s.image_files = std::make_unique<data::FileLayerImageFiles>(*s.files);
  s.decode_workers = std::make_unique<EngineDecodeWorkers>(*s.graphics);
  s.images =
      std::make_unique<data::Images>(e.errors(), *s.image_files, data::plain_box_messages(ctx), s.decode_workers.get());
  ctx.images = s.images.get();
  data::connect_image_cache(*s.files, *s.images);
  // The SSE2 setting also switches preloading on.
  s.images->set_preload_setting(e.settings().settings().sse2 ? data::PreloadSetting::On : data::PreloadSetting::Off);
  if (!s.files->start_reader()) {
    e.show_box("", "[エラー]\n\nスレッドが起動できませんでした。");
    return StepResult::Fail;
  }
  s.images->start();
  // Frame-thread mode handles host events only while these threads wait for work.
  e.add_idle_flag([&s] { return !s.files || s.files->reader_idle(); });
  e.add_idle_flag([&s] { return !s.images || s.images->decoder_idle(); });
  return StepResult::Continue;
}

StepResult create_window_records(Engine& e) {
  Subsystems& s = subs(e);
  s.windows = std::make_unique<window::Windows>(e.context());
  e.context().windows = s.windows.get();
  s.input = std::make_unique<window::Input>(e.context());
  e.context().input = s.input.get();
  return StepResult::Continue;
}

StepResult create_object_roots(Engine& e) {
  Subsystems& s = subs(e);
  Context& ctx = e.context();
  if (s.graphics && s.graphics->init(e.logical_width(), e.logical_height()) != 0) return StepResult::Fail;

  // The task root (with SYSTEM) comes with the VM; the command table is filled by every
  // subsystem before the script starts.
  s.vm = std::make_unique<vm::Vm>(ctx);
  s.vm->set_clock(&e.host().clock());
  s.vm->set_screen_size(e.logical_width(), e.logical_height());
  s.pacer_control = std::make_unique<PacerControl>(e.pacer());
  s.vm->set_frame_pacer(s.pacer_control.get());
  s.vm->set_file_reader(
      [&e](const std::string& name, std::vector<uint8_t>& out) { return e.read_game_file(name, out) == 0; });
  register_settings_variables(*s.vm);
  register_machine_variables(*s.vm);
  sound::register_sound_commands(*s.vm);
  if (s.graphics) {
    graphics::register_layer_commands(*s.vm);
    s.graphics->layer_commands().mouse_position = read_mouse_position;
  }
  if (s.graphics) {
    s.movies = std::make_unique<movie::Movies>(ctx, e.logical_width(), e.logical_height());
    ctx.movies = s.movies.get();
    s.movies->set_wait_for_video(dynamic_cast<platform::HeadlessHost*>(&e.host()) != nullptr);
    s.movies->set_audio_attacher([&ctx](const std::shared_ptr<AudioStream>& stream, uint32_t start) {
      return ctx.sound && ctx.sound->attach_stream(stream, start);
    });
    movie::register_movie_commands(*s.vm);
    // A playing video lies over the game's picture, as a window above it would, and under
    // the menus and dialogs.
    if (s.windows)
      s.windows->set_frame_overlay(
          [&s](const PixelBuffer& frame) { return s.movies ? s.movies->video_over(frame) : nullptr; });
  }
  if (s.text) {
    text::register_text_commands(*s.vm, *s.text);
    if (s.graphics) text::install_layer_text_hooks(s.graphics->layer_commands());
  }
  register_save_data(e, s);
  connect_host_services(e);
  if (s.input) {
    window::register_input(*s.vm);
    window::register_window_commands(*s.vm);
    window::register_menu_commands(*s.vm);
    s.input->set_window_geometry(0, s.windows->input_geometry());
    s.input->set_window_active(0, true);
  }
  // While the window is inactive and running in the background is off, the pausing
  // handler waits here, still serving the host's events. A scripted headless run has no
  // player to give the focus back: its later events come now (no frame passes while
  // paused), and a script that never gives it back ends the run instead of hanging it.
  s.vm->set_pause_poll([&e, &s] {
    auto* headless = dynamic_cast<platform::HeadlessHost*>(&e.host());
    if (s.input_script && s.input && headless &&
        !s.input_script->feed_through_resume(*s.input, headless->headless_events())) {
      std::fprintf(stderr, "koromi: the input script ended with the window out of focus; the run stops\n");
      e.request_close();
    }
    e.pump_events_while_paused();
  });
  if (s.images)
    s.images->set_warn_missing(e.project_config().debug_mode != 0 || e.host().backend() == platform::Backend::Headless);
  s.watchdog = std::make_unique<ScriptWatchdog>(e.options().watchdog_ms);
  install_instruction_sampler(e, *s.vm, *s.watchdog);

  const std::string& input_path = e.options().input_script;
  if (!input_path.empty()) {
    auto* headless = dynamic_cast<platform::HeadlessHost*>(&e.host());
    if (!headless) {
      std::fprintf(stderr, "koromi: --input needs the headless host\n");
      return StepResult::Fail;
    }
    window::InputScript script;
    std::vector<window::InputScriptError> errors;
    if (!window::load_input_script(input_path, script, errors)) {
      for (const auto& err : errors)
        std::fprintf(stderr, "%s\n", window::format_input_script_error(input_path, err).c_str());
      return StepResult::Fail;
    }
    s.input_script = std::make_unique<window::InputScriptFeeder>(std::move(script));
  }
  connect_devtools(e);
  connect_menu_text(e);
  if (s.graphics) s.graphics->window(0).shown = true;
  install_frame_hooks(e);
  return StepResult::Continue;
}

namespace {

// The places where the subsystems take part in the main loop and the frame step.
void install_frame_hooks(Engine& e) {
  Subsystems& s = subs(e);
  FrameHooks& h = e.hooks();
  // A hook set before start-up wins: tests and embedders put their own in its place.
  auto set = [](auto& hook, auto fn) {
    if (!hook) hook = std::move(fn);
  };
  if (s.input) {
    set(h.host_requests, [&s] {
      if (s.windows) s.windows->apply_text_input();
    });
    set(h.window_event, [&e, &s](const platform::Event& ev) {
      // An open menu takes the mouse and the keys before the game sees them.
      if (s.windows && s.windows->menu_event(ev)) return true;
      s.input->on_event(ev);
      if (s.windows) s.windows->on_event(ev);
      // Losing the focus pauses the scripts unless they may run in the background.
      if (s.vm && ev.type == platform::EventType::Deactivated && !s.vm->run_while_inactive()) s.vm->pause();
      if (s.vm && ev.type == platform::EventType::Activated) s.vm->resume();
      // The close button goes by the window's close behaviour; the engine's own close (the
      // quit flag already set) and the system's request end the run as they are.
      if (ev.type == platform::EventType::CloseRequest && s.windows && !ev.from_system && !e.run_state().quit) {
        switch (s.windows->close_requested(ev.window)) {
          case window::Windows::CloseOutcome::Refused:
            return true;
          case window::Windows::CloseOutcome::CloseWindow:
            s.windows->close_window(ev.window);
            return true;
          case window::Windows::CloseOutcome::Quit:
            e.run_state().quit = true;
            break;
        }
      }
      return false;  // the engine's own handling follows
    });
    if (s.windows) set(h.quit_confirmation_open, [&s] { return s.windows->confirming_quit(); });
    set(h.input_update, [&s] {
      if (s.windows) s.windows->update_sub_geometry();
      s.input->snapshot();
      s.input->update();
    });
    set(h.cursor_housekeeping, [&s] { s.input->cursor_step(); });
  }
  if (s.input_script && s.input) {
    auto* headless = dynamic_cast<platform::HeadlessHost*>(&e.host());
    set(h.feed_events, [&e, &s, headless] {
      s.input_script->feed(e.run_state().frame_step_calls + 1, *s.input, headless->headless_events());
    });
  }
  if (s.vm) {
    set(h.run_tasks, [&s](bool& rerun) {
      rerun = false;  // the VM repeats the run itself while a task asks for it
      if (s.watchdog) s.watchdog->frame_started();
      return s.vm->run_tasks();
    });
  }
  if (s.movies) set(h.movie_clock, [&s] { s.movies->frame_step(); });
  if (s.graphics) {
    set(h.compose, [&s] {
      // A playing video covers the picture: the layers under it are composed only when the
      // utility command asked for that (27).
      if (s.movies && s.movies->video().playing && !(s.devtools && s.devtools->draw_layers_during_video)) return 0;
      for (int i = 0; i < graphics::kMaxWindows; ++i)
        if (s.graphics->compose_window(i) != 0) return 1;
      return 0;
    });
    set(h.present, [&s] {
      if (!s.windows) return 0;
      s.windows->present_subs();
      return s.windows->present_main(window::PresentReason::Frame) != 0 ? 1 : 0;
    });
    set(h.end_composition, [&s] { s.graphics->end_of_frame(); });
  }
}

// The declared names of the user variables, for the variable dump. They are a debugging
// aid: a game built without them, or with a damaged file, runs as it is and its variables
// are shown without names, so the file is read without reporting anything.
void load_variable_names(Engine& e, vm::Vm& v) {
  data::FileLayer* files = subs(e).files.get();
  if (!files) return;
  const data::ReadResult r =
      files->read_file("kmbin\\" + std::string(format::kmbin::kVariableNamesFile), data::ReportErrors::No);
  if (!r.ok()) return;
  std::vector<format::kmbin::VariableName> parsed;
  if (!format::kmbin::parse_variable_names(format::Bytes(r.bytes.data(), r.bytes.size()), parsed)) return;
  std::vector<std::pair<uint32_t, std::string>> names;
  names.reserve(parsed.size());
  for (auto& n : parsed) names.emplace_back(n.number, std::move(n.name));
  v.set_variable_names(std::move(names));
}

}  // namespace

StepResult start_script(Engine& e) {
  vm::Vm* v = subs(e).vm.get();
  if (!v) return StepResult::Continue;
  give_process_values(e, *v);
  if (v->load_project() != 0 || v->start_script() != 0) {
    e.request_close();
    return StepResult::Fail;
  }
  load_variable_names(e, *v);
  return StepResult::Continue;
}

StepResult start_pixel_workers(Engine& e) {
  Subsystems& s = subs(e);
  if (s.graphics) {
    s.graphics->start_workers(e.worker_count());
    e.add_idle_flag([&s] {
      const graphics::WorkerPool* pool = s.graphics ? s.graphics->workers() : nullptr;
      return !pool || pool->idle();
    });
  }
  return StepResult::Continue;
}

StepResult start_script_timers(Engine& e) {
  if (subs(e).vm) subs(e).vm->start_timers();
  return StepResult::Continue;
}

void stop_pixel_workers(Engine& e) {
  if (subs(e).graphics) subs(e).graphics->stop_workers();
}

void stop_loader_threads(Engine& e) {
  Subsystems& s = subs(e);
  if (s.images) s.images->stop();
  if (s.files) s.files->stop_reader();
}

void release_subsystems(Engine& e) {
  Subsystems& s = subs(e);
  Context& ctx = e.context();
  // The variables as the run left them, for authors and for checking a game from outside.
  const std::string& dump = e.options().dump_variables;
  if (s.vm && !dump.empty() && !s.vm->write_variable_dump(dump))
    std::fprintf(stderr, "koromi: could not write the variables to %s\n", dump.c_str());
  // Scripts first (they refer to layers and text), then what they used.
  s.input_script.reset();
  s.vm.reset();
  ctx.vm = nullptr;
  // The data blocks and memory slots are freed with the rest at shutdown.
  s.saves.reset();
  ctx.saves = nullptr;
  s.save_layers.reset();
  s.host_services.reset();
  ctx.host_services = nullptr;
  s.movies.reset();
  ctx.movies = nullptr;
  s.devtools.reset();
  ctx.devtools = nullptr;
  s.windows.reset();
  ctx.windows = nullptr;
  s.input.reset();
  ctx.input = nullptr;
  s.text.reset();
  ctx.text = nullptr;
  s.images.reset();
  ctx.images = nullptr;
  s.decode_workers.reset();
  s.image_files.reset();
  s.graphics.reset();
  ctx.graphics = nullptr;
  s.files.reset();
  ctx.files = nullptr;
  s.archives.reset();
  ctx.archives = nullptr;
}

}  // namespace koromi::shell
