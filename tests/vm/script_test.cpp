// Compiled scripts assembled by hand and run headless: loading, flow control, calls,
// tasks and scheduling, waits, variables commands and the errors with their arguments.
#include <gtest/gtest.h>

#include <string>

#include "vm_rig.h"

namespace koromi::vm::test {
namespace {

// Variable numbers of the standard set, kept in the same order as standard_vars() builds them,
// because tests later replace entries by position (vars[1] is Y). Numbers below 1000 given to
// var() or elem() in these tests are read from the VM itself, not from this set.
constexpr uint16_t X = 1000, Y = 1001, Z = 1002, F = 1003, S = 1004, A = 1005, S2 = 1006, TR = 1007;

std::vector<kb::VariableEntry> standard_vars() {
  // A is the only array here, one dimension of 3, so elements 0..2 exist; every other entry is a
  // scalar. The order of this list must match the constants above for positional edits such as
  // vars[1] to hit the intended variable.
  return {int_var(X), int_var(Y), int_var(Z), float_var(F), text_var(S), int_var(A, {3}), text_var(S2), int_var(TR)};
}

// Message formats that show the arguments of the codes under test.
std::vector<kb::MessageEntry> formats() {
  // Each entry pairs an error code with a printf-style pattern, so a report's text is just its
  // arguments joined by slashes and message() can be compared with a literal: 101600 with
  // "%s/%s/%d" gives "if/if/64" when block nesting hits its limit.
  return {{101600, "%s/%s/%d"},
          {101300, "%s/%s/%s"},
          {108180, "label=%s"},
          {101400, "%s/%s"},
          {101420, "%s"},
          {101293, "%s/%s"},
          {102130, "%s/%s"},
          {101100, "limit=%d"},
          {101010, "%s/%s/%lld/%d"},
          {101000, "%s/%s/%lld/%d/%d"},
          {108230, "deref"}};
}

// Owns one Rig. A fixture that inherits it lets test bodies call run() and rig directly; tests
// that loop over rows make a local Runner per row instead, so each row starts from a fresh VM with
// no reports left from the previous row.
class Runner {
 public:
  // Builds and starts a one-script project.
  bool run(const Asm& a, int frames = 1, std::vector<kb::VariableEntry> vars = standard_vars()) {
    // The message file is assigned after project(), so these formats replace any entry project()
    // put at that key and are the ones start() reads from the file map.
    rig.project({&a}, std::move(vars));
    rig.files["kmbin\\kme.kbn"] = kb::write_message_file(formats());
    // start() returns false when loading fails, as the damaged-project rows show; no frames run
    // then, and the caller sees false.
    if (!rig.start()) return false;
    rig.frames(frames);
    return true;
  }
  // The text of the last report without its location header.
  std::string message() const {
    // Needs at least one report in texts; back() on an empty vector is not allowed, so callers
    // check codes first.
    const std::string& t = rig.texts.back();
    // The location header ends at the last blank line. For "header\n\nif/if/64" rfind finds the
    // pair, and substr(p + 2) gives "if/if/64"; a text with no blank line is returned whole.
    auto p = t.rfind("\n\n");
    return p == std::string::npos ? t : t.substr(p + 2);
  }
  Rig rig;
};

// Combines the gtest fixture with Runner, so a TEST_F body has run(), message() and rig without a
// member prefix.
class ScriptTest : public ::testing::Test, public Runner {};

// Expressions are postfix: b's bytes follow a's, then the operator. add(var(S), str("ond")) yields
// S, "ond", '+'. cmp builds the same shape with any operator character.
Expr add(Expr a, Expr b) { return a.raw(b.bytes()).op('+'); }
Expr cmp(Expr a, char op, Expr b) { return a.raw(b.bytes()).op(op); }

// ----- loops and blocks ---------------------------------------------------------------------------

TEST_F(ScriptTest, CountedLoopLimits) {
  // Limit 0 checks that the body never runs, and 1 that it runs exactly once. The assignment's
  // operator 1 adds, as the INT64_MAX row of AssignmentOperators shows, so X counts the passes.
  for (int64_t limit : {3, 0, 1}) {
    SCOPED_TRACE(limit);
    Asm a;
    // The end mark must be placed just before the loop's closing command, because loop() refers to
    // it by the name "L" plus ".end".
    a.label("SYSTEM_START").loop(num(limit), "L").assign(var(X), num(1), 1).mark("L.end").cmd(58).end();
    Runner t;
    ASSERT_TRUE(t.run(a));
    EXPECT_EQ(t.rig.i(X), limit);
    EXPECT_TRUE(t.rig.codes.empty());
  }
}

TEST_F(ScriptTest, EndlessLoopLeftByBreakInsideBlock) {
  Asm a;
  // num(-1) as the count gives a loop with no limit, so only the breaking command in the block can
  // leave it.
  a.label("SYSTEM_START").loop(num(-1), "L");
  a.assign(var(X), num(1), 1);
  a.assign(var(Y), var(48));  // the iteration counter of the innermost loop
  // The block runs only on the pass where X reaches 5. Its breaking command leaves the loop, so Y
  // holds 5, the counter of that pass, counting from 1. Z reads 0 after the loop because no loop
  // encloses it any more.
  a.block(cmp(var(X), '=', num(5)), "B").cmd(56).mark("B.end").cmd(48);
  a.mark("L.end").cmd(58);
  a.assign(var(Z), var(48)).end();
  ASSERT_TRUE(run(a));
  EXPECT_EQ(rig.i(X), 5);
  EXPECT_EQ(rig.i(Y), 5);
  EXPECT_EQ(rig.i(Z), 0);
  EXPECT_TRUE(rig.codes.empty());
}

// Two commands, each acting on both loops because of the argument 2. Code 56 ends both after the
// first inner pass (X = 1). Code 57 starts the next outer pass after each first inner pass, so the
// outer loop's three passes add 1 each (X = 3).
TEST_F(ScriptTest, BreakAndNextAcrossTwoLoops) {
  struct Row {
    uint8_t code;
    int64_t expected;
  } rows[] = {{56, 1}, {57, 3}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    Asm a;
    a.label("SYSTEM_START").loop(num(3), "O").loop(num(4), "I");
    a.assign(var(X), num(1), 1).cmd(row.code, {arg(0, num(2))});
    a.mark("I.end").cmd(58).mark("O.end").cmd(58);
    // The counter read after both loops have ended is 0, so neither command leaves a loop frame
    // behind.
    a.assign(var(Y), var(48)).end();
    Runner t;
    ASSERT_TRUE(t.run(a));
    EXPECT_EQ(t.rig.i(X), row.expected);
    EXPECT_EQ(t.rig.i(Y), 0);
    EXPECT_TRUE(t.rig.codes.empty());
  }
}

TEST_F(ScriptTest, IfElseIfElse) {
  for (int64_t x : {1, 2, 3}) {
    SCOPED_TRACE(x);
    Asm a;
    a.label("SYSTEM_START").assign(var(X), num(x));
    // The third argument adds an else part reached at "B.else". x = 1 takes the first branch and
    // jumps to the end with 45. x = 2 fails it, passes the condition of 11 and sets 20. x = 3
    // fails both conditions: the conditional 11 jumps to "B.e2", where 11 without arguments is the
    // final branch. Y = x * 10 in each case.
    a.block(cmp(var(X), '=', num(1)), "B", true).assign(var(Y), num(10)).cmd(45);
    a.mark("B.else").cmd(11, {arg(0, cmp(var(X), '=', num(2))), to_mark("B.e2")}).assign(var(Y), num(20)).cmd(45);
    a.mark("B.e2").cmd(11).assign(var(Y), num(30));
    a.mark("B.end").cmd(48).end();
    Runner t;
    ASSERT_TRUE(t.run(a));
    EXPECT_EQ(t.rig.i(Y), x * 10);
    EXPECT_TRUE(t.rig.codes.empty());
  }
}

// The body increments X and adds it to Y, then 47 goes back to the block's condition. It repeats
// while X < 10, so Y = 1 + 2 + ... + 10 = 55 and X stops at 10.
TEST_F(ScriptTest, WhileLoopThroughBlockRestart) {
  Asm a;
  a.label("SYSTEM_START").block(cmp(var(X), '<', num(10)), "W");
  a.assign(var(X), num(1), 1).assign(var(Y), var(X), 1).cmd(47);
  a.mark("W.end").cmd(48).end();
  ASSERT_TRUE(run(a));
  EXPECT_EQ(rig.i(X), 10);
  EXPECT_EQ(rig.i(Y), 55);
  EXPECT_TRUE(rig.codes.empty());
}

// Each of the 64 passes adds 1 to X and then opens a block. X reaching 64 together with one 101600
// means the increment before the 64th opening ran, and that opening reported the limit 64.
TEST_F(ScriptTest, BlockNestingStopsAt64) {
  Asm a;
  a.label("SYSTEM_START");
  for (int k = 0; k < 64; ++k) a.assign(var(X), num(1), 1).block(num(1), "B" + std::to_string(k));
  // End marks are placed in reverse order, so each closing command closes the block opened with
  // the same name.
  for (int k = 63; k >= 0; --k) a.mark("B" + std::to_string(k) + ".end").cmd(48);
  a.end();
  ASSERT_TRUE(run(a));
  EXPECT_EQ(rig.i(X), 64);
  ASSERT_EQ(rig.codes, std::vector<int>{101600});
  EXPECT_EQ(message(), "if/if/64");
}

// Each command runs alone at SYSTEM_START's top level, with no enclosing construct. For 101300 the
// message carries two command names and the construct's name. Code 58 reports 108120 instead, and
// its text is not checked.
TEST_F(ScriptTest, ConstructCommandsOutsideTheirConstruct) {
  // Each row: the command, its error, and the command names the message carries.
  struct Row {
    uint8_t code;
    int error;
    int name, construct;
  } rows[] = {
      {48, 101300, 48, 44}, {11, 101300, 11, 44}, {45, 101300, 11, 44}, {46, 101300, 46, 44},
      {47, 101300, 0, 44},  {56, 101300, 56, 55}, {57, 101300, 57, 55}, {58, 108120, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    Asm a;
    a.label("SYSTEM_START").cmd(row.code).end();
    Runner t;
    ASSERT_TRUE(t.run(a));
    ASSERT_EQ(t.rig.codes, std::vector<int>{row.error});
    if (row.error == 101300) {
      // Names come from the command file the rig loaded, so the expected text is built from it,
      // not written out.
      std::string n(t.rig.vm.command_name(row.name)), c(t.rig.vm.command_name(row.construct));
      EXPECT_EQ(t.message(), n + "/" + n + "/" + c);
    }
  }
}

// ----- jumps and calls ------------------------------------------------------------------------------

TEST_F(ScriptTest, JumpToConstantAndComputedLabels) {
  Asm a;
  // A jump with a constant label. The instruction after it is never reached, so X only gets the
  // two increments: 1 at "first" plus 10 at "second" gives 11.
  a.label("SYSTEM_START").cmd(42, {arg(0, str("first"), 3)});
  a.assign(var(X), num(99));  // skipped
  a.label("first").assign(var(X), num(1), 1);
  a.assign(var(S), str("sec"), 0, 3, 3);
  // The label name is computed at run time as "sec" + "ond". The test below checks that the loader
  // could not resolve it early.
  a.cmd(42, {arg(0, add(var(S), str("ond")), 3)});
  a.assign(var(X), num(99));
  a.label("second").assign(var(X), num(10), 1).end();
  ASSERT_TRUE(run(a));
  EXPECT_EQ(rig.i(X), 11);
  // The constant name was resolved at load time, the computed one was not.
  const uint8_t* rec0 = rig.vm.script(0)->args[0];
  EXPECT_GE(format::load_u32(rec0 + 4), uint32_t(kb::kPreResolvedLabel));
  const uint8_t* rec4 = rig.vm.script(0)->args[4];
  EXPECT_LT(format::load_u32(rec4 + 4), uint32_t(kb::kPreResolvedLabel));
  EXPECT_EQ(rig.vm.load_script(0), 1);
}

TEST_F(ScriptTest, JumpToMissingLabelReportsItsName) {
  Asm a;
  // The label name only exists at run time, so the failure comes when the jump runs: 108180 with
  // the name in the message.
  a.label("SYSTEM_START").assign(var(S), str("nowhere"), 0, 3, 3).cmd(42, {arg(0, var(S), 3)}).end();
  ASSERT_TRUE(run(a));
  ASSERT_EQ(rig.codes, std::vector<int>{108180});
  EXPECT_EQ(message(), "label=nowhere");
}

TEST_F(ScriptTest, JumpIntoBlockTakesTheLabelDepths) {
  Asm a;
  a.label("SYSTEM_START").cmd(42, {arg(0, str("inside"), 3)});
  // The label declares block depth 1 and loop depth 0. A jump from outside therefore enters with
  // one block open, and the closing command at "B.end" has a block to pop.
  a.block(num(1), "B").label("inside", 1, 0).assign(var(X), num(1)).mark("B.end").cmd(48);
  // Reads the current block depth into Y after the block has ended. It reads 0, so the depth the
  // label gave was removed by the block's end.
  a.cmd(97, {arg(1, var(Y)), arg(16, num(1))}).end();
  ASSERT_TRUE(run(a));
  EXPECT_EQ(rig.i(X), 1);
  EXPECT_EQ(rig.i(Y), 0);  // the end of the block closed the depth the label gave
  EXPECT_TRUE(rig.codes.empty());
}

TEST_F(ScriptTest, CallWithParametersAndReturnValues) {
  Asm a;
  // Packs how many integer, float and text parameters the call declares. Three integers are
  // declared but only two are given, which the callee can see through the given flags.
  const uint16_t counts_in = kb::encode_call_counts({3, 1, 1});
  const uint16_t counts_out = kb::encode_call_counts({1, 1, 1});
  a.label("SYSTEM_START");
  a.cmd(43, {arg(0, str("f"), 3), arg(1, num(5)), arg(2, num(7)), arg(17, Expr().f(1.5), 2), arg(33, str("hi"), 3)},
        counts_in);
  // After the call returns, the caller reads the returned values: X gets the integer 12, and S
  // gets the text "hi!".
  a.assign(var(X), elem(60, {1}));
  a.assign(var(F), elem(61, {1}), 0, 7);
  a.assign(var(S), elem(62, {1}), 0, 3, 3);
  a.assign(var(Y), elem(64, {1})).end();
  a.label("f");
  // Parameter 3 was declared but not given; parameter 4 is beyond the count.
  a.assign(var(Z), add(add(elem(57, {3}), elem(57, {1})), add(elem(56, {4}), elem(53, {4}))));
  // The two integer arguments 5 and 7 arrive at indexes 1 and 2, so A[0] becomes 12, the value
  // returned next.
  a.assign(var(A), add(elem(53, {1}), elem(53, {2})));
  // The text parameter "hi" gets "!" appended, and S2 is returned as the text value.
  a.assign(var(S2), add(elem(55, {1}), str("!")), 0, 3, 3);
  a.cmd(79, {arg(0, elem(1005, {0})), arg(16, Expr().var(54, '$').op(','), 2), arg(32, var(S2), 3)}, counts_out);
  std::vector<kb::VariableEntry> vars = standard_vars();
  ASSERT_TRUE(run(a, 1, vars));
  // The streamed code is only evaluated when the expectation fails, that is, when codes has at
  // least one entry.
  EXPECT_TRUE(rig.codes.empty()) << rig.codes[0];
  EXPECT_EQ(rig.i(Z), 1);  // given flag of parameter 1 only
  EXPECT_EQ(rig.i(A), 12);
  EXPECT_EQ(rig.i(X), 12);
  EXPECT_EQ(rig.s(S), "hi!");
  EXPECT_EQ(rig.i(Y), 1);
}

// f increments X and calls itself. SYSTEM_START's call plus 62 nested ones run f 63 times (X =
// 63), and the call that would reach depth 64 reports 101600 with "call/call/64".
TEST_F(ScriptTest, CallDepthStopsAtSixtyFour) {
  Asm a;
  a.label("SYSTEM_START").cmd(43, {arg(0, str("f"), 3)}).end();
  a.label("f").assign(var(X), num(1), 1).cmd(43, {arg(0, str("f"), 3)});
  ASSERT_TRUE(run(a));
  EXPECT_EQ(rig.i(X), 63);
  ASSERT_EQ(rig.codes, std::vector<int>{101600});
  EXPECT_EQ(message(), "call/call/64");
}

// A return needs a call frame to leave. SYSTEM at its top level has none, so it is reported as
// 101300, naming the call construct.
TEST_F(ScriptTest, ReturnAtTopLevelOfSystemIsAnError) {
  Asm a;
  a.label("SYSTEM_START").cmd(79).end();
  ASSERT_TRUE(run(a));
  ASSERT_EQ(rig.codes, std::vector<int>{101300});
  EXPECT_EQ(message(), "return/return/call");
}

// ----- tasks ----------------------------------------------------------------------------------------

// A task body that appends its digit to TR every frame.
void tracer(Asm& a, const std::string& label, int digit) {
  // The loop never ends, and each pass waits one frame. Each frame the task runs it appends one
  // decimal digit, so TR records the order in which tasks ran.
  a.label(label).loop(num(-1), label + "L");
  a.assign(var(TR), add(Expr().var(TR).i(10).op('*'), num(digit)));
  a.wait(1).mark(label + "L.end").cmd(58);
}

// The task name is argument 0 of the task commands, given as text.
Rec task_name(const std::string& n) { return arg(0, str(n), 3); }

// Both tasks have priority 50 and start at their labels t1 and t2. TR grows 1, 12, 121, 1212,
// 12121 over three frames: T1 alone in frame 1, then T2 before T1 in frames 2 and 3.
TEST_F(ScriptTest, EqualPrioritiesRunNewestFirst) {
  Asm a;
  a.label("SYSTEM_START");
  a.cmd(95, {task_name("T1"), arg(3, num(50)), arg(34, str("t1"), 3)});
  a.cmd(95, {task_name("T2"), arg(3, num(50)), arg(34, str("t2"), 3)});
  // SYSTEM waits one frame at a time forever, so it stays alive and the frames keep running the
  // tasks.
  a.loop(num(-1), "S").wait(1).mark("S.end").cmd(58);
  tracer(a, "t1", 1);
  tracer(a, "t2", 2);
  ASSERT_TRUE(run(a, 3));
  // Frame 1: the new tasks shift the walk and only T1 is reached; then T2 before T1.
  EXPECT_EQ(rig.i(TR), 12121);
  EXPECT_TRUE(rig.codes.empty());
}

TEST_F(ScriptTest, PriorityChangeAndRunFlags) {
  Asm a;
  a.label("SYSTEM_START");
  a.cmd(95, {task_name("T1"), arg(3, num(50)), arg(34, str("t1"), 3)});
  a.cmd(95, {task_name("T2"), arg(3, num(60)), arg(34, str("t2"), 3)});
  a.wait(1);
  // T1 moves above T2 (50 + 20); T2 gets run flag B = 2, so A & B = 0.
  a.cmd(95, {task_name("T1"), arg(3, num(20), 1, 1)});
  a.cmd(95, {task_name("T2"), arg(2, num(2))});
  a.cmd(97, {task_name("T1"), arg(1, var(X)), arg(5, num(1))});
  // TR is reset after the changes, so 111 counts only T1's passes from here on: three of them, and
  // none by T2, whose run flag no longer matches.
  a.assign(var(TR), num(0));
  a.loop(num(-1), "S").wait(1).mark("S.end").cmd(58);
  tracer(a, "t1", 1);
  tracer(a, "t2", 2);
  ASSERT_TRUE(run(a, 4));
  EXPECT_EQ(rig.i(X), 70);
  EXPECT_EQ(rig.i(TR), 111);
  EXPECT_TRUE(rig.codes.empty());
}

// T1 is ended by name before it ever runs. T2 runs once, sets TR to 7 and returns at its top
// level, which ends it without an error. Afterwards, the existence reads give 0 for both tasks.
TEST_F(ScriptTest, EndTaskAndReturnAtTopLevelOfATask) {
  Asm a;
  a.label("SYSTEM_START");
  a.cmd(95, {task_name("T1"), arg(34, str("t1"), 3)});
  a.cmd(95, {task_name("T2"), arg(34, str("t2"), 3)});
  a.cmd(96, {task_name("T1")});
  a.wait(2);
  a.cmd(97, {task_name("T1"), arg(1, var(X)), arg(2, num(1))});
  a.cmd(97, {task_name("T2"), arg(1, var(Y)), arg(2, num(1))});
  a.assign(var(Z), var(126)).end();
  tracer(a, "t1", 1);
  a.label("t2").assign(var(TR), num(7)).cmd(79);
  ASSERT_TRUE(run(a, 3));
  EXPECT_EQ(rig.i(X), 0);
  EXPECT_EQ(rig.i(Y), 0);
  EXPECT_EQ(rig.i(TR), 7);
  EXPECT_EQ(rig.i(Z), 2);  // the empty group and SYSTEM
  EXPECT_TRUE(rig.codes.empty());
}

// 101420 is for a missing name and for SYSTEM, 101400 for a name no task has, 101293 for a name
// ending in "/", and 108180 for a start label that does not exist.
TEST_F(ScriptTest, TaskCommandErrors) {
  struct Row {
    std::vector<Rec> recs;
    uint8_t code;
    int error;
    const char* text;
  } rows[] = {
      {{task_name("SYSTEM")}, 96, 101420, "task_end"},
      {{}, 96, 101420, "task_end"},
      {{task_name("ghost")}, 96, 101400, "task_end/ghost"},
      {{task_name("ghost"), arg(1, num(1))}, 95, 101400, "task/ghost"},
      {{task_name("grp/"), arg(34, str("t"), 3)}, 95, 101293, "task/grp/"},
      {{task_name("T"), arg(34, str("nolabel"), 3)}, 95, 108180, "label=nolabel"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.text);
    Asm a;
    a.label("SYSTEM_START").cmd(row.code, row.recs).end();
    a.label("t").end();
    Runner t;
    ASSERT_TRUE(t.run(a));
    ASSERT_EQ(t.rig.codes, std::vector<int>{row.error});
    std::string expected = row.text;
    // "task_end" also begins with "task", so every row except the label one is rewritten. The part
    // before the first '/' (or the whole text) is replaced with the command's name:
    // "task_end/ghost" becomes that name plus "/ghost".
    if (expected == "task_end" || expected.rfind("task", 0) == 0) {
      // Command names come from the command file; compare against it.
      std::string name(t.rig.vm.command_name(row.code));
      expected.replace(0, expected.find('/') == std::string::npos ? expected.size() : expected.find('/'), name);
    }
    EXPECT_EQ(t.message(), expected);
  }
}

TEST_F(ScriptTest, RunNowWalksAgainFromTheResumePriority) {
  Asm a;
  a.label("SYSTEM_START");
  // H sits at 300, far above L's 50. The later change moves L to 60 with argument 37 set, and that
  // argument makes the frame walk the tasks again from L's new priority.
  a.cmd(95, {task_name("H"), arg(3, num(300)), arg(34, str("h"), 3)});
  a.cmd(95, {task_name("L"), arg(3, num(50)), arg(34, str("l"), 3)});
  a.wait(1);
  a.cmd(95, {task_name("L"), arg(3, num(60)), arg(37, num(1))});
  a.loop(num(-1), "S").wait(1).mark("S.end").cmd(58);
  a.label("h").loop(num(-1), "H").assign(var(X), num(1), 1).wait(1).mark("H.end").cmd(58);
  a.label("l").loop(num(-1), "L").assign(var(Y), num(1), 1).wait(1).mark("L.end").cmd(58);
  ASSERT_TRUE(run(a, 2));
  // Frame 1 reaches only L (the new H sits above the walk's position). Frame 2 runs H,
  // SYSTEM and L, then walks again from priority 60 down: L once more, H not.
  EXPECT_EQ(rig.i(X), 1);
  EXPECT_EQ(rig.i(Y), 3);
  EXPECT_EQ(rig.ctx.run.frame_counter, 3u);
  EXPECT_TRUE(rig.codes.empty());
}

// Operator 0 sets X, so each step's value marks how far the script got. The 40 ms wait starts with
// 16 ms per frame: 32 ms have passed after two frames and 48 ms after three. The final wait of 0
// frames and 0 ms does not hold the script, so 3 is never seen and 4 follows in the same frame.
TEST_F(ScriptTest, WaitFramesAndMilliseconds) {
  Asm a;
  a.label("SYSTEM_START").assign(var(X), num(1)).wait(2).assign(var(X), num(2));
  a.cmd(104, {arg(1, num(40))}).assign(var(X), num(3));
  a.cmd(104, {arg(0, num(0)), arg(1, num(0))}).assign(var(X), num(4));
  a.loop(num(-1), "S").wait(1).mark("S.end").cmd(58);
  // Built through the rig directly because run() cannot pass the 16 ms per frame that frames()
  // takes here.
  rig.project({&a}, standard_vars());
  ASSERT_TRUE(rig.start());
  std::vector<int64_t> seen;
  for (int k = 0; k < 6; ++k) {
    rig.frames(1, 16);
    seen.push_back(rig.i(X));
  }
  // Frames 2 and 3 wait; 40 ms from frame 3 end in frame 6 (16 ms per frame).
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 1, 2, 2, 2, 4}));
}

// Each count is tried both as frames (id 0) and as milliseconds (id 1). Over five frames of 16 ms
// the script must still be waiting, so X stays 1 and no error is raised.
TEST_F(ScriptTest, WaitCountsBeyond31BitsStillWait) {
  // 2^31 frames turned negative and 2^32 into no wait at all when cut to 32 bits; both
  // milliseconds values wrapped around the clock's deadline the same way.
  for (int64_t count : {int64_t(1) << 31, int64_t(1) << 32, INT64_MAX}) {
    for (int id : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "count " << count << " id " << id);
      // A fresh rig for each pair, so no wait or clock state is carried from one case to the next.
      Rig fresh;
      Asm a;
      a.label("SYSTEM_START").assign(var(X), num(1));
      a.cmd(104, {arg(id, num(count))}).assign(var(X), num(2));
      a.loop(num(-1), "S").wait(1).mark("S.end").cmd(58);
      fresh.project({&a}, standard_vars());
      ASSERT_TRUE(fresh.start());
      fresh.frames(5, 16);
      EXPECT_EQ(fresh.i(X), 1);
      EXPECT_TRUE(fresh.codes.empty());
    }
  }
}

TEST_F(ScriptTest, TaskStateTextRoundTrip) {
  Asm a;
  a.label("SYSTEM_START");
  a.cmd(95, {task_name("T1"), arg(34, str("t1"), 3)});
  a.wait(1);
  // Captures T1's state as text while it is held inside block, loop and call g, whose 100-frame
  // wait keeps it there.
  a.cmd(97, {task_name("T1"), arg(1, var(S)), arg(19, num(1))});
  // T3 is created from that text. Its own state, read back, starts with the same eight bytes, and
  // its three depths read 1 each, matching the captured position.
  a.cmd(95, {task_name("T3"), arg(34, str("idle"), 3), arg(35, var(S), 3)});
  a.cmd(97, {task_name("T3"), arg(1, var(S2)), arg(19, num(1))});
  a.cmd(97, {task_name("T3"), arg(1, var(X)), arg(16, num(1))});
  a.cmd(97, {task_name("T3"), arg(1, var(Y)), arg(17, num(1))});
  a.cmd(97, {task_name("T3"), arg(1, var(Z)), arg(18, num(1))});
  // A short text that was never produced by a state capture. Creating T4 from it is the one
  // report, 900000.
  a.assign(var(S), add(str("\x01\x02"), str("xx")), 0, 3, 3);
  a.cmd(95, {task_name("T4"), arg(34, str("idle"), 3), arg(35, var(S), 3)});
  a.end();
  a.label("idle").wait(1).end();
  a.label("t1").block(num(1), "B").loop(num(5), "L").cmd(43, {arg(0, str("g"), 3)});
  a.mark("L.end").cmd(58).mark("B.end").cmd(48).end();
  a.label("g").wait(100).cmd(79);
  ASSERT_TRUE(run(a, 2));
  EXPECT_EQ(rig.s(S2).substr(0, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  EXPECT_EQ(rig.i(X), 1);
  EXPECT_EQ(rig.i(Y), 1);
  EXPECT_EQ(rig.i(Z), 1);
  ASSERT_EQ(rig.codes, std::vector<int>{900000});  // the damaged text for T4
}

// ----- errors and their location -----------------------------------------------------------------------

TEST_F(ScriptTest, ErrorsCarryTheLocationHeader) {
  Asm a;
  // Reading variable 2500, which no entry defines, reports 108010 at the second assignment. The
  // header names the script file and that line, 2, and the error sets the quit flag.
  a.label("SYSTEM_START").assign(var(X), num(1)).assign(var(X), var(2500)).end();
  ASSERT_TRUE(run(a));
  ASSERT_EQ(rig.codes, std::vector<int>{108010});
  EXPECT_NE(rig.texts[0].find("script0.kms"), std::string::npos);
  EXPECT_NE(rig.texts[0].find("\n2 "), std::string::npos) << rig.texts[0];
  EXPECT_TRUE(rig.ctx.run.quit);
}

TEST_F(ScriptTest, UndefinedCommandsStopTheProgram) {
  // None of these codes is a defined command. Each stops the program at once with 900050: X keeps
  // 1 through three frames, so the next assignment never runs.
  for (uint8_t code : {16, 120, 121, 255}) {
    SCOPED_TRACE(int(code));
    Asm a;
    a.label("SYSTEM_START").assign(var(X), num(1)).cmd(code).assign(var(X), num(2)).end();
    Runner t;
    ASSERT_TRUE(t.run(a, 3));
    EXPECT_EQ(t.rig.codes, std::vector<int>{900050});
    EXPECT_EQ(t.rig.i(X), 1);
  }
}

TEST_F(ScriptTest, ArgumentChecksOfTheStandardCommands) {
  // The checks come from the command file: wait's frames must be >= 0, the frame rate >= 1.
  struct Row {
    std::vector<Rec> recs;
    uint8_t code;
    const char* values;
  } rows[] = {
      {{arg(0, num(-1))}, 104, "-1/0"},
      {{arg(0, num(0))}, 28, "0/1"},
  };
  for (auto& row : rows) {
    Asm a;
    a.label("SYSTEM_START").cmd(row.code, row.recs).end();
    Runner t;
    ASSERT_TRUE(t.run(a));
    ASSERT_EQ(t.rig.codes, std::vector<int>{101010});
    // The message's first two parts are the command's and argument 0's names, taken from the
    // loaded command file.
    std::string cmd(t.rig.vm.command_name(row.code)), argname(t.rig.vm.argument_name(row.code, 0));
    EXPECT_EQ(t.message(), cmd + "/" + argname + "/" + row.values);
  }
}

// ----- loading ----------------------------------------------------------------------------------------

TEST_F(ScriptTest, DamagedProjectsStopWithTheirError) {
  // Each row damages one file between project() and start(). start() must then fail, report the
  // listed code first and set the quit flag.
  Asm a;
  a.label("SYSTEM_START").end();
  struct Row {
    const char* name;
    void (*damage)(std::map<std::string, std::vector<uint8_t>>&);
    int error;
  } rows[] = {
      {"version",
       [](auto& f) {
         // A script table whose header values the loader refuses, reported as 105000.
         f["kmbin\\kmt.kbn"] = kb::write_script_table({554, 3000, 0});
       },
       105000},
      {"list number",
       [](auto& f) {
         // The list names script number 3 in a project that has only script 0, which is reported
         // as 901030.
         kb::ScriptListEntry e;
         e.number = 3;
         e.name = "x";
         f["kmbin\\kmt_list.kbn"] = kb::write_script_list({e});
       },
       901030},
      {"kmv number", [](auto& f) { f["kmbin\\kmv.kbn"] = kb::write_variable_file({int_var(3001)}); }, 900070},
      {"no start label", [](auto& f) { f["kmbin\\kml.kbn"] = kb::write_label_file(kb::build_label_file({})); }, 108180},
      // A file that was read but is damaged is not "could not be read" (104010): the code
      // names the damage where the engine has one for it, else the wrong data format.
      {"truncated script", [](auto& f) { f["kmbin\\kmt00000.kbn"].resize(20); }, 900000},
      {"section past the file", [](auto& f) { f["kmbin\\kmt00000.kbn"][16] = 0x7F; }, 900000},
      {"missing file", [](auto& f) { f.erase("kmbin\\kmc.kbn"); }, 104060},
      {"truncated kmc", [](auto& f) { f["kmbin\\kmc.kbn"].resize(30); }, 900000},
      {"truncated script list", [](auto& f) { f["kmbin\\kmt_list.kbn"].resize(14); }, 901030},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig r;
    // No variables, so each damaged file is the only thing that can make start() fail.
    r.project({&a}, {});
    row.damage(r.files);
    EXPECT_FALSE(r.start());
    ASSERT_FALSE(r.codes.empty());
    EXPECT_EQ(r.codes[0], row.error);
    EXPECT_TRUE(r.ctx.run.quit);
  }
}

TEST_F(ScriptTest, ScriptLocalVariablesStartWithTheirScript) {
  Asm a(0), b(1);
  // Read before script 1 is loaded, the information about Y is 0, since Y belongs to script 1 and
  // is not yet defined.
  a.label("SYSTEM_START").cmd(103, {arg(0, Expr().target(Y)), arg(1, var(X)), arg(2, num(1))});
  // The call into "other" loads script 1, which defines Y with its initial value 42 before Z
  // copies it.
  a.cmd(43, {arg(0, str("other"), 3)}).assign(var(Z), var(Y)).end();
  b.label("other").assign(var(TR), num(1)).cmd(79);
  auto vars = standard_vars();
  // Position 1 is Y in standard_vars(), so this replaces Y with an integer whose initial value is
  // 42 and whose owner is script 1.
  vars[1] = int_var(Y, {}, 42, 2);
  vars[1].owner_script = 1;
  rig.project({&a, &b}, vars);
  ASSERT_TRUE(rig.start());
  rig.frames(1);
  EXPECT_EQ(rig.i(X), 0);  // undefined until script 1 was loaded
  EXPECT_EQ(rig.i(Z), 42);
  EXPECT_EQ(rig.i(TR), 1);
  EXPECT_TRUE(rig.codes.empty());
}

// ----- variables ----------------------------------------------------------------------------------------

TEST_F(ScriptTest, DefinitionsUpToEightDimensionsAndTheirLimits) {
  // Eight dimensions 2, 3, 4, 5, 6, 7, 8 and 2, so 80640 elements, all defined as 7. Every index
  // used below stays inside its dimension, such as 7 < 8.
  Expr eight;
  eight.open(2000);
  for (int d : {2, 3, 4, 5, 6, 7, 8, 2}) eight.i(d);
  eight.close();
  Asm a;
  a.label("SYSTEM_START").define_int(eight, num(7));
  a.assign(elem(2000, {1, 2, 3, 4, 5, 6, 7, 1}), num(9));
  a.assign(var(X), elem(2000, {1, 2, 3, 4, 5, 6, 7, 1}));
  a.assign(var(Y), elem(2000, {1, 2, 3, 4, 5, 6, 7, 0}));
  // The information read into Z is 8, the number of dimensions just defined.
  a.cmd(103, {arg(0, Expr().target(2000)), arg(1, var(Z)), arg(4, num(1))});
  // A definition of 2000 × 2001 = 4002000 elements exceeds the limit of 4000000, reported as
  // 101100. Variable 2000 keeps its values, which the earlier reads show.
  a.define_int(Expr().open(2001).i(2000).i(2001).close(), num(0)).end();
  ASSERT_TRUE(run(a));
  EXPECT_EQ(rig.i(X), 9);
  EXPECT_EQ(rig.i(Y), 7);
  EXPECT_EQ(rig.i(Z), 8);
  ASSERT_EQ(rig.codes, std::vector<int>{101100});
  EXPECT_EQ(message(), "limit=4000000");

  Asm b;
  // A dimension of 0 is refused on its own, with 101110.
  b.label("SYSTEM_START").define_int(Expr().open(2001).i(0).close(), num(0)).end();
  Runner t;
  ASSERT_TRUE(t.run(b));
  EXPECT_EQ(t.rig.codes, std::vector<int>{101110});
}

// Operators 1 to 8 add, subtract, multiply, divide, take the remainder, and apply and, or and xor.
// INT64_MAX + 1 wraps to INT64_MIN. Division and remainder by 0 leave the target as it was. -7 / 2
// truncates to -3, and -7 % 2 keeps the dividend's sign (-1). 12 and 10 give 8, 14 and 6.
TEST_F(ScriptTest, AssignmentOperators) {
  struct Row {
    uint8_t op;
    int64_t start, value, expected;
  } ints[] = {
      {1, INT64_MAX, 1, INT64_MIN},
      {2, 5, 7, -2},
      {3, 6, 7, 42},
      {4, 7, 0, 7},
      {4, -7, 2, -3},
      {5, 7, 0, 7},
      {5, -7, 2, -1},
      {6, 12, 10, 8},
      {7, 12, 10, 14},
      {8, 12, 10, 6},
  };
  struct FRow {
    uint8_t op;
    double start, value, expected;
  } floats[] = {{4, 7.5, 0.0, 7.5}, {5, 7.9, 2.5, 1.0}, {1, 1.25, 1.0, 2.25}, {7, 4.9, 1.9, 5.0}};
  Asm a;
  a.label("SYSTEM_START");
  int k = 0;
  // C++17 sequences the first assign call before the second call's arguments, so both use the same
  // k, and k only advances afterward. Each row therefore has its own element.
  for (const auto& r : ints) a.assign(elem(2000, {k}), num(r.start)).assign(elem(2000, {k++}), num(r.value), r.op);
  k = 0;
  for (const auto& r : floats) {
    a.assign(elem(2001, {k}), Expr().f(r.start), 0, 2).assign(elem(2001, {k++}), Expr().f(r.value), r.op, 2);
  }
  // Operator 1 on text appends, "ab" then "cd" giving "abcd". Operator 2 on text is refused, which
  // AssignmentErrors shows.
  a.assign(var(S), str("ab"), 0, 3, 3).assign(var(S), str("cd"), 1, 3, 3);
  // A whole-variable target writes every element, so A[0] and A[2] both become 5.
  a.assign(Expr().target(A), num(5));  // whole variable
  a.end();
  auto vars = standard_vars();
  vars.push_back(int_var(2000, {10}));
  vars.push_back(float_var(2001, {4}));
  ASSERT_TRUE(run(a, 1, vars));
  EXPECT_TRUE(rig.codes.empty());
  k = 0;
  for (const auto& r : ints) EXPECT_EQ(rig.i(2000, k++), r.expected) << int(r.op);
  k = 0;
  for (const auto& r : floats) EXPECT_DOUBLE_EQ(rig.f(2001, k++), r.expected) << int(r.op);
  EXPECT_EQ(rig.s(S), "abcd");
  EXPECT_EQ(rig.i(A, 0), 5);
  EXPECT_EQ(rig.i(A, 2), 5);
}

TEST_F(ScriptTest, AssignmentErrors) {
  struct Row {
    const char* name;
    Expr target;
    Expr value;
    uint8_t op;
    uint8_t kind;
    int error;
  } rows[] = {
      {"text operator", var(S), str("x"), 2, 3, 101140},
      {"read-only system variable", var(108), num(1), 0, 1, 101150},
      {"deref to wrong type", Expr().open(51).i(int64_t(X) << 32).close(), Expr().f(1.0), 0, 2, 108230},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    Asm a;
    a.label("SYSTEM_START").assign(row.target, row.value, row.op, row.kind, row.kind).end();
    Runner t;
    ASSERT_TRUE(t.run(a));
    EXPECT_EQ(t.rig.codes, std::vector<int>{row.error});
  }
}

// With A = {1, 2, 3}: id 14 inserts a 0 at index 1 and drops the last element. Id 15 deletes index
// 0 and fills with 0. Id 13 with operator 1 grows the size by 2 to {1, 2, 3, 0, 0}. With operator
// 0 it sets the size to 1.
TEST_F(ScriptTest, ArrayInsertDeleteResize) {
  struct Row {
    int id;
    int64_t value;
    uint8_t op;
    std::vector<int64_t> expected;
  } rows[] = {
      {14, 1, 0, {1, 0, 2}},
      {15, 0, 0, {2, 3, 0}},
      {13, 2, 1, {1, 2, 3, 0, 0}},
      {13, 1, 0, {1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    Asm a;
    a.label("SYSTEM_START");
    for (int k = 0; k < 3; ++k) a.assign(elem(A, {k}), num(k + 1));
    a.cmd(102, {arg(0, Expr().target(A)), arg(uint8_t(row.id), num(row.value), 1, row.op)}).end();
    Runner t;
    ASSERT_TRUE(t.run(a));
    EXPECT_TRUE(t.rig.codes.empty());
    const Variable* v = t.rig.vm.variables().get(A);
    EXPECT_EQ(v->ints, row.expected);
  }
}

TEST_F(ScriptTest, MathematicalFunctions) {
  Asm a;
  a.label("SYSTEM_START");
  // The result 0xCBF43926 is the standard CRC-32 check value of "123456789".
  a.cmd(60, {arg(0, var(X)), arg(3, str("123456789"), 3), arg(21, num(1))});
  // Worked as -2 + ((3 * 3) % 5) = -2 + 4. The trailing "/ 0" leaves the value as it was instead
  // of failing.
  a.cmd(60, {arg(0, var(Y)), arg(3, str(" -2 + 3*(4 - 1) % 5 / 0"), 3), arg(22, num(1))});
  a.cmd(60, {arg(0, var(F)), arg(1, num(-7), 0), arg(15, num(1))});
  // Only the range is checked: the result lies between the two bounds 3 and 5, whatever their
  // order.
  a.cmd(60, {arg(0, var(Z)), arg(1, num(5), 1), arg(2, num(3), 1), arg(20, num(1))});
  a.cmd(60, {arg(0, elem(2001, {0})), arg(1, Expr().f(0.0), 2), arg(7, num(1))});
  a.end();
  auto vars = standard_vars();
  vars.push_back(float_var(2001, {1}));
  ASSERT_TRUE(run(a, 1, vars));
  EXPECT_TRUE(rig.codes.empty());
  EXPECT_EQ(rig.i(X), 0xCBF43926);
  EXPECT_EQ(rig.i(Y), -2 + 4);  // 3*3 % 5 = 4, "/ 0" leaves it
  EXPECT_DOUBLE_EQ(rig.f(F), 7.0);
  EXPECT_GE(rig.i(Z), 3);
  EXPECT_LE(rig.i(Z), 5);
  EXPECT_DOUBLE_EQ(rig.f(2001), 1.0);
}

TEST_F(ScriptTest, SystemVariablesOwnedByTheVm) {
  Asm a;
  a.label("SYSTEM_START");
  a.assign(var(X), var(124));
  a.assign(var(Y), elem(1, {1}));  // timer 1
  a.assign(var(F), var(10), 0, 2);
  // Element 0x41 of this variable is the one-character text "A", whose character code is 65.
  a.assign(var(S), elem(127, {0x41}), 0, 3, 3);
  a.assign(var(Z), var(110));
  a.end();
  ASSERT_TRUE(run(a));
  EXPECT_EQ(rig.i(X), 77);
  EXPECT_EQ(rig.i(Y), 0);
  EXPECT_DOUBLE_EQ(rig.f(F), 3.141592653589793);
  EXPECT_EQ(rig.s(S), "A");
  EXPECT_EQ(rig.i(Z), 1);
  // Reads outside what these variables hold return 0 instead of failing.
  EXPECT_EQ(rig.vm.read_int(0, 16), 0);
  EXPECT_EQ(rig.vm.read_int(600, 0), 0);
}

// Timer 1 counts 100 before the window pause. The 500 ms spent paused, with a second pause()
// making no difference, is not counted, so it still reads 100.
TEST_F(ScriptTest, TimersAcrossPausesAndSwitches) {
  Vm& vm = rig.vm;
  vm.start_timers();
  rig.clock.advance(100);
  EXPECT_EQ(vm.timer_reading(1), 100u);
  vm.pause();
  rig.clock.advance(500);
  vm.pause();  // entering again changes nothing
  vm.resume();
  EXPECT_EQ(vm.timer_reading(1), 100u);
  // Switching timer 2 off freezes it at 100 while 50 ms pass. Timer 1 keeps counting those 50 ms.
  vm.set_timer_switch(2, 0);
  rig.clock.advance(50);
  EXPECT_EQ(vm.timer_reading(2), 100u);
  vm.set_timer_pause(true);
  rig.clock.advance(30);
  vm.set_timer_pause(false);  // timer 2 is switched off, so it is not shifted
  vm.set_timer_switch(2, 1);
  rig.clock.advance(10);
  // Timer 2 gains only the 10 ms after being switched back on, giving 110. Timer 1 reads 100 + 50
  // + 10 = 160, since the 30 ms of timer pause is excluded.
  EXPECT_EQ(vm.timer_reading(2), 110u);
  EXPECT_EQ(vm.timer_reading(1), 160u);
  vm.set_timer_switch(3, 7);  // only 0 and 1 have an effect; both pauses were compensated
  EXPECT_EQ(vm.timer_reading(3), 160u);
}

}  // namespace
}  // namespace koromi::vm::test

namespace koromi::vm::test {
namespace {

// Records every call instead of pacing, so a test can compare the exact sequence of rates and skip
// settings.
class FakePacer : public FramePacerControl {
 public:
  void set_frame_rate(int32_t fps) override { rates.push_back(fps); }
  void set_frame_skip(int32_t on) override { skips.push_back(on); }
  std::vector<int32_t> rates, skips;
};

TEST(ScriptHooksTest, FrameRateCommandCallsThePacer) {
  Asm a;
  // The second command gives only the skip argument: skips record both calls, but the rate is set
  // once. A missing rate argument leads to no rate call.
  a.label("SYSTEM_START").cmd(28, {arg(0, num(30)), arg(1, num(0))}).cmd(28, {arg(1, num(1))}).end();
  Runner t;
  FakePacer pacer;
  // Installed before run(), so the pacer is in place when the first frame runs the commands.
  t.rig.vm.set_frame_pacer(&pacer);
  ASSERT_TRUE(t.run(a));
  EXPECT_TRUE(t.rig.codes.empty());
  EXPECT_EQ(pacer.rates, std::vector<int32_t>{30});
  EXPECT_EQ(pacer.skips, (std::vector<int32_t>{0, 1}));
}

TEST(ScriptHooksTest, PausingHandlerHoldsTheTaskOnlyWhenRunningWhileInactiveIsOff) {
  Asm a;
  a.label("SYSTEM_START").loop(num(-1), "L").assign(var(X), num(1), 1).wait(1).mark("L.end").cmd(58);
  Runner t;
  ASSERT_TRUE(t.run(a, 1));
  Vm& vm = t.rig.vm;
  EXPECT_EQ(t.rig.i(X), 1);
  // Paused with the run-while-inactive flag on (the default): nothing changes.
  vm.pause();
  // Even while paused, the frame still runs the script, and X increments from 1 to 2.
  t.rig.frames(1);
  EXPECT_EQ(t.rig.i(X), 2);
  EXPECT_TRUE(vm.paused());  // the direct handlers were chosen; the pause state is the window's
}

TEST(ScriptHooksTest, PausingHandlerWaitsForTheWindow) {
  Asm a;
  a.label("SYSTEM_START").loop(num(-1), "L").assign(var(X), num(1), 1).wait(1).mark("L.end").cmd(58);
  Runner t;
  ASSERT_TRUE(t.run(a, 1));
  Vm& vm = t.rig.vm;
  // With the flag off, the paused VM holds before running instructions and polls until resumed.
  vm.set_run_while_inactive(false);
  vm.pause();
  int polls = 0;
  // The window becomes active again after three rounds of the wait.
  vm.set_pause_poll([&] {
    if (++polls == 3) vm.resume();
  });
  uint32_t before = vm.now_ms();
  // A frame of 0 ms, so all the time that now_ms() reports passing comes from the pause wait:
  // three polls with two 10 ms sleeps between them.
  t.rig.frames(1, 0);
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(t.rig.i(X), 2);
  EXPECT_EQ(vm.now_ms() - before, 20u);  // two sleeps of 10 ms
  // A quit while paused ends the wait without running the instruction.
  vm.pause();
  // The poll clears running, which ends the wait. X stays 2 because the held instruction never
  // runs.
  vm.set_pause_poll([&] { t.rig.ctx.run.running = false; });
  t.rig.frames(1, 0);
  EXPECT_EQ(t.rig.i(X), 2);
}

TEST(ScriptHooksTest, OptionSwitchesAndMessageClearRequest) {
  Asm a;
  a.label("SYSTEM_START").cmd(14, {arg(3, num(0)), arg(5, num(0x102))}).wait(1).end();
  Runner t;
  int clears = 0;
  t.rig.vm.set_message_clear([&] { ++clears; });
  ASSERT_TRUE(t.run(a, 1));
  // The three option readings are those set by command 14 with arguments 3 and 5.
  EXPECT_EQ(t.rig.vm.option(1), 0);
  EXPECT_EQ(t.rig.vm.option(2), 1);
  EXPECT_EQ(t.rig.vm.option(3), 2);
  // Setting the SYSTEM task's message_clear flag by hand makes the next frame call the registered
  // hook once.
  static_cast<Task*>(t.rig.vm.system_node()->payload)->message_clear = 1;
  t.rig.frames(1);
  EXPECT_EQ(clears, 1);
  EXPECT_TRUE(t.rig.codes.empty());
}

}  // namespace
}  // namespace koromi::vm::test

namespace koromi::vm::test {
namespace {

// Command 15 only decodes and checks, so giving it one argument per check kind shows each
// check against the value it accepts or refuses, with the message arguments.
TEST(ArgumentCheckTest, EveryCheckKind) {
  struct Row {
    uint8_t check;
    int64_t value;
    int error;         // 0: accepted
    const char* args;  // message arguments after "chk/a" for the formats below
  } rows[] = {
      {1, 0, 0, ""},
      {1, -1, 101010, "-1/0"},
      {2, 1, 0, ""},
      {2, 0, 101010, "0/1"},
      {8, 4294967297, 0, ""},
      {8, -1, 101000, "-1/0/8"},
      {17, 127, 101000, "127/128/1024"},
      {23, 8192, 0, ""},
      {24, -1, 0, ""},
      {24, 0x1000000, 101020, "16777216"},
      {25, 0xFFFFFF, 0, ""},
      {25, -1, 101030, "-1"},
      {26, 639, 0, ""},
      {26, 640, 101000, "640/0/639"},
      {27, 480, 101000, "480/0/479"},
      {28, 3, 0, ""},
      {28, -1, 101220, "-1"},
      {28, 4, 101210, "4/3"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << int(row.check) << " " << row.value);
    Asm a;
    a.label("SYSTEM_START").cmd(15, {arg(0, num(row.value))}).end();
    Runner t;
    // Set before start(), so the screen-size checks use 640 × 480.
    t.rig.vm.set_screen_size(640, 480);
    t.rig.project({&a}, standard_vars());
    kb::CommandFile kmc = kb::standard_command_file();
    kmc.commands[15].name = "chk";
    // Command 15 is renamed "chk" with one integer argument "a" that uses the row's check kind.
    // The rows' message texts therefore start with "chk/a/".
    kmc.commands[15].args = {{"a", kb::ArgType::kInteger, row.check}};
    t.rig.files["kmbin\\kmc.kbn"] = kb::write_command_file(kmc);
    t.rig.files["kmbin\\kme.kbn"] = kb::write_message_file({{101000, "%s/%s/%lld/%d/%d"},
                                                            {101010, "%s/%s/%lld/%d"},
                                                            {101020, "%s/%s/%lld"},
                                                            {101030, "%s/%s/%lld"},
                                                            {101210, "%s/%s/%lld/%d"},
                                                            {101220, "%s/%s/%lld"}});
    ASSERT_TRUE(t.rig.start());
    t.rig.frames(1);
    if (row.error == 0) {
      EXPECT_TRUE(t.rig.codes.empty());
      continue;
    }
    ASSERT_EQ(t.rig.codes, std::vector<int>{row.error});
    EXPECT_EQ(t.message(), std::string("chk/a/") + row.args);
  }
}

TEST(NestingTest, LoopNestingStopsAt64) {
  Asm a;
  a.label("SYSTEM_START");
  // As with blocks: 64 increments, each followed by opening a loop. The opening after the 64th
  // increment reports 101600, naming the loop command and the limit 64.
  for (int k = 0; k < 64; ++k) a.assign(var(X), num(1), 1).loop(num(1), "L" + std::to_string(k));
  for (int k = 63; k >= 0; --k) a.mark("L" + std::to_string(k) + ".end").cmd(58);
  a.end();
  Runner t;
  ASSERT_TRUE(t.run(a));
  EXPECT_EQ(t.rig.i(X), 64);
  ASSERT_EQ(t.rig.codes, std::vector<int>{101600});
  std::string loop(t.rig.vm.command_name(55));
  EXPECT_EQ(t.message(), loop + "/" + loop + "/64");
}

}  // namespace
}  // namespace koromi::vm::test

namespace koromi::vm::test {
namespace {

// Assignments and conditions whose shapes were found at load time must still follow the
// variables' types at run time.
TEST(ShapedInstructionsTest, FallBackWhenTypesChange) {
  Asm a;
  a.label("SYSTEM_START").assign(var(X), num(5)).assign(var(F), Expr().f(1.75), 0, 2);
  // X = 5 + 1.75 in integer arithmetic gives 6, which Y copies.
  a.assign(var(X), Expr().var(X).var(F).op('+'));  // F is a float: integer arithmetic truncates it
  a.assign(var(Y), var(X));
  // An integer condition truncates F too: 1 > 1 is false.
  a.block(Expr().var(F).i(1).op('>'), "B").assign(var(Z), num(1)).mark("B.end").cmd(48);
  // X becomes a float with value 2.5. The add below then works in float, giving 3.5, not 3.
  a.cmd(25, {arg(0, var(X)), arg(1, Expr().f(2.5), 2)});  // X becomes a float
  a.assign(var(X), num(1), 1);
  a.end();
  Runner t;
  ASSERT_TRUE(t.run(a));
  EXPECT_TRUE(t.rig.codes.empty());
  EXPECT_EQ(t.rig.i(Y), 6);
  EXPECT_EQ(t.rig.i(Z), 0);
  EXPECT_DOUBLE_EQ(t.rig.f(X), 3.5);
}

}  // namespace
}  // namespace koromi::vm::test
