/*
 * Evaluates compiled script expressions, which are byte streams of records: an opcode byte, a
 * 16-bit operand length and the operand. Records run on a fixed stack of entries, each holding an
 * integer, a double and a text-slot number. evaluate resets the stack, slots, bracket depth and
 * reference register, and then run dispatches each record by the form the opcode table gives.
 * eval_integer, eval_double and eval_text choose integer or float arithmetic from the expression
 * kind and read the answer from stack entry 0. Bracketed element references record where their
 * indices start; the closing record turns those indices into an offset and pushes the element,
 * leaving the reference register naming what was read. A constant-only flag makes any variable
 * access stop evaluation, and a declaration flag keeps the outermost variable from being read.
 */
#include "vm/evaluator.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/error_reporter.h"
#include "core/sjis.h"
#include "format/bytes.h"
#include "vm/vm.h"

namespace koromi::vm {

namespace {

// A backquote gives sigil kind 1, a hash gives 2, and any other byte gives 0, a plain read.
uint8_t sigil_kind(uint8_t c) { return c == '`' ? 1 : c == '#' ? 2 : 0; }

using format::arith::to_integer;
using ExprOp = format::kmbin::ExprOp;

}  // namespace

// The stack starts zeroed, so entry 0 reads as the number 0 before anything is pushed.
Evaluator::Evaluator(Vm& vm) : m_vm(vm), m_vars(&vm.m_vars) { std::memset(m_stack, 0, sizeof(m_stack)); }
Evaluator::~Evaluator() = default;

bool Evaluator::malformed() {
  m_vm.fail(900030);
  return false;
}

char* Evaluator::new_slot(uint16_t& slot) {
  if (m_next_slot >= kStringSlots) {
    // More texts than slots in one expression: the compiler never produces it; treat it
    // as a malformed expression.
    malformed();
    return nullptr;
  }
  // evaluate starts numbering at 1, so slot 0 is never handed out and a str of 0 can mark a
  // number.
  slot = m_next_slot++;
  auto& buf = m_slots[slot];
  // Buffers are allocated on first use and kept for later expressions; an allocation failure sets
  // the run's quit flag instead of reporting an error.
  if (!buf) {
    buf.reset(new (std::nothrow) char[kTextBuffer]);
    if (!buf) {
      m_vm.context().run.quit = true;
      return nullptr;
    }
  }
  return buf.get();
}

bool Evaluator::push_int(int64_t v) {
  if (m_top >= kStackEntries) return malformed();
  Entry& e = m_stack[m_top++];
  // Only the field for the current arithmetic is written; the other keeps whatever the entry held
  // before.
  if (int_arith())
    e.i = v;
  else
    e.f = double(v);
  e.str = 0;
  return true;
}

// The caller supplies both forms and the mode picks one: a float variable holding 2.7 pushes
// to_integer(2.7) in integer mode and 2.7 in float mode.
bool Evaluator::push_number(int64_t iv, double fv) {
  if (m_top >= kStackEntries) return malformed();
  Entry& e = m_stack[m_top++];
  if (int_arith())
    e.i = iv;
  else
    e.f = fv;
  e.str = 0;
  return true;
}

bool Evaluator::push_text(const char* text, size_t length) {
  if (m_top >= kStackEntries) return malformed();
  uint16_t slot;
  char* buf = new_slot(slot);
  if (!buf) return false;
  // Longer texts are cut to kTextBuffer-1 bytes so the terminator fits.
  if (length > kTextBuffer - 1) length = kTextBuffer - 1;
  std::memcpy(buf, text, length);
  buf[length] = 0;
  Entry& e = m_stack[m_top++];
  e.i = 0;
  e.f = 0.0;
  e.str = slot;
  return true;
}

bool Evaluator::check_exists(uint32_t number) {
  // System variables, those numbered below kFirstUserVariable, always pass; a user variable must
  // have a type.
  if (number >= kFirstUserVariable && m_vm.m_vars.type_of(number) == VarType::None) {
    m_vm.fail(108010);
    return false;
  }
  return true;
}

bool Evaluator::push_variable(uint32_t number, int64_t offset, uint8_t sigil) {
  if (number < kFirstUserVariable) {
    // A sigil on a system variable pushes 0 instead of a reference.
    if (sigil != 0) return push_int(0);
    switch (m_vm.variable_type(number)) {
      case VarType::Float: {
        double d = m_vm.read_float(number, offset);
        return push_number(to_integer(d), d);
      }
      case VarType::Text: {
        // The system variable's text is read into m_sysvar_text and then copied into a fresh slot.
        int32_t n = m_vm.read_text(number, offset, m_sysvar_text);
        return push_text(m_sysvar_text, size_t(n));
      }
      default: {
        int64_t v = m_vm.read_int(number, offset);
        return push_number(v, double(v));
      }
    }
  }
  // A sigil on a user variable pushes a reference value: the number shifted into the high 32 bits
  // plus the offset, so variable 5 at offset 2 gives 0x0000000500000002.
  if (sigil != 0) return push_int(int64_t((uint64_t(number) << 32) + uint64_t(offset)));
  const Variable* var = m_vm.m_vars.get(number);
  // Unknown variables and out-of-range elements read as 0 or as an empty text.
  if (!var) return push_int(0);
  switch (var->type) {
    case VarType::Integer: {
      int64_t v = var->in_range(offset) ? var->ints[size_t(offset)] : 0;
      return push_number(v, double(v));
    }
    case VarType::Float: {
      double d = var->in_range(offset) ? var->floats[size_t(offset)] : 0.0;
      return push_number(to_integer(d), d);
    }
    case VarType::Text: {
      if (!var->in_range(offset)) return push_text("", 0);
      const std::string& s = var->texts[size_t(offset)];
      // strlen stops at the first NUL inside the stored string.
      return push_text(s.c_str(), std::strlen(s.c_str()));
    }
    default:
      return push_int(0);
  }
}

bool Evaluator::evaluate(EvalMode mode, const uint8_t* expr, int32_t length) {
  // TextInteger and TextFloat choose the arithmetic used for numbers inside a text expression.
  m_int_mode = mode == EvalMode::Integer || mode == EvalMode::TextInteger;
  m_top = 0;
  m_next_slot = 1;
  m_depth = 0;
  m_index_count = 0;
  m_index[0] = 0;
  m_ref.reference_only = 0;
  m_ref.sigil = 0;
  // Clearing entry 0's slot makes an expression that pushes nothing read as a number.
  m_stack[0].str = 0;
  return run(expr, length);
}

// One operand of the integer fast path: a constant, or a scalar-addressed integer user
// variable read by value. Anything else leaves the expression to the general loop.
struct SimpleOperand {
  int64_t value;
  uint32_t variable;  // 0: a constant
};

inline int simple_operand(const Variables& vars, const uint8_t* p, const uint8_t* end, SimpleOperand& out) {
  // A record needs its 3-byte header and its whole operand before `end`, or the fast path
  // declines.
  if (end - p < 3) return 0;
  const uint16_t n = format::load_u16(p + 1);
  if (end - p < 3 + n) return 0;
  const uint8_t* o = p + 3;
  // The return is the record's total length, 3 plus the operand bytes; for example 'I' gives 3 + 4
  // = 7, and 0 means not simple.
  switch (p[0]) {
    case 'B':
      if (n != 1) return 0;
      out = {int8_t(o[0]), 0};
      return 4;
    case 'W':
      if (n != 2) return 0;
      out = {int16_t(format::load_u16(o)), 0};
      return 5;
    case 'I':
      if (n != 4) return 0;
      out = {int32_t(format::load_u32(o)), 0};
      return 7;
    case 'L':
      if (n != 8) return 0;
      out = {int64_t(format::load_u64(o)), 0};
      return 11;
    case 'H': {
      // Only an unsigiled user variable qualifies, and its first integer element serves as the
      // scalar value.
      if (n != 3 || o[0] == '`' || o[0] == '#') return 0;
      const uint32_t number = format::load_u16(o + 1);
      if (number < kFirstUserVariable) return 0;
      const Variable* v = vars.get(number);
      // count > 0 guarantees that ints[0] exists.
      if (!v || v->type != VarType::Integer || v->count <= 0) return 0;
      out = {v->ints[0], number};
      return 6;
    }
    default:
      return 0;
  }
}

bool Evaluator::fast_integer(const uint8_t* expr, int32_t length, int64_t& out) {
  // The commonest integer expressions (a constant, a variable, or two of them under one
  // operator) give exactly what the general loop gives, including the reference
  // register, without walking the opcode table.
  if (m_constant_only || m_declaration || length <= 0) return false;
  const uint8_t* end = expr + length;
  SimpleOperand a, b;
  int la = simple_operand(m_vm.m_vars, expr, end, a);
  if (la == 0) return false;
  int64_t v;
  const uint8_t* p = expr + la;
  if (p == end) {
    v = a.value;
  } else {
    int lb = simple_operand(m_vm.m_vars, p, end, b);
    if (lb == 0) return false;
    p += lb;
    // Exactly one operator record with an empty operand must end the expression.
    if (end - p != 3 || p[1] != 0 || p[2] != 0) return false;
    const int64_t x = a.value, y = b.value;
    // int_binary can refuse an operator, and the general loop then evaluates the expression
    // instead.
    if (!int_binary(p[0], x, y, v)) return false;
    // When the second operand is a variable, it becomes the referenced variable, as the general
    // loop's later push would leave it.
    if (b.variable) a.variable = b.variable;
  }
  // Variable numbers in the byte code are 16 bits wide.
  settle_shaped(uint16_t(a.variable), v);
  out = v;
  return true;
}

// Recognises the same one- or two-operand form without reading any variable: a variable operand
// records its number and value 0, and any other form returns the default shape.
Shape shape_of(const uint8_t* expr, int32_t length) {
  Shape shape;
  if (!expr || length <= 0) return shape;
  const uint8_t* end = expr + length;
  auto operand = [&](const uint8_t* p, int64_t& value, uint16_t& var) -> int {
    if (end - p < 3) return 0;
    const uint16_t n = format::load_u16(p + 1);
    if (end - p < 3 + n) return 0;
    const uint8_t* o = p + 3;
    var = 0;
    switch (p[0]) {
      case 'B':
        if (n != 1) return 0;
        value = int8_t(o[0]);
        return 4;
      case 'W':
        if (n != 2) return 0;
        value = int16_t(format::load_u16(o));
        return 5;
      case 'I':
        if (n != 4) return 0;
        value = int32_t(format::load_u32(o));
        return 7;
      case 'L':
        if (n != 8) return 0;
        value = int64_t(format::load_u64(o));
        return 11;
      case 'H': {
        if (n != 3 || o[0] == '`' || o[0] == '#') return 0;
        const uint16_t number = format::load_u16(o + 1);
        if (number < kFirstUserVariable) return 0;
        var = number;
        value = 0;
        return 6;
      }
      default:
        return 0;
    }
  };
  // Filled separately so that a failure partway returns the untouched default shape.
  Shape s;
  int la = operand(expr, s.a, s.a_var);
  if (la == 0) return shape;
  const uint8_t* p = expr + la;
  if (p == end) {
    s.operands = 1;
    return s;
  }
  int lb = operand(p, s.b, s.b_var);
  if (lb == 0) return shape;
  p += lb;
  if (end - p != 3 || p[1] != 0 || p[2] != 0) return shape;
  // Only operators that the arithmetic table marks as binary give a two-operand shape.
  if (!format::arith::is_binary(ExprOp(p[0]))) return shape;
  s.op = p[0];
  s.operands = 2;
  return s;
}

bool Evaluator::eval_integer(uint8_t kind, const uint8_t* expr, int32_t length, int64_t& out) {
  // Kinds 1, 3, 6 and 8 use integer arithmetic, and only 1 and 3 try the fast path; 2, 4, 7, 9 and
  // 11..14 use float arithmetic and convert with to_integer.
  switch (kind) {
    case 1:
    case 3:
      if (fast_integer(expr, length, out)) return true;
      evaluate(EvalMode::Integer, expr, length);
      out = m_stack[0].i;
      break;
    case 2:
    case 4:
      evaluate(EvalMode::Float, expr, length);
      out = to_integer(m_stack[0].f);
      break;
    case 6:
    case 8:
      evaluate(EvalMode::Integer, expr, length);
      out = m_stack[0].i;
      break;
    case 7:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
      evaluate(EvalMode::Float, expr, length);
      out = to_integer(m_stack[0].f);
      break;
    default:
      // Kinds 0, 5 and 10 have no entry; a damaged script must not reach one.
      return malformed();
  }
  // Success is judged by the run's quit flag, which an allocation failure sets.
  return !m_vm.context().run.quit;
}

bool Evaluator::eval_double(uint8_t kind, const uint8_t* expr, int32_t length, double& out) {
  switch (kind) {
    case 1:
    case 3:
    case 6:
    case 8:
      evaluate(EvalMode::Integer, expr, length);
      out = double(m_stack[0].i);
      break;
    case 2:
    case 4:
    case 7:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
      evaluate(EvalMode::Float, expr, length);
      out = m_stack[0].f;
      break;
    default:
      return malformed();
  }
  return !m_vm.context().run.quit;
}

bool Evaluator::eval_text(uint8_t kind, const uint8_t* expr, int32_t length, char* out, int32_t& out_length) {
  EvalMode mode;
  // Kinds 1..3 use integer arithmetic inside the text and kind 4 uses float; any other kind is
  // malformed.
  if (kind >= 1 && kind <= 3)
    mode = EvalMode::TextInteger;
  else if (kind == 4)
    mode = EvalMode::TextFloat;
  else
    return malformed();
  evaluate(mode, expr, length);
  out_length = 0;
  // A result that is not a text leaves `out` untouched and the length 0.
  if (m_stack[0].str != 0) {
    const char* s = m_slots[m_stack[0].str].get();
    // strnlen bounds the copy to kTextBuffer-1 bytes, so `out` must hold kTextBuffer bytes.
    size_t n = strnlen(s, kTextBuffer - 1);
    std::memcpy(out, s, n);
    out[n] = 0;
    out_length = int32_t(n);
  }
  return !m_vm.context().run.quit;
}

bool Evaluator::run(const uint8_t* expr, int32_t length) {
  using format::kmbin::ExprForm;
  const uint8_t* p = expr;
  // A negative length is treated as an empty expression.
  const uint8_t* end = expr + (length > 0 ? length : 0);
  while (p < end) {
    if (end - p < 3) return malformed();
    const uint8_t op = p[0];
    const uint16_t n = format::load_u16(p + 1);
    const uint8_t* operand = p + 3;
    // The operand must lie entirely inside the expression, or the whole expression is malformed.
    if (end - operand < n) return malformed();
    p = operand + n;
    const format::kmbin::ExprOpInfo& info = format::kmbin::expr_op_info(op);
    // A short operand is damage; a longer one is read from its start.
    if (n < info.operand) return malformed();
    switch (info.form) {
      case ExprForm::Binary:
        if (!binary(op)) return false;
        break;
      case ExprForm::Separator:
        break;
      case ExprForm::CloseElement:
        if (!op_close()) return false;
        break;
      case ExprForm::PushInteger: {
        int64_t v;
        // The table's operand width picks the read: 1, 2 and 4 bytes are sign-extended, and any
        // other width reads 8 bytes.
        switch (info.operand) {
          case 1:
            v = int8_t(operand[0]);
            break;
          case 2:
            v = int16_t(format::load_u16(operand));
            break;
          case 4:
            v = int32_t(format::load_u32(operand));
            break;
          default:
            v = int64_t(format::load_u64(operand));
            break;
        }
        if (!push_int(v)) return false;
        break;
      }
      case ExprForm::PushFloat: {
        uint64_t bits = format::load_u64(operand);
        double d;
        // The bits are copied rather than cast, which reinterprets them as a double without an
        // aliasing problem.
        std::memcpy(&d, &bits, 8);
        if (!push_number(to_integer(d), d)) return false;
        break;
      }
      case ExprForm::PushVariable: {
        uint32_t number = format::load_u16(operand + 1);
        if (m_constant_only) {
          m_variable_used = true;
          return false;
        }
        // A bare variable sets the reference register to element 0 with its sigil before the read.
        m_ref.variable = number;
        m_ref.offset = 0;
        m_ref.sigil = sigil_kind(operand[0]);
        // In a declaration the outermost variable is only named: it is neither checked nor pushed.
        if (m_declaration && m_depth == 0) break;
        if (!check_exists(number)) return false;
        if (!push_variable(number, 0, m_ref.sigil)) return false;
        break;
      }
      case ExprForm::OpenElement:
        if (m_constant_only) {
          m_variable_used = true;
          return false;
        }
        if (!op_open(operand)) return false;
        break;
      case ExprForm::VarTarget:
        if (m_constant_only) {
          m_variable_used = true;
          return false;
        }
        m_ref.variable = format::load_u16(operand + 1);
        m_ref.offset = 0;
        m_ref.reference_only = 1;
        m_ref.sigil = sigil_kind(operand[0]);
        // A target pushes a placeholder 0 and marks the register as a reference only.
        if (!push_int(0)) return false;
        break;
      case ExprForm::PushText:
        if (!op_literal(operand, n)) return false;
        break;
      case ExprForm::Negate: {
        if (m_top < 1) return malformed();
        Entry& e = m_stack[m_top - 1];
        if (int_arith())
          e.i = format::arith::wrap_neg(e.i);
        else
          e.f = -e.f;
        break;
      }
      case ExprForm::ToNumber:
        if (!op_to_number()) return false;
        break;
      case ExprForm::ToText:
        if (!op_to_text()) return false;
        break;
      case ExprForm::Undefined:
        m_vm.fail(900030);
        return false;
    }
  }
  return true;
}

bool Evaluator::compare_texts(uint8_t op) {
  Entry& a = m_stack[m_top - 2];
  Entry& b = m_stack[m_top - 1];
  // Both entries are texts here, so both slot numbers are nonzero.
  const bool equal = format::arith::texts_equal(m_slots[a.str].get(), m_slots[b.str].get());
  int64_t v = 0;
  format::arith::text_compare(ExprOp(op), equal, v);
  // Both slots: in float arithmetic the comparison's result is read from the float one.
  a.i = v;
  a.f = double(v);
  a.str = 0;
  // Both entries drop their slots and the pair collapses into a, so the stack shrinks by one.
  b.str = 0;
  --m_top;
  return true;
}

bool Evaluator::binary(uint8_t op) {
  if (m_top < 2) return malformed();
  Entry& a = m_stack[m_top - 2];
  Entry& b = m_stack[m_top - 1];
  // Equality, inequality and '+' accept two texts; mixing a text with a number reports an error
  // and stops.
  if (op == '=' || op == '!' || op == '+') {
    bool as = a.str != 0, bs = b.str != 0;
    if (as != bs) {
      m_vm.fail(160010);
      return false;
    }
    if (as) {
      if (op != '+') return compare_texts(op);
      char* dst = m_slots[a.str].get();
      const char* src = m_slots[b.str].get();
      size_t la = std::strlen(dst), lb = std::strlen(src);
      // The concatenation is written into a's buffer only when the total fits kMaxTextBytes;
      // otherwise a keeps its text, and b is dropped either way.
      if (la + lb <= format::arith::kMaxTextBytes) std::memcpy(dst + la, src, lb + 1);
      b.str = 0;
      --m_top;
      return true;
    }
  }
  // Numeric path: b is popped and the result is written over a.
  --m_top;
  // The remainder and the bitwise operators have no float form and leave a unchanged.
  if (int_arith())
    int_binary(ExprOp(op), a.i, b.i, a.i);
  else
    format::arith::float_binary(ExprOp(op), a.f, b.f, a.f);
  return true;
}

bool Evaluator::op_literal(const uint8_t* p, uint16_t n) {
  // The first operand byte is the opening quote, and the same byte met again ends the literal.
  if (n < 1) return malformed();
  if (m_top >= kStackEntries) return malformed();
  uint16_t slot;
  char* out = new_slot(slot);
  if (!out) return false;
  const uint8_t quote = p[0];
  size_t i = 1, o = 0;
  const size_t cap = kTextBuffer - 1;
  while (i < n && o < cap) {
    uint8_t c = p[i];
    if (c == '\\' && i + 1 < n) {
      uint8_t d = p[i + 1];
      if (d == '\\') {
        out[o++] = '\\';
        i += 2;
        continue;
      }
      if (d == 'n') {
        out[o++] = '\n';
        i += 2;
        continue;
      }
      if (d == 't') {
        out[o++] = '\t';
        i += 2;
        continue;
      }
      ++i;  // the backslash is dropped; the next byte is an ordinary character
      c = d;
    }
    if (c == quote) break;
    // A two-byte character is copied whole, so its trail byte is never taken for a quote or a
    // backslash; if it would pass the cap, the copy stops instead of splitting it.
    if (sjis::is_lead_byte(c) && i + 1 < n) {
      if (o + 2 > cap) break;
      out[o++] = char(c);
      out[o++] = char(p[i + 1]);
      i += 2;
      continue;
    }
    out[o++] = char(c);
    ++i;
  }
  out[o] = 0;
  Entry& e = m_stack[m_top++];
  e.i = 0;
  e.f = 0.0;
  e.str = slot;
  return true;
}

bool Evaluator::op_open(const uint8_t* p) {
  // The bracket record keeps the stack top in a byte, and the records are a fixed array.
  if (m_depth >= kMaxBrackets || m_top >= 256 || m_top >= kStackEntries) return malformed();
  uint32_t number = format::load_u16(p + 1);
  uint8_t sigil = sigil_kind(p[0]);
  Bracket& b = m_brackets[m_depth];
  // start is the placeholder's stack index; this bracket's indices are the entries pushed above
  // it.
  b.start = uint8_t(m_top);
  b.variable = number;
  b.sigil = sigil;
  m_ref.variable = number;
  m_ref.offset = 0;
  m_ref.sigil = sigil;
  // The same existence rule as for bare variables: only the outermost variable of a declaration
  // skips the check.
  if (!(m_declaration && m_depth == 0) && !check_exists(number)) return false;
  Entry& e = m_stack[m_top++];
  e.i = 0;
  e.f = 0.0;
  e.str = 0;
  ++m_depth;
  return true;
}

void Evaluator::index_error(uint32_t number, int64_t index, int32_t size) {
  m_vm.fail_formatted(107010, {m_vm.variable_label(number), static_cast<long long>(index), size});
}

bool Evaluator::element_offset(uint32_t number, int64_t& offset) {
  const Variables& vars = m_vm.m_vars;
  // The unsigned compare rejects negatives and indices that are too large in one test: index -1
  // becomes 0xFFFFFFFF and fails against size 10.
  auto index_ok = [](int64_t index, int32_t size) { return uint32_t(index) <= uint32_t(size - 1); };
  // For these four numbers the first index is a reference value (variable number high, offset
  // low), and any further indices address that variable.
  if (number == 50 || number == 51 || number == 52 || number == 70) {
    int64_t r = m_index_count > 0 ? m_index[0] : 0;
    // With at most one index the reference value itself is the offset.
    if (m_index_count <= 1) {
      offset = r;
      return true;
    }
    uint32_t target = uint32_t(uint64_t(r) >> 32);
    uint32_t target_offset = uint32_t(r);
    const Variable* tv = vars.get(target);
    int dims = tv ? tv->dims : 0;
    int64_t base = int64_t(uint64_t(target) << 32);
    // One extra index into a one-dimensional target is checked only while the reference's own
    // offset is below the size; the offset is the target's number in the high half plus that
    // index.
    if (m_index_count == 2 && dims == 1) {
      if (tv->sizes[0] > int64_t(target_offset) && !index_ok(m_index[1], tv->sizes[0])) {
        index_error(target, m_index[1], tv->sizes[0]);
        return false;
      }
      offset = wrap_add(base, m_index[1]);
      return true;
    }
    // Otherwise the extra indices must match the target's dimensions exactly.
    if (m_index_count - 1 != dims) {
      m_vm.fail(107020);
      return false;
    }
    int64_t sum = 0;
    for (int j = 0; j < dims; ++j) {
      if (!index_ok(m_index[j + 1], tv->sizes[j])) {
        index_error(target, m_index[j + 1], tv->sizes[j]);
        return false;
      }
      // Row-major order: sizes {3, 4} with indices (1, 2) give 1 × 4 + 2 = 6.
      sum = wrap_add(wrap_mul(sum, tv->sizes[j]), m_index[j + 1]);
    }
    offset = wrap_add(base, sum);
    return true;
  }
  const Variable* v = vars.get(number);
  int dims = v ? v->dims : 0;
  for (int j = 0; j < m_index_count; ++j) {
    // An index beyond the variable's dimensions is checked against a size of 0.
    int32_t size = j < dims ? v->sizes[j] : 0;
    if (!index_ok(m_index[j], size)) {
      index_error(number, m_index[j], size);
      return false;
    }
  }
  // Indices the reference leaves out count as 0 (the index list is not reused from an
  // earlier reference), so a short reference addresses the start of the sub-array.
  int64_t sum = 0;
  // Sizes {3, 4} with the single index 2 give 2 × 4 + 0 = 8.
  for (int j = 0; j < dims; ++j) {
    int64_t idx = j < m_index_count ? m_index[j] : 0;
    sum = wrap_add(wrap_mul(sum, v->sizes[j]), idx);
  }
  offset = sum;
  return true;
}

bool Evaluator::op_close() {
  if (m_depth <= 0) return malformed();
  --m_depth;
  const Bracket& b = m_brackets[m_depth];
  int first = b.start + 1;
  int count = m_top - first;
  // More indices than kMaxDimensions, or a stack below the bracket's start, is malformed.
  if (count < 0 || count > kMaxDimensions) return malformed();
  for (int j = 0; j < count; ++j) {
    const Entry& e = m_stack[first + j];
    // A text used as an index reports an error and stops.
    if (e.str != 0) {
      m_vm.fail(160010);
      return false;
    }
    m_index[j] = e.i;
  }
  m_index_count = count;
  m_ref.variable = b.variable;
  m_ref.sigil = b.sigil;
  // The outermost bracket of a declaration keeps its indices and register but reads nothing.
  if (m_declaration && m_depth == 0) return true;
  int64_t offset = 0;
  if (!element_offset(b.variable, offset)) return false;
  m_ref.offset = offset;
  // The placeholder and the indices are popped, and the element read takes their place.
  m_top = b.start;
  if (!push_variable(b.variable, offset, b.sigil)) return false;
  // Reading a dereferencing system variable may have moved the register onto the element
  // it designates; otherwise the register names the element just read.
  if (!(b.variable == 50 && b.sigil == 0)) {
    m_ref.variable = b.variable;
    m_ref.offset = offset;
  }
  return true;
}

bool Evaluator::op_to_number() {
  if (m_top < 1) return malformed();
  Entry& e = m_stack[m_top - 1];
  if (e.str == 0) return true;  // already a number
  const char* s = m_slots[e.str].get();
  size_t len = std::strlen(s);
  int64_t iv = 0;
  double fv = 0.0;
  // A "0x" prefix needs 1 to 16 hex digits of either case: "0xFF" gives 255, and 17 digits fail.
  if (len >= 2 && s[0] == '0' && s[1] == 'x') {
    size_t digits = len - 2;
    if (digits < 1 || digits > 16) return false;
    uint64_t v = 0;
    for (size_t k = 2; k < len; ++k) {
      char c = s[k];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return false;  // the engine fails a bad hexadecimal text without a message
      // Sixteen digits fill all 64 bits, so 0xFFFFFFFFFFFFFFFF becomes -1.
      v = (v << 4) | uint64_t(d);
    }
    iv = int64_t(v);
    fv = double(iv);
  } else {
    bool dot = false;
    // Only digits, '-' and '.' may appear anywhere in the text; any other character reports an
    // error. An empty text converts to 0.
    for (size_t k = 0; k < len; ++k) {
      char c = s[k];
      if (c == '.')
        dot = true;
      else if (!((c >= '0' && c <= '9') || c == '-')) {
        m_vm.fail(108210);
        return false;
      }
    }
    if (dot) {
      // A text with a dot is parsed as a double and truncated by to_integer for integer mode.
      fv = std::strtod(s, nullptr);
      iv = to_integer(fv);
    } else {
      iv = std::strtoll(s, nullptr, 10);
      fv = double(iv);
    }
  }
  e.str = 0;
  if (int_arith())
    e.i = iv;
  else
    e.f = fv;
  return true;
}

bool Evaluator::op_to_text() {
  if (m_top < 1) return malformed();
  Entry& e = m_stack[m_top - 1];
  uint16_t slot;
  char* buf = new_slot(slot);
  if (!buf) return false;
  // Integers print in decimal; doubles use %f, so 1.5 becomes "1.500000".
  if (int_arith())
    std::snprintf(buf, kTextBuffer, "%" PRId64, e.i);
  else
    std::snprintf(buf, kTextBuffer, "%f", e.f);
  // The entry becomes a text whose only value is its slot.
  e.i = 0;
  e.f = 0.0;
  e.str = slot;
  return true;
}

}  // namespace koromi::vm
