// Developer support in the engine: the compiler link of development mode, the utility
// command's connections to the other subsystems, and the error dialog's edit button.
#include <algorithm>
#include <cstdio>

#include "data/archive.h"
#include "data/file_layer.h"
#include "devtools/compiler_link.h"
#include "devtools/devtools.h"
#include "devtools/editor.h"
#include "gpu/gpu.h"
#include "persist/host_commands.h"
#include "persist/registry_store.h"
#include "persist/settings_store.h"
#include "platform/process.h"
#include "platform/text_encoding.h"
#include "shell/engine.h"
#include "shell/subsystems.h"
#include "vm/vm.h"
#include "window/input.h"
#include "window/main_window.h"

namespace koromi::shell {

namespace {

constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER\\";

std::string to_sjis(std::string_view utf8) {
  std::string sjis;
  return platform::utf8_to_sjis(utf8, sjis) ? sjis : std::string(utf8);
}

// The edit button: the script (a name of the project, Shift-JIS) at the line in the
// author's editor. Without an editor, or when it cannot be started, a box says so.
void open_in_editor(Engine& e, const std::string& file_sjis, int line) {
  std::string name = platform::sjis_to_utf8(file_sjis);
  for (char& c : name)
    if (c == '\\') c = '/';
  const std::string path = !name.empty() && name[0] == '/' ? name : e.program_folder() + "/" + name;
  const std::vector<std::string> argv =
      devtools::choose_editor_command(devtools::current_editor_environment(), path, line);
  // Without a screen (tests, batch runs) nobody could use the editor: the command is shown.
  if (!argv.empty() && e.host().backend() == platform::Backend::Headless) {
    std::string shown;
    for (const std::string& a : argv) shown += (shown.empty() ? "" : " ") + a;
    std::fprintf(stderr, "koromi: edit: %s\n", shown.c_str());
    return;
  }
  if (!argv.empty() && platform::spawn_detached(argv)) return;
  const std::string what = argv.empty() ? std::string("(none found)") : argv[0];
  std::fprintf(stderr, "koromi: no text editor could be started for %s (editor: %s)\n", path.c_str(), what.c_str());
  e.show_box("", "テキストエディタを起動できませんでした。\n\nエディタ: " + what + "\nファイル: " + path +
                     "\n\n環境変数 VISUAL または EDITOR に使うエディタを設定してください。");
}

}  // namespace

StepResult link_compiler(Engine& e) {
  Subsystems& s = e.subsystems();
  // A packed project is a release: it runs as it was packed.
  if (s.archives && s.archives->packed()) return StepResult::Continue;
  if (!devtools::has_project_sources(e.program_folder())) return StepResult::Continue;
  s.development_mode = true;
  if (!e.hooks().open_script_editor)
    e.hooks().open_script_editor = [&e](const std::string& file, int line) { open_in_editor(e, file, line); };

  devtools::CompiledProject project = devtools::compile_project(e.program_folder());
  if (!project.ok()) {
    // Every error goes to standard error; the dialog shows as many as it holds and offers
    // to open the first one.
    const std::string list = devtools::describe_errors(project.errors);
    std::fprintf(stderr, "%s", list.c_str());
    const std::string text = "スクリプトをコンパイルできませんでした (" + std::to_string(project.errors.size()) +
                             " 件のエラー)。\n\n" + list;
    const devtools::CompileError& first = project.errors.front();
    e.errors().report_text(to_sjis(text), to_sjis(first.file), first.line > 0 ? first.line : 1, true);
    return StepResult::Fail;
  }
  if (s.files) s.files->set_memory_files(std::move(project.files));
  return StepResult::Continue;
}

StepResult clean_information_file(Engine& e) {
  // The GPU path's system information file of an earlier run ("info.txt" in the current
  // folder) describes another device; it goes when the GPU path is in use again.
  const Subsystems& s = e.subsystems();
  if (s.gpu && s.gpu->enabled()) devtools::remove_information_file();
  return StepResult::Continue;
}

void connect_devtools(Engine& e) {
  Subsystems& s = e.subsystems();
  Context& ctx = e.context();
  s.devtools = std::make_unique<devtools::Devtools>(ctx, e.program_folder());
  ctx.devtools = s.devtools.get();
  devtools::DevtoolsHooks& h = s.devtools->hooks();
  if (s.input) h.set_file_list = [&s](std::vector<std::string> names) { s.input->drop(names); };
  h.read_console_option = [&e] { return int64_t(e.settings().settings().debug_console); };
  h.save_console_option = [&e](int64_t value) {
    if (value >= 0 && value <= 3) e.settings().save_debug_console_option(uint8_t(value));
  };
  h.read_save_folder_mode = [&e] { return int64_t(e.settings().save_folder_mode()); };
  h.show_main_window = [&e](bool shown) {
    if (shown)
      e.host().window().show();
    else
      e.host().window().hide();
  };
  h.release_data = [&s] { return s.archives && s.archives->packed(); };
  h.delete_registry_value = [&ctx](const std::string& key, const std::string& value) {
    return ctx.host_services && ctx.host_services->registry.delete_value(std::string(kCurrentUser) + key, value);
  };
  h.delete_registry_key = [&ctx](const std::string& key) {
    return ctx.host_services && ctx.host_services->registry.delete_key(std::string(kCurrentUser) + key,
                                                                       persist::RegistryStore::Subkeys::Keep);
  };
  h.ask_text = [&s](const void* owner, int64_t place, const devtools::TextQuestion& q, std::string& answer) {
    if (!s.windows) return devtools::kAskCancelled;
    window::TextRequest r;
    r.caption = q.caption;
    r.prompt = q.prompt;
    r.text = q.text;
    r.limit = q.limit;
    r.cancel = q.cancel;
    switch (s.windows->ask_text(owner, place, r, answer)) {
      case window::DialogAnswer::Waiting:
        return devtools::kAskWaiting;
      case window::DialogAnswer::Ok:
        return devtools::kAskOk;
      case window::DialogAnswer::Cancelled:
        break;
    }
    return devtools::kAskCancelled;
  };
  if (s.windows) {
    // The box's place in client pixels, held to a range where its edges cannot overflow.
    h.open_edit_box = [&s](const devtools::DevtoolsHooks::EditBoxPlace& p, const std::string& text) {
      auto held = [](int64_t v) { return int(std::clamp<int64_t>(v, -(int64_t(1) << 20), int64_t(1) << 20)); };
      s.windows->open_edit_box({held(p.x), held(p.y), held(p.width), held(p.height)}, text);
    };
    h.close_edit_box = [&s] { s.windows->close_edit_box(); };
    h.set_edit_box_text = [&s](const std::string& text) { s.windows->set_edit_box_text(text); };
    h.edit_box_text = [&s] { return s.windows->edit_box().is_open() ? s.windows->edit_box().text() : std::string(); };
    h.focus_edit_box = [&s](bool focus) { s.windows->focus_edit_box(focus); };
  }
  if (s.windows)
    s.windows->set_pause_while_dragging_source([&s] { return s.devtools && s.devtools->pause_while_dragging; });
  h.start_program = [](const std::vector<std::string>& argv) { return platform::spawn_detached(argv); };
  if (s.vm) devtools::register_util_command(*s.vm);
}

}  // namespace koromi::shell
