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

// ----- task priorities -------------------------------------------------------------------------------

Rec task_name(const std::string& n) { return arg(0, str(n), 3); }

// A task body that waits for ever.
void idle(Asm& a, const std::string& label) {
  a.label(label).loop(num(-1), label + ".L").wait(1).mark(label + ".L.end").cmd(58);
}

TEST(AuditTasks, PriorityArithmeticKeepsTheResultPositive) {
  // The computation is 32-bit: a product or quotient that wraps to 0 or below gives 1,
  // like one that is 0 or below without wrapping.
  struct Row {
    int64_t initial;
    uint8_t op;
    int64_t value;
    int64_t expected;
  } rows[] = {
      {7, 0, 9, 9},
      {100, 1, 5, 105},
      {100, 2, 150, 1},
      {100, 2, 30, 70},
      {3, 3, 4, 12},
      {3, 3, -4, 1},
      {65536, 3, 65536, 1},
      {65537, 3, 65535, 1},
      {100000, 3, 100000, 1410065408},
      {100, 4, 0, 100},
      {100, 4, 7, 14},
      {100, 4, -1, 1},
      {-2147483648LL, 4, -1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.initial) + " op " + std::to_string(row.op) + " " + std::to_string(row.value));
    Asm a;
    a.label("SYSTEM_START");
    a.cmd(95, {task_name("T"), arg(3, num(row.initial)), arg(34, str("t"), 3)});
    a.cmd(95, {task_name("T"), arg(3, num(row.value), 1, row.op)});
    a.cmd(97, {task_name("T"), arg(1, var(X)), arg(5, num(1))});
    a.end();
    idle(a, "t");
    Rig rig;
    rig.project({&a}, vars());
    ASSERT_TRUE(rig.start());
    rig.frames(1);
    EXPECT_TRUE(rig.codes.empty());
    EXPECT_EQ(rig.i(X), row.expected);
  }
}

// ----- run now ---------------------------------------------------------------------------------------------

// A task body that adds 1 to `counter` once per frame.
void counter(Asm& a, const std::string& label, uint16_t counter) {
  a.label(label).loop(num(-1), label + ".L").assign(var(counter), num(1), 1).wait(1);
  a.mark(label + ".L.end").cmd(58);
}

TEST(AuditTasks, ResumePriorityLastsForTheRerunOnly) {
  // SYSTEM (100) asks for a rerun from priority 10; no task is that low, so the second
  // walk of frame 2 runs nothing. Later frames run every task as usual.
  Asm a;
  a.label("SYSTEM_START");
  a.cmd(95, {task_name("L"), arg(3, num(50)), arg(34, str("l"), 3)});
  a.wait(1);
  a.cmd(95, {task_name("L"), arg(3, num(10)), arg(37, num(1))});
  counter(a, "s", X);
  counter(a, "l", Y);
  Rig rig;
  rig.project({&a}, vars());
  ASSERT_TRUE(rig.start());
  rig.frames(5);
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.i(X), 4);  // frames 2..5
  EXPECT_EQ(rig.i(Y), 5);  // frames 1..5
}

TEST(AuditTasks, RunNowWithPriorityZeroWalksEveryTaskAgain) {
  // Two run-now requests in one walk: the second gives the resume priority 0 (none), so
  // the rerun starts at the top again and H, above the first request's 60, runs twice.
  Asm a;
  a.label("SYSTEM_START");
  a.cmd(95, {task_name("H"), arg(3, num(300)), arg(34, str("h"), 3)});
  a.cmd(95, {task_name("L"), arg(3, num(50)), arg(34, str("l"), 3)});
  a.wait(1);
  a.cmd(95, {task_name("L"), arg(3, num(60)), arg(37, num(1))});
  a.cmd(95, {task_name("L"), arg(3, num(0)), arg(37, num(1))});
  idle(a, "s");
  counter(a, "h", X);
  counter(a, "l", Y);
  Rig rig;
  rig.project({&a}, vars());
  ASSERT_TRUE(rig.start());
  rig.frames(2);
  EXPECT_TRUE(rig.codes.empty());
  // Frame 1 reaches only L (H sits above the walk's position); frame 2 runs H and L, and
  // the rerun both again.
  EXPECT_EQ(rig.i(X), 2);
  EXPECT_EQ(rig.i(Y), 3);
}

}  // namespace
}  // namespace koromi::vm::test
