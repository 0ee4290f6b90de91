#pragma once
// The expression evaluator: a stack machine over the reverse-Polish byte code of
// format/kmbin_opcodes.h.
//
// Every stack entry carries an integer slot and a float slot side by side plus a string
// marker (the index of the string slot holding its text, 0 for a number); the mode of
// the evaluation decides which numeric slot is live, so no type tag is needed. String
// slots are 4096-byte buffers allocated on first use and kept, so a warm evaluator never
// allocates.
//
// Not re-entrant: a nested evaluation (a system-variable reader that evaluates, a
// command evaluating a second argument) overwrites the state of the first, so callers
// evaluate one expression at a time.
//
// Threads: main thread only.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "format/arithmetic.h"
#include "vm/variables.h"

namespace koromi::vm {

class Vm;

// The language's arithmetic (format/arithmetic.h), under the names the VM's files use.
using format::arith::int_binary;
using format::arith::wrap_add;
using format::arith::wrap_mul;
using format::arith::wrap_sub;

inline constexpr int kStackEntries = 1024;
inline constexpr int kStringSlots = 1024;
inline constexpr int kTextBuffer = 4096;  // texts are at most 4095 bytes plus the NUL
inline constexpr int kMaxBrackets = 128;

// Evaluation modes (the four tables of entries pick one of these).
enum class EvalMode : uint8_t { Integer = 1, Float = 2, TextInteger = 3, TextFloat = 4 };

// What the last variable opcode left behind: the element an assignment writes to.
struct ReferenceRegister {
  uint32_t variable = 0;
  int64_t offset = 0;
  uint8_t reference_only = 0;  // the target was a bare `v` (the whole variable)
  uint8_t sigil = 0;           // 0 value, 1 '`', 2 '#'
};

// The form of a small integer expression, found once when its script is loaded: a
// constant or a variable read by value, alone or two of them under one operator. The
// evaluator then computes it without walking the byte code; anything else (and a variable
// that is not an integer when it runs) takes the general path.
struct Shape {
  uint8_t operands = 0;  // 0: not a simple expression; 1 or 2
  uint8_t op = 0;        // the operator byte when there are two operands
  uint16_t a_var = 0;    // variable number, or 0 for the constant a
  uint16_t b_var = 0;
  int64_t a = 0;
  int64_t b = 0;
};

// Finds the shape of an expression (no variable is looked at).
Shape shape_of(const uint8_t* expr, int32_t length);

class Evaluator {
 public:
  explicit Evaluator(Vm& vm);
  ~Evaluator();

  // Integer-table entries. Kinds 1..4 give an i64 (2 and 4: float arithmetic truncated
  // toward zero). Returns false after reporting when the evaluation failed or the kind
  // is not an integer entry.
  bool eval_integer(uint8_t kind, const uint8_t* expr, int32_t length, int64_t& out);
  // The same with the expression's shape known.
  bool eval_integer(uint8_t kind, const Shape& shape, const uint8_t* expr, int32_t length, int64_t& out) {
    if ((kind == 1 || kind == 3) && shape.operands != 0 && shaped(shape, out)) return true;
    return eval_integer(kind, expr, length, out);
  }
  // Double-returning entries: kinds 6, 8 (integer arithmetic) and 7, 9, 11..14 (float).
  bool eval_double(uint8_t kind, const uint8_t* expr, int32_t length, double& out);
  // String-table entries: kinds 1..3 (numbers as integers) and 4 (as floats). Writes a
  // NUL-terminated text of at most 4095 bytes into `out` (kTextBuffer bytes) and its
  // length into `out_length`; a numeric result writes nothing and gives length 0.
  bool eval_text(uint8_t kind, const uint8_t* expr, int32_t length, char* out, int32_t& out_length);

  // Integer arithmetic on a shaped expression (kinds 1 and 3); false when a variable it
  // reads is not an integer now, and the general path must run instead.
  bool shaped(const Shape& shape, int64_t& out);
  // Leaves the state a shaped evaluation that read `last_var` last (0: no variable) and
  // gave `value` leaves; the fast runner computes shaped expressions itself and settles
  // the evaluator once when it hands back.
  void settle_shaped(uint16_t last_var, int64_t value) { settle(last_var, 0, 0, 0, value); }
  // The same for an integer evaluation that may have read a one-dimensional element last:
  // the register on `last_var` at `offset` (0: left as it was), `indices` (0 or 1) the
  // index count the last element reference left, `index` its index.
  void settle(uint16_t last_var, int64_t offset, uint8_t indices, int64_t index, int64_t value);

  // Evaluates in a fixed mode; the result is in entry 0.
  bool evaluate(EvalMode mode, const uint8_t* expr, int32_t length);
  int64_t result_int() const { return m_stack[0].i; }
  double result_float() const { return m_stack[0].f; }

  // Declaration mode: variable opcodes at bracket depth 0 push nothing and `)` stops after
  // collecting the indices, which become the dimension sizes of a definition command.
  void set_declaration_mode(bool on) { m_declaration = on; }
  // Constant-only mode (script loading): variable opcodes fail and raise variable_used().
  void set_constant_only(bool on) {
    m_constant_only = on;
    m_variable_used = false;
  }
  bool variable_used() const { return m_variable_used; }

  const ReferenceRegister& reference() const { return m_ref; }
  void set_reference(const ReferenceRegister& r) { m_ref = r; }
  int index_count() const { return m_index_count; }
  int64_t index(int i) const { return m_index[i]; }

 private:
  struct Entry {
    int64_t i;
    double f;
    uint16_t str;
  };
  struct Bracket {
    uint8_t start;
    uint32_t variable;
    uint8_t sigil;
  };

  bool run(const uint8_t* expr, int32_t length);
  bool fast_integer(const uint8_t* expr, int32_t length, int64_t& out);
  bool int_arith() const { return m_int_mode || m_depth > 0; }
  char* new_slot(uint16_t& slot);
  bool push_int(int64_t v);
  bool push_number(int64_t iv, double fv);
  bool push_text(const char* text, size_t length);
  bool push_variable(uint32_t number, int64_t offset, uint8_t sigil);
  bool check_exists(uint32_t number);
  bool malformed();
  bool binary(uint8_t op);
  bool compare_texts(uint8_t op);
  bool op_literal(const uint8_t* p, uint16_t n);
  bool op_open(const uint8_t* p);
  bool op_close();
  bool op_to_number();
  bool op_to_text();
  bool element_offset(uint32_t number, int64_t& offset);
  // 107010 naming the variable, the index given and the size of its dimension.
  void index_error(uint32_t number, int64_t index, int32_t size);

  Vm& m_vm;
  const Variables* m_vars;
  Entry m_stack[kStackEntries + 1];
  std::unique_ptr<char[]> m_slots[kStringSlots];
  int m_top = 0;
  uint16_t m_next_slot = 1;
  int m_depth = 0;
  Bracket m_brackets[kMaxBrackets];
  int64_t m_index[kMaxDimensions] = {};
  int m_index_count = 0;
  ReferenceRegister m_ref;
  bool m_int_mode = true;
  bool m_declaration = false;
  bool m_constant_only = false;
  bool m_variable_used = false;
  char m_sysvar_text[kTextBuffer];
};

// Inline so that the commands that evaluate conditions and assignments compute a shaped
// expression without a call.
inline bool Evaluator::shaped(const Shape& shape, int64_t& out) {
  if (m_constant_only || m_declaration) return false;
  const Variables& vars = *m_vars;
  int64_t x = shape.a, y = shape.b;
  if (shape.a_var) {
    const Variable* v = vars.get(shape.a_var);
    if (!v || v->type != VarType::Integer || v->count <= 0) return false;
    x = v->ints[0];
  }
  int64_t v = x;
  uint16_t last_var = shape.a_var;
  if (shape.operands == 2) {
    if (shape.b_var) {
      const Variable* w = vars.get(shape.b_var);
      if (!w || w->type != VarType::Integer || w->count <= 0) return false;
      y = w->ints[0];
      last_var = shape.b_var;
    }
    // The shape was classified at load time, so its operator is an integer one.
    int_binary(shape.op, x, y, v);
  }
  settle_shaped(last_var, v);
  out = v;
  return true;
}

inline void Evaluator::settle(uint16_t last_var, int64_t offset, uint8_t indices, int64_t index, int64_t v) {
  // The state the general loop leaves: one integer entry, the register on the last
  // variable read, the index list of the last element reference.
  m_int_mode = true;
  m_top = 1;
  m_next_slot = 1;
  m_depth = 0;
  m_index_count = indices;
  m_index[0] = indices ? index : 0;
  m_ref.reference_only = 0;
  m_ref.sigil = 0;
  if (last_var) {
    m_ref.variable = last_var;
    m_ref.offset = offset;
  }
  m_stack[0].i = v;
  m_stack[0].str = 0;
}

}  // namespace koromi::vm
