// Commands that define, assign, compute, transform and inspect variables.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error_reporter.h"
#include "core/sjis.h"
#include "format/bytes.h"
#include "format/hash.h"
#include "format/kmbin_command_table.h"
#include "platform/host.h"
#include "vm/text_convert.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace koromi::vm {

namespace kb = format::kmbin;

namespace {

using format::arith::to_integer;

// Reads the argument count the current script stores for the instruction being run. define checks
// it before fetching record 0, and assign checks it before fetching records 0 and 1.
int argc_here(Vm& vm) { return vm.current_task()->script->arg_count[size_t(vm.current_index())]; }

// The text of an element as the commands read it: a system variable's is the text its
// reader gives now (its record only declares it), a user variable's is the element itself.
std::string element_text(Vm& vm, const ReferenceRegister& r) {
  // Variables numbered below kFirstUserVariable take their text from the VM's reader, which fills
  // the shared text_b buffer. The text is copied out at once, so the returned string stays valid
  // when text_b is reused.
  if (r.variable < kFirstUserVariable) {
    char* buf = vm.internal().text_b;
    const int32_t n = vm.read_text(r.variable, r.offset, buf);
    return std::string(buf, size_t(n));
  }
  // A user element that is out of range or not text reads as the empty text.
  return std::string(vm.variables().read_text(r.variable, r.offset));
}

// ----- definitions ------------------------------------------------------------------------------

int define(Context& ctx, VarType type) {
  Vm& vm = *ctx.vm;
  Evaluator& ev = vm.evaluator();
  if (argc_here(vm) < 1) return vm.fail(900030);
  const uint8_t* expr = nullptr;
  int32_t len = 0;
  if (!vm.record_expression(0, expr, len)) return -1;
  // The index values the evaluator leaves behind are taken below as dimension sizes. The mode is
  // switched off before the result is checked, so a failed evaluation does not leave later
  // evaluations in declaration mode.
  ev.set_declaration_mode(true);
  int64_t ignored = 0;
  bool ok = ev.eval_integer(1, expr, len, ignored);
  ev.set_declaration_mode(false);
  if (!ok) return -1;
  const uint32_t number = ev.reference().variable;
  Variable* v = vm.variables().get(number);
  if (!v) return vm.fail(108010);
  const int dims = ev.index_count();
  int32_t sizes[kMaxDimensions] = {};
  // Each index becomes one dimension size, and entries past dims stay 0. For a[3][4], dims is 2
  // and sizes starts {3, 4, 0, ...}, giving 12 elements.
  for (int d = 0; d < dims; ++d) sizes[d] = int32_t(ev.index(d));

  // The initial value (second record); without one the elements start at zero.
  const uint8_t* vexpr = nullptr;
  int32_t vlen = 0;
  uint8_t vkind = 1;
  if (argc_here(vm) >= 2) {
    if (!vm.record_expression(1, vexpr, vlen)) return -1;
    vkind = vm.record(1)[2];
  }
  int64_t iv = 0;
  double fv = 0.0;
  char* text = vm.internal().text_b;
  int32_t tn = 0;
  text[0] = 0;
  if (vexpr) {
    bool good = type == VarType::Integer ? ev.eval_integer(vkind, vexpr, vlen, iv)
                : type == VarType::Float ? ev.eval_double(uint8_t(vkind + kb::kDoubleKindOffset), vexpr, vlen, fv)
                                         : ev.eval_text(3, vexpr, vlen, text, tn);
    if (!good) return -1;
  }
  // The sizes are stored before initialisation because initialise_* counts elements from v->sizes.
  // A size of 0 or less gives an empty variable, and a product above kMaxElements gives TooMany,
  // which count_error turns into the command's result.
  v->dims = uint8_t(dims);
  for (int d = 0; d < kMaxDimensions; ++d) v->sizes[d] = sizes[d];
  CountStatus s = type == VarType::Integer ? vm.variables().initialise_int(*v, iv)
                  : type == VarType::Float ? vm.variables().initialise_float(*v, fv)
                                           : vm.variables().initialise_text(*v, std::string_view(text, size_t(tn)));
  return vm.count_error(s);
}

int cmd_define_int(Context& ctx) { return define(ctx, VarType::Integer); }
int cmd_define_float(Context& ctx) { return define(ctx, VarType::Float); }
int cmd_define_text(Context& ctx) { return define(ctx, VarType::Text); }

// ----- assignment -----------------------------------------------------------------------------------

// Whether an assignment's target is an element of the integer dereferencing variable
// ($int_at[r]). Reading it moves the reference register onto the element r designates, so
// the assignment finds a user variable there; only a number may be written through it.
bool integer_dereference(const uint8_t* expr, int32_t length) {
  // Offsets 0 to 5 are read, so an expression shorter than six bytes cannot have this form.
  if (length < 6 || expr[0] != uint8_t(kb::ExprOp::kOpenElement) || format::load_u16(expr + 1) != 3) return false;
  return expr[3] != kb::kSigilReference && expr[3] != kb::kSigilAddress && format::load_u16(expr + 4) == 50;
}

int cmd_assign(Context& ctx) {
  Vm& vm = *ctx.vm;
  Evaluator& ev = vm.evaluator();
  if (argc_here(vm) < 2) return vm.fail(900030);
  const uint8_t* texpr = nullptr;
  int32_t tlen = 0;
  const uint8_t* vexpr = nullptr;
  int32_t vlen = 0;
  if (!vm.record_expression(0, texpr, tlen) || !vm.record_expression(1, vexpr, vlen)) return -1;
  const uint8_t* r0 = vm.record(0);
  const uint8_t* r1 = vm.record(1);
  // The assignment operator is byte 3 of the target record, and the value's kind is byte 2 of the
  // value record.
  const uint8_t op = r0[3];
  const uint8_t vkind = r1[2];
  int64_t ignored;
  // Evaluating the target only positions the reference register; its integer result is discarded.
  if (!ev.eval_integer(r0[2], vm.record_shape(0), texpr, tlen, ignored)) return -1;
  // Field by field: a whole-record copy right after the evaluator's narrower stores would
  // wait for them to drain.
  ReferenceRegister target;
  target.variable = ev.reference().variable;
  target.offset = ev.reference().offset;
  target.reference_only = ev.reference().reference_only;
  const uint32_t number = target.variable;

  if (number >= kFirstUserVariable) {
    Variable* v = vm.variables().get(number);
    if (!v) return vm.fail(101140);
    // A text variable reached through that form fails here, before its value is evaluated.
    if (v->type != VarType::Integer && v->type != VarType::Float && integer_dereference(texpr, tlen))
      return vm.fail(108230);
    // A target named without an index re-creates every element with the value and keeps the
    // current sizes. The operator byte is not used in this branch, so any operator amounts to a
    // plain set.
    if (target.reference_only) {
      switch (v->type) {
        case VarType::Integer: {
          int64_t iv;
          if (!ev.eval_integer(vkind, vexpr, vlen, iv)) return -1;
          return vm.count_error(vm.variables().initialise_int(*v, iv));
        }
        case VarType::Float: {
          double fv;
          if (!ev.eval_double(uint8_t(vkind + kb::kDoubleKindOffset), vexpr, vlen, fv)) return -1;
          return vm.count_error(vm.variables().initialise_float(*v, fv));
        }
        case VarType::Text: {
          char* text = vm.internal().text_a;
          int32_t n = 0;
          if (!ev.eval_text(vkind, vexpr, vlen, text, n)) return -1;
          return vm.count_error(vm.variables().initialise_text(*v, std::string_view(text, size_t(n))));
        }
        default:
          return vm.fail(101140);
      }
    }
    // An offset outside the variable is ignored: the value is still evaluated, and the command
    // returns 0 without writing.
    const int64_t off = target.offset;
    switch (v->type) {
      case VarType::Integer: {
        int64_t iv;
        if (!ev.eval_integer(vkind, vm.record_shape(1), vexpr, vlen, iv)) return -1;
        // Operator codes above 8 are refused only after the value has been evaluated; apply_int
        // combines the element and the value for the others.
        if (op > 8) return vm.fail(101140);
        if (v->in_range(off)) apply_int(v->ints[size_t(off)], op, iv);
        return 0;
      }
      case VarType::Float: {
        double fv;
        if (!ev.eval_double(uint8_t(vkind + kb::kDoubleKindOffset), vexpr, vlen, fv)) return -1;
        if (op > 8) return vm.fail(101140);
        if (v->in_range(off)) apply_float(v->floats[size_t(off)], op, fv);
        return 0;
      }
      case VarType::Text: {
        // Text elements accept only operator 0, which replaces, and operator 1, which appends. For
        // example, "ab" with operator 1 and the value "cd" becomes "abcd" when the length check
        // passes.
        if (op > 1) return vm.fail(101140);
        char* text = vm.internal().text_a;
        int32_t n = 0;
        if (!ev.eval_text(vkind, vexpr, vlen, text, n)) return -1;
        if (!v->in_range(off)) return 0;
        std::string& e = v->texts[size_t(off)];
        if (op == 0) e.assign(text, size_t(n));
        // The limit is measured against the length of the value's expression, not of the
        // text it gives: an append is refused early rather than risking a too-long text.
        else if (e.size() + size_t(vlen) < size_t(kTextBuffer))
          e.append(text, size_t(n));
        return 0;
      }
      default:
        return vm.fail(101140);
    }
  }

  // A system variable: whole-variable assignment has no meaning for it.
  const SystemVariable& sv = vm.system_variable(number);
  // Writing needs a writer and an indexed element; otherwise the command fails with 101150.
  if (target.reference_only || !sv.write) return vm.fail(101150);
  SysValue value;
  char* text = vm.internal().text_a;
  // The value is evaluated in the system variable's own type, and the other numeric field is
  // filled too so the writer may read either one. An integer 5 gives i 5 and f 5.0.
  switch (vm.variable_type(number)) {
    case VarType::Float:
      if (!ev.eval_double(uint8_t(vkind + kb::kDoubleKindOffset), vexpr, vlen, value.f)) return -1;
      value.i = to_integer(value.f);
      break;
    case VarType::Text:
      if (!ev.eval_text(vkind, vexpr, vlen, text, value.text_length)) return -1;
      // value.text points into text_a, so it is valid only until text_a is next filled.
      value.text = text;
      break;
    default:
      if (!ev.eval_integer(vkind, vexpr, vlen, value.i)) return -1;
      value.f = double(value.i);
      break;
  }
  return sv.write(ctx, number, target.offset, op, value);
}

// ----- mathematical functions ----------------------------------------------------------------------

// Integer arithmetic over a text: sign, terms of * / %, factors of numbers and brackets;
// anything else counts as 0, a line feed or the end finishes the input.
class TextArithmetic {
 public:
  // The object keeps a pointer to the caller's text, which must outlive run(). m_i is the read
  // position shared by every parsing method.
  TextArithmetic(const char* s, size_t n) : m_s(s), m_n(n) {}
  // "2+3*4" gives 14 because term applies * before expression sees +. "12 34" gives 12 because
  // parsing stops, without an error, at the first factor that is not followed by an operator.
  int64_t run() { return expression(); }

 private:
  // Skips spaces and tabs and returns the next byte as 0..255 without consuming it. It returns -1
  // at the end, at a line feed or at a NUL byte, and every caller treats -1 as end of input.
  int peek() {
    while (m_i < m_n && (m_s[m_i] == ' ' || m_s[m_i] == '\t')) ++m_i;
    if (m_i >= m_n || m_s[m_i] == '\n' || m_s[m_i] == 0) return -1;
    return uint8_t(m_s[m_i]);
  }
  int64_t expression() {
    int c = peek();
    bool negative = false;
    // A leading sign applies to the first term only: "-2*3+1" is -(2*3)+1, which is -5.
    if (c == '+' || c == '-') {
      negative = c == '-';
      ++m_i;
    }
    int64_t v = term();
    if (negative) v = format::arith::wrap_neg(v);
    for (;;) {
      c = peek();
      if (c != '+' && c != '-') return v;
      ++m_i;
      int64_t t = term();
      // Sums and differences wrap instead of overflowing.
      v = c == '+' ? wrap_add(v, t) : wrap_sub(v, t);
    }
  }
  int64_t term() {
    int64_t v = factor();
    for (;;) {
      int c = peek();
      if (c != '*' && c != '/' && c != '%') return v;
      ++m_i;
      int64_t f = factor();
      // A division or remainder by 0 leaves the value, as the assignment operators do.
      const kb::AssignOp op = c == '*'   ? kb::AssignOp::kMultiply
                              : c == '/' ? kb::AssignOp::kDivide
                                         : kb::AssignOp::kRemainder;
      // The assignment operators' semantics carry over, so "7/0" gives 7 and "7%0" gives 7.
      format::arith::assign_int(v, uint8_t(op), f);
    }
  }
  int64_t factor() {
    int c = peek();
    if (c >= '0' && c <= '9') {
      uint64_t v = 0;
      while (m_i < m_n && m_s[m_i] >= '0' && m_s[m_i] <= '9') v = v * 10 + uint64_t(m_s[m_i++] - '0');
      return int64_t(v);
    }
    if (c == '(') {
      ++m_i;
      int64_t v = expression();
      // A missing closing bracket is accepted: "(1+2" gives 3.
      if (peek() == ')') ++m_i;
      return v;
    }
    // Consuming the unknown character keeps the parser moving forward; at end of input nothing is
    // consumed, so the loops above always finish.
    if (c >= 0) ++m_i;  // any other character is a factor of 0
    return 0;
  }

  const char* m_s;
  size_t m_n;
  size_t m_i = 0;
};

int write_result_double(Vm& vm, const ReferenceRegister& t, double d) {
  return vm.write_double(t.variable, t.offset, d);
}
int write_result_int(Vm& vm, const ReferenceRegister& t, int64_t v) { return vm.write_int(t.variable, t.offset, v); }

using format::kmbin::arg_id;
using format::kmbin::Cmd;

enum MathArg : int {
  kMInto = arg_id(Cmd::kMath, "into"),
  kMValue = arg_id(Cmd::kMath, "value"),
  kMValue2 = arg_id(Cmd::kMath, "value2"),
  kMText = arg_id(Cmd::kMath, "text"),
  kMSin = arg_id(Cmd::kMath, "sin"),
  kMAsin = arg_id(Cmd::kMath, "asin"),
  kMSinh = arg_id(Cmd::kMath, "sinh"),
  kMCos = arg_id(Cmd::kMath, "cos"),
  kMAcos = arg_id(Cmd::kMath, "acos"),
  kMCosh = arg_id(Cmd::kMath, "cosh"),
  kMTan = arg_id(Cmd::kMath, "tan"),
  kMAtan = arg_id(Cmd::kMath, "atan"),
  kMAtan2 = arg_id(Cmd::kMath, "atan2"),
  kMTanh = arg_id(Cmd::kMath, "tanh"),
  kMSqrt = arg_id(Cmd::kMath, "sqrt"),
  kMAbs = arg_id(Cmd::kMath, "abs"),
  kMExp = arg_id(Cmd::kMath, "exp"),
  kMLog = arg_id(Cmd::kMath, "log"),
  kMLog10 = arg_id(Cmd::kMath, "log10"),
  kMPow = arg_id(Cmd::kMath, "pow"),
  kMRandom = arg_id(Cmd::kMath, "random"),
  kMCrc32 = arg_id(Cmd::kMath, "crc32"),
  kMCalc = arg_id(Cmd::kMath, "calc"),
};

int cmd_math(Context& ctx) {
  Vm& vm = *ctx.vm;
  // decode_arguments fills the named arguments that given, arg_ref, arg_text and the raw_* readers
  // use afterwards.
  if (vm.decode_arguments(Cmd::kMath) != 0) return -1;
  // When a script names several functions, the first of this order runs.
  static constexpr int kOrder[] = {kMSin,  kMCos, kMTan, kMAsin, kMAcos,  kMSinh, kMCosh,   kMTanh,  kMAtan, kMAtan2,
                                   kMSqrt, kMAbs, kMExp, kMLog,  kMLog10, kMPow,  kMRandom, kMCrc32, kMCalc};
  int fn = 0;
  for (int id : kOrder)
    if (vm.given(id)) {
      fn = id;
      break;
    }
  // When no function is named, the command does nothing and succeeds.
  if (fn == 0) return 0;
  const ReferenceRegister target = vm.arg_ref(kMInto);
  double x = 0, y = 0;
  // A value the instruction leaves out counts as 0: there is no expression to evaluate.
  auto value = [&](int id, double& out) {
    out = 0.0;
    // A given argument's expression is evaluated here. A failed evaluation makes the lambda return
    // false, and the command returns -1.
    return !vm.given(id) || vm.raw_double(id, out);
  };
  auto integer = [&](int id, int64_t& out) {
    out = 0;
    return !vm.given(id) || vm.raw_int(id, out);
  };
  switch (fn) {
    case kMRandom: {
      int64_t a, b;
      if (!integer(kMValue, a) || !integer(kMValue2, b)) return -1;
      // The bounds may come in either order. The span is computed in unsigned arithmetic: for a 3
      // and b 7 it is 5, so the result 3 + r % 5 lies in 3..7. For the full 64-bit range the span
      // wraps to 0, and r is used unreduced.
      if (a > b) std::swap(a, b);
      uint64_t range = uint64_t(b) - uint64_t(a) + 1;
      uint64_t r = vm.random_u32();
      return write_result_int(vm, target, int64_t(uint64_t(a) + (range ? r % range : r)));
    }
    case kMCrc32: {
      std::string_view s = vm.arg_text(kMText);
      return write_result_int(vm, target, int64_t(format::crc32(s.data(), s.size())));
    }
    case kMCalc: {
      std::string_view s = vm.arg_text(kMText);
      // Characters the parser does not know count as 0, so a malformed text still writes a number
      // instead of failing.
      return write_result_int(vm, target, TextArithmetic(s.data(), s.size()).run());
    }
    case kMAbs: {
      // Without a value, the absolute value is 0, written as an integer.
      if (!vm.given(kMValue)) return write_result_int(vm, target, 0);
      RawExpr r = vm.arg_raw(kMValue);
      // Kind 0 stays integer, and negation uses wrap_sub so the most negative integer does not
      // overflow.
      if (r.kind == 0) {
        int64_t v;
        if (!vm.evaluator().eval_integer(kMValue, r.expr, r.length, v)) return -1;
        return write_result_int(vm, target, v < 0 ? wrap_sub(0, v) : v);
      }
      if (r.kind == 1 || r.kind == 2) {
        // Kind 1 takes the integer evaluation; a float expression (kind 2) takes its
        // double value, so that the absolute value of a float is not lost.
        double d;
        if (!vm.evaluator().eval_double(uint8_t(r.kind == 1 ? 6 : 7), r.expr, r.length, d)) return -1;
        return write_result_double(vm, target, std::fabs(d));
      }
      // Any other kind writes nothing and succeeds.
      return 0;
    }
    default:
      break;
  }
  if (!value(kMValue, x)) return -1;
  if ((fn == 12 || fn == 19) && !value(kMValue2, y)) return -1;
  double r = 0;
  switch (fn) {
    case kMSin:
      r = std::sin(x);
      break;
    case kMAsin:
      r = std::asin(x);
      break;
    case kMSinh:
      r = std::sinh(x);
      break;
    case kMCos:
      r = std::cos(x);
      break;
    case kMAcos:
      r = std::acos(x);
      break;
    case kMCosh:
      r = std::cosh(x);
      break;
    case kMTan:
      r = std::tan(x);
      break;
    case kMAtan:
      r = std::atan(x);
      break;
    case kMAtan2:
      r = std::atan2(x, y);
      break;
    case kMTanh:
      r = std::tanh(x);
      break;
    case kMSqrt:
      r = std::sqrt(x);
      break;
    case kMExp:
      r = std::exp(x);
      break;
    case kMLog:
      r = std::log(x);
      break;
    case kMLog10:
      r = std::log10(x);
      break;
    case kMPow:
      r = std::pow(x, y);
      break;
  }
  // Out-of-domain inputs follow the C library, such as NaN for sqrt(-1) and negative infinity for
  // log(0), and are written as they are.
  return write_result_double(vm, target, r);
}

// ----- array and text command ---------------------------------------------------------------------
// Argument ids of the array command, as the command table names them (ints1..ints4,
// floats1..floats4 and texts1..texts4 follow their first).
enum ArrayArg : int {
  kSource = arg_id(Cmd::kArray, "source"),
  kDest = arg_id(Cmd::kArray, "dest"),
  kBytes = arg_id(Cmd::kArray, "bytes"),
  kChars = arg_id(Cmd::kArray, "chars"),
  kStart = arg_id(Cmd::kArray, "start"),
  kLength = arg_id(Cmd::kArray, "length"),
  kConvert = arg_id(Cmd::kArray, "convert"),
  kUpper = arg_id(Cmd::kArray, "upper"),
  kUpperWide = arg_id(Cmd::kArray, "upper_wide"),
  kLower = arg_id(Cmd::kArray, "lower"),
  kLowerWide = arg_id(Cmd::kArray, "lower_wide"),
  kToWide = arg_id(Cmd::kArray, "to_wide"),
  kToNarrow = arg_id(Cmd::kArray, "to_narrow"),
  kResize = arg_id(Cmd::kArray, "resize"),
  kInsert = arg_id(Cmd::kArray, "insert"),
  kDelete = arg_id(Cmd::kArray, "delete"),
  kReset = arg_id(Cmd::kArray, "reset"),
  kInts1 = arg_id(Cmd::kArray, "ints1"),
  kFloats1 = arg_id(Cmd::kArray, "floats1"),
  kTexts1 = arg_id(Cmd::kArray, "texts1"),
};

// Shows one of the array command's plain message boxes; the command then yields without
// stopping the program.
int array_box(Context& ctx, const char* text) {
  // Without a host, no box is shown, but the command still returns 1.
  if (ctx.host) {
    platform::MessageBoxRequest req;
    req.text = text;
    req.icon = platform::BoxIcon::None;
    ctx.host->boxes().show(req);
  }
  return 1;
}

// Number of characters before byte offset `bytes`.
size_t char_to_byte(std::string_view s, size_t chars) {
  // Walks whole characters from the start and returns the byte offset reached after `chars` of
  // them, or s.size() if the text is shorter. A two-byte character counts once but advances i by
  // two.
  size_t i = 0;
  while (chars > 0 && i < s.size()) {
    i += sjis::char_length(s, i);
    --chars;
  }
  return i;
}

int substring(Vm& vm, const ReferenceRegister& src, const ReferenceRegister& dst, bool by_chars) {
  if (vm.variable_type(src.variable) != VarType::Text || vm.variable_type(dst.variable) != VarType::Text)
    return vm.fail(108220);
  std::string s = element_text(vm, src);
  int64_t start = vm.arg_int(kStart);
  int64_t length = vm.arg_int(kLength);
  // start is 1-based, and any value at or below 1 means the first unit; first is 0-based.
  uint64_t first = start <= 1 ? 0 : uint64_t(start - 1);
  uint64_t total = by_chars ? sjis::char_count(s) : s.size();
  // first may equal total, so a length of 0 at the end gives the empty text. For "abcdef" with
  // start 2 and length 3 by bytes, b0 is 1, b1 is 4 and the result is "bcd".
  if (first > total) return vm.fail(by_chars ? 120010 : 120110);
  if (length < 0 || uint64_t(length) > total - first) return vm.fail(by_chars ? 120020 : 120120);
  size_t b0 = by_chars ? char_to_byte(s, size_t(first)) : size_t(first);
  // In character mode the end is found by walking length characters from b0, so a two-byte
  // character is never cut.
  size_t b1 = by_chars ? b0 + char_to_byte(std::string_view(s).substr(b0), size_t(length)) : b0 + size_t(length);
  // s is a copy of the source text, so src and dst may be the same element.
  return vm.write_text(dst.variable, dst.offset, std::string_view(s).substr(b0, b1 - b0));
}

int array_resize(Context& ctx, Vm& vm, Variable& v) {
  if (v.dims != 1) return array_box(ctx, "配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。");
  int64_t old = v.sizes[0];
  int64_t value = vm.arg_int(kResize);
  // An operator outside kSet..kDivide leaves the size at its old value.
  int64_t size = old;
  // Wrapped like every other integer arithmetic: a size outside the 64-bit range becomes
  // an invalid size below instead of overflowing.
  const int op = vm.arg_op(kResize);
  if (op >= int(kb::AssignOp::kSet) && op <= int(kb::AssignOp::kDivide))
    size = format::arith::apply_relative(old, op, value);
  // A size of 0 or less is answered with a message box and a return of 1, and the array is left
  // unchanged.
  if (size <= 0) return array_box(ctx, "変更後の配列サイズが不正です。");
  if (size > kMaxElements) return vm.fail_formatted(101100, {4000000});
  // sizes[0] and count are kept equal to the storage length. New elements start as 0, 0.0 or the
  // empty text, and shrinking drops the tail.
  v.sizes[0] = int32_t(size);
  v.count = size;
  switch (v.type) {
    case VarType::Integer:
      v.ints.resize(size_t(size), 0);
      break;
    case VarType::Float:
      v.floats.resize(size_t(size), 0.0);
      break;
    case VarType::Text:
      v.texts.resize(size_t(size));
      break;
    default:
      break;
  }
  return 0;
}

template <typename T>
void shift_insert(std::vector<T>& a, size_t at, T empty) {
  // The vector keeps its length: the last element falls off and `empty` fills the gap, so [1,2,3]
  // with at 1 becomes [1,0,2]. The caller guarantees a non-empty vector and at below its size.
  for (size_t k = a.size() - 1; k > at; --k) a[k] = std::move(a[k - 1]);
  a[at] = std::move(empty);
}
template <typename T>
void shift_delete(std::vector<T>& a, size_t at, T empty) {
  // Elements after `at` move down one place and `empty` fills the end, so [1,2,3] with at 1
  // becomes [1,3,0].
  for (size_t k = at; k + 1 < a.size(); ++k) a[k] = std::move(a[k + 1]);
  a.back() = std::move(empty);
}

int array_insert_delete(Context& ctx, Vm& vm, Variable& v, bool insert) {
  if (v.dims != 1) {
    return array_box(ctx, insert ? "配列挿入処理をしようとしましたが、この変数は１次元配列ではありません。"
                                 : "配列削除処理をしようとしましたが、この変数は１次元配列ではありません。");
  }
  int64_t at = vm.arg_int(insert ? kInsert : kDelete);
  // An index outside 0..count-1 is ignored without an error.
  if (at < 0 || at >= v.count) return 0;
  switch (v.type) {
    case VarType::Integer:
      insert ? shift_insert<int64_t>(v.ints, size_t(at), 0) : shift_delete<int64_t>(v.ints, size_t(at), 0);
      break;
    case VarType::Float:
      insert ? shift_insert<double>(v.floats, size_t(at), 0.0) : shift_delete<double>(v.floats, size_t(at), 0.0);
      break;
    case VarType::Text:
      insert ? shift_insert<std::string>(v.texts, size_t(at), {}) : shift_delete<std::string>(v.texts, size_t(at), {});
      break;
    default:
      break;
  }
  return 0;
}

int convert(Vm& vm, const ReferenceRegister& src, const ReferenceRegister& dst) {
  VarType st = vm.variable_type(src.variable), dt = vm.variable_type(dst.variable);
  // Exactly one side must be text: text-to-text and number-to-number conversions both fail with
  // 108200.
  if ((st != VarType::Text && dt != VarType::Text) || st == dt) return vm.fail(108200);
  char buf[64];
  if (st == VarType::Integer) {
    // Integers are written in plain decimal, so -42 gives "-42".
    std::snprintf(buf, sizeof buf, "%" PRId64, vm.read_int(src.variable, src.offset));
    return vm.write_text(dst.variable, dst.offset, buf);
  }
  if (st == VarType::Float) {
    const double d = vm.read_float(src.variable, src.offset);
    // The first snprintf only measures. The string is sized to that length, and the second call
    // writes the digits plus the terminator into the string's own final null slot; 1.5 gives
    // "1.500000".
    std::string text(size_t(std::snprintf(nullptr, 0, "%f", d)), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", d);
    return vm.write_text(dst.variable, dst.offset, text);
  }
  std::string s = element_text(vm, src);
  // Only a lowercase "0x" prefix selects hexadecimal, so "0x1F" gives 31. An empty body, a body
  // over 16 digits or any non-hex digit makes the command succeed without writing.
  if (s.size() >= 2 && s[0] == '0' && s[1] == 'x') {
    size_t digits = s.size() - 2;
    if (digits < 1 || digits > 16) return 0;
    uint64_t v = 0;
    for (size_t k = 2; k < s.size(); ++k) {
      char c = s[k];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return 0;
      v = (v << 4) | uint64_t(d);
    }
    return vm.write_int(dst.variable, dst.offset, int64_t(v));
  }
  // Only digits, '-' and '.' are accepted, in any position, and a '.' makes the result a double.
  // "-7" gives -7, "12.5" gives 12.5, and the empty text passes the check and writes 0.
  bool dot = false;
  for (char c : s) {
    if (c == '.')
      dot = true;
    else if (!((c >= '0' && c <= '9') || c == '-'))
      return vm.fail(108210);
  }
  if (dot) return vm.write_double(dst.variable, dst.offset, std::strtod(s.c_str(), nullptr));
  return vm.write_int(dst.variable, dst.offset, std::strtoll(s.c_str(), nullptr, 10));
}

int cmd_array(Context& ctx) {
  Vm& vm = *ctx.vm;
  if (vm.decode_arguments(Cmd::kArray) != 0) return -1;
  const ReferenceRegister src = vm.arg_ref(kSource);
  // Without dest, the result is written back over the source element.
  const ReferenceRegister dst = vm.given(kDest) ? vm.arg_ref(kDest) : src;
  // convert, chars and bytes are checked in this order, and the first one given is the whole
  // command.
  if (vm.given(kConvert)) return convert(vm, src, dst);
  if (vm.given(kChars)) return substring(vm, src, dst, true);
  if (vm.given(kBytes)) return substring(vm, src, dst, false);

  // Each conversion reads the source afresh and overwrites the destination. With a separate dest,
  // only the last conversion given survives; with dest equal to the source, they compound, so
  // to_wide then upper_wide both apply.
  auto text_op = [&](int id) -> int {
    if (vm.variable_type(src.variable) != VarType::Text || vm.variable_type(dst.variable) != VarType::Text)
      return vm.fail(108220);
    std::string s = element_text(vm, src);
    std::string out;
    switch (id) {
      case kToWide:
        out = to_full_width(s);
        break;
      case kToNarrow:
        out = to_half_width(s);
        break;
      case kUpper:
        out = ascii_case(s, CaseTo::Upper);
        break;
      case kUpperWide:
        out = mb_case(s, CaseTo::Upper);
        break;
      case kLower:
        out = ascii_case(s, CaseTo::Lower);
        break;
      // Only kLowerWide reaches the default, since the loop below passes just these six ids.
      default:
        out = mb_case(s, CaseTo::Lower);
        break;
    }
    return vm.write_text(dst.variable, dst.offset, out);
  };
  for (int id : {kToWide, kToNarrow, kUpper, kUpperWide, kLower, kLowerWide}) {
    if (vm.given(id) && text_op(id) != 0) return -1;
  }
  // Resize, insert and delete are skipped when get finds no variable. A nonzero result, such as 1
  // after a message box, ends the command before the later steps.
  Variable* v = vm.variables().get(src.variable);
  if (vm.given(kResize) && v) {
    int r = array_resize(ctx, vm, *v);
    if (r != 0) return r;
  }
  if (vm.given(kInsert) && v) {
    int r = array_insert_delete(ctx, vm, *v, true);
    if (r != 0) return r;
  }
  if (vm.given(kDelete) && v) {
    int r = array_insert_delete(ctx, vm, *v, false);
    if (r != 0) return r;
  }
  // Reset passes which of ints1..ints4, floats1..floats4 and texts1..texts4 were named; kInts1 + k
  // relies on those ids being consecutive.
  if (vm.given(kReset)) {
    bool ic[4], fc[4], tc[4];
    for (int k = 0; k < 4; ++k) {
      ic[k] = vm.given(kInts1 + k);
      fc[k] = vm.given(kFloats1 + k);
      tc[k] = vm.given(kTexts1 + k);
    }
    return vm.reset_globals(ic, fc, tc);
  }
  return 0;
}

// ----- variable information --------------------------------------------------------------------------

// The questions are tried in id order; dim1..dim8 are consecutive ids.
enum VarInfoArg : int {
  kIVar = arg_id(Cmd::kVariableInfo, "var"),
  kIInto = arg_id(Cmd::kVariableInfo, "into"),
  kIType = arg_id(Cmd::kVariableInfo, "type"),
  kICharWidth = arg_id(Cmd::kVariableInfo, "char_width"),
  kIDims = arg_id(Cmd::kVariableInfo, "dims"),
  kIDim1 = arg_id(Cmd::kVariableInfo, "dim1"),
  kIDim2 = arg_id(Cmd::kVariableInfo, "dim2"),
  kIDim3 = arg_id(Cmd::kVariableInfo, "dim3"),
  kIDim4 = arg_id(Cmd::kVariableInfo, "dim4"),
  kIDim5 = arg_id(Cmd::kVariableInfo, "dim5"),
  kIDim6 = arg_id(Cmd::kVariableInfo, "dim6"),
  kIDim7 = arg_id(Cmd::kVariableInfo, "dim7"),
  kIDim8 = arg_id(Cmd::kVariableInfo, "dim8"),
  kILength = arg_id(Cmd::kVariableInfo, "length"),
  kIFind = arg_id(Cmd::kVariableInfo, "find"),
  kIMinIndex = arg_id(Cmd::kVariableInfo, "min_index"),
  kICharCode = arg_id(Cmd::kVariableInfo, "char_code"),
  kIFindInt = arg_id(Cmd::kVariableInfo, "find_int"),
  kIFindFloat = arg_id(Cmd::kVariableInfo, "find_float"),
  kIFindText = arg_id(Cmd::kVariableInfo, "find_text"),
  kIFrom = arg_id(Cmd::kVariableInfo, "from"),
  kITo = arg_id(Cmd::kVariableInfo, "to"),
};

int cmd_variable_info(Context& ctx) {
  Vm& vm = *ctx.vm;
  if (vm.decode_arguments(Cmd::kVariableInfo) != 0) return -1;
  const ReferenceRegister var = vm.arg_ref(kIVar);
  const ReferenceRegister target = vm.arg_ref(kIInto);
  const Variable* v = vm.variables().get(var.variable);
  const VarType type = vm.variable_type(var.variable);
  auto put = [&](int64_t value) { return vm.write_int(target.variable, target.offset, value); };
  // Only the first given question in id order is answered. var and into lie before kIType, and the
  // find values and the from and to bounds lie after kICharCode, so none of them is taken as a
  // question.
  for (int id = kIType; id <= kICharCode; ++id) {
    if (!vm.given(id)) continue;
    switch (id) {
      case kIType:
        return put(int64_t(type));
      case kICharWidth: {
        const std::string s = element_text(vm, var);
        // An empty element, or one starting with NUL, has no first character, and the command
        // fails with 101450, naming the command and this argument.
        if (s.empty() || s[0] == 0)
          return vm.fail_formatted(101450, {vm.command_name(int(Cmd::kVariableInfo)),
                                            vm.argument_name(int(Cmd::kVariableInfo), kICharWidth)});
        // A lead byte followed by another byte is one two-byte character, while a lead byte at the
        // very end counts as width 1.
        return put(sjis::is_lead_byte(uint8_t(s[0])) && s.size() > 1 ? 2 : 1);
      }
      case kIDims:
        return put(v ? v->dims : 0);
      case kILength: {
        if (type != VarType::Text) return vm.fail(108220);
        return put(int64_t(sjis::char_count(element_text(vm, var))));
      }
      case kIFind: {
        // Only a variable that get finds with exactly one dimension is searched; -1 means not
        // found.
        if (!v || v->dims != 1) return put(-1);
        int64_t from = vm.given(kIFrom) ? vm.arg_int(kIFrom) : 0;
        if (from < 0) from = 0;
        // The float to look for may be a raw expression (evaluated as a double) or a
        // decoded integer, as the command definition says.
        double wanted = 0.0;
        if (v->type == VarType::Float && vm.given(kIFindFloat)) {
          if (vm.arg_raw(kIFindFloat).expr) {
            if (!vm.raw_double(kIFindFloat, wanted)) return -1;
          } else {
            wanted = double(vm.arg_int(kIFindFloat));
          }
        }
        // The first match at or after from wins. A search value whose type differs from the
        // variable's never matches, so the result is -1. For ints {5,7,7}, find_int 7 and from 0,
        // the result is 1.
        for (int64_t k = from; k < v->count; ++k) {
          bool match = false;
          if (v->type == VarType::Integer)
            match = vm.given(kIFindInt) && v->ints[size_t(k)] == vm.arg_int(kIFindInt);
          else if (v->type == VarType::Float)
            match = vm.given(kIFindFloat) && v->floats[size_t(k)] == wanted;
          else if (v->type == VarType::Text)
            match = vm.given(kIFindText) && v->texts[size_t(k)] == vm.arg_text(kIFindText);
          if (match) return put(k);
        }
        return put(-1);
      }
      case kIMinIndex: {
        if (!v || v->type != VarType::Text) return vm.fail(108220);
        int64_t from = vm.given(kIFrom) ? vm.arg_int(kIFrom) : 0;
        // to is exclusive, defaults to the first dimension's size and is clamped to count. Ties
        // keep the lowest index because the comparison is strict, an empty range gives -1, and
        // strcmp compares bytes only up to the first NUL.
        int64_t to = vm.given(kITo) ? vm.arg_int(kITo) : v->sizes[0];
        if (from < 0) from = 0;
        if (to > v->count) to = v->count;
        int64_t best = -1;
        for (int64_t k = from; k < to; ++k) {
          if (best < 0 || std::strcmp(v->texts[size_t(k)].c_str(), v->texts[size_t(best)].c_str()) < 0) best = k;
        }
        return put(best);
      }
      case kICharCode: {
        const std::string s = element_text(vm, var);
        if (s.empty()) return put(0);
        uint8_t c = uint8_t(s[0]);
        // The code is the lead byte times 256 plus the trail byte: bytes 0x82 0xA0 give 33440. The
        // empty text gives 0.
        if (sjis::is_lead_byte(c) && s.size() > 1) return put(int64_t(c) * 256 + uint8_t(s[1]));
        return put(c);
      }
      default:  // dim1..dim8: the size of that dimension
        // dim1 reads sizes[0] and dim8 reads sizes[7]; when get finds no variable, the result is
        // 0.
        return put(v ? v->sizes[id - kIDim1] : 0);
    }
  }
  return 0;
}

}  // namespace

// Lets other code recognise this file's assignment handler by comparing function addresses.
bool own_assignment_handler(Handler handler) { return handler == cmd_assign; }

void register_variable_commands(Vm& vm) {
  vm.register_command(Cmd::kDefineFloat, cmd_define_float);
  vm.register_command(Cmd::kDefineInt, cmd_define_int);
  vm.register_command(Cmd::kDefineText, cmd_define_text);
  vm.register_command(Cmd::kAssign, cmd_assign);
  vm.register_command(Cmd::kMath, cmd_math);
  vm.register_command(Cmd::kArray, cmd_array);
  vm.register_command(Cmd::kVariableInfo, cmd_variable_info);
}

}  // namespace koromi::vm
