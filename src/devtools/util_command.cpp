// The utility command (116): a numbered set of host services for scripts and authors.
#include <algorithm>
#include <filesystem>

#include "core/context.h"
#include "core/error_reporter.h"
#include "data/file_layer.h"
#include "devtools/devtools.h"
#include "format/kmbin_command_table.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/process.h"
#include "platform/text_encoding.h"
#include "vm/vm.h"

namespace koromi::devtools {

namespace {

using vm::kTextBuffer;
using vm::ReferenceRegister;
using vm::Variable;
using vm::VarType;

using format::kmbin::arg_id;
using format::kmbin::Cmd;

// Argument ids of the utility command.
enum UtilArg : int {
  kFunction = arg_id(Cmd::kUtility, "function"),
  kInto = arg_id(Cmd::kUtility, "into"),
  kInt1 = arg_id(Cmd::kUtility, "i1"),
  kInt2 = arg_id(Cmd::kUtility, "i2"),
  kInt3 = arg_id(Cmd::kUtility, "i3"),
  kInt4 = arg_id(Cmd::kUtility, "i4"),
  kText1 = arg_id(Cmd::kUtility, "s1"),
  kText2 = arg_id(Cmd::kUtility, "s2"),
  kText3 = arg_id(Cmd::kUtility, "s3"),
};

// "COM:%d Deleted." for the functions that are no longer offered.
constexpr int kRetired[] = {10, 30, 31};

// "リストが %d 個に達しました. 取得を中断します。"
constexpr const char* kListLimit =
    "\x83\x8a\x83\x58\x83\x67\x82\xaa %d \x8c\xc2\x82\xc9\x92\x42\x82\xb5\x82\xdc\x82\xb5\x82\xbd. "
    "\x8e\xe6\x93\xbe\x82\xf0\x92\x86\x92\x66\x82\xb5\x82\xdc\x82\xb7\x81\x42";

bool is_lead_byte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// A script path (Shift-JIS, either separator) as a host path: UTF-8 with '/'. The trail
// byte of a double-byte character is never taken for a separator.
std::string host_path(std::string_view sjis) {
  std::string slashed;
  slashed.reserve(sjis.size());
  for (size_t i = 0; i < sjis.size(); ++i) {
    const uint8_t c = uint8_t(sjis[i]);
    if (is_lead_byte(c) && i + 1 < sjis.size()) {
      slashed += sjis[i];
      slashed += sjis[++i];
    } else {
      slashed += c == '\\' ? '/' : char(c);
    }
  }
  return platform::sjis_to_utf8(slashed);
}

// The same path in the file access layer's look-up form ('\' separators, Shift-JIS).
std::string lookup_name(std::string_view sjis) {
  std::string out(sjis);
  for (size_t i = 0; i < out.size(); ++i) {
    if (is_lead_byte(uint8_t(out[i])))
      ++i;
    else if (out[i] == '/')
      out[i] = '\\';
  }
  return out;
}

bool ends_with_extension(std::string_view name, std::string_view ext) {
  if (name.size() < ext.size() + 1 || name[name.size() - ext.size() - 1] != '.') return false;
  const std::string_view tail = name.substr(name.size() - ext.size());
  for (size_t i = 0; i < ext.size(); ++i) {
    char a = tail[i], b = ext[i];
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Functions 21 and 24: the names of a folder into the dropped-file list.
void list_folder(Devtools& dt, const std::string& folder, std::string_view extension_sjis, bool folders) {
  std::vector<platform::FolderEntry> entries;
  std::vector<std::string> names;
  if (platform::list_folder(folder, entries)) {
    const std::string extension = platform::sjis_to_utf8(extension_sjis);
    for (const platform::FolderEntry& e : entries) {
      const bool is_folder = e.type == platform::EntryType::Folder;
      if (is_folder && !folders) continue;
      if (!is_folder && !extension.empty() && !ends_with_extension(e.name, extension)) continue;
      if (names.size() == kMaxListedNames) {
        dt.box(format_checked(kListLimit, {FormatArg(int64_t(kMaxListedNames))}));
        break;
      }
      names.push_back(e.name + (is_folder ? "/" : ""));
    }
  }
  if (dt.hooks().set_file_list) dt.hooks().set_file_list(std::move(names));
}

// Function 22: kinds into an integer array and texts into a text array. Integer 1 is the
// reference of the kinds' array (@kinds), integer 2 the first element written there;
// integer 3 the reference of the texts' array (@texts), integer 4 its first element.
int tokenize_into(vm::Vm& vm, std::string_view line, int64_t& count) {
  const std::vector<SourceToken> tokens = tokenize_source_line(line);
  const int64_t kinds_ref = vm.arg_int(kInt1);
  const int64_t texts_ref = vm.arg_int(kInt3);
  const uint32_t kinds_var = uint32_t(uint64_t(kinds_ref) >> 32);
  const uint32_t texts_var = uint32_t(uint64_t(texts_ref) >> 32);
  const int64_t kinds_at = vm.arg_int(kInt2);
  const int64_t texts_at = vm.arg_int(kInt4);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (vm.write_int(kinds_var, kinds_at + int64_t(i), tokens[i].kind) != 0) return -1;
    if (vm.write_text(texts_var, texts_at + int64_t(i), tokens[i].text) != 0) return -1;
  }
  count = int64_t(tokens.size());
  return 0;
}

// Function 23: the non-empty texts of the array referenced by integer 1, from element
// integer 2 to its end.
int64_t count_texts(vm::Vm& vm) {
  const uint32_t var = uint32_t(uint64_t(vm.arg_int(kInt1)) >> 32);
  const Variable* v = vm.variables().get(var);
  if (!v || vm.variable_type(var) != VarType::Text) return 0;
  int64_t n = 0;
  std::string buffer(kTextBuffer, '\0');
  for (int64_t k = std::max<int64_t>(0, vm.arg_int(kInt2)); k < v->count; ++k)
    if (vm.read_text(var, k, buffer.data()) > 0) ++n;
  return n;
}

// Function 34: the bytes free for the user on the volume of a path. A Windows drive
// ("C:\") names the volume of the game folder.
int64_t free_bytes(Devtools& dt, std::string_view sjis) {
  std::string path = host_path(sjis.substr(0, std::min<size_t>(sjis.size(), 3)));
  if (path.size() >= 2 && path[1] == ':') path = dt.game_folder();
  if (path.empty()) path = dt.game_folder();
  std::error_code ec;
  const std::filesystem::space_info s = std::filesystem::space(path, ec);
  return ec ? 0 : int64_t(s.available);
}

// Functions 25, 26, 10201 and 21000: the engine's input dialog. kAskWaiting puts the
// instruction back so that it runs again next frame, until the player answers.
int ask(vm::Vm& vm, DevtoolsHooks& hooks, const TextQuestion& question, std::string& answer) {
  if (!hooks.ask_text) return kAskCancelled;  // no dialog on this host: as if cancelled
  const int a = hooks.ask_text(vm.current_task(), vm.current_index(), question, answer);
  if (a == kAskWaiting) vm.current_task()->position = vm.current_index();
  return a;
}

// "保存する場所を指定してください。"
constexpr const char* kSaveTitle =
    "\x95\xdb\x91\xb6\x82\xb7\x82\xe9\x8f\xea\x8f\x8a\x82\xf0\x8e\x77\x92\xe8\x82\xb5\x82\xc4"
    "\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81\x42";
constexpr size_t kPathLimit = 520;

int cmd_util(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  if (vm.decode_arguments(vm::Cmd::kUtility) != 0) return -1;
  Devtools* dtp = ctx.devtools;
  if (!dtp) return 0;
  Devtools& dt = *dtp;
  DevtoolsHooks& hooks = dt.hooks();
  const ReferenceRegister into = vm.arg_ref(kInto);
  const bool has_into = vm.given(kInto);
  auto result_int = [&](int64_t v) { return has_into ? vm.write_int(into.variable, into.offset, v) : 0; };
  auto result_text = [&](std::string_view t) { return has_into ? vm.write_text(into.variable, into.offset, t) : 0; };
  const std::string text1(vm.given(kText1) ? vm.arg_text(kText1) : std::string_view());
  const std::string text2(vm.given(kText2) ? vm.arg_text(kText2) : std::string_view());
  const int64_t int1 = vm.given(kInt1) ? vm.arg_int(kInt1) : 0;

  const int64_t function = vm.arg_int(kFunction);
  if (std::find(std::begin(kRetired), std::end(kRetired), function) != std::end(kRetired)) {
    dt.box("COM:" + std::to_string(function) + " Deleted.");
    return 0;
  }
  switch (function) {
    case 1:
      return result_int(kUtilVersion);
    case 2:
      dt.box("= " + text1);
      return 0;
    case 12: {  // copy a game file (archives included) to a host file
      if (!ctx.files) return 0;
      const data::ReadResult r = ctx.files->read_file(lookup_name(text1), data::ReportErrors::No);
      if (r.ok()) platform::write_file(host_path(text2), r.bytes.data(), r.bytes.size());
      return 0;
    }
    case 15: {
      const std::string body = text2 + "\r\n";
      platform::write_file(host_path(text1), body.data(), body.size());
      return 0;
    }
    case 21:
    case 24: {
      std::string folder = host_path(text1);
      if (function == 21 && int1 != 0) folder = dt.game_folder() + "/" + folder;
      const bool folders = (vm.given(kInt2) && vm.arg_int(kInt2) != 0) || (vm.given(kInt4) && vm.arg_int(kInt4) != 0);
      list_folder(dt, folder, text2, folders);
      return 0;
    }
    case 22: {
      int64_t count = 0;
      if (tokenize_into(vm, text1, count) != 0) return -1;
      return result_int(count);
    }
    case 23:
      return result_int(count_texts(vm));
    case 25:
    case 26:
    case 21000: {
      // Save and folder dialogs: the path is typed into the input dialog (this host has
      // no file chooser of its own). Cancel leaves the variable as it was.
      TextQuestion q;
      q.caption = function == 21000 ? text2 : std::string(kSaveTitle);
      q.prompt = function == 25 ? "BMP File(*.bmp)" : function == 26 ? "PNG File(*.png)" : "";
      q.text = text1;
      q.limit = kPathLimit;
      std::string answer;
      const int a = ask(vm, hooks, q, answer);
      if (a == kAskWaiting) return 1;
      return a == kAskOk ? result_text(answer) : 0;
    }
    case 27:
    case 28:
      dt.draw_layers_during_video = function == 27;
      return 0;
    case 29:
      return result_int(hooks.release_data && hooks.release_data() ? 1 : 0);
    case 32: {
      std::error_code ec;
      std::filesystem::current_path(host_path(text1), ec);
      return 0;
    }
    case 33:
    case 36:
    case 37: {
      // Registry clean-up. An empty key would name the whole root: nothing is deleted then.
      // A missing key or value is no failure, as the scripts clean up what may be there.
      const std::string key = lookup_name(text1);
      if (key.empty()) return 0;
      if (function != 37 && !text2.empty() && hooks.delete_registry_value) hooks.delete_registry_value(key, text2);
      if (function != 36 && hooks.delete_registry_key) hooks.delete_registry_key(key);
      return 0;
    }
    case 34:
      return result_int(free_bytes(dt, text1));
    case 38:
      return result_int(platform::running_as_administrator() ? 1 : 0);
    case 51:
      dt.log().remove();
      return 0;
    case 52:
      // The text is the format; it gets no arguments, so a stray conversion stays as typed.
      dt.log().append(format_checked(text1, {}));
      return 0;
    case 56:
      return result_int(hooks.read_console_option ? hooks.read_console_option() : 0);
    case 57:
      if (hooks.save_console_option) hooks.save_console_option(int1);
      return 0;
    case 80:
    case 81:
      dt.switch_b = function == 80;
      return 0;
    case 100:
    case 110:
      if (hooks.show_main_window) hooks.show_main_window(function == 110);
      return 0;
    case 120:
      if (!text1.empty() && hooks.start_program) hooks.start_program({"xdg-open", host_path(text1)});
      return 0;
    case 10102:
      if (hooks.open_edit_box)
        hooks.open_edit_box({vm.arg_int(kInt1), vm.arg_int(kInt2), vm.arg_int(kInt3), vm.arg_int(kInt4)}, text1);
      return 0;
    case 10103:
      if (hooks.close_edit_box) hooks.close_edit_box();
      return 0;
    case 10104:
      if (hooks.set_edit_box_text) hooks.set_edit_box_text(text1);
      return 0;
    case 10105:
      return result_text(hooks.edit_box_text ? hooks.edit_box_text() : std::string());
    case 10201: {
      TextQuestion q;
      q.text = text1;
      std::string answer;
      const int a = ask(vm, hooks, q, answer);
      if (a == kAskWaiting) return 1;
      if (a == kAskOk) dt.edit_dialog_text = answer;
      return result_int(a == kAskOk ? 1 : 0);
    }
    case 10205:
      return result_text(dt.edit_dialog_text);
    case 20005:
    case 20006:
      if (hooks.focus_edit_box) hooks.focus_edit_box(function == 20005);
      return 0;
    case 20011:
    case 20012:
      dt.pause_while_dragging = function == 20011;
      return 0;
    case 20013:
    case 20014:
      vm.set_timer_pause(function == 20013);
      return 0;
    case 20021:
      return result_int(hooks.read_save_folder_mode ? hooks.read_save_folder_mode() : 0);
    case 21031:
      return result_text(std::string());  // there is no Windows folder on this host
    default:
      return 0;
  }
}

}  // namespace

Devtools::Devtools(Context& ctx, std::string game_folder)
    : m_ctx(ctx),
      m_game_folder(std::move(game_folder)),
      m_log(m_game_folder, [this](const std::string& text) { box(text); }) {}

void Devtools::box(const std::string& text_sjis) {
  if (!m_ctx.host) return;
  platform::MessageBoxRequest request;
  request.text = platform::sjis_to_utf8(text_sjis);
  m_ctx.host->boxes().show(request);
}

void remove_information_file() {
  std::error_code ec;
  std::filesystem::remove(kInformationFile, ec);
}

void register_util_command(vm::Vm& vm) { vm.register_command(vm::Cmd::kUtility, cmd_util); }

}  // namespace koromi::devtools
