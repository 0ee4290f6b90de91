// Scripts as authors write them: compiled with the in-tree compiler, run headless for a
// number of frames, then variables and reported errors are checked. User variables are
// numbered from 1000 in the order the script declares them.
#include <gtest/gtest.h>

#include <string>

#include "compiled_sources.h"
#include "kmc/compiler.h"
#include "vm_rig.h"

namespace koromi::vm::test {
namespace {

// Adds to Rig one call that compiles author-style sources into the rig's files and runs them, plus
// a reader for the latest report's text; the tests then check the recorded codes and texts, and
// the variables, through Rig's accessors.
class CompiledScript : public Rig {
 public:
  // Compiles `source` as script 0 (and `more` as scripts 1...), loads and starts it, runs
  // `n` frames. False when it does not compile or start.
  bool run(const std::string& source, int n = 1, std::vector<std::string> more = {}) {
    // The || short-circuits, so a script that fails to compile is never started; compile_into has
    // already turned each diagnostic into a test failure. An error reported while the frames run
    // still leaves the result true, so callers check codes for those.
    if (!compile_into(files, source, more) || !start()) return false;
    frames(n);
    return true;
  }
  // The message of the last report, without its location header.
  std::string message() const {
    // Needs at least one recorded report, since back() on an empty vector is undefined.
    const std::string& t = texts.back();
    // Only the last blank line splits header from message, so for "hdr\n\nmsg" p is 3 and the text
    // from 5 on, "msg", is returned; a text without a blank line comes back whole.
    auto p = t.rfind("\n\n");
    return p == std::string::npos ? t : t.substr(p + 2);
  }
};

// The five declarations before SYSTEM_START make sum, outer, limited, skipped and nexted variables
// 1000 to 1004.
TEST(CompiledScriptTest, LoopsBlocksAndBreakLevels) {
  CompiledScript s;
  ASSERT_TRUE(
      s.run("int sum = 0\n"
            "int outer = 0\n"
            "int limited = 0\n"
            "int skipped = 0\n"
            "int nexted = 0\n"
            "label SYSTEM_START\n"
            "int i = 0\n"
            "while i < 10 {\n"
            "  i += 1\n"
            "  if i % 2 == 0 {\n"
            "    sum += 100\n"
            "  } else if i == 5 {\n"
            "    sum += 1000\n"
            "  } else {\n"
            "    sum += i\n"
            "  }\n"
            "}\n"
            "loop 3 {\n"
            "  loop {\n"
            "    outer += 1\n"
            "    break 2\n"
            "  }\n"
            "}\n"
            "loop 3 {\n"
            "  limited += 1\n"
            "  next\n"
            "  limited += 100\n"
            "}\n"
            "loop 0 {\n"
            "  skipped = 1\n"
            "}\n"
            "loop 2 {\n"
            "  loop 4 {\n"
            "    nexted += 1\n"
            "    next 2\n"
            "  }\n"
            "}\n"
            "end\n"));
  EXPECT_TRUE(s.codes.empty());
  // Ten passes of the while: the even values of i add 100 five times (500), i == 5 adds 1000, and
  // the other odd values 1, 3, 7 and 9 add themselves.
  EXPECT_EQ(s.i(1000), 500 + 1000 + 1 + 3 + 7 + 9);
  // break 2 leaves the endless inner loop and the loop 3 around it at once, so outer counts a
  // single pass.
  EXPECT_EQ(s.i(1001), 1);
  // next jumps to the following pass before limited += 100, so only the three increments of 1
  // remain.
  EXPECT_EQ(s.i(1002), 3);
  // loop 0 never runs its body.
  EXPECT_EQ(s.i(1003), 0);
  // next 2 continues the outer loop, so the inner loop 4 runs one pass for each of the two outer
  // passes.
  EXPECT_EQ(s.i(1004), 2);
}

// Arguments are numbered per type: the integers 20 and 22 are $iarg[1] and $iarg[2], 1.5 is
// $farg[1] and "ab" is $targ[1]; each returned value is read back from the matching $iret, $fret
// or $tret slot.
TEST(CompiledScriptTest, CallsWithTypedParametersAndReturns) {
  CompiledScript s;
  ASSERT_TRUE(
      s.run("int r = 0\n"
            "float fr = 0\n"
            "text tr = \"\"\n"
            "int flags = 0\n"
            "int depth = 0\n"
            "label SYSTEM_START\n"
            "call sub(20, 1.5, \"ab\", 22)\n"
            "r = $iret[1]\n"
            "fr = $fret[1]\n"
            "tr = $tret[1]\n"
            "call deeper\n"
            "end\n"
            "label sub\n"
            // Integer parameter 3 was not passed: it reads 0 and its flag is 0.
            "flags = $has_iarg[1] * 100 + $has_iarg[2] * 10 + $has_iarg[3] + $iarg[3]\n"
            "return $iarg[1] + $iarg[2], $farg[1] * 2.0, $targ[1] + \"!\"\n"
            "label deeper\n"
            "task.info into = depth, call_depth\n"
            "return\n"));
  EXPECT_TRUE(s.codes.empty());
  EXPECT_EQ(s.i(1000), 42);
  EXPECT_DOUBLE_EQ(s.f(1001), 3.0);
  EXPECT_EQ(s.s(1002), "ab!");
  // Both passed integers set their flags (100 + 10); the missing third adds 0 for its flag and 0
  // for its value.
  EXPECT_EQ(s.i(1003), 110);
  // call_depth is read inside a single call made from SYSTEM_START, giving 1.
  EXPECT_EQ(s.i(1004), 1);
}

// Six frames are run so that SYSTEM's wait 4 ends and the program can quit.
TEST(CompiledScriptTest, TasksWaitsAndReturnEndingATask) {
  CompiledScript s;
  ASSERT_TRUE(
      s.run("int trace = 0\n"
            "int ticks = 0\n"
            "int alive = 0\n"
            "label SYSTEM_START\n"
            "task name = \"a\", label = \"worker_a\", priority = 50\n"
            "task name = \"b\", label = \"worker_b\", priority = 60\n"
            "task name = \"once\", label = \"once\", priority = 10\n"
            "wait 4\n"
            "task.info name = \"once\", into = alive, exists\n"
            "end\n"
            "label worker_a\n"
            "loop {\n"
            "  trace = trace * 10 + 1\n"
            "  wait 1\n"
            "}\n"
            "label worker_b\n"
            "loop {\n"
            "  trace = trace * 10 + 2\n"
            "  ticks += 1\n"
            "  wait 2\n"
            "}\n"
            "label once\n"
            "return\n",
            6));
  EXPECT_TRUE(s.codes.empty());
  EXPECT_EQ(s.i(1002), 0);  // the task that returned at its top level is gone
  // Frame 1: the walk had two positions; after SYSTEM it reaches position 1, now the new
  // lowest task "once", which ends itself. Frames 2-4: b (higher) before a, b every other
  // frame; frame 5 SYSTEM ends the program before the workers run.
  EXPECT_EQ(s.i(1000), 21121);
  // b runs in frames 2 and 4, its wait 2 letting frame 3 pass, and each of those passes adds one
  // tick.
  EXPECT_EQ(s.i(1001), 2);
  // The end reached by SYSTEM sets the run's quit flag.
  EXPECT_TRUE(s.ctx.run.quit);
}

TEST(CompiledScriptTest, ErrorsNameTheirScriptAndLine) {
  // Every script starts with the same five lines of declarations; `line` counts them.
  const std::string head =
      "int a[3]\n"
      "int n = 0\n"
      "text s = \"abc\"\n"
      "text t = \"\"\n"
      "label SYSTEM_START\n";
  struct Row {
    const char* body;
    int code;
    int line;
  } rows[] = {
      {"n = 3\na[n] = 1\n", 107010, 7},
      {"n = 1\n\nreturn\n", 101300, 8},
      {"t = \"y\"\njump (t + \"y\")\n", 108180, 7},
      {"task.end name = \"SYSTEM\"\n", 101420, 6},
      {"n = -1\nwait n\n", 101010, 7},
      {"n = 2000\ndim int big[n][2001]\n", 101100, 7},
      {"dim int none[n]\n", 101110, 6},
      {"task name = \"ghost\", run_a = 1\n", 101400, 6},
      {"task name = \"g/\", label = \"SYSTEM_START\"\n", 101293, 6},
      {"task name = \"x\", label = \"SYSTEM_START\", state = \"bad\"\n", 900000, 6},
      {"var.info var = t, into = n, char_width = 1\n", 101450, 6},
      {"call f\nlabel f\ncall f\n", 101600, 8},
      {"array source = s, dest = t, chars, start = 5, length = 1\n", 120010, 6},
      {"array source = s, dest = t, chars, start = 2, length = 3\n", 120020, 6},
      {"array source = s, dest = t, bytes, start = 5, length = 1\n", 120110, 6},
      {"array source = s, dest = t, bytes, start = 2, length = 3\n", 120120, 6},
      {"array source = n, dest = a, convert = 1\n", 108200, 6},
      {"t = \"12x\"\narray source = t, dest = n, convert = 1\n", 108210, 7},
      {"array source = n, dest = t, upper = 1\n", 108220, 6},
      {"layer.set \"bg\"\n", 900050, 6},
      {"task.info name = \"SYSTEM\", into = t, state = 1\n"
       "var.info var = t, into = n, length = 1\n"
       "array source = t, dest = s, bytes, start = 1, length = n - 1\n"
       "s = s + \"Q\"\n"
       "task name = \"x\", label = \"SYSTEM_START\", state = s\n",
       102130, 10},
  };
  // Each row gets a fresh rig, so the codes and texts of one row never mix with another's.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    CompiledScript s;
    // These errors arise at run time, so run still returns true; a compile failure fails the row.
    ASSERT_TRUE(s.run(head + row.body));
    ASSERT_EQ(s.codes, std::vector<int>{row.code});
    EXPECT_NE(s.texts[0].find("main.kms"), std::string::npos);
    // Searching for a line feed, the number and a space ties the match to the start of a header
    // line rather than to the same digits elsewhere in the text.
    EXPECT_NE(s.texts[0].find("\n" + std::to_string(row.line) + " "), std::string::npos) << s.texts[0];
    // The error log's last line must agree with the one shown in the text.
    EXPECT_EQ(s.errors.last_line(), row.line);
  }
}

// w waits 100 frames inside pause, so when SYSTEM reads its state a frame later w is still within
// the if, the loop 5 and the call, and the text carries all three.
TEST(CompiledScriptTest, TaskStateTextRestoresStacksInAnotherTask) {
  CompiledScript s;
  ASSERT_TRUE(
      s.run("text saved = \"\"\n"
            "text copy = \"\"\n"
            "int depths = 0\n"
            "label SYSTEM_START\n"
            "task name = \"w\", label = \"work\"\n"
            "wait 1\n"
            "task.info name = \"w\", into = saved, state = 1\n"
            "task name = \"c\", label = \"idle\", state = saved\n"
            "task.info name = \"c\", into = copy, state = 1\n"
            "end\n"
            "label idle\n"
            "wait 100\n"
            "label work\n"
            "if 1 {\n"
            "  loop 5 {\n"
            "    call pause\n"
            "  }\n"
            "}\n"
            "label pause\n"
            "wait 100\n"
            "return\n",
            3));
  EXPECT_TRUE(s.codes.empty());
  EXPECT_FALSE(s.s(1000).empty());
  // c was started from saved, so reading c's state back must give exactly the same text.
  EXPECT_EQ(s.s(1000), s.s(1001));
}

}  // namespace
}  // namespace koromi::vm::test

namespace koromi::vm::test {
namespace {

// Variables run from 1000 for s to 1011 for parsed; arr is 1004 and farr 1005.
TEST(CompiledScriptTest, TextArrayAndInformationCommands) {
  CompiledScript s;
  ASSERT_TRUE(
      s.run("text s = \"Hello World\"\n"
            "text part = \"\"\n"
            "text up = \"\"\n"
            "int n = 0\n"
            "int arr[3]\n"
            "float farr[3]\n"
            "int found = 0\n"
            "int ffound = 0\n"
            "int exists = 0\n"
            "int scripts = 0\n"
            "text number = \"\"\n"
            "int parsed = 0\n"
            "label SYSTEM_START\n"
            "array source = s, dest = part, chars, start = 7, length = 5\n"
            "array source = s, dest = up, upper\n"
            "var.info var = s, into = n, length\n"
            "arr[2] = 7\n"
            "farr[1] = 2.5\n"
            "var.info var = arr, into = found, find, find_int = 7\n"
            "var.info var = farr, into = ffound, find, find_float = 2.5\n"
            "label.exists label = \"SYSTEM_START\", into = exists\n"
            "script.info into = scripts, count = 1\n"
            "array source = n, dest = number, convert\n"
            "number = number + \"5\"\n"
            "array source = number, dest = parsed, convert\n"
            "end\n"));
  // The streamed code is only evaluated when the expectation fails, that is when codes holds an
  // element.
  EXPECT_TRUE(s.codes.empty()) << s.codes[0];
  // start counts from 1: in "Hello World" the W is character 7, and five characters from there
  // give "World".
  EXPECT_EQ(s.s(1001), "World");
  EXPECT_EQ(s.s(1002), "HELLO WORLD");
  EXPECT_EQ(s.i(1003), 11);
  // find stores the index holding the value: 7 sits at arr[2], and 2.5 at farr[1] gives 1 below.
  EXPECT_EQ(s.i(1006), 2);
  EXPECT_EQ(s.i(1007), 1);
  EXPECT_EQ(s.i(1008), 1);
  // Only main.kms was compiled, so the script count is 1.
  EXPECT_EQ(s.i(1009), 1);
  // n is 11, converted to "11"; appending "5" gives "115", which converts back to the integer 115.
  EXPECT_EQ(s.s(1010), "115");
  EXPECT_EQ(s.i(1011), 115);
}

// The same command errors as in the line test, written with bare flags instead of flag = 1, must
// give the same codes.
TEST(CompiledScriptTest, TextCommandErrors) {
  struct Row {
    const char* body;
    int code;
  } rows[] = {
      {"array source = s, dest = t, chars, start = 5, length = 1\n", 120010},
      {"array source = s, dest = t, chars, start = 2, length = 3\n", 120020},
      {"array source = s, dest = t, bytes, start = 5, length = 1\n", 120110},
      {"array source = n, dest = t, upper\n", 108220},
      {"array source = n, dest = m, convert\n", 108200},
      {"t = \"12x\"\narray source = t, dest = n, convert\n", 108210},
      {"var.info var = t, into = n, char_width\n", 101450},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    CompiledScript s;
    // s holds the three characters "abc", so start 5 lies past its end and start 2 with length 3
    // would need a fourth; the trailing end lets a body close normally after its command.
    ASSERT_TRUE(s.run(std::string("text s = \"abc\"\ntext t = \"\"\nint n = 0\nint m = 0\nlabel SYSTEM_START\n") +
                      row.body + "end\n"));
    EXPECT_EQ(s.codes, std::vector<int>{row.code});
  }
}

}  // namespace
}  // namespace koromi::vm::test

namespace koromi::vm::test {
namespace {

TEST(CompiledScriptTest, ZoomComputation) {
  CompiledScript s;
  ASSERT_TRUE(
      s.run("int src[8]\n"
            "float view[35]\n"
            "int plain[35]\n"
            "int small[3]\n"
            "label SYSTEM_START\n"
            "src[7] = 1\n"
            "view[13] = 100\n"
            "view[18] = 50\n"
            "view[16] = 200\n"
            "view[14] = 10\n"
            "view[17] = 50\n"
            "zoom source = src, target = view\n"
            "src[7] = 0\n"
            "src[5] = 640\n"
            "src[6] = 480\n"
            "plain[16] = 100\n"
            "plain[17] = 100\n"
            "plain[18] = 3\n"
            "zoom source = src, target = plain\n"
            "zoom source = src, target = small\n"
            "end\n"));
  // The zoom into the three-element small target must raise no error either.
  EXPECT_TRUE(s.codes.empty());
  // src[7] is 1 only for the first zoom; it is cleared before the second, which takes src[5] and
  // src[6] as a 640 by 480 screen.
  EXPECT_DOUBLE_EQ(s.f(1001, 31), 0.0);
  EXPECT_DOUBLE_EQ(s.f(1001, 32), 10.0);
  EXPECT_DOUBLE_EQ(s.f(1001, 33), 200.0);
  EXPECT_DOUBLE_EQ(s.f(1001, 34), 50.0);
  // The second form: half the screen plus the shift of the pivot (3 * (100 - 100) / 100).
  EXPECT_EQ(s.i(1002, 31), 320);
  // 480 / 2 plus the same zero shift.
  EXPECT_EQ(s.i(1002, 32), 240);
  EXPECT_EQ(s.i(1002, 33), 100);
  EXPECT_EQ(s.i(1002, 34), 100);
}

}  // namespace
}  // namespace koromi::vm::test

namespace koromi::vm::test {
namespace {

// grid is variable 1000, f is 1001 and t is 1002.
TEST(CompiledScriptTest, VariableDumpListsEveryElement) {
  CompiledScript s;
  ASSERT_TRUE(
      s.run("int grid[2][2]\n"
            "float f = 0.5\n"
            "text t = \"a\"\n"
            "label SYSTEM_START\n"
            "grid[1][0] = 7\n"
            "t = \"\u3042\u3044\"\n"
            "end\n"));
  std::string dump = s.vm.dump_variables();
  // A two-dimensional array is headed by its sizes and listed element by element, the last index
  // changing fastest.
  EXPECT_NE(dump.find("1000 - int [2,2]\n  1000[0][0] = 0\n  1000[0][1] = 0\n  1000[1][0] = 7\n  1000[1][1] = 0\n"),
            std::string::npos)
      << dump;
  // A scalar shows empty brackets and a single value line.
  EXPECT_NE(dump.find("1001 - float []\n  1001 = 0.5\n"), std::string::npos) << dump;
  // Texts are kept in Shift-JIS and shown in UTF-8.
  EXPECT_EQ(s.s(1002), "\x82\xa0\x82\xa2");
  // The two kana written in UTF-8 in the source must come back in the dump as the same UTF-8.
  EXPECT_NE(dump.find("1002 - text []\n  1002 = \"\u3042\u3044\"\n"), std::string::npos) << dump;
}

TEST(CompiledScriptTest, VariableDumpKeepsEachTextOnItsLine) {
  // A line feed, tab, quote, backslash or other control character inside a text must not
  // end the value or its line in the dump.
  CompiledScript s;
  ASSERT_TRUE(
      s.run("text t = \"\"\n"
            "label SYSTEM_START\n"
            "t = \"one\\ntwo\\t\\\"q\\\" back\\\\slash\" + $char[1] + $char[127]\n"
            "end\n"));
  const std::string dump = s.vm.dump_variables();
  // Every special character is written back escaped, the two control characters as \x01 and \x7F,
  // so the value stays between its quotes on one line.
  EXPECT_NE(dump.find("  1000 = \"one\\ntwo\\t\\\"q\\\" back\\\\slash\\x01\\x7F\"\n"), std::string::npos) << dump;
}

}  // namespace
}  // namespace koromi::vm::test
