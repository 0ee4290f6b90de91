#pragma once
// The pre-decoded form of the instructions that only do integer arithmetic on scalar user
// variables and move inside their own script: shaped assignments, shaped conditions, and
// the bookkeeping of blocks and counted loops.
//
// Each script keeps one FastOp per instruction (kind Leave for every other instruction and
// one past the end). When the runner reaches an instruction with a fast form, run_fast
// executes it and every fast instruction after it in one loop, with operands and jump
// targets already decoded and checked, and hands back to the runner at the first
// instruction that needs its ordinary handler. Anything a fast form cannot do exactly as
// the ordinary handler (a variable that is no longer an integer, a nesting or construct
// error to report, a target outside the script) is left to that handler, on the same
// instruction, so the observable behaviour is the handler's.
#include <cstdint>

#include "core/context.h"
#include "vm/evaluator.h"

namespace koromi::vm {

enum class FastKind : uint8_t {
  Leave = 0,   // handled by the instruction's ordinary handler
  Nop,         // a command without effect
  Assign,      // target op= value, target a scalar integer variable (operators 3..8)
  // The same for the operators =, += and -=, which scripts use most, each with a constant
  // value, a variable value and any other shape.
  AssignSetConstant,
  AssignSetVariable,
  AssignSet,
  AssignAddConstant,
  AssignAddVariable,
  AssignAdd,
  AssignSubConstant,
  AssignSubVariable,
  AssignSub,
  If,          // conditional block: push the block frame, branch on the condition
  IfLess,      // the same with a two-operand comparison as the condition
  IfGreater,
  IfLessEqual,
  IfGreaterEqual,
  IfEqual,
  IfNotEqual,
  Else,        // else-if: branch on the condition
  ElsePlain,   // else without a condition: nothing to do but the depth check
  SkipToEnd,   // end of a branch: go to the end of the innermost block
  BlockEnd,    // close the innermost block
  Restart,     // back to the innermost block's start (the end of a while body)
  Loop,        // counted loop: push the loop frame
  LoopEnd,     // end of a counted loop's body
};

struct FastOp {
  FastKind kind = FastKind::Leave;
  uint8_t op = 0;          // Assign: the assignment operator 0..8
  uint16_t target = 0;     // Assign: the target variable
  int32_t next = 0;        // If: where a false condition goes; Else: the next branch (0: block end)
  int32_t end = 0;         // If: the block's end position; Loop: the end-of-loop position
  Shape value;             // Assign: the value; If/Else: the condition; Loop: the limit
};

// The handler the runner calls for an instruction with a fast form.
int run_fast(Context& ctx);

}  // namespace koromi::vm
