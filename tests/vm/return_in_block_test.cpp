// A return from inside if / while / loop, compiled with the in-tree compiler and run: the
// caller goes on with its own block and loop frames, exactly as after a return written at
// the callee's top level, and the return values arrive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiled_sources.h"
#include "instruction_budget.h"
#include "kmc/compiler.h"
#include "vm_rig.h"

namespace koromi::vm::test {
namespace {

class Program : public Rig {
 public:
  // Compiles the scripts (the first is main.kms), loads, starts and runs `n` frames.
  bool run(std::vector<std::string> scripts, int n = 1) {
    if (scripts.empty()) return false;
    if (!compile_into(files, scripts[0], std::vector<std::string>(scripts.begin() + 1, scripts.end()))) return false;
    // Frames that a wrong return sends into an endless loop end instead of hanging.
    InstructionBudget::install(vm, 100000);
    if (!start()) return false;
    frames(n);
    return true;
  }
};

// The caller: inside a counted loop and an if it calls `callee`, then runs an else, the
// end of its block, a while loop and the end of its loop. Variables 1000.. in order.
const char* const kCallerDeclarations =
    "int trace = 0\n"      // 1000: 1 after the call, 9 in the else, 2 per while pass, 3 at the end
    "int before_b = -1\n"  // 1001..1004: the caller's depths around the call
    "int before_l = -1\n"
    "int after_b = -1\n"
    "int after_l = -1\n"
    "int got_i = 0\n"  // 1005..1009: what the call returned
    "float got_f = 0\n"
    "text got_t = \"\"\n"
    "int got_has = 0\n"
    "int got_count = 0\n"
    "int k = 0\n";  // 1010: the caller's while counter

const char* const kCaller =
    "label SYSTEM_START\n"
    "loop 2 {\n"
    "  if 1 {\n"
    "    task.info into = before_b, block_depth\n"
    "    task.info into = before_l, loop_depth\n"
    "    call callee(21)\n"
    "    task.info into = after_b, block_depth\n"
    "    task.info into = after_l, loop_depth\n"
    "    got_i = $iret[1]\n"
    "    got_f = $fret[1]\n"
    "    got_t = $tret[1]\n"
    "    got_has = $has_iret[1] * 100 + $has_fret[1] * 10 + $has_tret[1] + $has_iret[2] * 1000\n"
    "    got_count = $loop_count\n"
    "    trace = trace * 10 + 1\n"
    "  } else {\n"
    "    trace = trace * 10 + 9\n"
    "  }\n"
    "  k = 0\n"
    "  while k < 2 {\n"
    "    k += 1\n"
    "    trace = trace * 10 + 2\n"
    "  }\n"
    "}\n"
    "trace = trace * 10 + 3\n"
    "end\n";

// Every callee returns these values, from wherever it returns.
#define VALUES "$iarg[1] * 2, 1.5, \"r\""

struct Callee {
  const char* what;
  const char* body;  // starts with "label callee"
};

const Callee kCallees[] = {
    {"top level (the reference)", "label callee\nreturn " VALUES "\n"},
    {"if", "label callee\nif $iarg[1] > 0 {\n  return " VALUES "\n}\nreturn 0\n"},
    {"else-if", "label callee\nif $iarg[1] == 0 {\n  return 0\n} else if $iarg[1] > 0 {\n  return " VALUES
                "\n} else {\n  return 1\n}\nreturn 2\n"},
    {"else", "label callee\nif 0 {\n  return 0\n} else {\n  return " VALUES "\n}\nreturn 2\n"},
    {"while", "label callee\nwhile $iarg[1] > 0 {\n  return " VALUES "\n}\nreturn 0\n"},
    {"counted loop", "label callee\nloop 5 {\n  return " VALUES "\n}\nreturn 0\n"},
    {"endless loop", "label callee\nloop {\n  return " VALUES "\n}\n"},
    {"if in a counted loop, second pass",
     "label callee\nloop 3 {\n  if $loop_count == 2 {\n    return " VALUES "\n  }\n}\nreturn 0\n"},
    {"counted loop in a while", "label callee\nwhile 1 {\n  loop 2 {\n    return " VALUES "\n  }\n}\nreturn 0\n"},
    {"if in a while in a counted loop",
     "label callee\nloop 2 {\n  while 1 {\n    if 1 {\n      return " VALUES "\n    }\n  }\n}\nreturn 0\n"},
    {"a callee that itself called a helper returning from a loop",
     "label callee\nif 1 {\n  call helper\n  loop 1 {\n    return $iarg[1] * 2, 1.5, $tret[1]\n  }\n}\nreturn 0\n"
     "label helper\nloop 2 {\n  if 1 {\n    return \"r\"\n  }\n}\nreturn \"wrong\"\n"},
};

TEST(ReturnInBlock, CallerGoesOnAsAfterATopLevelReturn) {
  for (const Callee& c : kCallees) {
    // The callee in the caller's script, and in a script of its own.
    for (bool own_script : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (own_script ? ", in another script" : ""));
      std::vector<std::string> scripts{std::string(kCallerDeclarations) + kCaller};
      if (own_script)
        scripts.push_back(c.body);
      else
        scripts[0] += c.body;
      Program p;
      ASSERT_TRUE(p.run(scripts));
      EXPECT_TRUE(p.codes.empty()) << (p.texts.empty() ? "" : p.texts[0]);
      EXPECT_TRUE(p.ctx.run.quit);
      // Each pass: the call's branch, no else, two while passes; then the end.
      EXPECT_EQ(p.i(1000), 1221223);
      EXPECT_EQ(p.i(1001), 1);
      EXPECT_EQ(p.i(1002), 1);
      EXPECT_EQ(p.i(1003), 1);
      EXPECT_EQ(p.i(1004), 1);
      EXPECT_EQ(p.i(1005), 42);
      EXPECT_DOUBLE_EQ(p.f(1006), 1.5);
      EXPECT_EQ(p.s(1007), "r");
      EXPECT_EQ(p.i(1008), 111);
      EXPECT_EQ(p.i(1009), 2);  // the caller's own loop counter
    }
  }
}

TEST(ReturnInBlock, RecursionReturningFromBothBranches) {
  // Every level returns from inside its if or else; five levels deep, inside the caller's
  // loop and block.
  Program p;
  ASSERT_TRUE(
      p.run({"int result = 0\n"
             "int passes = 0\n"
             "int depths = 0\n"
             "label SYSTEM_START\n"
             "loop 3 {\n"
             "  if 1 {\n"
             "    call fact(5)\n"
             "    result = $iret[1]\n"
             "  }\n"
             "  passes += 1\n"
             "}\n"
             "task.info into = depths, block_depth\n"
             "end\n"
             "label fact\n"
             "if $iarg[1] <= 1 {\n"
             "  return 1\n"
             "} else {\n"
             "  call fact($iarg[1] - 1)\n"
             "  return $iret[1] * $iarg[1]\n"
             "}\n"}));
  EXPECT_TRUE(p.codes.empty()) << (p.texts.empty() ? "" : p.texts[0]);
  EXPECT_EQ(p.i(1000), 120);
  EXPECT_EQ(p.i(1001), 3);
  EXPECT_EQ(p.i(1002), 0);
}

TEST(ReturnInBlock, AtATasksTopLevelItEndsTheTask) {
  Program p;
  ASSERT_TRUE(p.run({"int count = 0\n"
                     "int alive = -1\n"
                     "label SYSTEM_START\n"
                     "task name = \"worker\", label = \"worker\", priority = 10\n"
                     "wait 5\n"
                     "task.info name = \"worker\", into = alive, exists\n"
                     "end\n"
                     "label worker\n"
                     "loop {\n"
                     "  count += 1\n"
                     "  if count == 2 {\n"
                     "    while 1 {\n"
                     "      return\n"
                     "    }\n"
                     "  }\n"
                     "  wait 1\n"
                     "}\n"},
                    8));
  EXPECT_TRUE(p.codes.empty()) << (p.texts.empty() ? "" : p.texts[0]);
  EXPECT_EQ(p.i(1000), 2);
  EXPECT_EQ(p.i(1001), 0);
  EXPECT_TRUE(p.ctx.run.quit);
}

TEST(ReturnInBlock, AtTheSystemTasksTopLevelItIsReportedAtItsOwnLine) {
  // As a return at the top level: error 101300, reported at the line of the return
  // statement, not at the place after the end where the return instruction lies.
  Program p;
  ASSERT_TRUE(
      p.run({"int n = 0\n"
             "label SYSTEM_START\n"
             "if 1 {\n"
             "  loop 2 {\n"
             "    n = 1\n"
             "    return\n"
             "  }\n"
             "}\n"
             "n = 2\n"}));
  ASSERT_EQ(p.codes, std::vector<int>{101300});
  EXPECT_EQ(p.errors.last_line(), 6);
  EXPECT_EQ(p.i(1000), 1);
}

}  // namespace
}  // namespace koromi::vm::test
