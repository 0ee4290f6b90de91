// Flow control: labels, jumps, calls and returns with typed values, conditional blocks
// (which also serve as while loops), counted loops, waiting and the end of the program.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/error_reporter.h"
#include "format/bytes.h"
#include "format/kmbin_command_table.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace koromi::vm {

namespace kb = format::kmbin;

namespace {

using format::kmbin::arg_id;

// break, back and next count their levels alike.
constexpr int kLevels = arg_id(Cmd::kBreakBlock, "levels");
// The assertion lets levels() read one id for break, back, next and restart alike; if the command
// table ever gives them different ids, the build stops here instead of reading the wrong argument.
static_assert(kLevels == arg_id(Cmd::kBreakLoop, "levels") && kLevels == arg_id(Cmd::kNextLoop, "levels") &&
              kLevels == arg_id(Cmd::kBlockRestart, "levels"));

// These numbers are command codes, used for names in error messages; own_flow_handler pairs 44
// with cmd_block, 55 with cmd_loop, 43 with cmd_call and 11 with cmd_else.
constexpr int kBlock = 44, kLoop = 55, kCall = 43, kElse = 11;

// Each handler builds a Here for the running task; it holds references only, so it is valid just
// for that handler call.
struct Here {
  Vm& vm;
  Task& task;
  explicit Here(Context& ctx) : vm(*ctx.vm), task(*ctx.vm->current_task()) {}
  std::string_view name(int code) const { return vm.command_name(code); }
  // The argument-record count of the current instruction comes from the script's per-instruction
  // table, not from decoding.
  int argc() const { return task.script->arg_count[size_t(vm.current_index())]; }
  // Reads the 32-bit field at byte 4 of a record; block, loop and jump handlers use it as an
  // instruction index (block end, next branch, loop end) or as a flagged label number.
  int32_t record_length(int index) const { return int32_t(format::load_u32(vm.record(index) + 4)); }
  // Moves to an instruction index inside the current script (the end is allowed: the
  // end-of-script handler sits there).
  int go(int32_t target) {
    // The end index itself passes: with 10 instructions, target 10 is accepted and 11 fails.
    if (target < 0 || target > task.script->count) return vm.fail(900030);
    task.position = target;
    return 0;
  }
  int construct_error(int code, int construct) {
    return vm.fail_formatted(101300, {name(code), name(code), name(construct)});
  }
  int nesting_error(int code) { return vm.fail_formatted(101600, {name(code), name(code), 64}); }
  // Evaluates record `index` as an integer with its own evaluator kind.
  bool condition(int index, int64_t& out) {
    const uint8_t* expr = nullptr;
    int32_t len = 0;
    if (!vm.record_expression(index, expr, len)) return false;
    // A record past the argument count is evaluated with kind 1 and no shape; a real record
    // supplies its own kind byte (offset 2) and shape.
    if (index >= argc()) return vm.evaluator().eval_integer(1, expr, len, out);
    return vm.evaluator().eval_integer(vm.record(index)[2], vm.record_shape(index), expr, len, out);
  }
  // Levels of break / back / next, default 1.
  int64_t levels() const { return vm.given(kLevels) ? vm.arg_int(kLevels) : 1; }
};

// Frame k is allocated on first use and kept for reuse; the nothrow new turns an allocation
// failure into vm.fail and a null return, and every caller then returns -1.
CallFrame* call_frame(Vm& vm, Task& t, int k) {
  if (!t.calls[k]) {
    t.calls[k].reset(new (std::nothrow) CallFrame());
    if (!t.calls[k]) {
      vm.fail(100010);
      return nullptr;
    }
  }
  return t.calls[k].get();
}

// The counts come packed in the instruction's extra field.
kb::CallCounts counts_of(uint16_t extra) {
  kb::CallCounts c = kb::decode_call_counts(extra);
  // Five bits allow up to 31; the frames hold 16 of each.
  if (c.integers > kCallValues) c.integers = kCallValues;
  if (c.floats > kCallValues) c.floats = kCallValues;
  if (c.texts > kCallValues) c.texts = kCallValues;
  return c;
}

// Fills call values from the decoded arguments: integer i from id int_base + i, float i
// from the raw id float_base + i (double-returning float entry), text i from id
// text_base + i. Absent values are 0, 0.0 or empty with their given flag 0.
bool fill_values(Vm& vm, CallValues& v, int int_base, int float_base, int text_base) {
  // Indices run from 1 to the count, so slot 0 of each array is never written here.
  for (int i = 1; i <= v.counts[0]; ++i) {
    int id = int_base + i;
    v.given[0][i] = vm.given(id);
    v.ints[i] = vm.given(id) ? vm.arg_int(id) : 0;
  }
  for (int i = 1; i <= v.counts[1]; ++i) {
    int id = float_base + i;
    v.given[1][i] = vm.given(id);
    v.floats[i] = 0.0;
    if (vm.given(id)) {
      RawExpr r = vm.arg_raw(id);
      // A failed float evaluation stops the fill at once, leaving this value at 0.0 and earlier
      // ones set.
      if (!vm.evaluator().eval_double(7, r.expr, r.length, v.floats[i])) return false;
    }
  }
  for (int i = 1; i <= v.counts[2]; ++i) {
    int id = text_base + i;
    v.given[2][i] = vm.given(id);
    if (vm.given(id))
      v.texts[i].assign(vm.arg_text(id));
    else
      v.texts[i].clear();
  }
  return true;
}

// Registered for several codes (listed in register_flow_commands) that need no action at run time.
int cmd_nop(Context&) { return 0; }

// Decodes and checks the arguments against the definition of command C, nothing more.
template <int C>
int cmd_check_only(Context& ctx) {
  return ctx.vm->decode_arguments(C);
}

int cmd_end(Context& ctx) {
  Vm& vm = *ctx.vm;
  // The restart flag changes only when given; otherwise the previous value of ctx.run.restart
  // stays.
  if (vm.decode_arguments(Cmd::kEnd) != 0) return -1;
  constexpr int kRestart = arg_id(Cmd::kEnd, "restart");
  if (vm.given(kRestart)) ctx.run.restart = uint8_t(vm.arg_int(kRestart)) != 0;
  ctx.run.quit = true;
  return 1;
}

int cmd_jump(Context& ctx) {
  Here h(ctx);
  Vm& vm = h.vm;
  Task& t = h.task;
  if (h.argc() < 1) return vm.fail(900030);
  int32_t len = h.record_length(0);
  int label;
  // A set top nibble in the length marks a label already resolved; masking with kPreResolvedMask
  // gives its index. Otherwise the record is evaluated as text and the label looked up by name.
  if (uint32_t(len) & 0xF0000000u) {
    label = len & kb::kPreResolvedMask;
    if (size_t(label) >= vm.labels().size()) return vm.fail(900030);
  } else {
    const uint8_t* expr = nullptr;
    int32_t n = 0;
    if (!vm.record_expression(0, expr, n)) return -1;
    // The name is evaluated into the VM's shared text_a buffer and used before any further
    // evaluation can overwrite it.
    char* buf = vm.internal().text_a;
    int32_t tn = 0;
    if (!vm.evaluator().eval_text(3, expr, n, buf, tn)) return -1;
    label = vm.find_label(std::string_view(buf, size_t(tn)));
    if (label < 0) return vm.fail_formatted(108180, {std::string_view(buf, size_t(tn))});
  }
  const auto& l = vm.labels()[size_t(label)];
  int block = l.block_depth, loop = l.loop_depth;
  // Label depths are counted from the start of the routine, so inside a call the caller's saved
  // depths are added: caller at block depth 2, label at depth 1, gives 3.
  if (t.call_depth > 0) {
    const CallFrame* f = t.calls[t.call_depth - 1].get();
    if (f) {
      block += f->saved_block;
      loop += f->saved_loop;
    }
  }
  // The sums are checked before being narrowed into the int8_t depth fields.
  if (block >= kMaxNesting) return h.nesting_error(kBlock);
  if (loop >= kMaxNesting) return h.nesting_error(kLoop);
  t.block_depth = int8_t(block);
  t.loop_depth = int8_t(loop);
  return vm.jump_to_label(t, label);
}

int cmd_call(Context& ctx) {
  Here h(ctx);
  Vm& vm = h.vm;
  Task& t = h.task;
  if (vm.decode_call_arguments(kCall) != 0) return -1;
  // The check keeps the next frame index, call_depth + 1, below kMaxNesting.
  if (t.call_depth >= kMaxNesting - 1) return h.nesting_error(kCall);
  CallFrame* next = call_frame(vm, t, t.call_depth + 1);
  if (!next) return -1;
  kb::CallCounts c = counts_of(t.script->extra[size_t(vm.current_index())]);
  next->params.counts[0] = uint8_t(c.integers);
  next->params.counts[1] = uint8_t(c.floats);
  next->params.counts[2] = uint8_t(c.texts);
  // With a single argument record (the label alone) the counts are set but no values are filled.
  if (h.argc() != 1 && !fill_values(vm, next->params, kb::kCallIntegerBase, kb::kCallFloatBase, kb::kCallTextBase))
    return -1;
  constexpr int kLabel = arg_id(Cmd::kCall, "label");
  if (!vm.given(kLabel)) return vm.fail(900030);
  // The record before the label argument holds a label index at byte 2; 0 there means unresolved,
  // and the label is found by its text.
  const uint8_t* rec = vm.record(vm.position(kLabel) - 1);
  int label = format::load_u16(rec + 2);
  if (label != 0) {
    if (size_t(label) >= vm.labels().size()) return vm.fail(900030);
  } else {
    label = vm.find_label(vm.arg_text(kLabel));
    if (label < 0) return vm.fail_formatted(108180, {vm.arg_text(kLabel)});
  }
  // Frame call_depth keeps this call's return point and the caller's depths, while the parameters
  // went to frame call_depth + 1, which becomes the current frame after the increment.
  CallFrame* here = call_frame(vm, t, t.call_depth);
  if (!here) return -1;
  here->return_position = vm.current_index() + 1;
  here->return_script = t.script_number;
  here->line = t.script->lines[size_t(vm.current_index())];
  here->saved_block = t.block_depth;
  here->saved_loop = t.loop_depth;
  // The depth rises only after every check has passed, so a failed call leaves the frames as they
  // were.
  ++t.call_depth;
  return vm.jump_to_label(t, label);
}

int cmd_return(Context& ctx) {
  Here h(ctx);
  Vm& vm = h.vm;
  Task& t = h.task;
  if (vm.decode_arguments(Cmd::kReturn) != 0) return -1;
  // At depth 0 there is no caller: a system task gets a construct error naming command 79 and
  // call, any other task is ended.
  if (t.call_depth == 0) {
    if (t.is_system) return vm.fail_formatted(101300, {h.name(79), h.name(79), h.name(kCall)});
    vm.end_task(vm.current_node());
    return 1;
  }
  // The frame below the current one is the one cmd_call filled with the return point; the return
  // values are stored there for the caller to read.
  CallFrame* f = call_frame(vm, t, t.call_depth - 1);
  if (!f) return -1;
  kb::CallCounts c = counts_of(t.script->extra[size_t(vm.current_index())]);
  f->returns.counts[0] = uint8_t(c.integers);
  f->returns.counts[1] = uint8_t(c.floats);
  f->returns.counts[2] = uint8_t(c.texts);
  if (h.argc() > 0 && !fill_values(vm, f->returns, kb::kReturnIntegerBase, kb::kReturnFloatBase, kb::kReturnTextBase))
    return -1;
  --t.call_depth;
  // The script is switched only when the call came from another one; go then checks the return
  // position against the script returned to.
  if (f->return_script != t.script_number && vm.enter_script(t, f->return_script) != 0) return -1;
  return h.go(f->return_position);
}

int cmd_block(Context& ctx) {
  Here h(ctx);
  Task& t = h.task;
  // Block records: 0 is the condition, 1 the next branch index (0 if none), 2 the block's end
  // index.
  if (h.argc() < 3) return h.vm.fail(900030);
  const int32_t end = h.record_length(2);
  // The block is opened before its condition is tested, so a false condition that jumps to an else
  // branch still finds the block on the stack for else to read its end.
  open_block(t, h.vm.current_index(), end);
  if (t.block_depth >= kMaxNesting) return h.nesting_error(kBlock);
  int64_t cond = 0;
  if (!h.condition(0, cond)) return -1;
  if (cond != 0) return 0;
  int32_t next = h.record_length(1);
  // With no next branch (record 1 is 0) a false condition goes straight to the end.
  return h.go(next != 0 ? next : end);
}

int cmd_else(Context& ctx) {
  Here h(ctx);
  Task& t = h.task;
  if (t.block_depth == 0) return h.construct_error(kElse, kBlock);
  // An else without a condition record simply runs its body.
  if (h.argc() == 0) return 0;
  int64_t cond = 0;
  if (!h.condition(0, cond)) return -1;
  if (cond != 0) return 0;
  // An else-if's own next branch is in record 1; without one a false condition goes to the end of
  // the innermost block.
  int32_t next = h.argc() >= 2 ? h.record_length(1) : 0;
  return h.go(next != 0 ? next : t.blocks[size_t(t.block_depth - 1)].end);
}

int cmd_skip_to_block_end(Context& ctx) {
  Here h(ctx);
  Task& t = h.task;
  if (t.block_depth == 0) return h.construct_error(kElse, kBlock);
  return h.go(t.blocks[size_t(t.block_depth - 1)].end);
}

// For break, back and next a level count beyond the depth is treated like the one the
// engine detects (depth + 1): the construct is not there to leave.
int cmd_break_block(Context& ctx) {
  Here h(ctx);
  Task& t = h.task;
  if (h.vm.decode_arguments(Cmd::kBreakBlock) != 0) return -1;
  int64_t n = h.levels();
  if (n <= 0) return 0;
  // b is the 1-based depth of the block to leave: at depth 3 with levels 2, b is 2 and execution
  // goes to blocks[1].end with the depth left at 2, so that block is still open there.
  int64_t b = t.block_depth - n + 1;
  if (b <= 0) return h.construct_error(46, kBlock);
  const BlockFrame& f = t.blocks[size_t(b - 1)];
  t.block_depth = int8_t(b);
  t.loop_depth = f.saved_loop;
  return h.go(f.end);
}

int cmd_block_restart(Context& ctx) {
  Here h(ctx);
  Task& t = h.task;
  if (h.vm.decode_arguments(Cmd::kBlockRestart) != 0) return -1;
  int64_t n = h.levels();
  if (n <= 0) return 0;
  // k is the index of the block to restart: at depth 3 with levels 1, k is 2, the innermost. The
  // depth drops to k so that reopening it at its start does not count it twice; this is how a
  // block repeats as a while loop.
  int64_t k = t.block_depth - n;
  if (k < 0) return h.construct_error(0, kBlock);
  const BlockFrame& f = t.blocks[size_t(k)];
  t.loop_depth = f.saved_loop;
  t.block_depth = int8_t(k);
  return h.go(f.start);
}

int cmd_block_end(Context& ctx) {
  Here h(ctx);
  Task& t = h.task;
  if (t.block_depth == 0) return h.construct_error(48, kBlock);
  close_block(t);
  return 0;
}

int cmd_loop(Context& ctx) {
  Here h(ctx);
  Task& t = h.task;
  if (h.argc() < 2) return h.vm.fail(900030);
  int64_t limit = 0;
  if (!h.condition(0, limit)) return -1;
  // Loop records: 0 is the count, 1 the end index; the body starts at the next instruction.
  LoopFrame& f = open_loop(t, h.vm.current_index() + 1, h.record_length(1), limit);
  if (t.loop_depth >= kMaxNesting) return h.nesting_error(kLoop);
  // A zero count skips the body, with counter and limit zeroed before going to the end.
  if (limit == 0) {
    f.counter = 0;
    f.limit = 0;
    return h.go(f.end);
  }
  return 0;
}

int cmd_loop_end(Context& ctx) {
  Here h(ctx);
  Task& t = h.task;
  if (t.loop_depth == 0) return h.vm.fail(108120);
  LoopFrame& f = t.loops[size_t(t.loop_depth - 1)];
  // When end_of_loop_body reports the loop done, execution falls through past the loop end;
  // otherwise it goes back to the first body instruction.
  if (end_of_loop_body(t, f)) return 0;
  return h.go(f.first);
}

int cmd_break_loop(Context& ctx) {
  Here h(ctx);
  Task& t = h.task;
  if (h.vm.decode_arguments(Cmd::kBreakLoop) != 0) return -1;
  int64_t n = h.levels();
  if (n <= 0) return 0;
  // d is the 1-based depth of the loop to leave, as for blocks; counter and limit are zeroed as
  // cmd_loop does for a zero count.
  int64_t d = t.loop_depth - n + 1;
  if (d <= 0) return h.construct_error(56, kLoop);
  LoopFrame& f = t.loops[size_t(d - 1)];
  t.loop_depth = int8_t(d);
  t.block_depth = f.saved_block;
  f.counter = 0;
  f.limit = 0;
  return h.go(f.end);
}

int cmd_next_loop(Context& ctx) {
  Here h(ctx);
  Task& t = h.task;
  if (h.vm.decode_arguments(Cmd::kNextLoop) != 0) return -1;
  int64_t n = h.levels();
  if (n <= 0) return 0;
  // Unlike break, the counter is kept, so the loop end counts this pass and may run the body
  // again.
  int64_t d = t.loop_depth - n + 1;
  if (d <= 0) return h.construct_error(57, kLoop);
  const LoopFrame& f = t.loops[size_t(d - 1)];
  t.loop_depth = int8_t(d);
  t.block_depth = f.saved_block;
  return h.go(f.end);
}

enum class WaitArg { kFrames = arg_id(Cmd::kWait, "frames"), kMilliseconds = arg_id(Cmd::kWait, "ms") };

int cmd_wait(Context& ctx) {
  Here h(ctx);
  CommandArgs args(h.vm);
  if (args.decode(Cmd::kWait) != 0) return -1;
  // Both counts are checked "not negative" as 64-bit values; a count beyond 31 bits would
  // turn negative (frames) or wrap (milliseconds, whose deadline is compared as a signed
  // 32-bit difference) when stored, so it waits as long as the task record can count.
  if (args.given(WaitArg::kFrames) && args.arg_int(WaitArg::kFrames) != 0) {
    // A count of 3,000,000,000 frames is stored as INT32_MAX.
    h.task.wait_frames = int32_t(std::min<int64_t>(args.arg_int(WaitArg::kFrames), INT32_MAX));
    return 1;
  }
  // Milliseconds are used only when frames are absent or 0.
  if (args.given(WaitArg::kMilliseconds) && args.arg_int(WaitArg::kMilliseconds) != 0) {
    // The addition wraps in 32 bits: a clock of 0xFFFFFFF0 plus 32 ms gives 0x10.
    uint32_t deadline = h.vm.now_ms() + uint32_t(std::min<int64_t>(args.arg_int(WaitArg::kMilliseconds), INT32_MAX));
    // A deadline of 0 means "no timed wait"; one millisecond later keeps the wait.
    h.task.wait_deadline = deadline != 0 ? deadline : 1;
    return 1;
  }
  return 0;
}

int cmd_label_exists(Context& ctx) {
  Vm& vm = *ctx.vm;
  if (vm.decode_arguments(Cmd::kLabelExists) != 0) return -1;
  // Without "now" the command only decodes its arguments.
  if (!vm.given(arg_id(Cmd::kLabelExists, "now"))) return 0;
  bool exists = vm.find_label(vm.arg_text(arg_id(Cmd::kLabelExists, "label"))) >= 0;
  const ReferenceRegister& r = vm.arg_ref(arg_id(Cmd::kLabelExists, "into"));
  // A float target receives 1.0 or 0.0; any other type is written as an integer 1 or 0.
  if (vm.variable_type(r.variable) == VarType::Float) return vm.write_double(r.variable, r.offset, exists ? 1.0 : 0.0);
  return vm.write_int(r.variable, r.offset, exists ? 1 : 0);
}

}  // namespace

// Returns true only when handler is the one this file registers for one of the listed codes; any
// other code gives false.
bool own_flow_handler(uint8_t code, Handler handler) {
  switch (code) {
    case 0:
    case 9:
    case 51:
    case 77:
    case 80:
    case 82:
    case 83:
    case 84:
      return handler == cmd_nop;
    case 11:
      return handler == cmd_else;
    case 43:
      return handler == cmd_call;
    case 79:
      return handler == cmd_return;
    case 44:
      return handler == cmd_block;
    case 45:
      return handler == cmd_skip_to_block_end;
    case 47:
      return handler == cmd_block_restart;
    case 48:
      return handler == cmd_block_end;
    case 55:
      return handler == cmd_loop;
    case 58:
      return handler == cmd_loop_end;
    default:
      return false;
  }
}

void register_flow_commands(Vm& vm) {
  for (Cmd c :
       {Cmd::kNop, Cmd::kNop9, Cmd::kDefineKeyword, Cmd::kNop77, Cmd::kNop80, Cmd::kNop82, Cmd::kNop83, Cmd::kNop84})
    vm.register_command(c, cmd_nop);
  // Each instance passes its template number straight to decode_arguments, so it only validates
  // the arguments of that command.
  vm.register_command(Cmd::kCheckOnly15, cmd_check_only<15>);
  vm.register_command(Cmd::kCheckOnly88, cmd_check_only<88>);
  vm.register_command(Cmd::kCheckOnly99, cmd_check_only<99>);
  vm.register_command(Cmd::kCheckOnly101, cmd_check_only<101>);
  vm.register_command(Cmd::kElse, cmd_else);
  vm.register_command(Cmd::kEnd, cmd_end);
  vm.register_command(Cmd::kJump, cmd_jump);
  vm.register_command(Cmd::kCall, cmd_call);
  vm.register_command(Cmd::kBlock, cmd_block);
  vm.register_command(Cmd::kSkipToBlockEnd, cmd_skip_to_block_end);
  vm.register_command(Cmd::kBreakBlock, cmd_break_block);
  vm.register_command(Cmd::kBlockRestart, cmd_block_restart);
  vm.register_command(Cmd::kBlockEnd, cmd_block_end);
  vm.register_command(Cmd::kLabelExists, cmd_label_exists);
  vm.register_command(Cmd::kLoop, cmd_loop);
  vm.register_command(Cmd::kBreakLoop, cmd_break_loop);
  vm.register_command(Cmd::kNextLoop, cmd_next_loop);
  vm.register_command(Cmd::kLoopEnd, cmd_loop_end);
  vm.register_command(Cmd::kReturn, cmd_return);
  vm.register_command(Cmd::kWait, cmd_wait);
}

}  // namespace koromi::vm
