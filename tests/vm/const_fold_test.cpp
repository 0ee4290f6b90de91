// A constant folded by the compiler must hold what the same expression gives when the
// engine runs it: each expression of the table is compiled once as a `const` and once
// inline, both are run, and both must equal the expected value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "compiled_sources.h"
#include "vm_rig.h"

namespace koromi::vm::test {
namespace {

// inf - inf, from constants alone.
#define NAN_EXPR "(1e308 * 10.0 - 1e308 * 10.0)"

struct FoldCase {
  const char* type;  // the variables' type: int, float or text
  const char* expr;
  int64_t int_value;
  double float_value;
  const char* text_value;
};

const FoldCase kCases[] = {
    // double-to-integer conversion: out of range and NaN give INT64_MIN
    {"int", "int(1e19)", INT64_MIN, 0, ""},
    {"int", "int(-1e19)", INT64_MIN, 0, ""},
    {"int", "int(" NAN_EXPR ")", INT64_MIN, 0, ""},
    {"int", "int(2.9)", 2, 0, ""},
    {"int", "int(-2.9)", -2, 0, ""},
    {"int", "int(7 / 2 * 1.0)", 3, 0, ""},
    // comparisons with a NaN operand
    {"int", NAN_EXPR " == 1.0", 1, 0, ""},
    {"int", NAN_EXPR " != 1.0", 0, 0, ""},
    {"int", NAN_EXPR " < 1.0", 1, 0, ""},
    {"int", NAN_EXPR " <= 1.0", 1, 0, ""},
    {"int", NAN_EXPR " > 1.0", 0, 0, ""},
    {"int", NAN_EXPR " >= 1.0", 0, 0, ""},
    {"int", "!" NAN_EXPR, 1, 0, ""},
    {"int", "1 == 1.0", 1, 0, ""},
    {"int", "3 < 4 && 2.5", 1, 0, ""},
    // integers wrap; division and remainder by 0 and by -1
    {"int", "9223372036854775807 + 1", INT64_MIN, 0, ""},
    {"int", "(-9223372036854775807 - 1) / -1", INT64_MIN, 0, ""},
    {"int", "(-9223372036854775807 - 1) * -1", INT64_MIN, 0, ""},
    {"int", "-(-9223372036854775807 - 1)", INT64_MIN, 0, ""},
    {"int", "7 / 0", 0, 0, ""},
    {"int", "7 % 0", 0, 0, ""},
    {"int", "5 % -1", 0, 0, ""},
    {"int", "-7 / 2", -3, 0, ""},
    {"int", "-7 % 3", -1, 0, ""},
    {"int", "~5 ^ 3 | 8 & 12", (~5 ^ 3) | (8 & 12), 0, ""},
    {"int", "!0 + !7", 1, 0, ""},
    // one arithmetic per expression: a float anywhere makes it all float
    {"float", "7 / 2 + 0.5", 0, 4.0, ""},
    {"float", "7.0 / 0.0", 0, 0.0, ""},
    {"float", "-(1 / 4) * 2.0", 0, -0.5, ""},
    // texts
    {"int", "\"ab\" == \"ab\"", 1, 0, ""},
    {"int", "\"ab\" != \"abc\"", 1, 0, ""},
    {"int", "\"ab\" == \"ab\" && 1.5 > 1.0", 1, 0, ""},
    {"text", "\"k\" + text(7 / 2)", 0, 0, "k3"},
    {"text", "text(7 / 2) + text(0.5)", 0, 0, "3.5000000.500000"},
    {"text", "text(-9223372036854775807 - 1)", 0, 0, "-9223372036854775808"},
};

TEST(ConstFoldTest, FoldedConstantEqualsTheSameExpressionRunInline) {
  for (const FoldCase& c : kCases) {
    SCOPED_TRACE(c.expr);
    const std::string type = c.type;
    const std::string zero = type == "text" ? "\"\"" : "0";
    const std::string source = "const FOLDED = " + std::string(c.expr) + "\n" + type + " folded = " + zero +
                               "\n" +                                     // 1000
                               type + " inline_value = " + zero + "\n" +  // 1001
                               "label SYSTEM_START\n"
                               "folded = FOLDED\n"
                               "inline_value = " +
                               c.expr +
                               "\n"
                               "end\n";
    Rig rig;
    ASSERT_TRUE(compile_into(rig.files, source));
    ASSERT_TRUE(rig.start());
    rig.frames(1);
    EXPECT_TRUE(rig.codes.empty());
    if (type == "int") {
      EXPECT_EQ(rig.i(1000), c.int_value);
      EXPECT_EQ(rig.i(1001), c.int_value);
    } else if (type == "float") {
      EXPECT_EQ(rig.f(1000), c.float_value);
      EXPECT_EQ(rig.f(1001), c.float_value);
    } else {
      EXPECT_EQ(rig.vm.variables().read_text(1000, 0), c.text_value);
      EXPECT_EQ(rig.vm.variables().read_text(1001, 0), c.text_value);
    }
  }
}

}  // namespace
}  // namespace koromi::vm::test
