// Engine option switches, script information and the frame-rate command.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "core/error_reporter.h"
#include "format/kmbin_command_table.h"
#include "platform/file_write.h"
#include "platform/text_encoding.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace koromi::vm {

using format::kmbin::arg_id;

namespace {

int cmd_options(Context& ctx) {
  Vm& vm = *ctx.vm;
  if (vm.decode_arguments(Cmd::kOptions) != 0) return -1;
  // s1, s2, ... are the switches of options 1, 2, ... at consecutive ids.
  constexpr int kFirstSwitch = arg_id(Cmd::kOptions, "s1");
  for (int k = 1; k <= kCommandSlots; ++k)
    if (vm.given(kFirstSwitch + k - 1)) vm.set_option(k, uint8_t(vm.arg_int(kFirstSwitch + k - 1)));
  return 0;
}

int cmd_script_info(Context& ctx) {
  Vm& vm = *ctx.vm;
  if (vm.decode_arguments(Cmd::kScriptInfo) != 0) return -1;
  enum ScriptInfoArg : int {
    kName = arg_id(Cmd::kScriptInfo, "name"),
    kCount = arg_id(Cmd::kScriptInfo, "count"),
    kValue = arg_id(Cmd::kScriptInfo, "value"),
    kEmote = arg_id(Cmd::kScriptInfo, "emote"),
    kScript = arg_id(Cmd::kScriptInfo, "script"),
    kInto = arg_id(Cmd::kScriptInfo, "into"),
  };
  const ReferenceRegister t = vm.arg_ref(kInto);
  const int64_t n = vm.arg_int(kScript);
  const bool valid = n >= 1 && n <= vm.script_count();
  if (vm.given(kCount)) return vm.write_int(t.variable, t.offset, vm.script_count());
  if (vm.given(kValue)) {
    const auto& values = vm.script_values();
    int64_t v = valid && size_t(n - 1) < values.size() ? values[size_t(n - 1)] : 0;
    return vm.write_int(t.variable, t.offset, v);
  }
  if (vm.given(kName))
    return vm.write_text(t.variable, t.offset, valid ? vm.script_name(int(n - 1)) : std::string_view());
  if (vm.given(kEmote)) return vm.write_int(t.variable, t.offset, vm.emote_available() ? 1 : 0);
  return 0;
}

enum FrameRateArg {
  kFrameRateFps = arg_id(Cmd::kFrameRate, "fps"),
  kFrameRateSkip = arg_id(Cmd::kFrameRate, "skip")
};  // argument ids of `framerate`

int cmd_frame_rate(Context& ctx) {
  Vm& vm = *ctx.vm;
  if (vm.decode_arguments(Cmd::kFrameRate) != 0) return -1;
  FramePacerControl* pacer = vm.frame_pacer();
  // A rate of 0 or less would divide by zero in the pacer; it keeps the current rate.
  // Saturate rather than cut to 32 bits: 2^32 + 60 is not 60 frames per second (rates
  // beyond what the pacer accepts are ignored there), and 2^32 still means "on".
  if (vm.given(kFrameRateFps) && pacer && vm.arg_int(kFrameRateFps) > 0)
    pacer->set_frame_rate(int32_t(std::min<int64_t>(vm.arg_int(kFrameRateFps), INT32_MAX)));
  if (vm.given(kFrameRateSkip) && pacer) pacer->set_frame_skip(vm.arg_int(kFrameRateSkip) != 0 ? 1 : 0);
  return 0;
}

// Zoom computation: the position and scale of a zoomed view from the parameters held in a
// source integer array and a target array (read as doubles), written back to target
// elements 31..34. The levels inside p() are zoom steps in hundredths of a doubling.
int cmd_zoom(Context& ctx) {
  Vm& vm = *ctx.vm;
  if (vm.decode_arguments(Cmd::kZoom) != 0) return -1;
  const uint32_t src = vm.arg_ref(arg_id(Cmd::kZoom, "source")).variable;
  const uint32_t dst = vm.arg_ref(arg_id(Cmd::kZoom, "target")).variable;
  Variables& vars = vm.variables();
  auto s = [&](int k) { return double(vars.read_int(src, k)); };
  auto si = [&](int k) { return vars.read_int(src, k); };
  auto d = [&](int k) { return vars.read_float(dst, k); };
  auto p = [](double z) { return std::pow(2.0, z / 100.0); };
  double x, y, sx, sy;
  if (si(7) != 0) {
    x = d(13) - d(18) * d(16) / 100;
    y = d(14) - d(19) * d(17) / 100;
    sx = d(16);
    sy = d(17);
  } else {
    const double b = d(30) + d(5);
    const double u = d(3) + d(28);
    const double v = d(4) + d(29);
    const double f1 = p(b + d(27) - d(8));
    const double f2 = p(d(27) - d(15) + b);
    double ax = s(5) * 0.5 + d(11) * d(20) + (d(6) - d(9) - d(20) * u) * f1;
    double ay = f1 * (d(7) - d(10) - d(21) * v) + (s(6) * 0.5 + d(12) * d(21));
    double f = f2;
    if (si(2) != si(1)) {
      const double e9 = ax + d(9) * f1;
      const double e10 = f1 * d(10) + ay;
      if (si(4) == 0) {
        ax = (d(13) * d(20) - d(18)) * f2 + e9;
        ay = (d(14) * d(21) - d(19)) * f2 + e10;
      } else {
        f = p(d(27) - d(24) + b);
        ax = ((d(13) + d(22)) * d(20) - d(18) - d(25)) * f + e9;
        ay = ((d(14) + d(23)) * d(21) - d(19) - d(26)) * f + e10;
      }
    }
    x = ax + (100 - d(16)) * d(18) * f / 100;
    y = ay + (100 - d(17)) * d(19) * f / 100;
    sx = d(16) * f;
    sy = d(17) * f;
  }
  const Variable* target = vars.get(dst);
  if (!target) return 0;
  // Only the elements that exist are written; a text target is refused at its first one.
  const double out[4] = {x, y, sx, sy};
  for (int k = 0; k < 4; ++k) {
    if (!target->in_range(31 + k)) continue;
    if (vm.write_double(dst, 31 + k, out[k]) != 0) return -1;
  }
  return 0;
}

}  // namespace

void register_misc_commands(Vm& vm) {
  vm.register_command(Cmd::kZoom, cmd_zoom);
  vm.register_command(Cmd::kOptions, cmd_options);
  vm.register_command(Cmd::kScriptInfo, cmd_script_info);
  vm.register_command(Cmd::kFrameRate, cmd_frame_rate);
}

namespace {

// A text value as the dump writes it between its double quotes: one line whatever it
// holds, so that a line feed, quote or backslash inside cannot be mistaken for the end of
// the value or of the line. \\ \" \n \r \t, and \xHH for the other control bytes.
std::string quoted_text(std::string_view text) {
  std::string out;
  char hex[8];
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          std::snprintf(hex, sizeof hex, "\\x%02X", u);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

std::string Vm::variable_label(uint32_t number) const {
  for (const auto& p : m_var_names)
    if (p.first == number) return p.second;
  return "#" + std::to_string(number);
}

std::string Vm::dump_variables() const {
  // A header line per variable, "number name type [sizes]", then one line per element,
  // "  number[i][j] = value"; texts are shown in UTF-8 between double quotes.
  std::string out;
  char buf[128];
  for (uint32_t n = kFirstUserVariable; n < m_vars.size(); ++n) {
    const Variable* v = m_vars.get(n);
    if (!v || v->type == VarType::None) continue;
    std::string name = "-";
    for (const auto& p : m_var_names)
      if (p.first == n) name = p.second;
    const char* type = v->type == VarType::Integer ? "int" : v->type == VarType::Float ? "float" : "text";
    std::string dims;
    for (int d = 0; d < v->dims; ++d) dims += (d ? "," : "") + std::to_string(v->sizes[d]);
    std::snprintf(buf, sizeof buf, "%u %s %s [%s]\n", n, name.c_str(), type, dims.c_str());
    out += buf;
    for (int64_t e = 0; e < v->count; ++e) {
      std::string idx;
      int64_t rest = e;
      int64_t parts[kMaxDimensions] = {};
      for (int d = v->dims - 1; d >= 0; --d) {
        parts[d] = v->sizes[d] ? rest % v->sizes[d] : 0;
        rest = v->sizes[d] ? rest / v->sizes[d] : 0;
      }
      for (int d = 0; d < v->dims; ++d) idx += "[" + std::to_string(parts[d]) + "]";
      out += "  " + std::to_string(n) + idx + " = ";
      if (v->type == VarType::Integer) {
        std::snprintf(buf, sizeof buf, "%" PRId64, v->ints[size_t(e)]);
        out += buf;
      } else if (v->type == VarType::Float) {
        std::snprintf(buf, sizeof buf, "%.17g", v->floats[size_t(e)]);
        out += buf;
      } else {
        out += '"' + quoted_text(platform::sjis_to_utf8(v->texts[size_t(e)])) + '"';
      }
      out += '\n';
    }
  }
  return out;
}

bool Vm::write_variable_dump(const std::string& path) const {
  const std::string text = dump_variables();
  return platform::write_file_atomic(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace koromi::vm
