/*
 * Builds the table of named system variables once and looks names and numbers up in it. build
 * starts from the fixed list and adds the joystick direction entries, then key, press and keycode
 * entries for each standard key. After that come numbered entries for the key-table places that no
 * standard key names, and finally place 128. system_variables keeps the result in a function-local
 * static, so the table is made on the first call and the span and pointers it hands out stay valid
 * afterwards. Both lookups scan the table in order and return the first match.
 */
#include "format/system_variable_names.h"

#include <vector>

#include "format/kmbin_commands.h"

namespace koromi::format::kmbin {
namespace {

// Short aliases keep each table row on one line.
constexpr SystemVariableType kI = SystemVariableType::kInteger;
constexpr SystemVariableType kF = SystemVariableType::kFloat;
constexpr SystemVariableType kT = SystemVariableType::kText;

// Entries 0..15 of the date, 1..4 of the timers, 1..16 of parameters and return values,
// 0..1023 of key indices, 0..15 of joysticks and 0..511 of joystick buttons (16 x 32)
// are the offsets the engine defines.
std::vector<SystemVariableName> build() {
  // Each row gives the name, number, type, size and whether scripts may write it. A size of 17
  // lets the indices 1..16 fit, and index 0 is unused.
  std::vector<SystemVariableName> v = {
      {"date", 0, kI, 16, false},
      {"time", 1, kI, 5, false},
      {"os", 2, kI, 0, false},
      {"directx", 3, kI, 0, false},
      {"sound_on", 4, kI, 0, false},
      {"memory_total", 5, kI, 0, false},
      {"memory_load", 6, kI, 0, false},
      {"memory_free", 7, kI, 0, false},
      {"read_only", 9, kI, 0, false},
      {"pi", 10, kF, 0, false},
      {"debug", 11, kI, 0, false},
      {"cmdline", 12, kT, 9, false},
      {"cmdline_count", 13, kI, 0, false},
      {"dropped", 14, kT, 4096, false},
      {"dropped_count", 15, kI, 0, true},
      {"loop_count", 48, kI, 0, false},
      {"system_max", 49, kI, 0, false},
      {"int_at", 50, kI, 0, true},
      {"float_at", 51, kF, 0, true},
      {"text_at", 52, kT, 0, true},
      {"iarg", 53, kI, 17, true},
      {"farg", 54, kF, 17, true},
      {"targ", 55, kT, 17, false},
      {"has_arg", 56, kI, 17, false},
      {"has_iarg", 57, kI, 17, false},
      {"has_farg", 58, kI, 17, false},
      {"has_targ", 59, kI, 17, false},
      {"iret", 60, kI, 17, false},
      {"fret", 61, kF, 17, false},
      {"tret", 62, kT, 17, false},
      {"has_ret", 63, kI, 17, false},
      {"has_iret", 64, kI, 17, false},
      {"has_fret", 65, kI, 17, false},
      {"has_tret", 66, kI, 17, false},
      {"task_iarg", 67, kI, 17, false},
      {"task_farg", 68, kF, 17, false},
      {"task_targ", 69, kT, 17, false},
      {"type_at", 70, kI, 0, false},
      {"program_folder", 103, kT, 0, false},
      {"data_folder", 104, kT, 0, false},
      {"save_folder", 105, kT, 0, false},
      {"appdata_folder", 106, kT, 0, false},
      {"documents_folder", 107, kT, 0, false},
      {"engine_version", 108, kI, 0, false},
      {"step_count", 109, kI, 0, false},
      {"frame_count", 110, kI, 0, false},
      {"timer1", 111, kI, 0, false},
      {"save_setting", 112, kI, 0, false},
      {"gpu", 113, kI, 0, false},
      {"desktop_depth", 114, kI, 0, false},
      {"desktop_width", 115, kI, 0, false},
      {"desktop_height", 116, kI, 0, false},
      {"maximize_request", 117, kI, 0, true},
      {"minimize_request", 118, kI, 0, true},
      {"close_request", 119, kI, 0, true},
      {"titlebar_request", 120, kI, 0, true},
      {"setting_byte", 121, kI, 0, false},
      {"message_text", 122, kT, 0, true},
      {"message_codes", 123, kT, 0, true},
      {"project_value", 124, kI, 0, false},
      {"task_name", 125, kT, 0, false},
      {"task_count", 126, kI, 0, false},
      {"char", 127, kT, 65536, false},
      {"layer_base", 128, kT, 0, true},
      {"sound_base", 129, kT, 0, false},
      {"task_base", 130, kT, 0, false},
      {"menu_base", 131, kT, 0, true},
      {"menu_command", 132, kI, 0, true},
      {"mouse_x", 133, kI, 0, false},
      {"mouse_x_main", 134, kI, 0, false},
      {"mouse_x1", 135, kI, 0, false},
      {"mouse_x2", 136, kI, 0, false},
      {"mouse_x3", 137, kI, 0, false},
      {"mouse_y", 138, kI, 0, false},
      {"mouse_y_main", 139, kI, 0, false},
      {"mouse_y1", 140, kI, 0, false},
      {"mouse_y2", 141, kI, 0, false},
      {"mouse_y3", 142, kI, 0, false},
      {"key_state", 144, kI, 1024, true},
      {"last_key", 145, kI, 0, true},
      {"click", 146, kI, 0, true},
      {"joy_button", 280, kI, 512, true},
      {"joy_press_button", 414, kI, 512, true},
      {"joy_index_button", 547, kI, 512, false},
  };
  // For d = 2 this adds joy_dir2 at 278, joy_press_dir2 at 412 and joy_index_dir2 at 545, each
  // with 16 entries.
  for (int d = 0; d < 4; ++d) {
    v.push_back({"joy_dir" + std::to_string(d), uint16_t(276 + d), kI, 16, true});
    v.push_back({"joy_press_dir" + std::to_string(d), uint16_t(410 + d), kI, 16, true});
    v.push_back({"joy_index_dir" + std::to_string(d), uint16_t(543 + d), kI, 16, false});
  }
  // Key-code table entries: state, press count and key index of script key number k.
  std::vector<bool> named(129, false);
  // named records the key numbers that standard keys took, so the next loop declares only the
  // rest. It has 129 places, so every k.number must stay below 129.
  for (const auto& k : standard_keys()) {
    const std::string n(k.name);
    // Key number k lands at 147 + k, 281 + k and 415 + k, so key 5 gives key_ at 152, press_ at
    // 286 and keycode_ at 420.
    v.push_back({"key_" + n, uint16_t(147 + k.number), kI, 0, true});
    v.push_back({"press_" + n, uint16_t(281 + k.number), kI, 0, true});
    v.push_back({"keycode_" + n, uint16_t(415 + k.number), kI, 0, false});
    named[k.number] = true;
  }
  // Unnamed table entries are still declared, so that a project that extends the key
  // table can read them by number through the reference forms.
  for (int k = 0; k < 128; ++k) {
    // A number without a standard key takes the number as its name: key_7 sits at 154 when no
    // standard key has number 7.
    if (named[size_t(k)]) continue;
    v.push_back({"key_" + std::to_string(k), uint16_t(147 + k), kI, 0, true});
    v.push_back({"press_" + std::to_string(k), uint16_t(281 + k), kI, 0, true});
    v.push_back({"keycode_" + std::to_string(k), uint16_t(415 + k), kI, 0, false});
  }
  // Place 128 sits at 147 + 128 = 275 and 281 + 128 = 409. It gets no keycode_ entry.
  v.push_back({"key_128", 275, kI, 0, true});
  v.push_back({"press_128", 409, kI, 0, true});
  return v;
}

}  // namespace

std::span<const SystemVariableName> system_variables() {
  // The function-local static is built on the first call, with thread-safe initialisation under
  // C++ rules. It is never changed afterwards, so the returned span stays valid.
  static const std::vector<SystemVariableName> table = build();
  return table;
}

// This is a linear scan that returns the first row with this name, or nullptr when no row matches.
const SystemVariableName* find_system_variable(std::string_view name) {
  for (const SystemVariableName& s : system_variables())
    if (s.name == name) return &s;
  return nullptr;
}

// With shared numbers, the row added earliest in build wins, and a number without a row gives an
// empty view.
std::string_view system_variable_name(uint16_t number) {
  for (const SystemVariableName& s : system_variables())
    if (s.number == number) return s.name;
  return {};
}

}  // namespace koromi::format::kmbin
