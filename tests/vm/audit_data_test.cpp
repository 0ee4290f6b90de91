// Variables, their commands and the VM's own system variables, run headless: scripts
// compiled with the in-tree compiler, or assembled by hand where the compiler would not
// write the instruction.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "compiled_sources.h"
#include "kmc/compiler.h"
#include "platform/headless/headless_host.h"
#include "vm/vm_internal.h"
#include "vm_rig.h"

namespace koromi::vm::test {
namespace {

// Message boxes as they were asked for, icon and all.
class RecordingBoxes : public platform::MessageBoxes {
 public:
  int show(const platform::MessageBoxRequest& request) override {
    shown.push_back(request);
    return request.default_button;
  }
  std::vector<platform::MessageBoxRequest> shown;
};

// The headless host with message boxes that keep their requests.
class RecordingHost : public platform::Host {
 public:
  platform::Backend backend() const override { return platform::Backend::Headless; }
  platform::Clock& clock() override { return m_inner.clock(); }
  platform::Window& window() override { return m_inner.window(); }
  platform::Window* sub_window(int index) override { return m_inner.sub_window(index); }
  platform::EventPump& events() override { return m_inner.events(); }
  platform::Cursor& cursor() override { return m_inner.cursor(); }
  platform::MessageBoxes& boxes() override { return recorded; }
  platform::DisplayInfo display() override { return m_inner.display(); }
  RecordingBoxes recorded;

 private:
  platform::HeadlessHost m_inner;
};

class Compiled : public Rig {
 public:
  Compiled() { ctx.host = &host; }
  // Compiles `source` as script 0, loads and starts it and runs `n` frames; false when it
  // does not compile or start.
  bool run(const std::string& source, int n = 1) {
    if (!compile_into(files, source) || !start()) return false;
    frames(n);
    return true;
  }
  RecordingHost host;
};

// ----- system variables as the sources of variable commands ---------------------------------------

// A text or number held by a system variable is what the variable commands see when they
// are pointed at it: a call parameter is read through its reader, not through the empty
// record that declares it.
TEST(AuditDataTest, VariableCommandsReadSystemVariablesThroughTheirReaders) {
  Compiled s;
  ASSERT_TRUE(
      s.run("int len = 0\n"           // 1000
            "int width = 0\n"         // 1001
            "int code = 0\n"          // 1002
            "text part = \"\"\n"      // 1003
            "text up = \"\"\n"        // 1004
            "int parsed = 0\n"        // 1005
            "text printed = \"\"\n"   // 1006
            "text fprinted = \"\"\n"  // 1007
            "text bytes = \"\"\n"     // 1008
            "text wide = \"\"\n"      // 1009
            "int wlen = 0\n"          // 1010
            "label SYSTEM_START\n"
            "call sub(\"Hello\", \"123\", 42, 1.5, \"あx\")\n"
            "end\n"
            "label sub\n"
            "var.info var = $targ[1], into = len, length\n"
            "var.info var = $targ[1], into = width, char_width\n"
            "var.info var = $targ[1], into = code, char_code\n"
            "array source = $targ[1], dest = part, chars, start = 2, length = 3\n"
            "array source = $targ[1], dest = bytes, bytes, start = 4, length = 2\n"
            "array source = $targ[1], dest = up, upper\n"
            "array source = $targ[1], dest = wide, to_wide\n"
            "array source = $targ[2], dest = parsed, convert\n"
            "array source = $iarg[1], dest = printed, convert\n"
            "array source = $farg[1], dest = fprinted, convert\n"
            "var.info var = $targ[3], into = wlen, length\n"
            "return\n"));
  EXPECT_TRUE(s.codes.empty()) << s.codes.front();
  EXPECT_EQ(s.i(1000), 5);
  EXPECT_EQ(s.i(1001), 1);
  EXPECT_EQ(s.i(1002), 'H');
  EXPECT_EQ(s.s(1003), "ell");
  EXPECT_EQ(s.s(1008), "lo");
  EXPECT_EQ(s.s(1004), "HELLO");
  EXPECT_EQ(s.s(1009), "\x82\x67\x82\x85\x82\x8c\x82\x8c\x82\x8f");
  EXPECT_EQ(s.i(1005), 123);
  EXPECT_EQ(s.s(1006), "42");
  EXPECT_EQ(s.s(1007), "1.500000");
  EXPECT_EQ(s.i(1010), 2);
}

// The smallest text is searched from "from" up to, not including, "to" (by default the
// array's size), never past the last element.
TEST(AuditDataTest, SmallestTextSearchesAHalfOpenRangeInsideTheArray) {
  Compiled s;
  ASSERT_TRUE(
      s.run("text names[4]\n"  // 1000
            "int all = 0\n"    // 1001
            "int part = 0\n"   // 1002
            "int far = 0\n"    // 1003
            "int none = 0\n"   // 1004
            "label SYSTEM_START\n"
            "names[0] = \"d\"\n"
            "names[1] = \"b\"\n"
            "names[2] = \"c\"\n"
            "names[3] = \"a\"\n"
            "var.info var = names, into = all, min_index\n"
            "var.info var = names, into = part, min_index, from = 1, to = 3\n"
            "var.info var = names, into = far, min_index, from = 1, to = 100\n"
            "var.info var = names, into = none, min_index, from = 4\n"
            "end\n"));
  EXPECT_TRUE(s.codes.empty());
  EXPECT_EQ(s.i(1001), 3);
  EXPECT_EQ(s.i(1002), 1);
  EXPECT_EQ(s.i(1003), 3);
  EXPECT_EQ(s.i(1004), -1);
}

// ----- call parameters and return values ----------------------------------------------------------------

// Integer and float parameters take every assignment operator. The given flags and counts follow what the call passed,
// whatever its type.
TEST(AuditDataTest, ParametersAreWritableWithTheirOperators) {
  Compiled s;
  ASSERT_TRUE(
      s.run("int i = 0\n"       // 1000
            "float f = 0\n"     // 1001
            "int flags = 0\n"   // 1002
            "int rflags = 0\n"  // 1003
            "int r = 0\n"       // 1004
            "label SYSTEM_START\n"
            "call sub(6, 1.25, \"t\")\n"
            "rflags = $has_ret[1] * 1000 + $has_iret[1] * 100 + $has_fret[2] * 10 + $has_tret[1]\n"
            "r = $iret[1] + $iret[2]\n"
            "end\n"
            "label sub\n"
            "$iarg[1] *= 7\n"
            "$iarg[1] -= 2\n"
            "$iarg[1] %= 9\n"
            "$iarg[1] ^= 1\n"
            "$farg[1] *= 4.0\n"
            "$farg[1] += 0.5\n"
            "i = $iarg[1]\n"
            "f = $farg[1]\n"
            "flags = $has_arg[1] * 10000 + $has_arg[2] * 1000 + $has_farg[1] * 100 + $has_targ[1] * 10 + $has_iarg[2]\n"
            "return 3, float(2.0), float(4.0)\n"));
  EXPECT_TRUE(s.codes.empty());
  EXPECT_EQ(s.i(1000), ((6 * 7 - 2) % 9) ^ 1);
  EXPECT_DOUBLE_EQ(s.f(1001), 5.5);
  EXPECT_EQ(s.i(1002), 10110);
  EXPECT_EQ(s.i(1003), 1110);
  EXPECT_EQ(s.i(1004), 3);
}

// Parameters of other types, return values, the counters and the constants are read-only
// (the compiler refuses such assignments; the engine still stops them).
TEST(AuditDataTest, ReadOnlySystemVariablesRefuseAssignments) {
  struct Row {
    uint16_t number;
    uint8_t kind;
    Expr value;
  } rows[] = {
      {55, 3, str("x")}, {60, 1, num(1)},        {61, 2, Expr().f(1.0)}, {48, 1, num(1)},    {67, 1, num(1)},
      {1, 1, num(0)},    {10, 2, Expr().f(3.0)}, {127, 3, str("B")},     {125, 3, str("T")}, {130, 3, str("x")},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.number);
    Asm a;
    a.label("SYSTEM_START").assign(elem(row.number, {1}), row.value, 0, row.kind, row.kind).end();
    Rig r;
    r.project({&a});
    ASSERT_TRUE(r.start());
    r.frames(1);
    EXPECT_EQ(r.codes, std::vector<int>{101150});
  }
}

// ----- the dereferencing variables -----------------------------------------------------------------

TEST(AuditDataTest, DereferencingVariablesReadAndWriteTheDesignatedElement) {
  Compiled s;
  ASSERT_TRUE(
      s.run("int a[3]\n"         // 1000
            "float f = 1.5\n"    // 1001
            "text t = \"ab\"\n"  // 1002
            "int x = 0\n"        // 1003
            "float fx = 0\n"     // 1004
            "text tx = \"\"\n"   // 1005
            "int ty = 0\n"       // 1006
            "float g = 2.5\n"    // 1007
            "label SYSTEM_START\n"
            "a[1] = 5\n"
            "$int_at[@a[1]] += 2\n"
            "$int_at[@a][2] = 9\n"
            "$int_at[@g] *= 3\n"  // a float element takes the operator as a float element does
            "$float_at[@f] *= 2.0\n"
            "$text_at[@t] += \"cd\"\n"
            "x = $int_at[@a[1]]\n"
            "fx = $float_at[@a[1]]\n"
            "tx = $text_at[@t]\n"
            "ty = $type_at[@f]\n"
            "$int_at[@a[2] + 1] = 99\n"  // the element count: nothing happens
            "end\n"));
  EXPECT_TRUE(s.codes.empty());
  EXPECT_EQ(s.i(1000, 1), 7);
  EXPECT_EQ(s.i(1000, 2), 9);
  EXPECT_EQ(s.vm.variables().get(1000)->ints.size(), 3u);
  EXPECT_DOUBLE_EQ(s.f(1007), 7.5);
  EXPECT_DOUBLE_EQ(s.f(1001), 3.0);
  EXPECT_EQ(s.s(1002), "abcd");
  EXPECT_EQ(s.i(1003), 7);
  EXPECT_DOUBLE_EQ(s.f(1004), 7.0);
  EXPECT_EQ(s.s(1005), "abcd");
  EXPECT_EQ(s.i(1006), 2);
}

// Appending through $text_at keeps a text under the 4096-byte limit, as appending to the
// variable itself does.
TEST(AuditDataTest, AppendsThroughATextReferenceStayUnderTheTextLimit) {
  Compiled s;
  ASSERT_TRUE(
      s.run("text t = \"\"\n"  // 1000
            "text u = \"\"\n"  // 1001
            "label SYSTEM_START\n"
            "loop 1000 {\n"
            "  $text_at[@t] += \"0123456789\"\n"
            "  u += \"0123456789\"\n"
            "}\n"
            "end\n"));
  EXPECT_TRUE(s.codes.empty());
  EXPECT_LT(s.s(1000).size(), 4096u);
  EXPECT_GT(s.s(1000).size(), 4000u);
  EXPECT_LT(s.s(1001).size(), 4096u);
}

// A write through a dereferencing variable to a variable of another type stops with 108230
// and leaves the variable as it was.
TEST(AuditDataTest, WritesThroughAReferenceOfTheWrongTypeStop) {
  struct Row {
    const char* statement;
    uint32_t variable;
  } rows[] = {
      {"$int_at[@t] = 3\n", 1002},
      {"$int_at[@t] += 3\n", 1002},
      {"$float_at[@x] = 1.0\n", 1000},
      {"$text_at[@x] = \"a\"\n", 1000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.statement);
    Compiled s;
    ASSERT_TRUE(s.run(std::string("int x = 4\nfloat f = 0\ntext t = \"keep\"\nlabel SYSTEM_START\n") + row.statement +
                      "end\n"));
    EXPECT_EQ(s.codes, std::vector<int>{108230});
    EXPECT_EQ(s.i(1000), 4);
    EXPECT_EQ(s.s(1002), "keep");
  }
}

// ----- the mathematical functions ------------------------------------------------------------------

// A value or second value the instruction leaves out counts as 0.
TEST(AuditDataTest, MathValuesLeftOutCountAsZero) {
  struct Row {
    const char* arguments;
    double expected;
  } rows[] = {
      {"cos", 1.0},
      {"sin", 0.0},
      {"exp", 1.0},
      {"sqrt", 0.0},
      {"pow, value = 2.0", 1.0},
      {"atan2, value = 1.0", 1.5707963267948966},
      {"abs", 0.0},
      {"random", 0.0},
      {"random, value = 3", 0.0},  // between 0 and 3
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments);
    Compiled s;
    ASSERT_TRUE(s.run(std::string("float f = 5\nlabel SYSTEM_START\nmath into = f, ") + row.arguments + "\nend\n"));
    EXPECT_TRUE(s.codes.empty());
    if (std::string(row.arguments) == "random, value = 3") {
      EXPECT_GE(s.f(1000), 0.0);
      EXPECT_LE(s.f(1000), 3.0);
    } else {
      EXPECT_DOUBLE_EQ(s.f(1000), row.expected);
    }
  }
}

// ----- the zoom computation ----------------------------------------------------------------------------

// Only the target elements 31..34 that exist are written; a text target is refused when
// it has one of them, and a short one is left alone.
TEST(AuditDataTest, ZoomWritesOnlyTheTargetElementsThatExist) {
  struct Row {
    const char* name;
    kb::VariableEntry target;
    std::vector<int> codes;
  } rows[] = {
      {"short text target", text_var(1001, {4}, "keep"), {}},
      {"text target with the elements", text_var(1001, {40}, "keep"), {101140}},
      {"short integer target", int_var(1001, {4}, 7), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Asm a;
    a.label("SYSTEM_START").cmd(61, {arg(0, Expr().target(1000)), arg(1, Expr().target(1001))}).end();
    Rig r;
    r.project({&a}, {int_var(1000, {8}), row.target});
    ASSERT_TRUE(r.start());
    r.frames(1);
    EXPECT_EQ(r.codes, row.codes);
    const Variable* v = r.vm.variables().get(1001);
    if (v->type == VarType::Text)
      EXPECT_EQ(v->texts[3], "keep");
    else
      EXPECT_EQ(v->ints, (std::vector<int64_t>{7, 7, 7, 7}));
  }
}

// ----- the array command ---------------------------------------------------------------------------------

constexpr uint16_t kArr = 1000, kAfter = 1001;

// A resize to a size that is not positive, also one whose arithmetic leaves the 64-bit
// range, shows the invalid-size box; the array stays as it was and the script goes on in
// the next frame.
TEST(AuditDataTest, ResizeToASizeBelowOneIsRefusedWithABox) {
  struct Row {
    const char* name;
    uint8_t op;
    int64_t value;
  } rows[] = {
      {"add", 1, INT64_MAX},
      {"subtract", 2, INT64_MIN},
      {"multiply", 3, int64_t(1) << 62},
      {"divide to a negative size", 4, -1},
      {"set to 0", 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Asm a;
    a.label("SYSTEM_START");
    for (int k = 0; k < 3; ++k) a.assign(elem(kArr, {k}), num(k + 1));
    a.cmd(102, {arg(0, Expr().target(kArr)), arg(13, num(row.value), 1, row.op)});
    a.assign(var(kAfter), num(1)).end();
    Rig r;
    RecordingHost host;
    r.ctx.host = &host;
    r.project({&a}, {int_var(kArr, {3}), int_var(kAfter)});
    ASSERT_TRUE(r.start());
    r.frames(1);
    EXPECT_TRUE(r.codes.empty());
    EXPECT_FALSE(r.ctx.run.quit);
    EXPECT_EQ(r.i(kAfter), 0);  // the command yielded
    r.frames(1);
    EXPECT_EQ(r.i(kAfter), 1);
    EXPECT_EQ(r.vm.variables().get(kArr)->ints, (std::vector<int64_t>{1, 2, 3}));
    ASSERT_EQ(host.recorded.shown.size(), 1u);
    EXPECT_EQ(host.recorded.shown[0].text, "変更後の配列サイズが不正です。");
  }
}

// The four messages of the array command are plain boxes: no title and no icon.
TEST(AuditDataTest, ArrayMessagesArePlainBoxes) {
  struct Row {
    int id;
    int64_t value;
    const char* text;
  } rows[] = {
      {13, 2, "配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。"},
      {14, 0, "配列挿入処理をしようとしましたが、この変数は１次元配列ではありません。"},
      {15, 0, "配列削除処理をしようとしましたが、この変数は１次元配列ではありません。"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    Asm a;
    a.label("SYSTEM_START").cmd(102, {arg(0, Expr().target(kArr)), arg(uint8_t(row.id), num(row.value))}).end();
    Rig r;
    RecordingHost host;
    r.ctx.host = &host;
    r.project({&a}, {int_var(kArr, {2, 2}), int_var(kAfter)});
    ASSERT_TRUE(r.start());
    r.frames(1);
    EXPECT_TRUE(r.codes.empty());
    ASSERT_EQ(host.recorded.shown.size(), 1u);
    const auto& box = host.recorded.shown[0];
    EXPECT_EQ(box.text, row.text);
    EXPECT_EQ(box.caption, "");
    EXPECT_EQ(box.icon, platform::BoxIcon::None);
    EXPECT_TRUE(box.buttons.empty());
  }
}

}  // namespace
}  // namespace koromi::vm::test

namespace koromi::vm::test {
namespace {

// The element count of a definition: any size of 0 or below is an empty array (101110),
// even after a size that alone passes the limit; otherwise a product above 4,000,000 is
// too many (101100).
TEST(AuditDataTest, ElementCountsOfDefinitions) {
  struct Case {
    int64_t first, second;
    int code;  // 0: defined
  };
  for (Case c : {Case{5000000, 0, 101110}, Case{0, 5000000, 101110}, Case{-1, -1, 101110}, Case{3000000, 2, 101100},
                 Case{2, 3, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.first << " x " << c.second);
    Compiled s;
    ASSERT_TRUE(s.run("int x = " + std::to_string(c.first) + "\nint y = " + std::to_string(c.second) +
                      "\nlabel SYSTEM_START\ndim int a[x][y] = 1\nend\n"));
    EXPECT_EQ(s.first_code(), c.code);
  }
}

TEST(AuditDataTest, TheLocalTimeHasItsMilliseconds) {
  // The millisecond field moves; sampled over a few dozen milliseconds it is not always 0.
  bool moved = false;
  for (int k = 0; k < 50 && !moved; ++k) {
    int64_t fields[8];
    local_time_fields(fields);
    EXPECT_GE(fields[7], 0);
    EXPECT_LT(fields[7], 1000);
    moved = fields[7] != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace koromi::vm::test

namespace koromi::vm::test {
namespace {

TEST(AuditDataTest, TreeBasePathsStartAtTheirRootsAndTheFourthIsWritable) {
  Compiled s;
  ASSERT_TRUE(
      s.run("text sounds = \"\"\n"  // 1000
            "text first = \"\"\n"   // 1001
            "text later = \"\"\n"   // 1002
            "label SYSTEM_START\n"
            "sounds = $sound_base\n"
            "first = $menu_base\n"
            "$menu_base = \"M0/bar/file\"\n"
            "later = $menu_base\n"
            "end\n"));
  EXPECT_TRUE(s.codes.empty());
  EXPECT_EQ(s.s(1000), "S0");
  EXPECT_EQ(s.s(1001), "M0");
  EXPECT_EQ(s.s(1002), "M0/bar/file");
}

}  // namespace
}  // namespace koromi::vm::test
