// The expression evaluator on hand-built byte code: operators in both arithmetics, wrap-
// around, division by zero, text operations and conversions, element references and the
// errors each of them raises.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "vm_rig.h"

namespace koromi::vm::test {
namespace {

// Selects which evaluator entry point check() calls and which expected field of the case it
// compares: i for Int, d for Double, text for Text.
enum class Want { Int, Double, Text };

// One table row: an expression, the evaluator kind to run it with, and either an expected value or
// an expected error code; the value fields are compared only when error is 0.
struct Case {
  const char* name;
  Expr expr;
  uint8_t kind;  // evaluator kind: 1 integer, 2 float (truncated), 7 double, 3/4 text
  Want want;
  int64_t i = 0;
  double d = 0;
  std::string text;
  int error = 0;  // expected first reported code, 0 for none
};

// Each TEST_F gets a fresh Rig, so variables defined in SetUp and the reported codes never carry
// over from another test, only between the cases of one table.
class EvaluatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Variables& v = rig.vm.variables();
    // Reset precedes every get() below; numbers SetUp never defines, such as 2000 and 2001, stay
    // undefined and give the undefined-variable error cases.
    v.reset(3000);
    // 1000: scalar 41; 1001: int[3][4] = k*10 + j; 1002: float 2.5; 1003: text "abc";
    // 1004: text[2]; 1005: int[5] 1-D.
    auto def = [&](uint32_t n, VarType t, std::vector<int32_t> dims) -> Variable& {
      // Dimensions and sizes are written before the initialise call, since the storage indexed
      // afterwards, up to 12 entries for 1001, has to match them; an empty dims list leaves dims
      // at 0, a scalar read through entry 0.
      Variable& var = *v.get(n);
      var.dims = uint8_t(dims.size());
      for (size_t d = 0; d < dims.size(); ++d) var.sizes[d] = dims[d];
      // Exactly one of these three branches runs for a given VarType.
      if (t == VarType::Integer) v.initialise_int(var, 0);
      if (t == VarType::Float) v.initialise_float(var, 0);
      if (t == VarType::Text) v.initialise_text(var, "");
      return var;
    };
    // The 16 entries are what the date cases rely on: offset 15 reads a number, offset 16 raises
    // the range error.
    def(0, VarType::Integer, {16});  // the date, declared with its 16 entries
    def(1000, VarType::Integer, {}).ints[0] = 41;
    Variable& m = def(1001, VarType::Integer, {3, 4});
    // Row-major: element [k][j] sits at k * 4 + j and holds k * 10 + j, so [2][3] is entry 11
    // holding 23, and a short reference [1] reads [1][0], entry 4 holding 10.
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 4; ++j) m.ints[size_t(k * 4 + j)] = k * 10 + j;
    def(1002, VarType::Float, {}).floats[0] = 2.5;
    def(1003, VarType::Text, {}).texts[0] = "abc";
    Variable& t = def(1004, VarType::Text, {2});
    // Entry 0 keeps the empty text from initialise_text.
    t.texts[1] = "second";
    Variable& a = def(1005, VarType::Integer, {5});
    // Entries hold 100 to 104, so index 2 reads 102 and index 3 reads 103.
    for (int k = 0; k < 5; ++k) a.ints[size_t(k)] = 100 + k;
  }

  // Runs one case and checks both the value, when no error is expected, and the error side: the
  // first reported code and whether evaluation set the quit flag.
  void check(const Case& c) {
    SCOPED_TRACE(c.name);
    // The rig is shared by every case of a table, so earlier codes and a quit set by an earlier
    // failing case must be cleared first or they would leak into this case's checks.
    rig.codes.clear();
    rig.ctx.run.quit = false;
    Evaluator& ev = rig.vm.evaluator();
    const auto& b = c.expr.bytes();
    switch (c.want) {
      case Want::Int: {
        int64_t out = 0;
        // The value written into out is ignored for error cases, since an aborted evaluation need
        // not write it.
        ev.eval_integer(c.kind, b.data(), int32_t(b.size()), out);
        if (!c.error) {
          EXPECT_EQ(out, c.i);
        }
        break;
      }
      case Want::Double: {
        double out = 0;
        ev.eval_double(c.kind, b.data(), int32_t(b.size()), out);
        if (!c.error) {
          EXPECT_DOUBLE_EQ(out, c.d);
        }
        break;
      }
      case Want::Text: {
        char buf[kTextBuffer];
        // Starts at -1 so the "number result writes nothing" case shows the length really becomes
        // 0 rather than staying untouched.
        int32_t n = -1;
        ev.eval_text(c.kind, b.data(), int32_t(b.size()), buf, n);
        if (!c.error) {
          // Only the first n bytes are compared; no terminator in buf is assumed.
          EXPECT_EQ(std::string(buf, size_t(n)), c.text);
        }
        break;
      }
    }
    // Checked for every case, so a case expecting success also fails if any code was reported.
    EXPECT_EQ(rig.first_code(), c.error);
    // An expected error must also stop the run; the bad hexadecimal case expects neither a code
    // nor a stop.
    EXPECT_EQ(rig.ctx.run.quit, c.error != 0);
  }

  Rig rig;
};

// Integer cases use evaluator kind 1 and double cases kind 7; the unused expected fields stay zero
// or empty.
Case I(const char* name, Expr e, int64_t v) { return {name, std::move(e), 1, Want::Int, v, 0, {}, 0}; }
Case D(const char* name, Expr e, double v) { return {name, std::move(e), 7, Want::Double, 0, v, {}, 0}; }
// Text cases default to kind 3; the float-to-text conversion case passes kind 4.
Case T(const char* name, Expr e, std::string v, uint8_t kind = 3) {
  return {name, std::move(e), kind, Want::Text, 0, 0, v, 0};
}
// Error cases default to an integer evaluation of kind 1; the expected value fields are left zero
// because check() skips them.
Case Err(const char* name, Expr e, int code, Want w = Want::Int, uint8_t kind = 1) {
  return {name, std::move(e), kind, w, 0, 0, {}, code};
}

TEST_F(EvaluatorTest, IntegerArithmetic) {
  // Operands are pushed left first, so num(-7).i(2).op('/') is -7 / 2, truncated toward zero to
  // -3, and '%' takes the sign of the left operand, giving -1; INT64_MAX + 1 wraps to INT64_MIN.
  const Case cases[] = {
      I("add", num(2).i(3).op('+'), 5),
      I("wrap add", num(INT64_MAX).i(1).op('+'), INT64_MIN),
      I("wrap sub", num(INT64_MIN).i(1).op('-'), INT64_MAX),
      I("wrap mul", num(INT64_MAX).i(2).op('*'), -2),
      I("div truncates", num(-7).i(2).op('/'), -3),
      I("rem sign of a", num(-7).i(2).op('%'), -1),
      I("div by zero is 0", num(7).i(0).op('/'), 0),
      I("rem by zero is 0", num(7).i(0).op('%'), 0),
      I("min / -1 wraps", num(INT64_MIN).i(-1).op('/'), INT64_MIN),
      I("min % -1", num(INT64_MIN).i(-1).op('%'), 0),
      I("negate", num(5).op('R'), -5),
      I("negate min wraps", num(INT64_MIN).op('R'), INT64_MIN),
      I("bit and", num(12).i(10).op('A'), 8),
      I("bit or", num(12).i(10).op('O'), 14),
      I("bit xor", num(12).i(10).op('^'), 6),
      I("logical and", num(3).i(0).op('&'), 0),
      I("logical or", num(0).i(-4).op('|'), 1),
      I("less", num(-1).i(0).op('<'), 1),
      I("less equal", num(2).i(2).op('S'), 1),
      I("greater", num(2).i(2).op('>'), 0),
      I("greater equal", num(3).i(2).op('Z'), 1),
      I("equal", num(3).i(3).op('='), 1),
      I("not equal", num(3).i(3).op('!'), 0),
      I("i8 sign", Expr().i8(-3), -3),
      I("i16 sign", Expr().i16(-300), -300),
      I("i32 sign", Expr().i32(INT32_MIN), INT32_MIN),
      I("float constant truncated", Expr().f(-2.9), -2),
      I("comma does nothing", num(4).op(','), 4),
  };
  for (const auto& c : cases) check(c);
}

// Kind 7 evaluates in double arithmetic; integer constants are pushed as doubles, so 3 / 2 gives
// 1.5 instead of 1.
TEST_F(EvaluatorTest, FloatArithmetic) {
  const Case cases[] = {
      D("divide", Expr().f(7.0).f(2.0).op('/'), 3.5),
      D("divide by zero is 0.0", Expr().f(7.0).f(0.0).op('/'), 0.0),
      D("remainder leaves a", Expr().f(7.5).f(2.0).op('%'), 7.5),
      D("bit and leaves a", Expr().f(7.5).f(2.0).op('A'), 7.5),
      D("integers pushed as doubles", num(3).i(2).op('/'), 1.5),
      D("comparison gives 1.0", Expr().f(1.5).f(2.5).op('<'), 1.0),
      D("equal", Expr().f(1.5).f(1.5).op('='), 1.0),
      D("variable", var(1002), 2.5),
      D("int variable as double", var(1000), 41.0),
      // Indices are always integers: 2.9 inside the brackets truncates to 2.
      D("index in integer arithmetic", Expr().open(1005).f(2.9).close(), 102.0),
  };
  for (const auto& c : cases) check(c);
  // Kind 2 reports through eval_integer, so the double result -7.9 is truncated toward zero to -7.
  check({"kind 2 truncates", Expr().f(-7.9), 2, Want::Int, -7, 0, {}, 0});
  // 2.5 * 2.0 is 5.0, negated to -5.0 and only then truncated to -5; truncating the operand 2.5
  // first would have given -4.
  check({"kind 2 truncates the result only", Expr().f(2.5).f(2.0).op('*').op('R'), 2, Want::Int, -5, 0, {}, 0});
}

TEST_F(EvaluatorTest, Texts) {
  // 3000 + 3000 = 6000 exceeds the limit, so the left text is kept unchanged.
  std::string a3000(3000, 'a'), b3000(3000, 'b');
  // 4000 + 95 = 4095 is accepted, while 4000 + 96 = 4096 is refused and leaves the left text.
  std::string a4000(4000, 'a');
  const Case cases[] = {
      T("literal", str("hello"), "hello"),
      T("concat", str("ab").text("cd").op('+'), "abcd"),
      // The combined length must stay below 4096, otherwise the left text is kept.
      T("concat over limit keeps left", str(a3000).text(b3000).op('+'), a3000),
      T("concat to 4095", str(a4000).text(std::string(95, 'c')).op('+'), a4000 + std::string(95, 'c')),
      T("concat to 4096 refused", str(a4000).text(std::string(96, 'c')).op('+'), a4000),
      T("escape backslash", Expr().text("a\\\\b"), "a\\b"),
      T("escape n and t", Expr().text("a\\nb\\tc"), "a\nb\tc"),
      T("unknown escape dropped", Expr().text("a\\qb"), "aqb"),
      T("backslash before quote ends literal", Expr().item('M', "'a\\'b'", 6), "a"),
      // A trail byte equal to the quote or a backslash is part of its character.
      T("double-byte with quote-like trail", Expr().item('M', "'\x83\x5c'", 4), "\x83\x5c"),
      T("number converted", num(42).op('s'), "42"),
      T("float converted", Expr().f(2.5).op('s'), "2.500000", 4),
      T("number result writes nothing", num(5), ""),
      T("text variable", var(1003), "abc"),
      T("text element", elem(1004, {1}), "second"),
      T("numbers inside a text expression", str("n=").i(3).i(4).op('+').op('s').op('+'), "n=7"),
  };
  for (const auto& c : cases) check(c);
}

TEST_F(EvaluatorTest, TextComparisonsAndConversions) {
  // Comparisons of two texts produce integers; mixing a text with a number under '=' or '+' raises
  // 160010 instead.
  const Case cases[] = {
      I("texts equal", str("abc").text("abc").op('='), 1),
      I("texts differ", str("abc").text("abd").op('!'), 1),
      I("hex", str("0x1F").op('i'), 31),
      I("hex 16 digits", str("0xFFFFFFFFFFFFFFFF").op('i'), -1),
      I("decimal", str("-12").op('i'), -12),
      I("decimal with dot truncated", str("1.9").op('i'), 1),
      I("atoi stops at second sign", str("12-3").op('i'), 12),
      I("empty text", str("").op('i'), 0),
      I("conversion then arithmetic", str("20").op('i').i(1).op('+'), 21),
      D("decimal with dot as double", str("1.9").op('i'), 1.9),
      Err("text and number", str("abc").i(1).op('='), 160010),
      Err("text plus number", str("abc").i(1).op('+'), 160010),
      Err("not a number", str("12a").op('i'), 108210),
  };
  // The hex case with 16 digits sets all 64 bits, which reads as -1 in signed arithmetic.
  for (const auto& c : cases) check(c);
  // Run on its own and expected to raise the same code as the "12a" case.
  check(Err("lead byte rejected", Expr().text("1\x82\x50").op('i'), 108210));
  // A bad hexadecimal text stops the evaluation without a message.
  check({"bad hex", str("0xZZ").op('i'), 1, Want::Int, 0, 0, {}, 0});
}

TEST_F(EvaluatorTest, VariablesAndElements) {
  // Reference values put the variable number in the high 32 bits and the offset in the low 32
  // bits: 1001 at [1][2] is 1 * 4 + 2 = 6, giving (1001 << 32) + 6.
  const Case cases[] = {
      I("scalar", var(1000), 41),
      I("element row-major", elem(1001, {2, 3}), 23),
      I("short reference uses 0 for the rest", elem(1001, {1}), 10),
      I("float element truncated", Expr().var(1002).i(2).op('*'), 4),
      I("reference value", Expr().var(1000, '`'), int64_t(1000) << 32),
      I("element reference value", Expr().open(1001, '#').i(1).i(2).close(), (int64_t(1001) << 32) + 6),
      I("system variable 49", var(49), 999),
      I("system variable 108", var(108), 555),
      I("unassigned system variable", var(600), 0),
      I("date offset 15 is a number", Expr().open(0).i(15).close().i(0).op('Z'), 1),
      // Only the low 32 bits of an index are checked: 2^32 + 1 passes for size 5 and gives
      // an offset outside the array, which reads 0.
      I("index checked on low 32 bits", Expr().open(1005).i((int64_t(1) << 32) + 1).close(), 0),
      I("dereference one index", Expr().open(50).i((int64_t(1005) << 32) + 3).close(), 103),
      I("dereference two indices", Expr().open(50).i(int64_t(1005) << 32).i(4).close(), 104),
      I("dereference 2-D", Expr().open(50).i(int64_t(1001) << 32).i(1).i(2).close(), 12),
      I("dereference type", Expr().open(70).i(int64_t(1003) << 32).close(), 3),
      Err("index out of range", elem(1005, {5}), 107010),
      Err("negative index", elem(1001, {0, -1}), 107010),
      Err("date offset 16 is past its declaration", Expr().open(0).i(16).close(), 107010),
      Err("undefined variable", var(2000), 108010),
      Err("undefined element variable", elem(2001, {0}), 108010),
      Err("text index", Expr().open(1005).text("1").close(), 160010),
      Err("dereference wrong index count", Expr().open(50).i(int64_t(1001) << 32).i(1).i(2).i(3).close(), 107020),
      Err("dereference 1-D index checked", Expr().open(50).i(int64_t(1005) << 32).i(5).close(), 107010),
  };
  // Cases run in order against the same variables; none of them writes a variable.
  for (const auto& c : cases) check(c);
}

TEST_F(EvaluatorTest, MalformedExpressions) {
  // Every malformed case reports the same code, 900030, whether the fault is an unknown opcode, a
  // cut item, a stack underflow, nine indices or an undefined kind.
  const Case cases[] = {
      Err("unknown opcode", Expr().item('q'), 900030),
      Err("operand past the end", Expr().raw({'L', 8, 0, 1, 2}), 900030),
      Err("item header cut", Expr().raw({'L', 8}), 900030),
      Err("short constant operand", Expr().item('I', "\x01", 1), 900030),
      Err("binary on one entry", num(1).op('+'), 900030),
      Err("close without open", num(1).close(), 900030),
      Err("more than 8 indices", Expr().open(1005).i(0).i(0).i(0).i(0).i(0).i(0).i(0).i(0).i(0).close(), 900030),
      Err("undefined entry kind", num(1), 900030, Want::Int, 5),
      Err("undefined text kind", str("x"), 900030, Want::Text, 0),
  };
  for (const auto& c : cases) check(c);
  // 1025 pushes overflow the 1024-entry stack.
  Expr deep;
  // Each i8 item pushes one entry, so the 1025th push is one past the stack.
  for (int k = 0; k < 1025; ++k) deep.i8(1);
  check(Err("stack overflow", deep, 900030));
}

TEST_F(EvaluatorTest, StringSlotsAreReusedWithoutGrowth) {
  // Evaluations start again at slot 1, so repeating a text expression many times reuses
  // the same buffers (a leak or growth would show up under the sanitizers).
  Expr e = str("a").text("b").op('+');
  char buf[kTextBuffer];
  int32_t n = 0;
  // The same buffer and length are overwritten on every pass; only the last result is compared.
  for (int k = 0; k < 10000; ++k) rig.vm.evaluator().eval_text(3, e.bytes().data(), int32_t(e.bytes().size()), buf, n);
  EXPECT_EQ(std::string(buf, size_t(n)), "ab");
  EXPECT_TRUE(rig.codes.empty());
}

TEST_F(EvaluatorTest, ConstantOnlyModeFlagsVariables) {
  Evaluator& ev = rig.vm.evaluator();
  char buf[kTextBuffer];
  int32_t n = 0;
  // In constant-only mode the evaluator records whether any variable was read, and it does so
  // without reporting a code.
  ev.set_constant_only(true);
  Expr constant = str("label");
  ev.eval_text(3, constant.bytes().data(), int32_t(constant.bytes().size()), buf, n);
  // A literal alone reads no variable, so the flag stays clear.
  EXPECT_FALSE(ev.variable_used());
  Expr variable = str("l").var(1003).op('+');
  ev.eval_text(3, variable.bytes().data(), int32_t(variable.bytes().size()), buf, n);
  // Reading variable 1003 sets the flag.
  EXPECT_TRUE(ev.variable_used());
  // Restored before the end so the mode does not outlast this test's checks.
  ev.set_constant_only(false);
  EXPECT_TRUE(rig.codes.empty());
}

}  // namespace
}  // namespace koromi::vm::test
