// The system variables whose values the VM itself owns: date and time, script timers,
// call and task parameters, return values, the dereferencing variables, counters and a
// few engine constants. Input, window, sound, text and save values are registered by
// their subsystems through Vm::register_system_variable.
#include <cstdio>
#include <cstring>

#include "core/error_reporter.h"
#include "format/project_config.h"
#include "platform/host.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace koromi::vm {

namespace {

// Provides the readers and writers behind the system variables the VM owns, and registers them by
// number in register_builtin_system_variables. Each reader gets the variable number and an offset
// (an element index). It returns an integer or a float, or copies a text into a caller buffer
// through copy_text. Writers get an operation code and a SysValue, and return 0 or the VM's fail
// result. Call values come from the current task's frame at its call depth, task values come from
// the task itself, and the dereferencing variables decode a reference offset into a user variable
// and element. set_command_line and set_path fill the internal state that the text readers return
// later.
constexpr double kPi = 3.141592653589793;

// The frame whose parameters and return values the current task reads.
const CallFrame* current_frame(Vm& vm) {
  // Returns the frame at the task's current call depth. That frame may be null when nothing was
  // stored there yet, and readers treat a null frame like having no task: they yield zero.
  const Task* t = vm.current_task();
  if (!t) return nullptr;
  return t->calls[t->call_depth].get();
}
CallFrame* current_frame_mut(Vm& vm) {
  Task* t = vm.current_task();
  if (!t) return nullptr;
  // Writers create the frame on demand. A failed nothrow allocation leaves the slot null, and the
  // writers turn that into fail(100010), the same result as having no task.
  if (!t->calls[t->call_depth]) t->calls[t->call_depth].reset(new (std::nothrow) CallFrame());
  return t->calls[t->call_depth].get();
}

// Values are numbered from 1; number o is readable while it is within the count given by
// the call or return.
bool readable(const CallValues& v, int group, int64_t o) { return o >= 1 && o <= v.counts[group]; }

// Numbers up to 59 read the call's parameters and higher numbers read its return values. So 53 and
// 60 give integer values, while 56..59 and 63..66 tell whether a value at offset o was given: 56
// and 63 for any type, then one number per group (0 integers, 1 floats, 2 texts). Example: with
// counts {2,0,1} and o = 2, number 57 reads given[0][2], and 58 reads 0 because the float count of
// 0 rejects the offset.
int64_t read_params_int(Context& ctx, uint32_t number, int64_t o) {
  Vm& vm = *ctx.vm;
  const CallFrame* f = current_frame(vm);
  if (!f) return 0;
  const CallValues& p = number <= 59 ? f->params : f->returns;
  switch (number) {
    case 53:
    case 60:
      return readable(p, 0, o) ? p.ints[o] : 0;
    case 56:
    case 63:
      return (readable(p, 0, o) && p.given[0][o]) || (readable(p, 1, o) && p.given[1][o]) ||
             (readable(p, 2, o) && p.given[2][o]);
    case 57:
    case 64:
      return readable(p, 0, o) ? p.given[0][o] : 0;
    case 58:
    case 65:
      return readable(p, 1, o) ? p.given[1][o] : 0;
    case 59:
    case 66:
      return readable(p, 2, o) ? p.given[2][o] : 0;
    default:
      return 0;
  }
}

// 54 reads the parameter floats, and any other number (61 as registered) reads the returned
// floats; both are checked against the float group's count.
double read_params_float(Context& ctx, uint32_t number, int64_t o) {
  const CallFrame* f = current_frame(*ctx.vm);
  if (!f) return 0.0;
  const CallValues& p = number == 54 ? f->params : f->returns;
  return readable(p, 1, o) ? p.floats[o] : 0.0;
}

// Copies s up to its first NUL, clamped to kTextBuffer - 1 bytes, always terminates out and
// returns the byte count; out must hold kTextBuffer bytes. Example: a 6-byte view holding
// "ab\0cde" copies 2 bytes.
int32_t copy_text(std::string_view s, char* out) {
  size_t n = strnlen(s.data(), s.size());
  if (n > size_t(kTextBuffer - 1)) n = kTextBuffer - 1;
  std::memcpy(out, s.data(), n);
  out[n] = 0;
  return int32_t(n);
}

// 55 reads parameter texts and any other number (62 as registered) reads returned texts, both
// checked against the text group's count.
int32_t read_params_text(Context& ctx, uint32_t number, int64_t o, char* out) {
  const CallFrame* f = current_frame(*ctx.vm);
  if (!f) return 0;
  const CallValues& p = number == 55 ? f->params : f->returns;
  return readable(p, 2, o) ? copy_text(p.texts[o], out) : 0;
}

// Writes are bounded by kCallValues, not by the given count. An offset outside 1..kCallValues is
// ignored with result 0, and an operation that apply_int rejects fails with 101140.
int write_param_int(Context& ctx, uint32_t, int64_t o, uint8_t op, const SysValue& v) {
  CallFrame* f = current_frame_mut(*ctx.vm);
  if (!f) return ctx.vm->fail(100010);
  if (o < 1 || o > kCallValues) return 0;
  if (!apply_int(f->params.ints[o], op, v.i)) return ctx.vm->fail(101140);
  return 0;
}

// Follows the same rules as write_param_int, applied to the float parameters.
int write_param_float(Context& ctx, uint32_t, int64_t o, uint8_t op, const SysValue& v) {
  CallFrame* f = current_frame_mut(*ctx.vm);
  if (!f) return ctx.vm->fail(100010);
  if (o < 1 || o > kCallValues) return 0;
  if (!apply_float(f->params.floats[o], op, v.f)) return ctx.vm->fail(101140);
  return 0;
}

// Task parameters are numbered 1..16, the same range cmd_task clears. Any other offset, or having
// no current task, reads 0.
int64_t read_task_int(Context& ctx, uint32_t, int64_t o) {
  const Task* t = ctx.vm->current_task();
  return t && o >= 1 && o <= 16 ? t->param_ints[o] : 0;
}
double read_task_float(Context& ctx, uint32_t, int64_t o) {
  const Task* t = ctx.vm->current_task();
  return t && o >= 1 && o <= 16 ? t->param_floats[o] : 0.0;
}
int32_t read_task_text(Context& ctx, uint32_t, int64_t o, char* out) {
  const Task* t = ctx.vm->current_task();
  return t && o >= 1 && o <= 16 ? copy_text(t->param_texts[o], out) : 0;
}

// ----- dereferencing variables: the offset is a reference value (number << 32 | element)

uint32_t ref_var(int64_t r) { return uint32_t(uint64_t(r) >> 32); }
// The low 32 bits are taken as unsigned, so the element is never negative. Example: r = (300 <<
// 32) | 5 gives variable 300 and element 5.
int64_t ref_elem(int64_t r) { return int64_t(uint32_t(uint64_t(r))); }

// Only the integer reader moves the evaluator's reference register. It does so before the
// user-variable check, so a reference below kFirstUserVariable is still stored in the register
// while 0 is read.
int64_t read_deref_int(Context& ctx, uint32_t, int64_t r) {
  Vm& vm = *ctx.vm;
  uint32_t n = ref_var(r);
  // The register follows the reference, so an assignment writes the designated element.
  ReferenceRegister reg = vm.evaluator().reference();
  reg.variable = n;
  reg.offset = ref_elem(r);
  vm.evaluator().set_reference(reg);
  if (n < kFirstUserVariable) return 0;
  return vm.variables().read_int(n, ref_elem(r));
}

// A reference to a number below kFirstUserVariable reads 0.0.
double read_deref_float(Context& ctx, uint32_t, int64_t r) {
  uint32_t n = ref_var(r);
  if (n < kFirstUserVariable) return 0.0;
  return ctx.vm->variables().read_float(n, ref_elem(r));
}

// A reference below kFirstUserVariable gives an empty result of length 0 and leaves out unwritten.
int32_t read_deref_text(Context& ctx, uint32_t, int64_t r, char* out) {
  uint32_t n = ref_var(r);
  if (n < kFirstUserVariable) return 0;
  return copy_text(ctx.vm->variables().read_text(n, ref_elem(r)), out);
}

// Reads the referenced variable's type as its integer VarType value; the element part of the
// reference is ignored.
int64_t read_deref_type(Context& ctx, uint32_t, int64_t r) {
  uint32_t n = ref_var(r);
  if (n < kFirstUserVariable) return 0;
  return int64_t(ctx.vm->variables().type_of(n));
}

// The variable number decides the type the target must have: 50 integer, 51 float, anything else
// text. A missing variable or a type mismatch fails with 108230, while an element out of range is
// ignored with result 0. Text accepts only op 0 (assign) and op 1 (append); any other op fails
// with 101140, as an integer or float operation that apply rejects does.
int write_deref(Context& ctx, uint32_t number, int64_t r, uint8_t op, const SysValue& v) {
  Vm& vm = *ctx.vm;
  uint32_t n = ref_var(r);
  Variable* var = n >= kFirstUserVariable ? vm.variables().get(n) : nullptr;
  VarType want = number == 50 ? VarType::Integer : number == 51 ? VarType::Float : VarType::Text;
  if (!var || var->type != want) return vm.fail(108230);
  int64_t e = ref_elem(r);
  if (!var->in_range(e)) return 0;
  bool ok = true;
  if (want == VarType::Integer)
    ok = apply_int(var->ints[size_t(e)], op, v.i);
  else if (want == VarType::Float)
    ok = apply_float(var->floats[size_t(e)], op, v.f);
  else if (op == 0)
    var->texts[size_t(e)].assign(v.text, size_t(v.text_length));
  // An append that would pass the 4095-byte limit of texts is refused, as an append to
  // the variable itself is.
  else if (op == 1) {
    std::string& text = var->texts[size_t(e)];
    // A refused append still returns 0, because ok stays true.
    if (text.size() + size_t(v.text_length) < size_t(kTextBuffer)) text.append(v.text, size_t(v.text_length));
  } else
    ok = false;
  return ok ? 0 : vm.fail(101140);
}

// ----- the plain integer values

int64_t read_integer(Context& ctx, uint32_t number, int64_t o) {
  Vm& vm = *ctx.vm;
  switch (number) {
    // Offsets 0..7 are the current local time fields and 8..15 are the same eight fields saved in
    // start_time. For example, o = 10 reads start_time[2].
    case 0: {
      if (o < 0 || o > 15) return 0;
      if (o >= 8) return vm.internal().start_time[o - 8];
      int64_t now[8];
      local_time_fields(now);
      return now[o];
    }
    case 1:
      // Offset 0 is the VM clock in milliseconds and offsets 1..4 are the four script timers;
      // number 111 below reads timer 1 whatever the offset.
      if (o == 0) return vm.now_ms();
      return o >= 1 && o <= 4 ? int64_t(vm.timer_reading(int(o))) : 0;
    case 2:
      return 255;  // the newest system the engine knows
    case 11:
      return ctx.config ? ctx.config->debug_mode : 0;
    case 13:
      // This count is at most 8, because set_command_line truncates the list.
      return int64_t(vm.internal().command_line.size());
    case 48: {
      const Task* t = vm.current_task();
      // Reads the counter of the innermost open loop, loops[loop_depth - 1], and 0 outside any
      // loop.
      return t && t->loop_depth > 0 ? t->loops[size_t(t->loop_depth - 1)].counter : 0;
    }
    case 49:
      return 999;
    case 108:
      return 555;
    case 109:
      return int64_t(ctx.run.frame_step_calls);
    case 110:
      return int64_t(ctx.run.frame_counter);
    case 111:
      return vm.timer_reading(1);
    case 114:
      // Without a host, the display values read 0.
      return ctx.host ? ctx.host->display().bits_per_pixel : 0;
    case 115:
      return ctx.host ? ctx.host->display().width : 0;
    case 116:
      return ctx.host ? ctx.host->display().height : 0;
    case 124:
      return vm.project_value();
    case 126:
      return vm.tasks().root()->child_count;
    default:
      return 0;
  }
}

// Text counterpart of read_integer. It returns the copied length, and returns 0 for an unknown
// number or offset without writing to out.
int32_t read_text_value(Context& ctx, uint32_t number, int64_t o, char* out) {
  Vm& vm = *ctx.vm;
  switch (number) {
    case 12: {
      const auto& args = vm.internal().command_line;
      // Command-line arguments are numbered from 1, so o = 1 reads args[0].
      return o >= 1 && size_t(o) <= args.size() ? copy_text(args[size_t(o - 1)], out) : 0;
    }
    case 103:
    case 104:
    case 105:
    case 106:
    case 107:
      // Numbers 103..107 map to paths[0..4], the five slots that set_path fills.
      return copy_text(vm.internal().paths[number - 103], out);
    case 125: {
      const ObjectNode* node = vm.current_node();
      return node ? copy_text(node->name(), out) : 0;
    }
    case 127:
      // A character code becomes its bytes, high byte first: o = 0x41 gives one byte, and o =
      // 0x1234 gives 0x12 then 0x34. Codes of 0, negative codes and larger codes give an empty
      // text.
      if (o >= 1 && o <= 0xFF) {
        out[0] = char(o);
        out[1] = 0;
        return 1;
      }
      if (o > 0xFF && o <= 0xFFFF) {
        out[0] = char(o >> 8);
        out[1] = char(o & 0xFF);
        out[2] = 0;
        return 2;
      }
      return 0;
    case 130:
      return 0;  // the task tree's base path is always empty
    default:
      return 0;
  }
}

// Number 10 reads this constant; the offset is ignored.
double read_pi(Context&, uint32_t, int64_t) { return kPi; }

}  // namespace

namespace {

// 129 always reads "S0", and any other number (131 as registered) reads the stored base of the
// fourth tree.
int32_t read_tree_base(Context& ctx, uint32_t number, int64_t, char* out) {
  return copy_text(number == 129 ? std::string_view("S0") : std::string_view(ctx.vm->internal().fourth_tree_base), out);
}

// Only plain assignment is accepted; any other op fails with 101140.
int write_tree_base(Context& ctx, uint32_t, int64_t, uint8_t op, const SysValue& value) {
  if (op != 0) return ctx.vm->fail(101140);
  ctx.vm->internal().fourth_tree_base.assign(value.text, size_t(value.text_length));
  return 0;
}

}  // namespace

// Tells whether a number still has one of this file's integer readers, and gives false for
// user-variable numbers. Once a subsystem registers its own reader for the number, the answer
// becomes false.
bool own_reading_system_variable(const Vm& vm, uint32_t number) {
  if (number >= kFirstUserVariable) return false;
  const auto reader = vm.system_variable(number).read_int;
  return reader == read_integer || reader == read_params_int || reader == read_task_int;
}

// True when 53 or 60 still have read_params_int as their integer reader and integer as their type,
// that is, when reads go to the call value arrays this file handles.
bool own_call_value_array(const Vm& vm, uint32_t number) {
  return (number == 53 || number == 60) && vm.system_variable(number).read_int == read_params_int &&
         vm.system_variable(number).type == VarType::Integer;
}

void register_builtin_system_variables(Vm& vm) {
  SystemVariable integer;
  integer.read_int = read_integer;
  for (uint32_t n : {0u, 1u, 2u, 11u, 13u, 48u, 49u, 108u, 109u, 110u, 111u, 114u, 115u, 116u, 124u, 126u})
    vm.register_system_variable(n, n, integer);

  SystemVariable params;
  params.read_int = read_params_int;
  // Ranges are given as first and last number, so this covers 56 through 60 and the next line
  // covers 63 through 66.
  vm.register_system_variable(56, 60, params);
  vm.register_system_variable(63, 66, params);
  // write_param_int is assigned after the 56..60 and 63..66 registrations, and 53 is the only
  // range registered after it. Likewise write_param_float comes after 61 and before 54.
  params.write = write_param_int;
  vm.register_system_variable(53, 53, params);

  SystemVariable floats;
  floats.type = VarType::Float;
  floats.read_float = read_params_float;
  vm.register_system_variable(61, 61, floats);
  floats.write = write_param_float;
  vm.register_system_variable(54, 54, floats);

  SystemVariable texts;
  texts.type = VarType::Text;
  texts.read_text = read_params_text;
  vm.register_system_variable(55, 55, texts);
  vm.register_system_variable(62, 62, texts);

  // The positional fields are the integer, float and text readers, then the writer, then the type.
  SystemVariable task_int{read_task_int, nullptr, nullptr, nullptr, VarType::Integer};
  vm.register_system_variable(67, 67, task_int);
  SystemVariable task_float{nullptr, read_task_float, nullptr, nullptr, VarType::Float};
  vm.register_system_variable(68, 68, task_float);
  SystemVariable task_text{nullptr, nullptr, read_task_text, nullptr, VarType::Text};
  vm.register_system_variable(69, 69, task_text);

  vm.register_system_variable(50, 50, {read_deref_int, nullptr, nullptr, write_deref, VarType::Integer});
  vm.register_system_variable(51, 51, {nullptr, read_deref_float, nullptr, write_deref, VarType::Float});
  vm.register_system_variable(52, 52, {nullptr, nullptr, read_deref_text, write_deref, VarType::Text});
  vm.register_system_variable(70, 70, {read_deref_type, nullptr, nullptr, nullptr, VarType::Integer});

  vm.register_system_variable(10, 10, {nullptr, read_pi, nullptr, nullptr, VarType::Float});
  SystemVariable text_values{nullptr, nullptr, read_text_value, nullptr, VarType::Text};
  for (uint32_t n : {12u, 103u, 104u, 105u, 106u, 107u, 125u, 127u, 130u})
    vm.register_system_variable(n, n, text_values);
  // Text values of other subsystems keep their type even before those register readers.
  for (uint32_t n : {14u, 122u, 123u, 128u})
    vm.register_system_variable(n, n, {nullptr, nullptr, nullptr, nullptr, VarType::Text});
  // The base paths of the sound tree and of the fourth tree, with their starting values
  // until a subsystem that owns the tree registers its own; 131 is writable.
  vm.register_system_variable(129, 129, {nullptr, nullptr, read_tree_base, nullptr, VarType::Text});
  vm.register_system_variable(131, 131, {nullptr, nullptr, read_tree_base, write_tree_base, VarType::Text});
}

void Vm::set_command_line(std::vector<std::string> args) {
  // Only the first eight arguments are kept. Number 13 reads their count and 12 reads them by
  // 1-based offset.
  if (args.size() > 8) args.resize(8);
  m_internal->command_line = std::move(args);
}

void Vm::set_path(int which, std::string path) {
  // Only slots 0..4 are set; any other index is ignored.
  if (which >= 0 && which < 5) m_internal->paths[which] = std::move(path);
}

}  // namespace koromi::vm
