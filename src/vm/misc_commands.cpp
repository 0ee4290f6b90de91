// Engine option switches, script information and the frame-rate command.
#include <cinttypes>
#include <cstdio>

#include "core/error_reporter.h"
#include "platform/text_encoding.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace koromi::vm {

namespace {

int cmd_options(Context& ctx) {
  Vm& vm = *ctx.vm;
  if (vm.decode_arguments(14) != 0) return -1;
  for (int k = 1; k <= kCommandSlots; ++k)
    if (vm.given(k + 2)) vm.set_option(k, uint8_t(vm.arg_int(k + 2)));
  return 0;
}

int cmd_script_info(Context& ctx) {
  Vm& vm = *ctx.vm;
  if (vm.decode_arguments(94) != 0) return -1;
  const ReferenceRegister t = vm.arg_ref(5);
  const int64_t n = vm.arg_int(4);
  const bool valid = n >= 1 && n <= vm.script_count();
  if (vm.given(1)) return vm.write_int(t.variable, t.offset, vm.script_count());
  if (vm.given(2)) {
    const auto& values = vm.script_values();
    int64_t v = valid && size_t(n - 1) < values.size() ? values[size_t(n - 1)] : 0;
    return vm.write_int(t.variable, t.offset, v);
  }
  if (vm.given(0)) return vm.write_text(t.variable, t.offset, valid ? vm.script_name(int(n - 1)) : std::string_view());
  if (vm.given(3)) return vm.write_int(t.variable, t.offset, vm.emote_available() ? 1 : 0);
  return 0;
}

int cmd_frame_rate(Context& ctx) {
  Vm& vm = *ctx.vm;
  if (vm.decode_arguments(28) != 0) return -1;
  FramePacerControl* pacer = vm.frame_pacer();
  // A rate of 0 or less would divide by zero in the pacer; it keeps the current rate.
  if (vm.given(0) && pacer && vm.arg_int(0) > 0) pacer->set_frame_rate(int32_t(vm.arg_int(0)));
  if (vm.given(1) && pacer) pacer->set_frame_skip(int32_t(vm.arg_int(1)));
  return 0;
}

}  // namespace

void register_misc_commands(Vm& vm) {
  vm.register_command(14, cmd_options);
  vm.register_command(94, cmd_script_info);
  vm.register_command(28, cmd_frame_rate);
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
        out += '"' + platform::sjis_to_utf8(v->texts[size_t(e)]) + '"';
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace koromi::vm
