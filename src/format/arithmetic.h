#pragma once
// The arithmetic of the script language: what every operator of the expression byte code
// and every assignment operator computes. The engine's evaluator and its fast forms, the
// compiler's constant folding and the commands that apply relative values all compute
// through these functions, so that a value never depends on which of them computed it
// (a constant folded by the compiler equals the same expression run by the engine).
//
// Integers are 64-bit and wrap around; nothing here has undefined behaviour for any input.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "format/kmbin_opcodes.h"

namespace koromi::format::arith {

using kmbin::AssignOp;
using kmbin::ExprOp;

// ----- integers ---------------------------------------------------------------------------

constexpr int64_t wrap_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
constexpr int64_t wrap_sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
constexpr int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
constexpr int64_t wrap_neg(int64_t a) { return int64_t(0 - uint64_t(a)); }

// Division truncates toward zero; by 0 it gives 0, and INT64_MIN / -1 wraps to INT64_MIN
// instead of trapping.
constexpr int64_t int_div(int64_t a, int64_t b) {
  if (b == 0) return 0;
  if (b == -1) return wrap_neg(a);
  return a / b;
}
// The remainder takes the sign of the dividend; by 0 (and by -1) it is 0.
constexpr int64_t int_rem(int64_t a, int64_t b) {
  if (b == 0 || b == -1) return 0;
  return a % b;
}

// ----- floats -----------------------------------------------------------------------------

// Truncation toward zero. A double outside the 64-bit range, and NaN, give INT64_MIN: the
// value the engine's conversion has always produced, which scripts may have come to see.
constexpr int64_t to_integer(double d) {
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
  return int64_t(d);
}

// Comparisons as the engine tests them, which decides what NaN gives: `<`, `<=`, `==`
// and `!=` are computed through the opposite test, `>` and `>=` directly. So with a NaN
// operand `<`, `<=` and `==` are true, `>`, `>=` and `!=` false.
constexpr bool float_less(double x, double y) { return !(x >= y); }
constexpr bool float_less_equal(double x, double y) { return !(x > y); }
constexpr bool float_greater(double x, double y) { return x > y; }
constexpr bool float_greater_equal(double x, double y) { return x >= y; }
constexpr bool float_equal(double x, double y) { return !(x < y || x > y); }
constexpr bool float_not_equal(double x, double y) { return x < y || x > y; }
// Dividing by zero gives 0.0.
constexpr double float_div(double x, double y) { return y == 0.0 ? 0.0 : x / y; }

// ----- the binary operators -----------------------------------------------------------------

// Whether `op` is one of the binary operators below.
constexpr bool is_binary(ExprOp op) { return kmbin::expr_op_info(op).form == kmbin::ExprForm::Binary; }

// a op b in integer arithmetic. Returns false (v untouched) for an opcode that is not a
// binary operator.
constexpr bool int_binary(ExprOp op, int64_t x, int64_t y, int64_t& v) {
  switch (op) {
    case ExprOp::kAdd:
      v = wrap_add(x, y);
      return true;
    case ExprOp::kSubtract:
      v = wrap_sub(x, y);
      return true;
    case ExprOp::kMultiply:
      v = wrap_mul(x, y);
      return true;
    case ExprOp::kDivide:
      v = int_div(x, y);
      return true;
    case ExprOp::kRemainder:
      v = int_rem(x, y);
      return true;
    case ExprOp::kLess:
      v = x < y;
      return true;
    case ExprOp::kGreater:
      v = x > y;
      return true;
    case ExprOp::kLessEqual:
      v = x <= y;
      return true;
    case ExprOp::kGreaterEqual:
      v = x >= y;
      return true;
    case ExprOp::kEqual:
      v = x == y;
      return true;
    case ExprOp::kNotEqual:
      v = x != y;
      return true;
    case ExprOp::kLogicalAnd:
      v = x != 0 && y != 0;
      return true;
    case ExprOp::kLogicalOr:
      v = x != 0 || y != 0;
      return true;
    case ExprOp::kBitAnd:
      v = x & y;
      return true;
    case ExprOp::kBitOr:
      v = x | y;
      return true;
    case ExprOp::kBitXor:
      v = x ^ y;
      return true;
    default:
      return false;
  }
}
constexpr bool int_binary(uint8_t op, int64_t x, int64_t y, int64_t& v) { return int_binary(ExprOp(op), x, y, v); }

// a op b in float arithmetic; comparisons give 1.0 or 0.0. The remainder and the bitwise
// operators have no float form: they leave a as it is (and return false, as does an
// opcode that is not a binary operator).
constexpr bool float_binary(ExprOp op, double x, double y, double& v) {
  switch (op) {
    case ExprOp::kAdd:
      v = x + y;
      return true;
    case ExprOp::kSubtract:
      v = x - y;
      return true;
    case ExprOp::kMultiply:
      v = x * y;
      return true;
    case ExprOp::kDivide:
      v = float_div(x, y);
      return true;
    case ExprOp::kLess:
      v = float_less(x, y) ? 1.0 : 0.0;
      return true;
    case ExprOp::kGreater:
      v = float_greater(x, y) ? 1.0 : 0.0;
      return true;
    case ExprOp::kLessEqual:
      v = float_less_equal(x, y) ? 1.0 : 0.0;
      return true;
    case ExprOp::kGreaterEqual:
      v = float_greater_equal(x, y) ? 1.0 : 0.0;
      return true;
    case ExprOp::kEqual:
      v = float_equal(x, y) ? 1.0 : 0.0;
      return true;
    case ExprOp::kNotEqual:
      v = float_not_equal(x, y) ? 1.0 : 0.0;
      return true;
    case ExprOp::kLogicalAnd:
      v = (x != 0.0 && y != 0.0) ? 1.0 : 0.0;
      return true;
    case ExprOp::kLogicalOr:
      v = (x != 0.0 || y != 0.0) ? 1.0 : 0.0;
      return true;
    default:
      return false;
  }
}

// ----- texts ------------------------------------------------------------------------------

// Texts compare byte by byte up to their terminating NUL (a text never holds one).
inline bool texts_equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
inline bool texts_equal(std::string_view a, std::string_view b) { return a == b; }
// `==` and `!=` of two texts; false for any other opcode (texts only join with `+`).
inline bool text_compare(ExprOp op, bool equal, int64_t& v) {
  if (op == ExprOp::kEqual)
    v = equal;
  else if (op == ExprOp::kNotEqual)
    v = !equal;
  else
    return false;
  return true;
}
// The longest text an expression holds, in bytes (a joined text that would be longer
// keeps only its first part).
inline constexpr size_t kMaxTextBytes = 4095;

// ----- assignment operators ---------------------------------------------------------------

// e op= v on an integer element, operators 0..8. Unlike the expression operators, /= and
// %= by 0 leave the element as it is. False for any other operator code.
constexpr bool assign_int(int64_t& e, uint8_t op, int64_t v) {
  switch (AssignOp(op)) {
    case AssignOp::kSet:
      e = v;
      return true;
    case AssignOp::kAdd:
      e = wrap_add(e, v);
      return true;
    case AssignOp::kSubtract:
      e = wrap_sub(e, v);
      return true;
    case AssignOp::kMultiply:
      e = wrap_mul(e, v);
      return true;
    case AssignOp::kDivide:
      if (v != 0) e = int_div(e, v);
      return true;
    case AssignOp::kRemainder:
      if (v != 0) e = int_rem(e, v);
      return true;
    case AssignOp::kBitAnd:
      e &= v;
      return true;
    case AssignOp::kBitOr:
      e |= v;
      return true;
    case AssignOp::kBitXor:
      e ^= v;
      return true;
    default:
      return false;
  }
}

// e op= v on a float element. /= by 0 leaves the element; %=, &=, |= and ^= truncate both
// operands to integers and combine them as assign_int does (a %= by 0 leaves the element
// untruncated).
constexpr bool assign_float(double& e, uint8_t op, double v) {
  switch (AssignOp(op)) {
    case AssignOp::kSet:
      e = v;
      return true;
    case AssignOp::kAdd:
      e += v;
      return true;
    case AssignOp::kSubtract:
      e -= v;
      return true;
    case AssignOp::kMultiply:
      e *= v;
      return true;
    case AssignOp::kDivide:
      if (v != 0.0) e /= v;
      return true;
    case AssignOp::kRemainder:
    case AssignOp::kBitAnd:
    case AssignOp::kBitOr:
    case AssignOp::kBitXor: {
      const int64_t b = to_integer(v);
      if (AssignOp(op) == AssignOp::kRemainder && b == 0) return true;
      int64_t a = to_integer(e);
      assign_int(a, op, b);
      e = double(a);
      return true;
    }
    default:
      return false;
  }
}

// A command argument given as a relative value (set, +=, -=, *=, /= on a stored value):
// the element rule of assign_int; an operator code outside 1..4 sets the value.
constexpr int64_t apply_relative(int64_t current, int op, int64_t v) {
  if (op < int(AssignOp::kAdd) || op > int(AssignOp::kDivide)) return v;
  assign_int(current, uint8_t(op), v);
  return current;
}

}  // namespace koromi::format::arith
