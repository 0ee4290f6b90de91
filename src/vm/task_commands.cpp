// Task commands (start or change, end, information) and the task state text.
#include <cstring>
#include <new>
#include <string>

#include "core/error_reporter.h"
#include "core/sjis.h"
#include "format/kmbin_command_table.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace koromi::vm {

namespace {

// Implements the task, task end and task information commands, and the text form of a task's
// control state. cmd_task finds a task by name in the task tree, or uses the current one. When a
// label is given, it can create and attach a task and move it to that label with fresh parameters;
// it can then set the run values, restore state from a text and request a rerun. cmd_task_info
// writes one chosen property into a reference target, one of which is the state text that
// task_state_text builds. restore_task_state parses that same layout back into a task using
// LetterReader, and register_task_commands binds the three commands to their ids.
constexpr int kTaskCmd = int(Cmd::kTask), kTaskEnd = int(Cmd::kTaskEnd), kTaskInfo = int(Cmd::kTaskInfo);

using format::kmbin::arg_id;
using format::kmbin::Cmd;

// Argument ids of the task command, by the names of the command table. The ten integer
// and ten float parameters follow i1 and f1.
enum TaskArg : int {
  // Each id is resolved from the command table by name at compile time, because enumerator
  // initializers must be constant expressions.
  kName = arg_id(Cmd::kTask, "name"),
  kRunA = arg_id(Cmd::kTask, "run_a"),
  kRunB = arg_id(Cmd::kTask, "run_b"),
  kPriority = arg_id(Cmd::kTask, "priority"),
  kFirstInt = arg_id(Cmd::kTask, "i1"),
  kFirstFloat = arg_id(Cmd::kTask, "f1"),
  kLabel = arg_id(Cmd::kTask, "label"),
  kState = arg_id(Cmd::kTask, "state"),
  kNow = arg_id(Cmd::kTask, "now"),
};

// Argument ids of the task information command: the target, then what to read. The task
// end command has the name alone.
enum TaskInfoArg : int {
  kInfoName = arg_id(Cmd::kTaskInfo, "name"),
  kInto = arg_id(Cmd::kTaskInfo, "into"),
  kExists = arg_id(Cmd::kTaskInfo, "exists"),
  kInfoRunA = arg_id(Cmd::kTaskInfo, "run_a"),
  kInfoRunB = arg_id(Cmd::kTaskInfo, "run_b"),
  kInfoPriority = arg_id(Cmd::kTaskInfo, "priority"),
  kScriptName = arg_id(Cmd::kTaskInfo, "script_name"),
  kScript = arg_id(Cmd::kTaskInfo, "script"),
  kLine = arg_id(Cmd::kTaskInfo, "line"),
  kCallerName = arg_id(Cmd::kTaskInfo, "caller_name"),
  kCaller = arg_id(Cmd::kTaskInfo, "caller"),
  kCallerLine = arg_id(Cmd::kTaskInfo, "caller_line"),
  kMessage = arg_id(Cmd::kTaskInfo, "message"),
  kMessageLine = arg_id(Cmd::kTaskInfo, "message_line"),
  kBlockDepth = arg_id(Cmd::kTaskInfo, "block_depth"),
  kCallDepth = arg_id(Cmd::kTaskInfo, "call_depth"),
  kLoopDepth = arg_id(Cmd::kTaskInfo, "loop_depth"),
  kInfoState = arg_id(Cmd::kTaskInfo, "state"),
};

// Only nodes carrying a payload count as tasks; a node found without one yields null, just like a
// missing name.
ObjectNode* find_task(Vm& vm, std::string_view name) {
  ObjectNode* node = find_node(vm.tasks().root(), name, FindMode::Index);
  return node && node->payload ? node : nullptr;
}

// Combines the old priority with a value by operation code: 0 sets, 1 adds, 2 subtracts with a
// floor of 1, 3 multiplies and 4 divides, both with a floor of 1. Other codes keep the old value,
// and the result is cut to 32 bits. Example: old 5, op 2, value 9 gives 1; old 70000, op 3, value
// 70000 gives the low 32 bits of 4900000000, which is 605032704.
int32_t combine_priority(int64_t old, int op, int64_t value) {
  const int32_t o = int32_t(old);
  const int32_t v = int32_t(value);
  int64_t r = o;
  // Priorities are 32-bit: a product or quotient that wraps to 0 or below gets the same
  // 1 as one that is 0 or below without wrapping.
  auto at_least_1 = [](int64_t x) {
    const int32_t w = int32_t(uint32_t(uint64_t(x)));
    return w <= 0 ? 1 : w;
  };
  switch (op) {
    case 0:
      r = v;
      break;
    case 1:
      // An addition has no floor, so 5 plus -9 gives -4.
      r = int64_t(o) + v;
      break;
    case 2:
      r = int64_t(o) - v;
      if (r <= 0) r = 1;
      break;
    case 3:
      r = at_least_1(int64_t(o) * v);
      break;
    case 4:
      // Division by 0 keeps the old value. Dividing by -1 is done by negating in 64 bits, because
      // INT32_MIN / -1 would overflow a 32-bit division.
      if (v != 0) r = at_least_1(v == -1 ? -int64_t(o) : int64_t(o / v));
      break;
    default:
      break;
  }
  return int32_t(uint32_t(uint64_t(r)));
}

// Returns 0 on success. Decode, creation and jump failures return -1, and the other errors return
// the VM's fail result.
int cmd_task(Context& ctx) {
  Vm& vm = *ctx.vm;
  if (vm.decode_arguments(Cmd::kTask) != 0) return -1;
  std::string name;
  ObjectNode* node = nullptr;
  // A non-empty name picks the named task. Without a name the current task is used, and its name
  // is kept for error messages.
  if (vm.given(kName) && !vm.arg_text(kName).empty()) {
    name.assign(vm.arg_text(kName));
    if (name.back() == '/') return vm.fail_formatted(101293, {vm.command_name(kTaskCmd), name});
    node = find_task(vm, name);
  } else {
    node = vm.current_node();
    if (node) name.assign(node->name());
  }
  int64_t priority = 1;
  // When now is given, the priority argument is not combined here but passed to request_rerun
  // below. For a task that does not exist yet, the combined value starts from an old priority of 1
  // and is used when the node is created.
  if (vm.given(kPriority) && !vm.given(kNow)) {
    priority = combine_priority(node ? node->priority : 1, vm.arg_op(kPriority), vm.arg_int(kPriority));
    if (node) set_priority(node, priority);
  }
  // Without a label, only an existing task can be changed.
  if (!node && !vm.given(kLabel)) return vm.fail_formatted(101400, {vm.command_name(kTaskCmd), name});
  if (vm.given(kLabel)) {
    std::string_view label_name = vm.arg_text(kLabel);
    int label = vm.find_label(label_name);
    if (label < 0) return vm.fail_formatted(108180, {label_name});
    if (!node) {
      // A missing task is created at the tree root. If attach_task fails, the node is freed again,
      // so no node is left without a payload.
      node = vm.tasks().create_node(vm.tasks().root(), name, NodeKind::Leaf, priority);
      if (!node) return -1;
      if (!vm.attach_task(node)) {
        vm.tasks().free_node(node);
        return -1;
      }
    }
    Task& t = *static_cast<Task*>(node->payload);
    if (vm.jump_to_label(t, label) != 0) return -1;
    // The task starts afresh at the label, with the label's block and loop depths and no
    // open call: a task started again from inside a loop or a call would otherwise keep
    // those frames and nest one level deeper with every start.
    const auto& l = vm.labels()[size_t(label)];
    t.block_depth = int8_t(l.block_depth < kMaxNesting ? l.block_depth : 0);
    t.loop_depth = int8_t(l.loop_depth < kMaxNesting ? l.loop_depth : 0);
    t.call_depth = 0;
    // All 16 parameters are cleared first, then slots 1..10 take the i and f arguments that were
    // given.
    for (int i = 1; i <= 16; ++i) {
      t.param_ints[i] = 0;
      t.param_floats[i] = 0.0;
      t.param_texts[i].clear();
    }
    for (int i = 1; i <= 10; ++i) {
      if (vm.given(kFirstInt + i - 1)) t.param_ints[i] = vm.arg_int(kFirstInt + i - 1);
      if (vm.given(kFirstFloat + i - 1)) t.param_floats[i] = double(vm.arg_int(kFirstFloat + i - 1));
    }
  }
  // From here on the node exists: either it was found, or the label branch created it.
  Task& t = *static_cast<Task*>(node->payload);
  if (vm.given(kRunA)) t.run_a = uint8_t(vm.arg_int(kRunA));
  if (vm.given(kRunB)) t.run_b = uint8_t(vm.arg_int(kRunB));
  // The state restore comes after the label jump, so a restored position and restored depths
  // replace the ones the label set.
  if (vm.given(kState) && restore_task_state(vm, t, vm.arg_text(kState)) != 0) return -1;
  if (vm.given(kNow)) {
    if (vm.given(kPriority))
      vm.request_rerun(vm.arg_int(kPriority));
    else
      vm.request_rerun();
  }
  return 0;
}

int cmd_task_end(Context& ctx) {
  Vm& vm = *ctx.vm;
  if (vm.decode_arguments(Cmd::kTaskEnd) != 0) return -1;
  ObjectNode* node = vm.current_node();
  // An empty name means the current task, as it does for the task command.
  if (vm.given(kName) && !vm.arg_text(kName).empty()) {
    std::string_view name = vm.arg_text(kName);
    // SYSTEM given by name and the system node reached any other way (such as being current) are
    // both refused with 101420.
    if (name == "SYSTEM") return vm.fail_formatted(101420, {vm.command_name(kTaskEnd)});
    node = find_task(vm, name);
    if (!node) return vm.fail_formatted(101400, {vm.command_name(kTaskEnd), name});
  }
  if (node == vm.system_node()) return vm.fail_formatted(101420, {vm.command_name(kTaskEnd)});
  // Returns 1 when the ended task is the current one and 0 when another task ended; self is taken
  // before end_task runs.
  const bool self = node == vm.current_node();
  vm.end_task(node);
  return self ? 1 : 0;
}

// Writes one property of the target task into the variable element that into references, and
// returns that write's result. When no property argument is given, nothing is written and 0 is
// returned.
int cmd_task_info(Context& ctx) {
  Vm& vm = *ctx.vm;
  if (vm.decode_arguments(Cmd::kTaskInfo) != 0) return -1;
  ObjectNode* node = vm.current_node();
  if (vm.given(kInfoName) && !vm.arg_text(kInfoName).empty()) node = find_task(vm, vm.arg_text(kInfoName));
  const ReferenceRegister target = vm.arg_ref(kInto);
  const VarType ttype = vm.variable_type(target.variable);
  // A missing task, or a node for which is_set() holds, writes the target type's zero value: empty
  // text, 0.0 or 0. So exists reads 0 for a missing task.
  if (!node || node->is_set()) {
    if (ttype == VarType::Text) return vm.write_text(target.variable, target.offset, "");
    if (ttype == VarType::Float) return vm.write_double(target.variable, target.offset, 0.0);
    return vm.write_int(target.variable, target.offset, 0);
  }
  const Task& t = *static_cast<const Task*>(node->payload);
  const bool current = node == vm.current_node();
  auto put = [&](int64_t v) { return vm.write_int(target.variable, target.offset, v); };
  auto put_text = [&](std::string_view s) { return vm.write_text(target.variable, target.offset, s); };
  auto line_at = [&](int32_t index) -> int64_t {
    // line_at maps a command index to its source line, and gives 0 outside the script.
    if (!t.script || index < 0 || index >= t.script->count) return 0;
    return t.script->lines[size_t(index)];
  };
  // The current task uses vm.current_index(); for any other task, the index just before its stored
  // position is read.
  const int64_t line = current ? line_at(vm.current_index()) : line_at(t.position - 1);
  // The caller values come from the outermost frame, calls[0], so in nested calls they name where
  // the first call returns. With no open call, they fall back to the task's own script and line.
  const CallFrame* outer = t.call_depth > 0 ? t.calls[0].get() : nullptr;
  // The first of them given decides, in this order.
  static constexpr TaskInfoArg kOrder[] = {kExists,    kInfoRunA,   kInfoRunB, kInfoPriority, kScriptName, kCallerName,
                                           kLine,      kCallerLine, kMessage,  kMessageLine,  kBlockDepth, kCallDepth,
                                           kLoopDepth, kScript,     kCaller,   kInfoState};
  for (TaskInfoArg id : kOrder) {
    if (!vm.given(id)) continue;
    switch (id) {
      case kExists:
        return put(1);
      case kInfoRunA:
        return put(t.run_a);
      case kInfoRunB:
        return put(t.run_b);
      case kInfoPriority:
        return put(node->priority);
      case kScriptName:
        return put_text(vm.script_name(t.script_number));
      case kCallerName:
        return put_text(vm.script_name(outer ? outer->return_script : t.script_number));
      case kLine:
        return put(line);
      case kCallerLine:
        return put(outer ? outer->line : line);
      case kMessage:
        // message_ids[0] is also kept in the state text, but message_ids[1] is not.
        return put(t.message_ids[0]);
      case kMessageLine:
        return put(t.message_ids[1]);
      case kBlockDepth:
        return put(t.block_depth);
      case kCallDepth:
        return put(t.call_depth);
      case kLoopDepth:
        return put(t.loop_depth);
      case kScript:
        return put(t.script_number);
      case kCaller:
        return put(outer ? outer->return_script : t.script_number);
      case kInfoState:
        return put_text(task_state_text(vm, t));
      default:
        break;
    }
  }
  return 0;
}

// ----- task state text ---------------------------------------------------------------------------

void put_letters(std::string& out, uint64_t value, int letters) {
  // Writes value as the given number of base-16 digits, most significant first, each digit stored
  // as 'a' plus its value. Example: 0x2F with 2 letters gives "cp".
  for (int k = letters - 1; k >= 0; --k) out += char('a' + ((value >> (4 * k)) & 15));
}

// Reads back what put_letters wrote, then the raw name bytes. Any error clears ok for good, so a
// caller can read everything and check ok once at the end.
class LetterReader {
 public:
  explicit LetterReader(std::string_view s) : m_s(s) {}
  uint64_t take(int letters) {
    uint64_t v = 0;
    for (int k = 0; k < letters; ++k) {
      if (m_i >= m_s.size()) {
        m_ok = false;
        return 0;
      }
      // A byte outside 'a'..'p' marks failure but is still consumed, and its low four bits are
      // folded in.
      int d = uint8_t(m_s[m_i++]) - 'a';
      if (d < 0 || d > 15) m_ok = false;
      v = (v << 4) | uint64_t(d & 15);
    }
    return v;
  }
  std::string_view rest(size_t n) {
    // n is compared with what is left, so a too-large n never moves the position past the end.
    if (n > m_s.size() - m_i) {
      m_ok = false;
      return {};
    }
    std::string_view r = m_s.substr(m_i, n);
    m_i += n;
    return r;
  }
  bool ok() const { return m_ok; }

 private:
  std::string_view m_s;
  size_t m_i = 0;
  bool m_ok = true;
};

// Script names are Shift-JIS: the second byte of a double-byte character can lie in the
// range of the ASCII letters, so only single-byte characters are compared without case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Example: "Abc" equals "aBC", but a lead byte and its trail byte must match exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (sjis::is_lead_byte(uint8_t(a[i])) && i + 1 < a.size()) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Layout: bytes 1..8 as a marker, the block depth and 18 letters per block, the call depth and 20
// letters per call, the loop depth and 34 letters per loop. Then come the message id, the position
// and the name length in 8 letters each, followed by the raw script name. Example: a task with no
// open frames and a 4-byte name gives 8 + 3*2 + 3*8 + 4 = 42 bytes.
std::string task_state_text(Vm& vm, const Task& t) {
  std::string out;
  for (char c = 1; c <= 8; ++c) out += c;
  put_letters(out, uint8_t(t.block_depth), 2);
  for (int k = 0; k < t.block_depth; ++k) {
    const BlockFrame& b = t.blocks[size_t(k)];
    put_letters(out, uint8_t(b.saved_loop), 2);
    put_letters(out, uint32_t(b.start), 8);
    put_letters(out, uint32_t(b.end), 8);
  }
  put_letters(out, uint8_t(t.call_depth), 2);
  for (int k = 0; k < t.call_depth; ++k) {
    const CallFrame* f = t.calls[k].get();
    CallFrame empty;
    // An empty call slot is written as a default frame, so every call entry keeps its length.
    if (!f) f = &empty;
    put_letters(out, uint8_t(f->saved_block), 2);
    put_letters(out, uint8_t(f->saved_loop), 2);
    put_letters(out, uint32_t(f->return_position), 8);
    put_letters(out, f->return_script, 8);
  }
  put_letters(out, uint8_t(t.loop_depth), 2);
  for (int k = 0; k < t.loop_depth; ++k) {
    const LoopFrame& l = t.loops[size_t(k)];
    put_letters(out, uint8_t(l.saved_block), 2);
    put_letters(out, uint32_t(l.first), 8);
    put_letters(out, uint32_t(l.end), 8);
    // Negative counters and limits are written as their 32-bit two's complement pattern, and the
    // reader casts them back the same way.
    put_letters(out, uint32_t(uint64_t(l.counter)), 8);
    put_letters(out, uint32_t(uint64_t(l.limit)), 8);
  }
  put_letters(out, uint32_t(t.message_ids[0]), 8);
  put_letters(out, uint32_t(t.position), 8);
  std::string_view name = vm.script_name(t.script_number);
  put_letters(out, uint32_t(name.size()), 8);
  out.append(name);
  return out;
}

int restore_task_state(Vm& vm, Task& t, std::string_view text) {
  // Any damage fails with 900000, and the marker bytes 1..8 must open the text.
  if (text.size() < 8) return vm.fail(900000);
  for (int k = 0; k < 8; ++k)
    if (text[size_t(k)] != char(k + 1)) return vm.fail(900000);
  // Everything is read and checked before anything is restored, so a damaged text
  // leaves the task as it was.
  LetterReader r(text.substr(8));
  struct CallLink {
    int8_t saved_block = 0, saved_loop = 0;
    int32_t return_position = 0;
    uint16_t return_script = 0;
  };
  struct Parsed {
    int block_depth = 0, call_depth = 0, loop_depth = 0;
    BlockFrame blocks[kMaxNesting];
    CallLink calls[kMaxNesting];
    LoopFrame loops[kMaxNesting];
    int32_t message = 0, position = 0;
  };
  // Parsed gathers every value first; only after all checks pass are the values copied into t.
  auto p = std::make_unique<Parsed>();
  auto depth = [&]() {
    uint64_t d = r.take(2);
    // A depth must be below kMaxNesting, the length of the frame arrays it indexes.
    if (d >= uint64_t(kMaxNesting)) return -1;
    return int(d);
  };
  // A depth a frame saved becomes the task's depth again (break, loop end, a jump inside
  // a call) and then indexes its stacks, so it must be one the stacks hold.
  bool saved_ok = true;
  auto saved_depth = [&]() -> int8_t {
    const int d = depth();
    if (d < 0) saved_ok = false;
    return int8_t(d < 0 ? 0 : d);
  };
  if ((p->block_depth = depth()) < 0) return vm.fail(900000);
  for (int k = 0; k < p->block_depth; ++k) {
    p->blocks[k].saved_loop = saved_depth();
    p->blocks[k].start = int32_t(r.take(8));
    p->blocks[k].end = int32_t(r.take(8));
  }
  if ((p->call_depth = depth()) < 0) return vm.fail(900000);
  for (int k = 0; k < p->call_depth; ++k) {
    p->calls[k].saved_block = saved_depth();
    p->calls[k].saved_loop = saved_depth();
    p->calls[k].return_position = int32_t(r.take(8));
    p->calls[k].return_script = uint16_t(r.take(8));
  }
  if ((p->loop_depth = depth()) < 0) return vm.fail(900000);
  for (int k = 0; k < p->loop_depth; ++k) {
    LoopFrame& l = p->loops[k];
    l.saved_block = saved_depth();
    l.first = int32_t(r.take(8));
    l.end = int32_t(r.take(8));
    l.counter = int32_t(uint32_t(r.take(8)));
    l.limit = int32_t(uint32_t(r.take(8)));
  }
  p->message = int32_t(r.take(8));
  p->position = int32_t(r.take(8));
  uint64_t length = r.take(8);
  // A length beyond the whole text becomes text.size() + 1, which can never fit in what is left,
  // so rest fails instead of narrowing the 64-bit length to size_t.
  std::string_view name = r.rest(size_t(length > text.size() ? text.size() + 1 : length));
  if (!r.ok() || !saved_ok) return vm.fail(900000);
  // Names longer than 262 bytes are matched on their first 262 bytes.
  if (name.size() > 262) name = name.substr(0, 262);
  int script = -1;
  // The first script whose name matches, ignoring ASCII case, is used.
  for (int s = 0; s < vm.script_count(); ++s) {
    if (equal_ignoring_ascii_case(vm.script_name(s), name)) {
      script = s;
      break;
    }
  }
  if (script < 0) return vm.fail_formatted(102130, {vm.command_name(kTaskCmd), name});
  // The position is checked against the named script before the task moves into it.
  if (!vm.load_script(script)) return -1;
  // The position may equal the script's command count, but may not exceed it.
  if (p->position < 0 || p->position > vm.script(script)->count) return vm.fail(900000);
  if (vm.enter_script(t, uint16_t(script)) != 0) return -1;
  for (int k = 0; k < p->call_depth; ++k) {
    // A call slot that is missing below the restored depth is allocated here; if that fails, the
    // result is 100010.
    if (!t.calls[k]) {
      t.calls[k].reset(new (std::nothrow) CallFrame());
      if (!t.calls[k]) return vm.fail(100010);
    }
    CallFrame& f = *t.calls[k];
    f.saved_block = p->calls[k].saved_block;
    f.saved_loop = p->calls[k].saved_loop;
    f.return_position = p->calls[k].return_position;
    f.return_script = p->calls[k].return_script;
  }
  // Only the frames up to each restored depth are overwritten; deeper slots keep their old
  // contents.
  for (int k = 0; k < p->block_depth; ++k) t.blocks[size_t(k)] = p->blocks[k];
  for (int k = 0; k < p->loop_depth; ++k) t.loops[size_t(k)] = p->loops[k];
  t.block_depth = int8_t(p->block_depth);
  t.call_depth = int8_t(p->call_depth);
  t.loop_depth = int8_t(p->loop_depth);
  t.message_ids[0] = p->message;
  t.position = p->position;
  return 0;
}

void register_task_commands(Vm& vm) {
  // Binds each command id to its handler.
  vm.register_command(Cmd::kTask, cmd_task);
  vm.register_command(Cmd::kTaskEnd, cmd_task_end);
  vm.register_command(Cmd::kTaskInfo, cmd_task_info);
}

}  // namespace koromi::vm
