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
Expr nan_value() { return Expr().f(1e308).f(10.0).op('*').f(1e308).f(10.0).op('*').op('-'); }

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

// ----- task state text -------------------------------------------------------------------------------

Task* task_named(Rig& rig, const std::string& name) {
  ObjectNode* node = find_node(rig.vm.tasks().root(), name, FindMode::Index);
  return node ? static_cast<Task*>(node->payload) : nullptr;
}

std::string letters(uint64_t value, int n) {
  std::string s;
  for (int k = n - 1; k >= 0; --k) s += char('a' + ((value >> (4 * k)) & 15));
  return s;
}

const std::string kMarker("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

std::string block_frame(uint64_t saved_loop, int32_t start, int32_t end) {
  return letters(saved_loop, 2) + letters(uint32_t(start), 8) + letters(uint32_t(end), 8);
}
std::string call_frame(uint64_t saved_block, uint64_t saved_loop, int32_t ret, uint16_t script) {
  return letters(saved_block, 2) + letters(saved_loop, 2) + letters(uint32_t(ret), 8) + letters(script, 8);
}
std::string loop_frame(uint64_t saved_block, int32_t first, int32_t end) {
  return letters(saved_block, 2) + letters(uint32_t(first), 8) + letters(uint32_t(end), 8) + letters(1, 8) +
         letters(0xFFFFFFFFu, 8);
}
std::string state_text(std::vector<std::string> blocks, std::vector<std::string> calls, std::vector<std::string> loops,
                       int32_t position, const std::string& script) {
  std::string t = kMarker + letters(blocks.size(), 2);
  for (auto& b : blocks) t += b;
  t += letters(calls.size(), 2);
  for (auto& c : calls) t += c;
  t += letters(loops.size(), 2);
  for (auto& l : loops) t += l;
  return t + letters(0, 8) + letters(uint32_t(position), 8) + letters(script.size(), 8) + script;
}

TEST(AuditTasks, ATaskStartedAgainAtALabelTakesTheLabelsDepths) {
  // T sits in a loop inside a call when SYSTEM starts it again at its label, once per
  // frame for 80 frames: each start must leave the old loop and call behind, not nest
  // one level deeper (which would stop the game after 63 starts).
  Asm a;
  a.label("SYSTEM_START");
  a.cmd(95, {task_name("T"), arg(34, str("t"), 3)});
  a.loop(num(80), "S").wait(1).cmd(95, {task_name("T"), arg(34, str("t"), 3)}).mark("S.end").cmd(58);
  a.cmd(97, {task_name("T"), arg(1, var(X)), arg(18, num(1))});
  a.cmd(97, {task_name("T"), arg(1, var(Y)), arg(17, num(1))});
  idle(a, "s");
  a.label("t").cmd(43, {arg(0, str("body"), 3)}).end();
  a.label("body").loop(num(-1), "B").wait(1).mark("B.end").cmd(58).cmd(79);
  Rig rig;
  rig.project({&a}, vars());
  ASSERT_TRUE(rig.start());
  rig.frames(90);
  EXPECT_TRUE(rig.codes.empty());
  // Read right after the last start, before T ran again.
  EXPECT_EQ(rig.i(X), 0);
  EXPECT_EQ(rig.i(Y), 0);
  Task* t = task_named(rig, "T");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->loop_depth, 1);
  EXPECT_EQ(t->call_depth, 1);
}

TEST(AuditTaskState, SavedDepthsOutsideTheStacksRestoreNothing) {
  // A depth a frame saved indexes the block or loop stack once a break, a loop end or a
  // jump restores it, so one that is not below 64 (or reads as negative) is refused.
  Asm a;
  a.label("SYSTEM_START");
  a.cmd(95, {task_name("T"), arg(34, str("idle"), 3), arg(35, Expr().var(S), 3)});
  a.wait(1).end();
  const int32_t idle_at = a.here();
  idle(a, "idle");
  const std::string name = "script0.kms";
  struct Row {
    const char* what;
    std::string text;
    bool accepted;
  } rows[] = {
      {"block frame, saved loop 200", state_text({block_frame(200, 0, idle_at)}, {}, {}, idle_at, name), false},
      {"block frame, saved loop 64", state_text({block_frame(64, 0, idle_at)}, {}, {}, idle_at, name), false},
      {"call frame, saved block 64", state_text({}, {call_frame(64, 0, idle_at, 0)}, {}, idle_at, name), false},
      {"call frame, saved loop 255", state_text({}, {call_frame(0, 255, idle_at, 0)}, {}, idle_at, name), false},
      {"loop frame, saved block 64", state_text({}, {}, {loop_frame(64, idle_at, idle_at)}, idle_at, name), false},
      {"loop frame, saved block 128", state_text({}, {}, {loop_frame(128, idle_at, idle_at)}, idle_at, name), false},
      {"saved depths 63",
       state_text({block_frame(63, 0, idle_at)}, {call_frame(63, 63, idle_at, 0)}, {loop_frame(63, idle_at, idle_at)},
                  idle_at, name),
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig;
    auto v = vars();
    v[2] = text_var(S, {}, row.text);
    rig.project({&a}, v);
    ASSERT_TRUE(rig.start());
    rig.frames(1);
    Task* t = task_named(rig, "T");
    ASSERT_NE(t, nullptr);
    if (row.accepted) {
      EXPECT_TRUE(rig.codes.empty());
      EXPECT_EQ(t->call_depth, 1);
      EXPECT_EQ(t->blocks[0].saved_loop, 63);
    } else {
      EXPECT_EQ(rig.codes, std::vector<int>{900000});
      EXPECT_EQ(t->block_depth, 0);
      EXPECT_EQ(t->call_depth, 0);
      EXPECT_EQ(t->loop_depth, 0);
      EXPECT_EQ(t->position, idle_at);
    }
  }
}

TEST(AuditTaskState, APositionPastTheNamedScriptLeavesTheTaskInItsScript) {
  // T runs in script 1; the text names script 0 with a position past its end.
  Asm a(0);
  a.label("SYSTEM_START");
  a.cmd(95, {task_name("T"), arg(34, str("idle1"), 3), arg(35, Expr().var(S), 3)});
  a.wait(1).end();
  Asm b(1);
  b.cmd(13);
  const int32_t idle_at = b.here();
  idle(b, "idle1");
  Rig rig;
  auto v = vars();
  v[2] = text_var(S, {}, state_text({}, {}, {}, 5000, "script0.kms"));
  rig.project({&a, &b}, v);
  ASSERT_TRUE(rig.start());
  rig.frames(1);
  EXPECT_EQ(rig.codes, std::vector<int>{900000});
  Task* t = task_named(rig, "T");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->script_number, 1);
  EXPECT_EQ(t->script, rig.vm.script(1));
  EXPECT_EQ(t->position, idle_at);
}

TEST(AuditTaskState, ScriptNamesCompareDoubleByteCharactersExactly) {
  // Only single-byte letters are compared without regard to case: the second byte of a
  // double-byte character may fall in the ASCII letter range, and folding it would make
  // two different characters (here 0x83 0x41 and 0x83 0x61) equal.
  Asm a(0);
  a.label("SYSTEM_START");
  a.cmd(95, {task_name("T"), arg(34, str("idle0"), 3), arg(35, Expr().var(S), 3)});
  a.wait(1).end();
  idle(a, "idle0");
  Asm b(1);
  b.cmd(13);
  const int32_t idle_at = b.here();
  idle(b, "idle1");
  const std::string first = "\x83\x41.kms", second = "\x83\x61.KMS";
  Rig rig;
  auto v = vars();
  v[2] = text_var(S, {}, state_text({}, {}, {}, idle_at, "\x83\x61.kms"));
  rig.project({&a, &b}, v);
  std::vector<kb::ScriptListEntry> list(2);
  list[0].name = first;
  list[1].number = 1;
  list[1].name = second;
  rig.files["kmbin\\kmt_list.kbn"] = kb::write_script_list(list);
  ASSERT_TRUE(rig.start());
  rig.frames(1);
  EXPECT_TRUE(rig.codes.empty());
  Task* t = task_named(rig, "T");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->script_number, 1);
}

}  // namespace
}  // namespace koromi::vm::test
