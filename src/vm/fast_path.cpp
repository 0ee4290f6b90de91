// The fast forms of instructions and the loop that runs them (see fast_op.h).
#include <algorithm>
#include <cstring>

#include "format/bytes.h"
#include "format/kmbin.h"
#include "vm/fast_op.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace koromi::vm {

namespace kb = format::kmbin;

namespace {

constexpr uint8_t kElse = 11, kCall = 43, kReturn = 79, kBlock = 44, kSkipToEnd = 45, kRestart = 47, kBlockEnd = 48,
                  kAssign = 53, kLoop = 55, kLoopEnd = 58;

inline void assign_int(int64_t& e, kb::AssignOp op, int64_t value) { format::arith::assign_int(e, uint8_t(op), value); }

bool integer_kind(uint8_t kind) { return kind == 1 || kind == 3; }

// A scalar integer user variable's value; false when the variable is not one now.
inline bool read_scalar(const Variable* vars, size_t count, uint16_t number, int64_t& out) {
  if (number >= count) return false;
  const Variable& v = vars[number];
  if (v.type != VarType::Integer || v.count <= 0) return false;
  out = v.ints[0];
  return true;
}

// A shaped expression, as Evaluator::shaped computes it. `last` becomes the variable the
// reference register would be left on (unchanged when the expression reads none).
inline bool evaluate(const Variable* vars, size_t count, const Shape& s, int64_t& out, uint16_t& last) {
  int64_t x = s.a;
  if (s.a_var && !read_scalar(vars, count, s.a_var, x)) return false;
  if (s.operands == 1) {
    out = x;
    if (s.a_var) last = s.a_var;
    return true;
  }
  int64_t y = s.b;
  if (s.b_var && !read_scalar(vars, count, s.b_var, y)) return false;
  out = 0;
  int_binary(s.op, x, y, out);
  if (s.b_var)
    last = s.b_var;
  else if (s.a_var)
    last = s.a_var;
  return true;
}

// One element of a one-dimensional integer user array, as the evaluator reads it; false
// when the array is not one now or the index is outside it (the evaluator's index error),
// which the ordinary handler then reports.
inline bool read_element(const Variable* vars, size_t count, uint16_t number, int64_t index, int64_t& out) {
  if (number >= count) return false;
  const Variable& v = vars[number];
  if (v.type != VarType::Integer || v.dims != 1) return false;
  // The evaluator's check compares the low 32 bits of the index; the offset is the whole
  // index, which then reads 0 when it is outside the elements.
  if (uint32_t(index) > uint32_t(v.sizes[0] - 1)) return false;
  out = v.in_range(index) ? v.ints[size_t(index)] : 0;
  return true;
}

// What compile_program found out about the reference register.
struct ProgramReference {
  uint16_t variable = 0;  // the last variable read (0: none)
  uint8_t flags = 0;      // kReferenceIsElement, kReadsElement
};

// Translates an integer expression made only of constants, scalar user variables read by
// value, elements of user arrays with one index and integer operators into program items
// appended to `out`; false (and `out` as it was) for anything else, or when it is longer
// or deeper than a program may be.
bool compile_program(const Vm& vm, const uint8_t* expr, int32_t length, std::vector<ProgramItem>& out,
                     ProgramReference& reference) {
  if (!expr || length <= 0) return false;
  const size_t first = out.size();
  const uint8_t* p = expr;
  const uint8_t* end = expr + length;
  int depth = 0, items = 0;
  ProgramReference last;
  bool last_is_operand = false;  // the last item only pushed a value
  // The open element references: the array and the stack depth and item count at `[`.
  struct Bracket {
    uint16_t variable;
    int depth;
    size_t items;
    bool system;
  };
  Bracket brackets[kMaxProgramBrackets];
  int open = 0;
  auto fail = [&] {
    out.resize(first);
    return false;
  };
  while (p < end) {
    if (end - p < 3 || ++items > kMaxProgramItems) return fail();
    const uint8_t code = p[0];
    const uint16_t n = format::load_u16(p + 1);
    const uint8_t* o = p + 3;
    if (end - o < n) return fail();
    p = o + n;
    ProgramItem item;
    const char* op = code != 0 ? std::strchr(kProgramOperators, code) : nullptr;
    if (op) {
      if (n != 0 || depth < 2 || (open > 0 && depth - 2 < brackets[open - 1].depth)) return fail();
      --depth;
      const int k = int(op - kProgramOperators);
      if (last_is_operand) {
        // The operand pushed just before becomes the operator's right-hand side.
        item = out.back();
        out.pop_back();
        item.code = uint8_t(2 + 3 * k + (item.code == 0 ? 1 : 2));
      } else {
        item.code = uint8_t(2 + 3 * k);
      }
      out.push_back(item);
      last_is_operand = false;
      continue;
    }
    switch (code) {
      case 'B':
        if (n != 1) return fail();
        item.value = int8_t(o[0]);
        break;
      case 'W':
        if (n != 2) return fail();
        item.value = int16_t(format::load_u16(o));
        break;
      case 'I':
        if (n != 4) return fail();
        item.value = int32_t(format::load_u32(o));
        break;
      case 'L':
        if (n != 8) return fail();
        item.value = int64_t(format::load_u64(o));
        break;
      case 'H': {
        if (n != 3 || o[0] == '`' || o[0] == '#') return fail();
        const uint16_t number = format::load_u16(o + 1);
        const bool system = number < kFirstUserVariable;
        if (system && !own_reading_system_variable(vm, number)) return fail();
        item.code = system ? kProgramSystem : 1;
        item.variable = number;
        last.variable = number;
        last.flags &= uint8_t(~kReferenceIsElement);
        if (system) {
          // Not an operand an operator step reads itself.
          if (++depth > kMaxProgramDepth) return fail();
          out.push_back(item);
          last_is_operand = false;
          continue;
        }
        break;
      }
      case 'V': {
        // An element reference opens: its index follows, then `]`.
        if (n != 3 || o[0] == '`' || o[0] == '#' || open == kMaxProgramBrackets) return fail();
        const uint16_t number = format::load_u16(o + 1);
        const bool system = number < kFirstUserVariable;
        if (system && !own_reading_system_variable(vm, number)) return fail();
        brackets[open++] = {number, depth, out.size(), system};
        last_is_operand = false;
        continue;
      }
      case ')': {
        // Exactly one index since the `[`: it becomes the element.
        if (n != 0 || open == 0) return fail();
        const Bracket& b = brackets[--open];
        if (depth != b.depth + 1) return fail();
        const bool call_value = b.system && own_call_value_array(vm, b.variable);
        if (call_value && out.size() == b.items + 1 && out.back().code == 0) {
          // $iarg[k]: the constant index's push becomes the value's.
          out.back().code = kProgramCallValueAt;
          out.back().variable = b.variable;
        } else if (b.system) {
          item.code = call_value ? kProgramCallValue : kProgramSystemElement;
          item.variable = b.variable;
          out.push_back(item);
        } else if (out.size() == b.items + 1 && out.back().code == 1) {
          // a[i]: the index variable's push becomes the element's.
          ProgramItem& at = out.back();
          at.code = kProgramElementAt;
          at.value = at.variable;
          at.variable = b.variable;
        } else {
          item.code = kProgramElement;
          item.variable = b.variable;
          out.push_back(item);
        }
        last.variable = b.variable;
        last.flags = kReferenceIsElement | kReadsElement;
        last_is_operand = false;
        continue;
      }
      default:
        return fail();
    }
    if (++depth > kMaxProgramDepth) return fail();
    out.push_back(item);
    last_is_operand = true;
  }
  if (depth != 1 || open != 0) return fail();
  reference = last;
  return true;
}

// Operator k of kProgramOperators, with k known when compiling so that the operator's
// switch folds away.
template <int k>
inline int64_t program_operator(int64_t x, int64_t y) {
  int64_t v = 0;
  int_binary(uint8_t(kProgramOperators[k]), x, y, v);
  return v;
}

// What programs read: the variable records and, for system variables, the VM.
struct Memory {
  const Variable* vars;
  size_t count;
  Vm* vm;
  const Task* task;
};

// The last element a program read: its index and its offset.
struct LastElement {
  int64_t index = 0;
  int64_t offset = 0;
};

// An integer system variable as the evaluator reads it: the element `index` of it when
// `element` (its offset into `e`), else its value; false when it is not an integer now or
// the index is not one the evaluator accepts.
[[gnu::noinline]] bool read_system(const Memory& m, uint16_t number, bool element, int64_t index, LastElement& e,
                                   int64_t& out) {
  int64_t offset = 0;
  if (element) {
    // Its record gives the dimensions: none (any index, offset 0) or one.
    const int dims = number < m.count ? m.vars[number].dims : 0;
    if (dims > 1) return false;
    if (dims == 1) {
      if (uint32_t(index) > uint32_t(m.vars[number].sizes[0] - 1)) return false;
      offset = index;
    }
    e.index = index;
    e.offset = offset;
  }
  const VarType type = m.vm->variable_type(number);
  if (type == VarType::Float || type == VarType::Text) return false;
  out = m.vm->read_int(number, offset);
  return true;
}

// Element `index` of the call values (53) or return values (60) of the task's frame, as
// the VM's reader gives it; false as for read_system.
inline bool read_call_value(const Memory& m, uint16_t number, int64_t index, LastElement& e, int64_t& out) {
  const Variable* record = number < m.count ? &m.vars[number] : nullptr;
  const int dims = record ? record->dims : 0;
  if (dims > 1 || (record && (record->type == VarType::Float || record->type == VarType::Text))) return false;
  int64_t offset = 0;
  if (dims == 1) {
    if (uint32_t(index) > uint32_t(record->sizes[0] - 1)) return false;
    offset = index;
  }
  e.index = index;
  e.offset = offset;
  const CallFrame* f = m.task->calls[size_t(m.task->call_depth)].get();
  out = 0;
  if (f) {
    const CallValues& v = number == 53 ? f->params : f->returns;
    if (offset >= 1 && offset <= v.counts[0]) out = v.ints[offset];
  }
  return true;
}

// Runs a program; `last` becomes the last element read (unchanged when it reads none).
[[gnu::always_inline]] inline bool run_program(const ProgramItem* item, uint16_t count, const Memory& m, int64_t& out,
                                               LastElement& last) {
  const Variable* vars = m.vars;
  const size_t var_count = m.count;
  int64_t stack[kMaxProgramDepth];
  int top = 0;
  for (const ProgramItem* end = item + count; item != end; ++item) {
    int64_t x, y;
    switch (item->code) {
      case 0:
        stack[top++] = item->value;
        continue;
      case 1:
        if (!read_scalar(vars, var_count, item->variable, stack[top])) return false;
        ++top;
        continue;
      case kProgramElement:
        last.index = last.offset = stack[top - 1];
        if (!read_element(vars, var_count, item->variable, last.index, stack[top - 1])) return false;
        continue;
      case kProgramElementAt:
        if (!read_scalar(vars, var_count, uint16_t(item->value), last.index)) return false;
        last.offset = last.index;
        if (!read_element(vars, var_count, item->variable, last.index, stack[top])) return false;
        ++top;
        continue;
      case kProgramSystem:
        if (!read_system(m, item->variable, false, 0, last, stack[top])) return false;
        ++top;
        continue;
      case kProgramCallValueAt:
        if (!read_call_value(m, item->variable, item->value, last, stack[top])) return false;
        ++top;
        continue;
      case kProgramCallValue:
        if (!read_call_value(m, item->variable, stack[top - 1], last, stack[top - 1])) return false;
        continue;
      case kProgramSystemElement:
        if (!read_system(m, item->variable, true, stack[top - 1], last, stack[top - 1])) return false;
        continue;
// Each operator with the value under the top, with a constant and with a variable.
#define KOROMI_OPERATOR(k, RESULT)                                      \
  case 2 + 3 * k:                                                       \
    --top;                                                              \
    x = stack[top - 1];                                                 \
    y = stack[top];                                                     \
    stack[top - 1] = (RESULT);                                          \
    continue;                                                           \
  case 3 + 3 * k:                                                       \
    x = stack[top - 1];                                                 \
    y = item->value;                                                    \
    stack[top - 1] = (RESULT);                                          \
    continue;                                                           \
  case 4 + 3 * k:                                                       \
    if (!read_scalar(vars, var_count, item->variable, y)) return false; \
    x = stack[top - 1];                                                 \
    stack[top - 1] = (RESULT);                                          \
    continue;
        KOROMI_OPERATOR(0, program_operator<0>(x, y))
        KOROMI_OPERATOR(1, program_operator<1>(x, y))
        KOROMI_OPERATOR(2, program_operator<2>(x, y))
        KOROMI_OPERATOR(3, program_operator<3>(x, y))
        KOROMI_OPERATOR(4, program_operator<4>(x, y))
        KOROMI_OPERATOR(5, program_operator<5>(x, y))
        KOROMI_OPERATOR(6, program_operator<6>(x, y))
        KOROMI_OPERATOR(7, program_operator<7>(x, y))
        KOROMI_OPERATOR(8, program_operator<8>(x, y))
        KOROMI_OPERATOR(9, program_operator<9>(x, y))
        KOROMI_OPERATOR(10, program_operator<10>(x, y))
        KOROMI_OPERATOR(11, program_operator<11>(x, y))
        KOROMI_OPERATOR(12, program_operator<12>(x, y))
        KOROMI_OPERATOR(13, program_operator<13>(x, y))
        KOROMI_OPERATOR(14, program_operator<14>(x, y))
        KOROMI_OPERATOR(15, program_operator<15>(x, y))
#undef KOROMI_OPERATOR
      default:
        return false;
    }
  }
  out = stack[0];
  return true;
}

// What the evaluations of a fast run leave in the evaluator, settled once when the run
// hands back: the register's variable (0: as it was) and element offset, the index list
// of the last evaluation and the last value. The offset and the index only count with
// their bit in `flags` (kReferenceIsElement: the register is on element `offset`, else
// at offset 0; kReadsElement: one index, `index`, is listed, else none), so that a
// scalar assignment only changes the variable, the flags and the value.
struct Settled {
  uint16_t variable = 0;
  uint8_t flags = 0;
  int64_t offset = 0;
  int64_t index = 0;
  int64_t value = 0;
};

// The value of a fast form: its Shape or its program. `r` holds the state before the
// evaluation and receives the state after it (its value included).
[[gnu::always_inline]] inline bool evaluate_value(const Script& s, const FastOp& o, const Memory& m, Settled& r) {
  if (o.value.operands != 0) {
    uint16_t last = 0;
    if (!evaluate(m.vars, m.count, o.value, r.value, last)) return false;
    if (last) {
      r.variable = last;
      r.flags = 0;
    } else {
      r.flags &= uint8_t(~kReadsElement);
    }
    return true;
  }
  LastElement e;
  if (!run_program(s.programs.data() + o.program, o.program_length, m, r.value, e)) return false;
  uint8_t flags = r.flags & kReferenceIsElement;
  if (o.program_reference) {
    r.variable = o.program_reference;
    flags = o.program_flags & kReferenceIsElement;
    r.offset = e.offset;
  }
  r.flags = uint8_t(flags | (o.program_flags & kReadsElement));
  r.index = e.index;
  return true;
}

}  // namespace

FastOp fast_form(Vm& vm, Script& s, size_t i, uint8_t code, Handler registered, int call_label) {
  FastOp f;
  const bool own = code == kAssign ? own_assignment_handler(registered) : own_flow_handler(code, registered);
  if (!own) return f;
  const size_t programs_before = s.programs.size();
  const int argc = s.arg_count[i];
  const uint8_t* rec = s.args[i];
  const Shape* shape = s.shapes.data() + s.first_record[i];
  auto kind_of = [&](int r) { return rec[size_t(r) * kb::kArgRecordSize + 2]; };
  auto length_field = [&](int r) { return int32_t(format::load_u32(rec + size_t(r) * kb::kArgRecordSize + 4)); };
  auto in_script = [&](int32_t p) { return p >= 0 && p <= s.count; };
  bool label_given_twice = false;
  // An integer value into `into`: its Shape, or else a program of its expression.
  auto integer_value_into = [&](int r, FastOp& into) {
    if (!integer_kind(kind_of(r))) return false;
    if (shape[r].operands != 0) {
      into.value = shape[r];
      return true;
    }
    const int32_t len = length_field(r);
    const int32_t off = int32_t(format::load_u32(rec + size_t(r) * kb::kArgRecordSize + 8));
    if (len <= 0 || off < 0 || uint64_t(off) + uint64_t(len) > s.expr_size) return false;
    const size_t first = s.programs.size();
    ProgramReference reference;
    if (!compile_program(vm, s.expr + off, len, s.programs, reference)) return false;
    into.program = uint32_t(first);
    into.program_length = uint16_t(s.programs.size() - first);
    into.program_reference = reference.variable;
    into.program_flags = reference.flags;
    return true;
  };
  auto integer_value = [&](int r) { return integer_value_into(r, f); };
  // The values of a call or a return, from record `first` on: each an integer argument
  // without a check, given once, value number id - base in 1..16; the counts from the
  // instruction's extra field, as the frames hold them.
  const size_t values_before = s.call_values.size();
  auto call_values = [&](int first, int base) {
    const auto& commands = vm.commands().commands;
    if (code >= commands.size()) return false;
    const kb::CommandDef& def = commands[code];
    const kb::CallCounts c = kb::decode_call_counts(s.extra[i]);
    f.counts[0] = uint8_t(std::min(c.integers, kCallValues));
    f.counts[1] = uint8_t(std::min(c.floats, kCallValues));
    f.counts[2] = uint8_t(std::min(c.texts, kCallValues));
    bool seen[kArgIds] = {};
    for (int r = first; r < argc; ++r) {
      const uint8_t id = rec[size_t(r) * kb::kArgRecordSize];
      if (id >= kArgIds || id >= def.args.size() || seen[id]) return false;
      seen[id] = true;
      if (def.args[id].type != kb::ArgType::kInteger || def.args[id].check != 0) return false;
      const int number = id - base;
      if (number < 1 || number > kCallValues) return false;
      FastOp v;
      if (!integer_value_into(r, v)) return false;
      v.target = uint16_t(number);
      s.call_values.push_back(v);
    }
    f.values = uint32_t(values_before);
    f.value_count = uint8_t(argc - first);
    // A call passes at least its label; a return may have no value at all.
    return f.value_count > 0 || code == kReturn;
  };
  // A target that is one element of a user array, `[` array, an index, `]`: the array
  // into f.target and the index as a program.
  auto element_target = [&](int r) {
    const int32_t len = length_field(r);
    const int32_t off = int32_t(format::load_u32(rec + size_t(r) * kb::kArgRecordSize + 8));
    if (len <= 9 || off < 0 || uint64_t(off) + uint64_t(len) > s.expr_size) return false;
    const uint8_t* e = s.expr + off;
    if (e[0] != 'V' || format::load_u16(e + 1) != 3 || e[3] == '`' || e[3] == '#') return false;
    const uint16_t number = format::load_u16(e + 4);
    if (number < kFirstUserVariable) return false;
    if (e[len - 3] != ')' || format::load_u16(e + len - 2) != 0) return false;
    // The index alone must be one value: a `]` in it that closes the outer `[` fails.
    const size_t first = s.programs.size();
    ProgramReference unused;
    if (!compile_program(vm, e + 6, len - 9, s.programs, unused)) return false;
    f.index_program = uint32_t(first);
    f.index_length = uint16_t(s.programs.size() - first);
    f.target = number;
    return true;
  };
  switch (code) {
    case kAssign:
      if (argc != 2 || rec[3] > 8 || !integer_kind(kind_of(0))) break;
      if (shape[0].operands == 0 && element_target(0)) {
        if (!integer_value(1)) break;
        f.kind = FastKind::AssignElement;
        f.op = rec[3];
        break;
      }
      if (shape[0].operands != 1 || shape[0].a_var == 0 || !integer_value(1)) break;
      f.kind = FastKind::Assign;
      if (rec[3] <= 2) {
        // Within each operator: a constant value, a variable value, anything else.
        const int form = shape[1].operands != 1 ? 2 : shape[1].a_var == 0 ? 0 : 1;
        static constexpr FastKind kForms[3][3] = {
            {FastKind::AssignSetConstant, FastKind::AssignSetVariable, FastKind::AssignSet},
            {FastKind::AssignAddConstant, FastKind::AssignAddVariable, FastKind::AssignAdd},
            {FastKind::AssignSubConstant, FastKind::AssignSubVariable, FastKind::AssignSub},
        };
        f.kind = kForms[rec[3]][form];
      }
      f.op = rec[3];
      f.target = shape[0].a_var;
      break;
    case kBlock: {
      if (argc < 3 || !integer_value(0)) break;
      const int32_t next = length_field(1), end = length_field(2);
      const int32_t target = next != 0 ? next : end;
      if (!in_script(target)) break;
      f.kind = FastKind::If;
      if (shape[0].operands == 2) {
        switch (shape[0].op) {
          case '<':
            f.kind = FastKind::IfLess;
            break;
          case '>':
            f.kind = FastKind::IfGreater;
            break;
          case 'S':
            f.kind = FastKind::IfLessEqual;
            break;
          case 'Z':
            f.kind = FastKind::IfGreaterEqual;
            break;
          case '=':
            f.kind = FastKind::IfEqual;
            break;
          case '!':
            f.kind = FastKind::IfNotEqual;
            break;
          default:
            break;
        }
      }
      f.next = target;
      f.end = end;
      break;
    }
    case kElse:
      if (argc == 0) {
        f.kind = FastKind::ElsePlain;
        break;
      }
      if (!integer_value(0)) break;
      f.next = argc >= 2 ? length_field(1) : 0;
      if (f.next != 0 && !in_script(f.next)) break;
      f.kind = FastKind::Else;
      break;
    case kSkipToEnd:
      f.kind = FastKind::SkipToEnd;
      break;
    case kRestart:
      // With a level count it decodes its argument: the ordinary handler's work.
      if (argc == 0) f.kind = FastKind::Restart;
      break;
    case kBlockEnd:
      f.kind = FastKind::BlockEnd;
      break;
    case kLoop: {
      if (argc < 2 || !integer_value(0)) break;
      const int32_t end = length_field(1);
      if (!in_script(end)) break;
      f.kind = FastKind::Loop;
      f.end = end;
      break;
    }
    case kLoopEnd:
      f.kind = FastKind::LoopEnd;
      break;
    case kCall: {
      // The label first, a constant resolved when the script was loaded, then the values:
      // the evaluator is then left as the last value leaves it.
      if (argc < 2 || rec[0] != 0) break;
      const auto& commands = vm.commands().commands;
      if (code >= commands.size() || commands[code].args.empty() || commands[code].args[0].type != kb::ArgType::kText)
        break;
      if (call_label < 0 || size_t(call_label) >= vm.labels().size()) break;
      for (int r = 1; r < argc; ++r)
        if (rec[size_t(r) * kb::kArgRecordSize] == 0) label_given_twice = true;
      if (label_given_twice || !call_values(1, kb::kCallIntegerBase)) break;
      f.kind = FastKind::Call;
      f.end = call_label;
      break;
    }
    case kReturn:
      if (!call_values(0, kb::kReturnIntegerBase)) break;
      f.kind = FastKind::Return;
      break;
    default:
      f.kind = FastKind::Nop;
      break;  // the VM's other own flow handlers do nothing
  }
  if (f.kind == FastKind::Leave) {
    // A program compiled for a form that then did not apply is dropped again.
    s.programs.resize(programs_before);
    s.call_values.resize(values_before);
    f = FastOp{};
  }
  return f;
}

int run_fast(Context& ctx) {
  Vm& vm = *ctx.vm;
  Task& t = *vm.current_task();
  const Script& s = *t.script;
  const FastOp* ops = s.fast.data();
  Variables& table = vm.variables();
  Variable* vars = table.records();
  const size_t var_count = table.size();
  const Memory mem{vars, var_count, &vm, &t};
  // With instruction sampling on, the run stops where the runner must take its sample;
  // `budget` counts down the instructions left until then.
  const bool sampled = vm.sampling();
  const uint64_t allowed = vm.instructions_before_sample();
  uint64_t budget = allowed;
  int32_t pc = vm.current_index();
  // The evaluator's state is settled once, from the last expression computed here.
  bool evaluated = false;
  Settled st;

  // A backward jump is where a pause that arrived meanwhile is noticed, so that a long
  // loop still gives way to the pausing handler.
  auto pause_pending = [&vm] { return vm.run_while_inactive() == 0 && vm.paused(); };

  // Dispatch through a table of labels: one indirect jump per instruction, at the end of
  // each form, which the branch predictor tells apart.
  static void* const kForms[] = {
      &&leave,
      &&nop,
      &&assign,
      &&assign_set_constant,
      &&assign_set_variable,
      &&assign_set,
      &&assign_add_constant,
      &&assign_add_variable,
      &&assign_add,
      &&assign_sub_constant,
      &&assign_sub_variable,
      &&assign_sub,
      &&assign_element,
      &&form_call,
      &&form_return,
      &&form_if,
      &&if_less,
      &&if_greater,
      &&if_less_equal,
      &&if_greater_equal,
      &&if_equal,
      &&if_not_equal,
      &&form_else,
      &&else_plain,
      &&skip_to_end,
      &&block_end,
      &&restart,
      &&loop,
      &&loop_end,
  };
  static_assert(sizeof(kForms) / sizeof(kForms[0]) == size_t(FastKind::LoopEnd) + 1);
  const FastOp* o = ops + pc;
#define KOROMI_NEXT()                             \
  do {                                            \
    if (sampled && --budget == 0) goto hand_back; \
    o = ops + pc;                                 \
    goto* kForms[size_t(o->kind)];                \
  } while (0)
  goto* kForms[size_t(o->kind)];

// An assignment: the target must be a scalar integer user variable now (its evaluation
// leaves the register on it), then the value is computed (VALUE sets r.value and what
// it leaves in the evaluator), then APPLY changes the target `e` with `value`.
#define KOROMI_ASSIGN(VALUE, APPLY)                                \
  {                                                                \
    if (o->target >= var_count) goto ordinary;                     \
    Variable& v = vars[o->target];                                 \
    if (v.type != VarType::Integer || v.count <= 0) goto ordinary; \
    Settled r = st;                                                \
    r.variable = o->target;                                        \
    r.flags = 0;                                                   \
    VALUE;                                                         \
    evaluated = true;                                              \
    st = r;                                                        \
    const int64_t value = r.value;                                 \
    int64_t& e = v.ints[0];                                        \
    APPLY;                                                         \
    ++pc;                                                          \
    KOROMI_NEXT();                                                 \
  }
#define KOROMI_CONSTANT r.value = o->value.a
#define KOROMI_VARIABLE                                                      \
  if (!read_scalar(vars, var_count, o->value.a_var, r.value)) goto ordinary; \
  r.variable = o->value.a_var
#define KOROMI_ANY \
  if (!evaluate_value(s, *o, mem, r)) goto ordinary

leave:
  goto hand_back;
nop:
  ++pc;
  KOROMI_NEXT();
assign:
  KOROMI_ASSIGN(KOROMI_ANY, format::arith::assign_int(e, o->op, value))
assign_set_constant:
  KOROMI_ASSIGN(KOROMI_CONSTANT, e = value)
assign_set_variable:
  KOROMI_ASSIGN(KOROMI_VARIABLE, e = value)
assign_set:
  KOROMI_ASSIGN(KOROMI_ANY, e = value)
assign_add_constant:
  KOROMI_ASSIGN(KOROMI_CONSTANT, assign_int(e, kb::AssignOp::kAdd, value))
assign_add_variable:
  KOROMI_ASSIGN(KOROMI_VARIABLE, assign_int(e, kb::AssignOp::kAdd, value))
assign_add:
  KOROMI_ASSIGN(KOROMI_ANY, assign_int(e, kb::AssignOp::kAdd, value))
assign_sub_constant:
  KOROMI_ASSIGN(KOROMI_CONSTANT, assign_int(e, kb::AssignOp::kSubtract, value))
assign_sub_variable:
  KOROMI_ASSIGN(KOROMI_VARIABLE, assign_int(e, kb::AssignOp::kSubtract, value))
assign_sub:
  KOROMI_ASSIGN(KOROMI_ANY, assign_int(e, kb::AssignOp::kSubtract, value))
assign_element : {
  // The target's index first, as the ordinary handler evaluates the target first; an
  // index outside the array is its error to report.
  Settled r = st;
  int64_t index = 0;
  LastElement unused;
  if (!run_program(s.programs.data() + o->index_program, o->index_length, mem, index, unused)) goto ordinary;
  if (o->target >= var_count) goto ordinary;
  Variable& v = vars[o->target];
  if (v.type != VarType::Integer || v.dims != 1 || uint32_t(index) > uint32_t(v.sizes[0] - 1)) goto ordinary;
  r.variable = o->target;
  r.offset = index;
  r.flags = kReferenceIsElement;
  if (!evaluate_value(s, *o, mem, r)) goto ordinary;
  evaluated = true;
  st = r;
  if (v.in_range(index)) format::arith::assign_int(v.ints[size_t(index)], o->op, r.value);
  ++pc;
  KOROMI_NEXT();
}
#undef KOROMI_ANY
#undef KOROMI_VARIABLE
#undef KOROMI_CONSTANT
#undef KOROMI_ASSIGN
// Call and return: the values are computed in the order of their records (a failure
// leaves everything as it was for the ordinary handler), then copied into the frame as
// the ordinary handler fills it: each integer value up to the count given or 0 with its
// flag, floats and texts absent.
#define KOROMI_CALL_VALUES(VALUES)                                                                 \
  int64_t given_values[kCallValues + 1];                                                           \
  uint8_t given[kCallValues + 1] = {};                                                             \
  Settled r = st;                                                                                  \
  for (const FastOp *v = s.call_values.data() + o->values, *e = v + o->value_count; v != e; ++v) { \
    if (!evaluate_value(s, *v, mem, r)) goto ordinary;                                             \
    given_values[v->target] = r.value;                                                             \
    given[v->target] = 1;                                                                          \
  }                                                                                                \
  evaluated = true;                                                                                \
  st = r;                                                                                          \
  CallValues& cv = VALUES;                                                                         \
  cv.counts[0] = o->counts[0];                                                                     \
  cv.counts[1] = o->counts[1];                                                                     \
  cv.counts[2] = o->counts[2];                                                                     \
  for (int k = 1; k <= o->counts[0]; ++k) {                                                        \
    cv.given[0][k] = given[k];                                                                     \
    cv.ints[k] = given[k] ? given_values[k] : 0;                                                   \
  }                                                                                                \
  for (int k = 1; k <= o->counts[1]; ++k) {                                                        \
    cv.given[1][k] = 0;                                                                            \
    cv.floats[k] = 0.0;                                                                            \
  }                                                                                                \
  for (int k = 1; k <= o->counts[2]; ++k) {                                                        \
    cv.given[2][k] = 0;                                                                            \
    cv.texts[k].clear();                                                                           \
  }
form_call : {
  // Frames not made yet, a label in another script and the nesting error are the
  // ordinary handler's.
  if (t.call_depth >= kMaxNesting - 1) goto ordinary;
  CallFrame* here = t.calls[size_t(t.call_depth)].get();
  CallFrame* next = t.calls[size_t(t.call_depth + 1)].get();
  if (!here || !next) goto ordinary;
  const format::kmbin::LabelRecord& l = vm.labels()[size_t(o->end)];
  if (l.script != t.script_number || l.instruction < 0 || l.instruction > s.count) goto ordinary;
  KOROMI_CALL_VALUES(next->params)
  here->return_position = pc + 1;
  here->return_script = t.script_number;
  here->line = s.lines[size_t(pc)];
  here->saved_block = t.block_depth;
  here->saved_loop = t.loop_depth;
  ++t.call_depth;
  pc = l.instruction;
  KOROMI_NEXT();
}
form_return : {
  if (t.call_depth == 0) goto ordinary;
  CallFrame* f = t.calls[size_t(t.call_depth - 1)].get();
  if (!f || f->return_script != t.script_number || f->return_position < 0 || f->return_position > s.count)
    goto ordinary;
  if (o->value_count == 0) {
    // Without values nothing is evaluated and the values are kept; only the counts change.
    f->returns.counts[0] = o->counts[0];
    f->returns.counts[1] = o->counts[1];
    f->returns.counts[2] = o->counts[2];
  } else {
    KOROMI_CALL_VALUES(f->returns)
  }
  --t.call_depth;
  pc = f->return_position;
  KOROMI_NEXT();
}
#undef KOROMI_CALL_VALUES
// A conditional block: the condition, then the frame and the branch.
#define KOROMI_BLOCK(...)                                \
  {                                                      \
    if (t.block_depth + 1 >= kMaxNesting) goto ordinary; \
    Settled r = st;                                      \
    __VA_ARGS__;                                         \
    evaluated = true;                                    \
    st = r;                                              \
    open_block(t, pc, o->end);                           \
    pc = r.value != 0 ? pc + 1 : o->next;                \
    KOROMI_NEXT();                                       \
  }
// A comparison of two operands, each a constant or a variable.
#define KOROMI_COMPARE(CMP)                                                                \
  KOROMI_BLOCK({                                                                           \
    int64_t x = o->value.a, y = o->value.b;                                                \
    if (o->value.a_var && !read_scalar(vars, var_count, o->value.a_var, x)) goto ordinary; \
    if (o->value.b_var && !read_scalar(vars, var_count, o->value.b_var, y)) goto ordinary; \
    r.value = (x CMP y);                                                                   \
    r.flags &= uint8_t(~kReadsElement);                                                    \
    if (o->value.b_var) {                                                                  \
      r.variable = o->value.b_var;                                                         \
      r.flags = 0;                                                                         \
    } else if (o->value.a_var) {                                                           \
      r.variable = o->value.a_var;                                                         \
      r.flags = 0;                                                                         \
    }                                                                                      \
  })
form_if:
  KOROMI_BLOCK(if (!evaluate_value(s, *o, mem, r)) goto ordinary)
if_less:
  KOROMI_COMPARE(<)
if_greater:
  KOROMI_COMPARE(>)
if_less_equal:
  KOROMI_COMPARE(<=)
if_greater_equal:
  KOROMI_COMPARE(>=)
if_equal:
  KOROMI_COMPARE(==)
if_not_equal:
  KOROMI_COMPARE(!=)
#undef KOROMI_COMPARE
#undef KOROMI_BLOCK
form_else : {
  if (t.block_depth == 0) goto ordinary;
  Settled r = st;
  if (!evaluate_value(s, *o, mem, r)) goto ordinary;
  const int32_t target = o->next != 0 ? o->next : t.blocks[size_t(t.block_depth - 1)].end;
  if (r.value == 0 && (target < 0 || target > s.count)) goto ordinary;
  evaluated = true;
  st = r;
  pc = r.value != 0 ? pc + 1 : target;
  KOROMI_NEXT();
}
else_plain:
  if (t.block_depth == 0) goto ordinary;
  ++pc;
  KOROMI_NEXT();
skip_to_end : {
  if (t.block_depth == 0) goto ordinary;
  const int32_t target = t.blocks[size_t(t.block_depth - 1)].end;
  if (target < 0 || target > s.count) goto ordinary;
  pc = target;
  KOROMI_NEXT();
}
block_end:
  if (t.block_depth == 0) goto ordinary;
  close_block(t);
  ++pc;
  KOROMI_NEXT();
restart : {
  if (t.block_depth == 0) goto ordinary;
  const BlockFrame& f = t.blocks[size_t(t.block_depth - 1)];
  if (f.start < 0 || f.start > s.count) goto ordinary;
  t.loop_depth = f.saved_loop;
  --t.block_depth;
  pc = f.start;
  if (pause_pending()) {
    --budget;
    goto hand_back;
  }
  KOROMI_NEXT();
}
loop : {
  if (t.loop_depth + 1 >= kMaxNesting) goto ordinary;
  Settled r = st;
  if (!evaluate_value(s, *o, mem, r)) goto ordinary;
  evaluated = true;
  st = r;
  const int64_t limit = r.value;
  LoopFrame& f = open_loop(t, pc + 1, o->end, limit);
  if (limit == 0) {
    f.counter = 0;
    f.limit = 0;
    pc = o->end;
  } else {
    ++pc;
  }
  KOROMI_NEXT();
}
loop_end : {
  if (t.loop_depth == 0) goto ordinary;
  LoopFrame& f = t.loops[size_t(t.loop_depth - 1)];
  // A body start outside the script (a restored frame) is the ordinary handler's error.
  if ((f.limit == -1 || f.counter < f.limit) && (f.first < 0 || f.first > s.count)) goto ordinary;
  if (end_of_loop_body(t, f)) {
    ++pc;
    KOROMI_NEXT();
  }
  pc = f.first;
  if (pause_pending()) {
    --budget;
    goto hand_back;
  }
  KOROMI_NEXT();
}
#undef KOROMI_NEXT

hand_back:
  // The runner continues at pc with its ordinary dispatch; it counts this call as one
  // instruction.
  t.position = pc;
  if (sampled) vm.count_extra_instructions(allowed - budget - 1);
  if (evaluated)
    vm.evaluator().settle(st.variable, st.flags & kReferenceIsElement ? st.offset : 0, st.flags & kReadsElement ? 1 : 0,
                          st.index, st.value);
  return 0;

ordinary:
  // This instruction needs its ordinary handler (to report, or for a case the fast form
  // does not cover); it runs exactly as if the runner had called it.
  t.position = pc + 1;
  vm.set_current_index(pc);
  if (sampled) vm.count_extra_instructions(allowed - budget);
  if (evaluated)
    vm.evaluator().settle(st.variable, st.flags & kReferenceIsElement ? st.offset : 0, st.flags & kReadsElement ? 1 : 0,
                          st.index, st.value);
  return s.ordinary[size_t(pc)](ctx);
}

}  // namespace koromi::vm
