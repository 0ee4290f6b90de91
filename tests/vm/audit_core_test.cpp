// Scripts assembled by hand that pin down corners of the evaluator, the task commands and
// the scheduler.
#include <gtest/gtest.h>

#include <string>

#include "vm_rig.h"

namespace koromi::vm::test {
namespace {

constexpr uint16_t X = 1000, Y = 1001, S = 1002;

std::vector<kb::VariableEntry> vars() { return {int_var(X), int_var(Y), text_var(S)}; }

// ----- float comparisons -------------------------------------------------------------------------------

// inf - inf: a NaN made from constants alone.
Expr nan_value() {
  return Expr().f(1e308).f(10.0).op('*').f(1e308).f(10.0).op('*').op('-');
}

TEST(AuditEvaluator, FloatComparisonsWithANaNOperand) {
  // `<`, `S`, `=` and `!` are tested the engine's way round ("1.0 unless a >= b", ...),
  // `>` and `Z` as plain a > b and a >= b, which are false for a NaN.
  struct Row {
    char op;
    int64_t nan_left;
    int64_t nan_right;
  } rows[] = {
      {'>', 0, 0}, {'Z', 0, 0}, {'<', 1, 1}, {'S', 1, 1}, {'=', 1, 1}, {'!', 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(1, row.op));
    Asm a;
    a.label("SYSTEM_START");
    a.assign(var(X), nan_value().f(0.0).op(row.op), 0, 2);
    a.assign(var(Y), Expr().f(0.0).raw(nan_value().bytes()).op(row.op), 0, 2);
    a.end();
    Rig rig;
    rig.project({&a}, vars());
    ASSERT_TRUE(rig.start());
    rig.frames(1);
    EXPECT_TRUE(rig.codes.empty());
    EXPECT_EQ(rig.i(X), row.nan_left);
    EXPECT_EQ(rig.i(Y), row.nan_right);
  }
}

}  // namespace
}  // namespace koromi::vm::test
