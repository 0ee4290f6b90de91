#pragma once
// State of the VM that only the command files of this folder use.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "format/arithmetic.h"
#include "vm/vm.h"

namespace koromi::vm {

struct Vm::Internal {
  std::mt19937 random{5489u};
  // Local date and time recorded when the script started: year, month, day, day of week,
  // hour, minute, second, millisecond.
  int64_t start_time[8] = {};
  int32_t screen_width = 800;
  int32_t screen_height = 600;
  // Values the shell supplies: command-line arguments (at most 8) and the folders read
  // through system variables 103..107 (program, data, save, application data, documents).
  std::vector<std::string> command_line;
  std::string paths[5];
  // The base path of the fourth object tree (system variable 131).
  std::string fourth_tree_base = "M0";
  // Scratch buffers reused by commands so that a warm command does not allocate.
  char text_a[kTextBuffer];
  char text_b[kTextBuffer];
};

// The handler the runner falls into past the last instruction of a script.
int end_of_script(Context& ctx);
// Handler array 0: waits while the engine is paused, then runs the direct handler.
int pausing_handler(Context& ctx);
// The undefined-command handler (error 900050).
int undefined_command(Context& ctx);
// Shift-JIS helpers shared by the text commands.
size_t sjis_char_count(const char* s, size_t n);

// The assignment operators of an integer / float element (codes 0..8); false for any
// other code.
inline bool apply_int(int64_t& e, uint8_t op, int64_t v) { return format::arith::assign_int(e, op, v); }
inline bool apply_float(double& e, uint8_t op, double v) { return format::arith::assign_float(e, op, v); }

// Whether a handler is the one the VM registers itself for a flow-control command / for
// the assignment (a subsystem may have replaced it, and then its fast form does not apply).
bool own_flow_handler(uint8_t code, Handler handler);
bool own_assignment_handler(Handler handler);

// The fast form of instruction i of a script being loaded (kind Leave when it has none);
// `registered` is the handler in the command table for its code.
// `call_label` is the label a call's constant name found when the script was loaded
// (-1: none).
FastOp fast_form(Vm& vm, Script& script, size_t i, uint8_t code, Handler registered, int call_label);
// Whether system variable `number` is read by one of the VM's own integer readers, which
// read and change nothing (a fast form may then read it, and read it again when it leaves
// the instruction to the ordinary handler).
bool own_reading_system_variable(const Vm& vm, uint32_t number);
// Whether `number` is the integer call values (53) or return values (60) with the VM's own
// reader, which a fast form may read from the task's frame itself.
bool own_call_value_array(const Vm& vm, uint32_t number);

// Block and loop frames, as the flow-control handlers and their fast forms change them.
// Opening a frame does not check the nesting limit; each caller does, where its error
// belongs.
inline void open_block(Task& t, int32_t start, int32_t end) {
  BlockFrame& b = t.blocks[size_t(t.block_depth)];
  b.start = start;
  b.saved_loop = t.loop_depth;
  b.end = end;
  ++t.block_depth;
}
inline void close_block(Task& t) {
  --t.block_depth;
  t.blocks[size_t(t.block_depth)].end = 0;
}
inline LoopFrame& open_loop(Task& t, int32_t first, int32_t end, int64_t limit) {
  LoopFrame& f = t.loops[size_t(t.loop_depth)];
  f.first = first;
  f.saved_block = t.block_depth;
  f.end = end;
  f.counter = 1;
  f.limit = limit;
  ++t.loop_depth;
  return f;
}
// The end of a loop's body: true when the innermost loop is done (its frame is closed),
// false when the body runs again (the counter advanced, the blocks opened inside closed).
inline bool end_of_loop_body(Task& t, LoopFrame& f) {
  if (f.limit != -1 && f.counter >= f.limit) {
    --t.loop_depth;
    f.counter = 0;
    f.limit = 0;
    f.first = 0;
    return true;
  }
  ++f.counter;
  t.block_depth = f.saved_block;
  return false;
}

// The local date and time as year, month, day, day of week, hour, minute, second, ms.
void local_time_fields(int64_t out[8]);

}  // namespace koromi::vm
