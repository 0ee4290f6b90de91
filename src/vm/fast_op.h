#pragma once
// The pre-decoded form of the instructions that only do integer arithmetic on user
// variables and move inside their own script: integer assignments (to a scalar or to an
// element of a one-dimensional array) and conditions whose expressions hold only
// constants, scalar variables, elements of one-dimensional integer arrays and integer
// operators, and the bookkeeping of blocks and counted loops.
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
  Leave = 0,  // handled by the instruction's ordinary handler
  Nop,        // a command without effect
  Assign,     // target op= value, target a scalar integer variable (operators 3..8)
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
  AssignElement,  // target[index] op= value, target a one-dimensional integer array
  Call,           // a call with integer values to a label of the same script
  Return,         // a return with integer values to the same script
  If,             // conditional block: push the block frame, branch on the condition
  IfLess,         // the same with a two-operand comparison as the condition
  IfGreater,
  IfLessEqual,
  IfGreaterEqual,
  IfEqual,
  IfNotEqual,
  Else,       // else-if: branch on the condition
  ElsePlain,  // else without a condition: nothing to do but the depth check
  SkipToEnd,  // end of a branch: go to the end of the innermost block
  BlockEnd,   // close the innermost block
  Restart,    // back to the innermost block's start (the end of a while body)
  Loop,       // counted loop: push the loop frame
  LoopEnd,    // end of a counted loop's body
};

// One step of an integer expression longer than a Shape, in the byte code's order. `code`
// says what the step does: 0 pushes the constant `value`, 1 pushes the scalar integer user
// variable `variable`; 2 + 3k + f applies integer operator k (the order of
// kProgramOperators) to the top of the stack and, for f = 0, the value under it (both
// popped), for f = 1 the constant `value`, for f = 2 the variable `variable` - an operand
// followed by its operator is one step, so that most steps take one dispatch.
// kProgramElement replaces the top of the stack (an index) by that element of the
// one-dimensional integer array `variable`; kProgramElementAt pushes the element whose
// index is the scalar integer variable `value` (a[i] in one step).
// kProgramSystem pushes the integer system variable `variable`; kProgramSystemElement
// replaces the top of the stack (an index) by that element of it. Both only for the
// system variables whose readers only read (own_reading_system_variable).
inline constexpr uint8_t kProgramElement = 50;
inline constexpr uint8_t kProgramElementAt = 51;
inline constexpr uint8_t kProgramSystem = 52;
inline constexpr uint8_t kProgramSystemElement = 53;
// kProgramCallValue is kProgramSystemElement for the integer values a call passed
// (`variable` 53) or a return gave back (60), read from the frame without the reader.
// kProgramCallValueAt pushes such a value at the constant index `value` ($iarg[1] in one
// step).
inline constexpr uint8_t kProgramCallValue = 54;
inline constexpr uint8_t kProgramCallValueAt = 55;
struct ProgramItem {
  uint8_t code = 0;
  uint16_t variable = 0;
  int64_t value = 0;
};
inline constexpr char kProgramOperators[] = "+-*/%<>SZ=!&|AO^";
// Every binary operator of the byte code has its program steps: a new operator in
// format/kmbin_expr_ops.def must be added here (and to run_program's table).
inline constexpr bool program_covers_every_binary_operator() {
  int binary = 0;
  for (const auto& info : format::kmbin::kExprOps) binary += info.form == format::kmbin::ExprForm::Binary;
  for (const char* c = kProgramOperators; *c; ++c)
    if (format::kmbin::expr_op_info(uint8_t(*c)).form != format::kmbin::ExprForm::Binary) return false;
  return binary == int(sizeof(kProgramOperators) - 1);
}
static_assert(program_covers_every_binary_operator());

inline constexpr int kMaxProgramItems = 32;
inline constexpr int kMaxProgramDepth = 16;
inline constexpr int kMaxProgramBrackets = 8;

// What an evaluation of a program leaves in the evaluator's reference register besides
// its last variable (ProgramFlags bits).
inline constexpr uint8_t kReferenceIsElement = 1;  // the last reference is an element read
inline constexpr uint8_t kReadsElement = 2;        // an element was read: one index is listed

struct FastOp {
  FastKind kind = FastKind::Leave;
  uint8_t op = 0;       // Assign: the assignment operator 0..8
  uint16_t target = 0;  // Assign: the target variable
  int32_t next = 0;     // If: where a false condition goes; Else: the next branch (0: block end)
  int32_t end = 0;      // If: the block's end position; Loop: the end-of-loop position
  // Assign: the value; If/Else: the condition; Loop: the limit. A Shape when it is one
  // (value.operands != 0), otherwise program_length items of Script::programs from
  // `program`, whose last variable read is `program_reference` (0: none), with the
  // kReferenceIsElement / kReadsElement bits in program_flags.
  Shape value;
  uint32_t program = 0;
  uint16_t program_length = 0;
  uint16_t program_reference = 0;
  uint8_t program_flags = 0;
  // AssignElement: the target's index, index_length items from index_program.
  uint16_t index_length = 0;
  uint32_t index_program = 0;
  // Call / Return: value_count values from Script::call_values in the order of their
  // records, and the counts of integers, floats and texts the instruction passes. Call:
  // the label in `end`.
  uint32_t values = 0;
  uint8_t value_count = 0;
  uint8_t counts[3] = {};
};

// The handler the runner calls for an instruction with a fast form.
int run_fast(Context& ctx);

}  // namespace koromi::vm
