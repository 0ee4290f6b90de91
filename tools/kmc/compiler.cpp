/*
 * Compiles a project's scripts into the engine's binary files. `Compiler::run` decodes and parses
 * every source (splicing includes through `resolve_include`), then walks all scripts once with
 * `collect` to gather constants, global and persistent variables and label names for the whole
 * project, so a script may jump to a label or use a global that a later script defines. A second
 * pass, `compile_script`, turns each script's statements into instructions whose argument records
 * carry expression byte code written by `emit` and the `put_*` writers. Errors go to the shared
 * Diagnostics and compilation goes on; files are built only when no error was reported and
 * emission was asked for. `compile` and `check` share `run`, and `pack_files` puts the output
 * files into a kpf archive.
 */
#include "compiler.h"
#include "format/sjis_lead.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "format/arithmetic.h"
#include "format/hash.h"
#include "format/kmbin.h"
#include "format/kmbin_commands.h"
#include "format/kmbin_names.h"
#include "format/kpf.h"
#include "format/kpf_writer.h"
#include "suggest.h"
#include "sysvars.h"

namespace koromi::kmc {
namespace {

namespace kb = format::kmbin;
namespace arith = format::arith;
using Bytes = std::vector<uint8_t>;

// Limit on the elements of an array declared with constant sizes: each size and the product of all
// sizes must stay within it (checked in `declare`).
constexpr int64_t kMaxElements = 4000000;
// Variable numbers are written as 16-bit operands by `put_var` and stored as uint16_t, so 65535 is
// the highest one that can be given out.
constexpr int kMaxVariableNumber = 65535;
constexpr size_t kMaxMessageBytes = 8190;  // text one message record holds

bool is_lead(unsigned char c) { return format::is_sjis_lead_byte(c); }

// The wording carries its article because messages read "already declared as an integer variable".
const char* type_name(ValueType t) {
  switch (t) {
    case ValueType::kInteger:
      return "an integer";
    case ValueType::kFloat:
      return "a float";
    case ValueType::kText:
      return "a text";
  }
  return "?";
}
// Integers and floats are numbers; only text is not.
bool is_number(ValueType t) { return t != ValueType::kText; }

// ----- expression byte code writers -----------------------------------------------------

void put_item(Bytes& out, kb::ExprOp op, const uint8_t* operand, size_t n) {
  out.push_back(uint8_t(op));
  out.push_back(uint8_t(n));
  out.push_back(uint8_t(n >> 8));
  out.insert(out.end(), operand, operand + n);
}
// An operator is an item with an empty operand (length 0).
void put_op(Bytes& out, kb::ExprOp op) { put_item(out, op, nullptr, 0); }

// The opcode of a binary operator of the source language (the parser only makes known ones).
kb::ExprOp binary_opcode(const std::string& op) {
  // kAdd stays if the lookup finds nothing; the parser only passes operators it knows.
  kb::ExprOp code = kb::ExprOp::kAdd;
  kb::binary_opcode(op, code);
  return code;
}

// Picks the smallest push that holds the value. For example 100 becomes kPushI8 with one byte,
// -129 and 300 become kPushI16, 40000 becomes kPushI32, and 5000000000 needs kPushI64 with all
// eight bytes.
void put_int(Bytes& out, int64_t v) {
  uint8_t b[8];
  if (v >= -128 && v <= 127) {
    b[0] = uint8_t(int8_t(v));
    put_item(out, kb::ExprOp::kPushI8, b, 1);
  } else if (v >= -32768 && v <= 32767) {
    format::store_u16(b, uint16_t(int16_t(v)));
    put_item(out, kb::ExprOp::kPushI16, b, 2);
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    format::store_u32(b, uint32_t(int32_t(v)));
    put_item(out, kb::ExprOp::kPushI32, b, 4);
  } else {
    format::store_u64(b, uint64_t(v));
    put_item(out, kb::ExprOp::kPushI64, b, 8);
  }
}

// The operand is the raw bit pattern of the double, stored as a 64-bit value in eight bytes.
void put_float(Bytes& out, double d) {
  uint8_t b[8];
  uint64_t v;
  std::memcpy(&v, &d, 8);
  format::store_u64(b, v);
  put_item(out, kb::ExprOp::kPushF64, b, 8);
}

// The operand is three bytes: the sigil, then the variable number low byte first.
void put_var(Bytes& out, kb::ExprOp op, uint8_t sigil, uint16_t number) {
  const uint8_t b[3] = {sigil, uint8_t(number), uint8_t(number >> 8)};
  put_item(out, op, b, 3);
}

// Text literal: the evaluator copies bytes up to the next quote byte, turns "\\" into a
// backslash, and steps over Shift-JIS pairs; a backslash cannot protect the quote. So
// backslashes are doubled and the quote is a byte the text does not use as a single-byte
// character. A text that uses every candidate is split and joined with '+'.
void put_text(Bytes& out, const std::string& text) {
  // Marks the bytes the text uses as single-byte characters. The second byte of a Shift-JIS pair
  // is skipped, since the evaluator steps over pairs and never takes it for a quote; a lead byte
  // as the text's last byte counts as single.
  std::vector<bool> used(256, false);
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_lead(c) && i + 1 < text.size()) {
      ++i;
      continue;
    }
    used[c] = true;
  }
  int quote = -1;
  // Tries the listed quote bytes first, then the first unused printable ASCII byte, then the first
  // unused byte from 0x01 to 0x20. The backslash is never a quote, because the text's own
  // backslashes are written doubled.
  for (int c : {'"', '\'', '`', '|', '~', '^', '#'}) {
    if (!used[size_t(c)]) {
      quote = c;
      break;
    }
  }
  for (int c = 0x21; quote < 0 && c < 0x7F; ++c)
    if (c != '\\' && !used[size_t(c)]) quote = c;
  for (int c = 0x01; quote < 0 && c < 0x21; ++c)
    if (!used[size_t(c)]) quote = c;
  // Every candidate is used, so the text is pushed as two halves joined by an add. For a 9-byte
  // text `half` is 4; `i` walks forward one byte, or two over a Shift-JIS pair, until it reaches
  // at least 4, so a pair that straddles the middle stays whole in the first half.
  if (quote < 0) {
    size_t half = text.size() / 2;
    // Never split a Shift-JIS pair.
    size_t i = 0;
    while (i < half) i += is_lead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
    put_text(out, text.substr(0, i));
    put_text(out, text.substr(i));
    put_op(out, kb::ExprOp::kAdd);
    return;
  }
  // The operand is the quote, the text with each single backslash doubled and Shift-JIS pairs
  // copied untouched, and the quote again. With quote '"', the text a\b becomes "a\\b".
  Bytes operand;
  operand.push_back(uint8_t(quote));
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_lead(c) && i + 1 < text.size()) {
      operand.push_back(c);
      operand.push_back(static_cast<unsigned char>(text[++i]));
      continue;
    }
    if (c == '\\') operand.push_back('\\');
    operand.push_back(c);
  }
  operand.push_back(uint8_t(quote));
  put_item(out, kb::ExprOp::kPushText, operand.data(), operand.size());
}

// ----- compile-time values ------------------------------------------------------------------

struct ConstValue {
  ValueType type = ValueType::kInteger;
  int64_t i = 0;
  double f = 0.0;
  std::string t;
  double as_double() const { return type == ValueType::kFloat ? f : double(i); }
};

// The compiler's record of a declared variable. `number` is the engine's variable number, `scope`
// uses the declaration's codes with 0 already turned into 2 (local), and `owner` is the index of
// the script that declared it.
struct Variable {
  std::string name;
  uint16_t number = 0;
  ValueType type = ValueType::kInteger;
  int dims = 0;  // number of dimensions; -1 when run-time definitions disagree
  // The sizes of an array declared with constant sizes (empty otherwise): constant indices
  // outside them are refused when compiling, unless a 'dim' statement sizes it anew.
  std::vector<int32_t> sizes;
  int scope = 1;
  int owner = 0;
};

// One argument record before `add` places it: `expr` is copied into the script's expression pool.
// `kind` follows how the value is computed: 1 and 2 for numbers in integer and float arithmetic, 3
// and 4 for texts in integer and float arithmetic.
struct Rec {
  uint8_t id = 0;
  uint8_t kind = 1;
  uint8_t op = 0;
  Bytes expr;
  bool jump = false;  // length field holds a jump target, patched later
};

// `block_depth` counts kIf and kWhile as blocks and `loop_depth` counts kLoop; labels record both
// depths, and `compile_break` picks its opcode by this kind.
enum class Construct : uint8_t { kIf, kWhile, kLoop };

// A return from inside a block or loop, written after the script's end under its label.
struct PendingReturn {
  // `label` is the hidden label, `line` the return statement's line, `extra` the encoded value
  // counts, and `recs` the return values' records, which are placed later by
  // `emit_pending_returns`.
  std::string label;
  int line = 0;
  uint16_t extra = 0;
  std::vector<Rec> recs;
};

// Labels are global to the project and author labels are identifiers, so a name that
// starts with '#' and carries the script number and the occurrence cannot clash with
// any other label.
std::string hidden_return_label(int script, int occurrence) {
  // For example, the second such return in script 3 gets "#return.3.2".
  return "#return." + std::to_string(script) + "." + std::to_string(occurrence);
}

class Compiler {
 public:
  // Keeps references to the sources, options and diagnostics, so those must outlive the Compiler.
  Compiler(const std::vector<SourceFile>& scripts, const CompileOptions& options, Diagnostics& diag)
      : m_sources(scripts), m_options(options), m_diag(diag) {}

  // Runs both passes in order; `files` is filled only when `emit_files` is set and no error was
  // reported anywhere.
  void run(bool emit_files, std::map<std::string, Bytes>& files) {
    parse_all();
    // Pass 1 runs over every script before any is compiled, so labels and globals from later
    // scripts are known when earlier ones are compiled.
    for (size_t s = 0; s < m_asts.size(); ++s) {
      m_script = int(s);
      collect(m_asts[s].body);
    }
    // A script refused for its encoding may well hold the label: one error is enough.
    if (m_options.require_start_label && !m_label_names.count("SYSTEM_START") && !m_encoding_refused) {
      m_diag.error(m_sources.empty() ? std::string("(project)") : m_sources[0].name, {},
                   "the label SYSTEM_START is missing; the engine starts there");
    }
    // Locals are declared during pass 2, one table per script; until this point `find_var` sees
    // only globals.
    m_locals.resize(m_asts.size());
    for (size_t s = 0; s < m_asts.size(); ++s) compile_script(int(s));
    // Script numbers are written as 16 bits (a label's script field, a local's owner), so more
    // scripts cannot be told apart.
    if (m_sources.size() > 65535) m_diag.error("(project)", {}, "a project holds at most 65535 scripts");
    if (!utf8_to_sjis(m_options.config.caption, m_caption))
      m_diag.error("(project)", {}, "the caption cannot be written in Shift-JIS");
    else if (m_caption.size() > format::kMaxCaptionBytes)
      m_diag.error("(project)", {}, "the caption is longer than 128 bytes in Shift-JIS");
    // `check` ends here with its diagnostics and no files.
    if (m_diag.has_errors() || !emit_files) return;
    write_files(files);
  }

 private:
  // ----- diagnostics -----
  void error(SourcePos pos, const std::string& msg) {
    // While a statement is being handled, the error is tied to that statement's own file (an
    // included file differs from the script) and its source line; otherwise the script's name is
    // used.
    if (m_stmt)
      m_diag.error(m_stmt->file, pos, msg, m_stmt->excerpt);
    else
      m_diag.error(m_asts.empty() ? "" : m_asts[size_t(m_script)].name, pos, msg);
  }

  // ----- names for "did you mean" -----
  std::vector<std::string_view> label_names() const {
    // The views point into the map's keys and stay valid only while the map is unchanged.
    std::vector<std::string_view> names;
    for (const auto& [name, where] : m_label_names) names.push_back(name);
    return names;
  }
  // The variables and constants visible in the current script.
  std::vector<std::string_view> known_names() const {
    std::vector<std::string_view> names;
    for (const auto& [name, index] : m_globals) names.push_back(name);
    if (size_t(m_script) < m_locals.size())
      for (const auto& [name, index] : m_locals[size_t(m_script)]) names.push_back(name);
    for (const auto& [name, value] : m_consts) names.push_back(name);
    return names;
  }
  static std::vector<std::string_view> command_names() {
    // Commands marked statement_only are left out of the suggestions.
    std::vector<std::string_view> names;
    for (const kb::CommandSpec& c : kb::standard_commands())
      if (!c.statement_only) names.push_back(c.name);
    return names;
  }

  // ----- parsing -----
  void parse_all() {
    // Every include is resolved through this compiler, so includes can come from the options'
    // files, from the project's own sources or from the include root.
    const IncludeResolver resolve = [this](const std::string& from,
                                           const std::string& path) -> std::optional<SourceText> {
      return resolve_include(from, path);
    };
    for (const SourceFile& f : m_sources) {
      SourceText text = decode_source(f.name, f.bytes, m_options.encoding, m_diag);
      // Remembered so that a script refused for its encoding does not also cause a missing
      // SYSTEM_START error.
      if (text.wrong_encoding) m_encoding_refused = true;
      // The source line count is kept per script and later written into the script list.
      m_line_counts.push_back(int(text.lines.size()));
      m_asts.push_back(parse_script(text, resolve, m_diag));
    }
  }

  // Looks for the path joined to the including file's directory, then the path as written; each is
  // sought in the options' include files, then among the project's sources by name. Only the
  // joined path is looked for under the include root. From "scenes/a.kms", "common.kmh" is tried
  // as "scenes/common.kmh", then as "common.kmh". A file found but unreadable comes back with
  // `unreadable` set; nullopt means it was found nowhere.
  std::optional<SourceText> resolve_include(const std::string& from, const std::string& path) {
    namespace fs = std::filesystem;
    const std::string dir = fs::path(from).parent_path().generic_string();
    const std::string joined = dir.empty() ? path : dir + "/" + path;
    for (const std::string& name : {joined, path}) {
      if (auto it = m_options.include_files.find(name); it != m_options.include_files.end())
        return decode_source(name, it->second, m_options.encoding, m_diag);
      for (const SourceFile& f : m_sources)
        if (f.name == name) return decode_source(name, f.bytes, m_options.encoding, m_diag);
    }
    if (!m_options.include_root.empty()) {
      const fs::path p = fs::path(m_options.include_root) / joined;
      std::error_code ec;
      // `symlink_status` lets a link whose target is missing count as existing, so it is read and
      // reported as unreadable instead of not found. The error_code keeps the filesystem calls
      // from throwing.
      if (fs::exists(fs::symlink_status(p, ec)) || fs::exists(p, ec)) {
        std::string bytes, why;
        if (!read_source_file(p.string(), bytes, why)) {
          SourceText refused;
          refused.name = joined;
          refused.unreadable = why;
          return refused;
        }
        return decode_source(joined, bytes, m_options.encoding, m_diag);
      }
    }
    return std::nullopt;
  }

  // ----- pass 1: constants, global variables, label names -----
  void collect(const Block& block) {
    // Walks every statement and, through the recursion at the end, every nested body, so
    // constants, globals and labels inside if, while and loop bodies also count.
    for (const StmtPtr& sp : block) {
      const Stmt& s = *sp;
      m_stmt = &s;
      switch (s.kind) {
        case StmtKind::kConst: {
          if (m_globals.count(s.name)) {
            error(s.pos, "'" + s.name + "' is already a global variable");
            break;
          }
          std::string why;
          // Only constants defined earlier in this walk are known, and only globals can be looked
          // up, so a constant may use constants written above it (also in an earlier script).
          auto v = const_eval(*s.value, why);
          if (!v) {
            error(s.value->pos, "a constant needs a value known when compiling: " + why);
            break;
          }
          // A header included by several scripts defines its constants again, alike.
          if (auto it = m_consts.find(s.name); it != m_consts.end()) {
            const ConstValue& old = it->second;
            // The values must match exactly; a NaN on both sides counts as the same float (NaN is
            // the only value unequal to itself).
            if (old.type != v->type || old.i != v->i || old.t != v->t ||
                (old.f != v->f && !(old.f != old.f && v->f != v->f)))
              error(s.pos, "'" + s.name + "' is already defined with another value");
            break;
          }
          m_consts[s.name] = *v;
          break;
        }
        case StmtKind::kCommand:
          // The array command can resize a one-dimensional array, also through a reference.
          if (s.name == "array")
            for (const CommandArg& a : s.args) m_arrays_resized |= a.name == "resize";
          break;
        case StmtKind::kDeclare:
          // Names sized by 'dim' in any script lose their constant index checks, since their size
          // is set when the script runs.
          if (s.is_dim) m_dim_names.insert(s.name);
          // Global (1) and persistent (3) variables are declared in pass 1; default (0) and local
          // (2) ones are declared by `compile_declaration` in pass 2, in statement order.
          if (s.scope == 1 || s.scope == 3) declare(s, true);
          break;
        case StmtKind::kLabel:
          // The error names where the label was first defined, as "file:line"; labels are unique
          // across the whole project.
          if (auto it = m_label_names.find(s.name); it != m_label_names.end()) {
            error(s.pos, "label '" + s.name + "' is already defined in " + it->second);
          } else if (s.name.size() > 255) {
            error(s.pos, "label name is longer than 255 bytes");
          } else {
            m_label_names[s.name] = s.file + ":" + std::to_string(s.line);
          }
          break;
        default:
          break;
      }
      for (const Block& b : s.bodies) collect(b);
      m_stmt = nullptr;
    }
  }

  // Declares the variable of `s` (global or local by its scope); returns its index or -1.
  int declare(const Stmt& s, bool global) {
    // Locals go to the current script's table, which exists only in pass 2.
    std::map<std::string, int>& table = global ? m_globals : m_locals[size_t(m_script)];
    if (m_consts.count(s.name)) {
      error(s.pos, "'" + s.name + "' is already a constant");
      return -1;
    }
    if (!global && m_globals.count(s.name)) {
      error(s.pos, "'" + s.name + "' is already a global variable");
      return -1;
    }
    // Sizes are evaluated only for declarations with constant sizes; a 'dim' statement's sizes are
    // computed when the script runs.
    std::vector<int32_t> dims;
    if (!s.is_dim) {
      int64_t count = 1;
      for (const ExprPtr& d : s.dims) {
        std::string why;
        auto v = const_eval(*d, why);
        if (!v || v->type != ValueType::kInteger) {
          error(d->pos, "an array size must be an integer constant" + (why.empty() ? std::string() : ": " + why) +
                            " (use 'dim' for sizes known only when the script runs)");
          return -1;
        }
        // Each size must be 1 to 4000000 and so must their product: 2000 x 2000 passes, while 2001
        // x 2000 is refused at the second size.
        if (v->i < 1 || v->i > kMaxElements) {
          error(d->pos, "an array size must be 1 to 4000000");
          return -1;
        }
        count *= v->i;
        if (count > kMaxElements) {
          error(d->pos, "the array has more than 4000000 elements");
          return -1;
        }
        dims.push_back(int32_t(v->i));
      }
    }
    // Scope 0 (no scope written) means local (2).
    const int scope = s.scope == 0 ? 2 : s.scope;
    kb::VariableEntry e;
    // Only declarations with constant sizes get a variable-file entry; a 'dim' variable gets a
    // number here and is defined by an instruction at run time.
    if (!s.is_dim) {
      e.scope = uint8_t(scope);
      e.kind = uint8_t(s.var_class);
      // The owning script is recorded only for locals.
      e.owner_script = scope == 2 ? uint16_t(m_script) : 0;
      // Type codes in the variable file: 1 integer, 2 float, 3 text.
      e.type = s.type == ValueType::kInteger ? 1 : s.type == ValueType::kFloat ? 2 : 3;
      e.dimensions = dims;
      // The initial value must fold to a constant of a fitting type: an integer variable refuses
      // even 2.0, a float variable takes an integer, a text variable takes only text.
      if (s.value) {
        std::string why;
        auto init = const_eval(*s.value, why);
        if (!init) {
          error(s.value->pos, "an initial value must be known when compiling" +
                                  (why.empty() ? std::string() : ": " + why) + " (assign it in the script instead)");
        } else if (s.type == ValueType::kInteger && init->type != ValueType::kInteger) {
          error(s.value->pos, "an integer variable needs an integer initial value");
        } else if (s.type == ValueType::kFloat && init->type == ValueType::kText) {
          error(s.value->pos, "a float variable needs a number as initial value");
        } else if (s.type == ValueType::kText && init->type != ValueType::kText) {
          error(s.value->pos, "a text variable needs a text initial value (use text(...) to convert)");
        } else {
          // Both number slots are filled; for a float initial value `int_value` holds the folded
          // integer slot set by `const_eval`.
          e.int_value = init->i;
          e.float_value = init->as_double();
          // A text's initial value is stored as a text push expression.
          if (s.type == ValueType::kText) put_text(e.text_expression, init->t);
        }
      } else if (s.type == ValueType::kText) {
        // A text variable without an initial value starts from an empty text push.
        put_text(e.text_expression, "");
      }
    }
    // The name is already in this table: the declaration may repeat one seen before, or it
    // clashes.
    if (auto it = table.find(s.name); it != table.end()) {
      Variable& v = m_vars[size_t(it->second)];
      if (v.type != s.type) {
        error(s.pos, "'" + s.name + "' is already declared as " + std::string(type_name(v.type)) + " variable");
        return -1;
      }
      if (s.is_dim) {
        // Definitions with different dimension counts set dims to -1, which turns off the index
        // count check in `emit_name`.
        if (v.dims != int(s.dims.size())) v.dims = -1;
        return it->second;
      }
      // The same global declaration seen again (a header included by several scripts)
      // names the same variable.
      if (global && m_kmv_index.count(it->second)) {
        const kb::VariableEntry& old = m_kmv[size_t(m_kmv_index[it->second])];
        if (old.dimensions == e.dimensions && old.kind == e.kind && old.scope == e.scope &&
            old.int_value == e.int_value && old.float_value == e.float_value &&
            old.text_expression == e.text_expression)
          return it->second;
        error(s.pos, "'" + s.name + "' is declared again differently");
        return -1;
      }
      // Any other repeat is refused: a local declared twice in a script, or a global first sized
      // by 'dim' (which has no variable-file entry to compare).
      error(s.pos, "'" + s.name + "' is already declared");
      return -1;
    }
    // Numbers are given out from kFirstUserVariable upward, one per new variable, and never
    // reused.
    if (m_next_var > kMaxVariableNumber) {
      error(s.pos, "too many variables (numbers above 65535)");
      return -1;
    }
    Variable v;
    v.name = s.name;
    v.number = uint16_t(m_next_var++);
    v.type = s.type;
    v.dims = int(s.dims.size());
    // Constant sizes are kept for the compile-time index checks; 'dim' variables have none.
    if (!s.is_dim) v.sizes = dims;
    v.scope = scope;
    v.owner = m_script;
    const int index = int(m_vars.size());
    m_vars.push_back(v);
    table[s.name] = index;
    // A 'dim' variable stops here, without a variable-file entry.
    if (s.is_dim) return index;

    e.number = v.number;
    m_kmv_index[index] = int(m_kmv.size());
    m_kmv.push_back(std::move(e));
    return index;
  }

  // ----- compile-time evaluation -----
  // A constant is the value the engine would compute for the same expression written
  // inline: the evaluator computes a whole expression in one arithmetic (floating point as
  // soon as one value in it is a float), so the folding does too, and every operator goes
  // through the language's arithmetic (format/arithmetic.h).
  std::optional<ConstValue> const_eval(const Expr& e, std::string& why) {
    // The arithmetic is chosen once for the whole expression. For int(2.5): `has_float` finds the
    // float literal, so float mode holds 2.5 in `f`; the conversion only changes the type to
    // integer, and the step below sets `i` from `f` through the language's conversion.
    const bool float_mode = has_float(e);
    std::optional<ConstValue> v = const_eval_in(e, float_mode, why);
    if (!v || v->type == ValueType::kText) return v;
    // Numbers were held in the mode's slot: `f` in float arithmetic, `i` in integer.
    if (float_mode) {
      // Fills the slot the value's type is read from: `i` for an integer result of float
      // arithmetic, `f` for a float result of integer arithmetic.
      if (v->type == ValueType::kInteger) v->i = arith::to_integer(v->f);
    } else if (v->type == ValueType::kFloat) {
      v->f = double(v->i);
    }
    return v;
  }

  // One node in the expression's arithmetic; numbers live in `f` when float_mode, else in `i`.
  std::optional<ConstValue> const_eval_in(const Expr& e, bool float_mode, std::string& why) {
    ConstValue r;
    switch (e.kind) {
      case ExprKind::kInteger:
        r.type = ValueType::kInteger;
        // An integer literal in float arithmetic is held as a double.
        if (float_mode)
          r.f = double(e.int_value);
        else
          r.i = e.int_value;
        return r;
      case ExprKind::kFloat:
        r.type = ValueType::kFloat;
        if (float_mode)
          r.f = e.float_value;
        else
          r.i = arith::to_integer(e.float_value);
        return r;
      case ExprKind::kText:
        r.type = ValueType::kText;
        r.t = e.text;
        return r;
      case ExprKind::kName:
        if (!e.system && e.args.empty()) {
          // Only a plain name (no '$', no indices) can be a constant; variables are never folded,
          // even when they have an initial value.
          if (auto it = m_consts.find(e.text); it != m_consts.end()) {
            r = it->second;
            if (r.type == ValueType::kText) return r;
            // The constant is pushed as its own type and read in the expression's arithmetic.
            if (float_mode)
              r.f = r.type == ValueType::kFloat ? r.f : double(r.i);
            else
              r.i = r.type == ValueType::kFloat ? arith::to_integer(r.f) : r.i;
            return r;
          }
        }
        // Variables, system values and indexed names all end here as not constant.
        why = "'" + e.text + "' is not a constant";
        return std::nullopt;
      case ExprKind::kReference:
        why = "references are not constants";
        return std::nullopt;
      case ExprKind::kConvert: {
        auto a = const_eval_in(*e.args[0], float_mode, why);
        if (!a) return std::nullopt;
        if (e.text == "text") {
          // text(...) of a text is the same text.
          if (a->type == ValueType::kText) return a;
          r.type = ValueType::kText;
          // Integer arithmetic prints the integer; float arithmetic prints with "%f", so text(1.5)
          // folds to "1.500000". The 512-byte buffer holds "%f" of the largest doubles, which
          // print over 300 digits.
          if (!float_mode)
            r.t = std::to_string(a->i);
          else {
            char buf[512];
            std::snprintf(buf, sizeof buf, "%f", a->f);
            r.t = buf;
          }
          return r;
        }
        if (a->type == ValueType::kText) {
          why = "converting text to a number happens when the script runs";
          return std::nullopt;
        }
        // int(...) and float(...) of a number change its type, not the value the evaluator
        // holds; an integer entry truncates a float result when it reads it.
        a->type = e.text == "int" ? ValueType::kInteger : ValueType::kFloat;
        return a;
      }
      case ExprKind::kUnary: {
        auto a = const_eval_in(*e.args[0], float_mode, why);
        if (!a) return std::nullopt;
        if (a->type == ValueType::kText) {
          why = "text has no sign";
          return std::nullopt;
        }
        if (e.op == "-") {
          if (float_mode)
            a->f = -a->f;
          else
            a->i = arith::wrap_neg(a->i);
          return a;
        }
        // `!` always gives an integer, computed as a comparison with 0 in the expression's
        // arithmetic.
        if (e.op == "!") {  // compiled as `== 0`
          r.type = ValueType::kInteger;
          if (float_mode)
            arith::float_binary(kb::ExprOp::kEqual, a->f, 0.0, r.f);
          else
            arith::int_binary(kb::ExprOp::kEqual, a->i, 0, r.i);
          return r;
        }
        // '~' is refused in float arithmetic even for an integer operand, as `emit` also reports.
        if (float_mode || a->type != ValueType::kInteger) {
          why = "'~' needs an integer";
          return std::nullopt;
        }
        arith::int_binary(kb::ExprOp::kBitXor, a->i, -1, a->i);  // compiled as `^ -1`
        return a;
      }
      case ExprKind::kBinary: {
        auto a = const_eval_in(*e.args[0], float_mode, why);
        if (!a) return std::nullopt;
        auto b = const_eval_in(*e.args[1], float_mode, why);
        if (!b) return std::nullopt;
        // Both operands are folded first, left before right; the first failure's reason is kept.
        return const_binary(e.op, *a, *b, float_mode, why);
      }
    }
    return std::nullopt;
  }

  // Folds one binary operator. Texts only join with + (at most kMaxTextBytes) or compare with ==
  // and !=; numbers compute in the expression's arithmetic, and the result type is integer for
  // comparisons and logic, float when either operand is a float, else integer.
  std::optional<ConstValue> const_binary(const std::string& op, const ConstValue& a, const ConstValue& b,
                                         bool float_mode, std::string& why) {
    ConstValue r;
    const kb::ExprOp code = binary_opcode(op);
    const bool ta = a.type == ValueType::kText, tb = b.type == ValueType::kText;
    if (ta || tb) {
      if (ta != tb) {
        why = "a text and a number cannot be combined";
        return std::nullopt;
      }
      if (code == kb::ExprOp::kAdd) {
        r.type = ValueType::kText;
        r.t = a.t + b.t;
        if (r.t.size() > arith::kMaxTextBytes) {
          why = "text longer than 4095 bytes";
          return std::nullopt;
        }
        return r;
      }
      // `text_compare` accepts only the equality operators and writes 0 or 1 into `r.i`; the
      // result keeps the default integer type.
      if (arith::text_compare(code, arith::texts_equal(a.t, b.t), r.i)) {
        r.f = double(r.i);
        return r;
      }
      why = "texts only combine with +, == and !=";
      return std::nullopt;
    }
    const bool comparison =
        op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=" || op == "&&" || op == "||";
    // The type does not change the arithmetic: in float mode `3 + 4` has integer type while its
    // value sits in `f`.
    r.type = comparison                                                   ? ValueType::kInteger
             : a.type == ValueType::kFloat || b.type == ValueType::kFloat ? ValueType::kFloat
                                                                          : ValueType::kInteger;
    if (float_mode) {
      // `r.f` is preset to the left operand; `float_binary` reports false for operators that only
      // exist in integer arithmetic, such as '%'.
      r.f = a.f;
      if (!arith::float_binary(code, a.f, b.f, r.f)) {
        why = "'" + op + "' needs integers";
        return std::nullopt;
      }
    } else {
      arith::int_binary(code, a.i, b.i, r.i);
    }
    return r;
  }

  // ----- name lookup -----
  const Variable* find_var(const std::string& name) const {
    // Looks in the current script's locals first, then in the globals.
    if (size_t(m_script) < m_locals.size()) {
      const auto& locals = m_locals[size_t(m_script)];
      if (auto it = locals.find(name); it != locals.end()) return &m_vars[size_t(it->second)];
    }
    if (auto it = m_globals.find(name); it != m_globals.end()) return &m_vars[size_t(it->second)];
    return nullptr;
  }

  // ----- expression typing -----
  // Whether the expression computes in floating point at bracket depth 0: the evaluator
  // picks one arithmetic for a whole expression, so one float value makes it all float.
  bool has_float(const Expr& e) const {
    // A reference pushes an integer, so it never makes an expression float. Index expressions of a
    // name are not looked at, since they are computed apart; int(...) and text(...) follow their
    // operand, so int(1.5) still makes the expression float.
    switch (e.kind) {
      case ExprKind::kFloat:
        return true;
      case ExprKind::kInteger:
      case ExprKind::kText:
      case ExprKind::kReference:
        return false;
      case ExprKind::kName: {
        if (e.system) {
          const SystemVariable* sv = find_system_variable(e.text);
          return sv && value_type(*sv) == ValueType::kFloat;
        }
        if (const Variable* v = find_var(e.text)) return v->type == ValueType::kFloat;
        if (auto it = m_consts.find(e.text); it != m_consts.end()) return it->second.type == ValueType::kFloat;
        return false;
      }
      case ExprKind::kConvert:
        if (e.text == "float") return true;
        return has_float(*e.args[0]);
      default:
        for (const ExprPtr& a : e.args)
          if (has_float(*a)) return true;
        return false;
    }
  }

  // `float_mode` is the whole expression's arithmetic; `depth` > 0 means inside element indices,
  // which compute in integers.
  struct Ctx {
    bool float_mode = false;
    int depth = 0;    // open element references
    bool top = true;  // the whole expression of an argument
  };

  // Integer arithmetic holds when the expression is not float or when inside indices.
  bool int_arith(const Ctx& c) const { return !c.float_mode || c.depth > 0; }

  // Emits `e`; returns its type. Errors are reported; emission continues with a guess.
  ValueType emit(const Expr& e, Bytes& out, Ctx ctx) {
    // Only the outermost call sees `top` as true; every operand below it gets false.
    const bool top = ctx.top;
    ctx.top = false;
    switch (e.kind) {
      case ExprKind::kInteger:
        put_int(out, e.int_value);
        return ValueType::kInteger;
      case ExprKind::kFloat:
        // At depth 0 a float literal always makes `emit_value`'s expression float, so in those
        // expressions integer arithmetic here means the literal sits inside indices, where it
        // would be cut.
        if (int_arith(ctx))
          error(e.pos, "a float value inside an array index would be cut to an integer; use int(...)");
        put_float(out, e.float_value);
        return ValueType::kFloat;
      case ExprKind::kText:
        if (e.text.size() > 4095) error(e.pos, "text is longer than 4095 bytes");
        put_text(out, e.text);
        return ValueType::kText;
      case ExprKind::kName:
        // A plain name is pushed as its value; `emit_name` also handles constants and system
        // values.
        return emit_name(e, out, ctx, kb::kSigilValue, NameUse::kValue);
      case ExprKind::kReference: {
        const Expr& n = *e.args[0];
        if (n.system) {
          error(e.pos, "system values have no references");
          put_int(out, 0);
          return ValueType::kInteger;
        }
        // Sigil 1 ('@') pushes a reference, sigil 2 ('@@') an address; either is an integer.
        emit_name(n, out, ctx, e.sigil == 1 ? kb::kSigilReference : kb::kSigilAddress, NameUse::kReference);
        return ValueType::kInteger;
      }
      case ExprKind::kUnary: {
        const ValueType t = emit(*e.args[0], out, ctx);
        if (!is_number(t)) {
          error(e.pos, "'" + e.op + "' needs a number");
          return ValueType::kInteger;
        }
        // Negation keeps the operand's type.
        if (e.op == "-") {
          put_op(out, kb::ExprOp::kNegate);
          return t;
        }
        // `!x` is emitted as `x == 0`, giving 0 or 1.
        if (e.op == "!") {
          put_int(out, 0);
          put_op(out, kb::ExprOp::kEqual);
          return ValueType::kInteger;
        }
        // '~' is emitted as `^ -1`, which only exists in integer arithmetic.
        if (!int_arith(ctx) || t != ValueType::kInteger) error(e.pos, "'~' needs an integer and integer arithmetic");
        put_int(out, -1);
        put_op(out, kb::ExprOp::kBitXor);
        return ValueType::kInteger;
      }
      case ExprKind::kBinary:
        return emit_binary(e, out, ctx);
      case ExprKind::kConvert: {
        const Expr& a = *e.args[0];
        const ValueType t = emit(a, out, ctx);
        // text(...) of a text emits nothing; of a number it converts at run time.
        if (e.text == "text") {
          if (is_number(t)) put_op(out, kb::ExprOp::kToText);
          return ValueType::kText;
        }
        // A text becomes a number at run time; the function's name gives the type.
        if (t == ValueType::kText) {
          put_op(out, kb::ExprOp::kToNumber);
          return e.text == "int" ? ValueType::kInteger : ValueType::kFloat;
        }
        // int(...) of a float only works as the whole value or inside indices. For `x = int(1.5) +
        // 1` the evaluator still computes 1.5 + 1 in floating point, so it is refused; `x =
        // int(1.5)` is accepted.
        if (e.text == "int" && t == ValueType::kFloat && !top && ctx.depth == 0)
          error(e.pos,
                "int(...) of a float can only be the whole value: the evaluator computes an expression "
                "with floats in floating point throughout; store it in an integer variable first");
        // int(...) and float(...) of a number emit nothing and only change the type.
        return e.text == "int" ? ValueType::kInteger : ValueType::kFloat;
      }
    }
    return ValueType::kInteger;
  }

  ValueType emit_binary(const Expr& e, Bytes& out, const Ctx& ctx) {
    // Postfix order: left operand, right operand, then the operator.
    const ValueType a = emit(*e.args[0], out, ctx);
    const ValueType b = emit(*e.args[1], out, ctx);
    const std::string& op = e.op;
    const bool texts = a == ValueType::kText || b == ValueType::kText;
    // A text mixed with a number is reported and no operator is emitted; the text type is a guess
    // so that emission goes on.
    if (texts && a != b) {
      error(e.pos, "'" + op + "' cannot combine a text and a number; convert with text(...) or int(...)");
      return ValueType::kText;
    }
    const kb::ExprOp code = binary_opcode(op);
    put_op(out, code);
    // For texts the operator is emitted even when it is not + or a comparison, after reporting the
    // error.
    if (texts) {
      if (op == "+") return ValueType::kText;
      if (op == "==" || op == "!=") return ValueType::kInteger;
      error(e.pos, "texts can only be joined with + and compared with == and !=");
      return ValueType::kInteger;
    }
    // These four operators give an integer and work only in integer arithmetic.
    if (op == "%" || op == "&" || op == "|" || op == "^") {
      if (!int_arith(ctx))
        error(e.pos, "'" + op + "' works only in integer arithmetic, and this expression computes with floats");
      else if (a == ValueType::kFloat || b == ValueType::kFloat)
        error(e.pos, "'" + op + "' needs integers");
      return ValueType::kInteger;
    }
    if (op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=" || op == "&&" || op == "||")
      return ValueType::kInteger;
    return a == ValueType::kFloat || b == ValueType::kFloat ? ValueType::kFloat : ValueType::kInteger;
  }

  // kValue reads a value, kReference takes '@' or '@@', kTarget is an assignment's left side, and
  // kRefArg names a variable for a command argument marked as a reference.
  enum class NameUse { kValue, kReference, kTarget, kRefArg };

  // Variables, constants and system values. kTarget and kRefArg allow a whole array (no
  // indices); kTarget writes a whole array through the reference-only opcode.
  ValueType emit_name(const Expr& e, Bytes& out, const Ctx& ctx, uint8_t sigil, NameUse use) {
    if (e.system) {
      const SystemVariable* sv = find_system_variable(e.text);
      if (!sv) {
        error(e.pos, "unknown system value '$" + e.text + "'");
        put_int(out, 0);
        return ValueType::kInteger;
      }
      if (use == NameUse::kTarget && !sv->writable) error(e.pos, "'$" + e.text + "' cannot be assigned");
      // The system values numbered 50, 51, 52 and 70 take a reference as their first index, then
      // up to seven more.
      const bool deref = sv->number == 50 || sv->number == 51 || sv->number == 52 || sv->number == 70;
      if (deref) {
        // The evaluator collects at most 8 indices, the reference included.
        if (e.args.empty() || e.args.size() > 8) {
          error(e.pos, "'$" + e.text + "' takes a reference and up to 7 indices: $" + e.text + "[@var]");
          put_int(out, 0);
          return value_type(*sv);
        }
      } else if (sv->size == 0 && !e.args.empty()) {
        error(e.pos, "'$" + e.text + "' has no index");
      } else if (sv->size > 0 && e.args.size() > 1) {
        error(e.pos, "'$" + e.text + "' takes one index");
      } else if (sv->size > 0 && e.args.empty() && use == NameUse::kValue) {
        error(e.pos, "'$" + e.text + "' needs an index, e.g. $" + e.text + "[1]");
      }
      emit_access(e, out, ctx, sigil, sv->number, use);
      return value_type(*sv);
    }
    if (const Variable* v = find_var(e.text)) {
      const int given = int(e.args.size());
      if (given > 8) error(e.pos, "at most 8 indices");
      // Index counts are checked unless 'dim' definitions disagree (dims -1); a whole array
      // without indices is allowed except when read as a value.
      if (v->dims >= 0 && given != v->dims && !(given == 0 && use != NameUse::kValue)) {
        if (v->dims == 0)
          error(e.pos, "'" + e.text + "' is not an array");
        else
          error(e.pos, "'" + e.text + "' has " + std::to_string(v->dims) + " dimension(s), given " +
                           std::to_string(given) + " index(es)");
      }
      // Constant indices are checked only against constant sizes, only with a full set of indices
      // and only for names no 'dim' sizes. For `int a[3]`, `a[3]` is reported as outside (3
      // elements: 0 to 2).
      if (!v->sizes.empty() && size_t(given) == v->sizes.size() && !m_dim_names.count(e.text)) {
        for (size_t k = 0; k < v->sizes.size(); ++k) {
          std::string why;
          const std::optional<ConstValue> index = const_eval(*e.args[k], why);
          // Indices that are not integer constants are left to run time.
          if (!index || index->type != ValueType::kInteger) continue;
          // A resize may have made a one-dimensional array longer by the time this runs.
          const bool may_have_grown = m_arrays_resized && v->sizes.size() == 1;
          // After any resize in the project a one-dimensional array may be longer, so only
          // negative indices are refused there.
          if (index->i >= 0 && (index->i < v->sizes[k] || may_have_grown)) continue;
          error(e.args[k]->pos, "index " + std::to_string(index->i) + " is outside '" + e.text + "' (" +
                                    std::to_string(v->sizes[k]) + " elements: 0 to " + std::to_string(v->sizes[k] - 1) +
                                    ")");
        }
      }
      // `is_array` lets a whole-array target use kVarTarget.
      emit_access(e, out, ctx, sigil, v->number, use, v->dims != 0);
      return v->type;
    }
    if (auto it = m_consts.find(e.text); it != m_consts.end()) {
      // Constants are pushed inline as literals of their own type, so they cannot be assigned,
      // referenced or indexed.
      if (use != NameUse::kValue || !e.args.empty()) error(e.pos, "'" + e.text + "' is a constant, not a variable");
      const ConstValue& c = it->second;
      if (c.type == ValueType::kInteger)
        put_int(out, c.i);
      else if (c.type == ValueType::kFloat)
        put_float(out, c.f);
      else
        put_text(out, c.t);
      return c.type;
    }
    // An unknown name pushes 0 so that the expression stays well formed and later errors can still
    // be found.
    const std::string hint = did_you_mean(e.text, known_names());
    if (use == NameUse::kTarget)
      error(e.pos,
            "unknown variable '" + e.text + "'" + (hint.empty() ? " (declare it with int, float or text)" : hint));
    else
      error(e.pos, "unknown name '" + e.text + "'" + hint);
    put_int(out, 0);
    return ValueType::kInteger;
  }

  void emit_access(const Expr& e, Bytes& out, const Ctx& ctx, uint8_t sigil, uint16_t number, NameUse use,
                   bool is_array = false) {
    if (e.args.empty()) {
      // Without indices a name is one push item; kVarTarget is used only for a whole array as an
      // assignment target.
      put_var(out, use == NameUse::kTarget && is_array ? kb::ExprOp::kVarTarget : kb::ExprOp::kPushVar, sigil, number);
      return;
    }
    // An element is opened, its indices are pushed one deeper (so they compute in integers), then
    // it is closed.
    put_var(out, kb::ExprOp::kOpenElement, sigil, number);
    Ctx inner = ctx;
    inner.depth = ctx.depth + 1;
    inner.top = false;
    if (inner.depth > 100) error(e.pos, "element references are nested too deeply");
    for (const ExprPtr& idx : e.args) {
      if (emit(*idx, out, inner) == ValueType::kText) error(idx->pos, "an index must be a number");
    }
    put_op(out, kb::ExprOp::kCloseElement);
  }

  // A whole argument expression: returns its type and evaluator mode.
  ValueType emit_value(const Expr& e, Bytes& out, bool& float_mode) {
    // The arithmetic is chosen from the whole expression before emitting, and returned so the
    // caller can set the record's kind.
    float_mode = has_float(e);
    Ctx c;
    c.float_mode = float_mode;
    const ValueType t = emit(e, out, c);
    check_limits(e.pos, out);
    return t;
  }

  // The evaluator has 1024 stack entries and 1023 string slots per evaluation, and an
  // element reference must open below stack entry 256. Replays the stack depth of the
  // emitted items and refuses expressions that would pass those limits.
  void check_limits(SourcePos pos, const Bytes& expr) {
    // Replays the emitted items: pushes add one value, kPushVar and kPushText also take a text
    // slot, a close collapses an element's indices back to one value above its open and takes a
    // slot, unary items leave the depth alone, and binary operators take two values and leave one.
    // For `a[i + 1]` the depth goes 1, 2, 3, 2, then back to 1 at the close, a peak of 3.
    int depth = 0;
    int peak = 0;
    int strings = 0;
    std::vector<int> opens;
    size_t at = 0;
    // Steps item by item using each item's length field; a trailing piece shorter than a header is
    // not read.
    while (at + 3 <= expr.size()) {
      const auto op = kb::ExprOp(expr[at]);
      const size_t n = format::load_u16(expr.data() + at + 1);
      switch (op) {
        case kb::ExprOp::kPushI8:
        case kb::ExprOp::kPushI16:
        case kb::ExprOp::kPushI32:
        case kb::ExprOp::kPushI64:
        case kb::ExprOp::kPushF64:
        case kb::ExprOp::kVarTarget:
          ++depth;
          break;
        case kb::ExprOp::kPushVar:
        case kb::ExprOp::kPushText:
          ++depth;
          ++strings;
          break;
        case kb::ExprOp::kOpenElement:
          // The open is refused at depth 255 or more; the check stops at the first such error.
          if (depth >= 255) {
            error(pos, "expression is too complex for the evaluator (an element is read too deep in it)");
            return;
          }
          opens.push_back(depth);
          ++depth;
          break;
        case kb::ExprOp::kCloseElement:
          if (!opens.empty()) {
            depth = opens.back() + 1;
            opens.pop_back();
          }
          ++strings;
          break;
        case kb::ExprOp::kToText:
          ++strings;
          break;
        case kb::ExprOp::kNegate:
        case kb::ExprOp::kToNumber:
        case kb::ExprOp::kComma:
          break;
        default:
          --depth;
          break;  // binary operators
      }
      peak = std::max(peak, depth);
      at += 3 + n;
    }
    // Both limits are refused at 1000, below the evaluator's 1024 stack entries and 1023 text
    // slots.
    if (peak >= 1000) error(pos, "expression is too complex for the evaluator (too many pending values)");
    if (strings >= 1000) error(pos, "expression uses too many texts for one evaluation");
  }

  // ----- pass 2: statements -----
  struct Open {
    Construct kind;
  };

  // Resets the state of one script; constants, variables and labels carry over from script to
  // script.
  void compile_script(int s) {
    m_script = s;
    m_data = kb::ScriptData();
    m_open.clear();
    m_msg_open = false;
    m_msg_number = 0;
    m_pages = 0;
    m_label_count = 0;
    m_last_line = 1;
    m_returns.clear();
    compile_block(m_asts[size_t(s)].body);
    m_stmt = nullptr;
    // A message still open at the end of the script is closed before the final end instruction.
    end_message(m_last_line);
    add(kb::code(kb::Cmd::kEnd), m_last_line, {});
    // Hidden returns follow the final end, so that no instruction runs into them.
    emit_pending_returns();
    m_scripts.push_back(std::move(m_data));
    m_script_pages.push_back(m_pages);
    m_script_labels.push_back(m_label_count);
  }

  // A block body: a message begun inside it ends with it, so that no other branch runs
  // into its end-of-message.
  void compile_body(const Block& body) {
    // A message begun inside a branch ends with the branch; a message open before the block keeps
    // going.
    const bool was_open = m_msg_open;
    compile_block(body);
    if (m_msg_open && !was_open) end_message(m_last_line);
  }

  void compile_block(const Block& block) {
    for (const StmtPtr& sp : block) {
      m_stmt = sp.get();
      m_last_line = sp->line;
      compile_statement(*sp);
    }
  }

  // The index of the next instruction; it serves as a jump target and as a label's position.
  int here() const { return int(m_data.instructions.size()); }
  int block_depth() const {
    return int(std::count_if(m_open.begin(), m_open.end(), [](const Open& o) { return o.kind != Construct::kLoop; }));
  }
  int loop_depth() const {
    return int(std::count_if(m_open.begin(), m_open.end(), [](const Open& o) { return o.kind == Construct::kLoop; }));
  }

  // Appends an instruction; returns the index of its first argument record.
  size_t add(uint8_t code, int line, std::vector<Rec> recs, uint16_t extra = 0) {
    // The record count is stored in one byte, so records beyond 255 are dropped after the error.
    if (recs.size() > 255) {
      error(m_stmt ? m_stmt->pos : SourcePos{}, "too many arguments");
      recs.resize(255);
    }
    const size_t first = m_data.args.size();
    m_data.instructions.push_back({code, uint8_t(recs.size()), extra});
    m_data.lines.push_back(line);
    for (const Rec& r : recs) {
      kb::ArgRecord a;
      a.id = r.id;
      a.kind = r.kind;
      a.op = r.op;
      // A jump record carries no expression: its length field is filled with the target
      // instruction's index by `patch`.
      if (r.jump) {
        a.length = 0;
        a.offset = 0;
      } else {
        // Each record points into the script's shared expression pool by offset and length.
        a.offset = int32_t(m_data.expressions.size());
        a.length = int32_t(r.expr.size());
        m_data.expressions.insert(m_data.expressions.end(), r.expr.begin(), r.expr.end());
      }
      m_data.args.push_back(a);
    }
    return first;
  }
  void patch(size_t record, int target) { m_data.args[record].length = target; }

  Rec int_rec(uint8_t id, int64_t v) {
    Rec r;
    r.id = id;
    put_int(r.expr, v);
    return r;
  }
  Rec jump_rec(uint8_t id) {
    Rec r;
    r.id = id;
    r.jump = true;
    return r;
  }

  // A condition: a number; a bare float is compared with 0 so that 0.5 counts as true.
  Rec condition_rec(const Expr& e) {
    Rec r;
    bool fm = false;
    const ValueType t = emit_value(e, r.expr, fm);
    if (t == ValueType::kText) error(e.pos, "a condition must be a number (compare texts with == or !=)");
    if (t == ValueType::kFloat) {
      put_int(r.expr, 0);
      put_op(r.expr, kb::ExprOp::kNotEqual);
    }
    r.kind = fm ? 2 : 1;
    return r;
  }

  void compile_statement(const Stmt& s) {
    const int line = s.line;
    // Control that leaves the flow of text ends an open message first, so that its text
    // is shown and waited for before the script goes elsewhere.
    if (s.kind == StmtKind::kJump || s.kind == StmtKind::kReturn || s.kind == StmtKind::kEnd) end_message(line);
    switch (s.kind) {
      // A blank line ends only an open message; 'page' forces an end record even with no message
      // open.
      case StmtKind::kBlankLine:
        end_message(line);
        break;
      case StmtKind::kPage:
        end_message(line, true);
        break;
      // Constants were folded in pass 1 and emit nothing.
      case StmtKind::kConst:
        break;
      case StmtKind::kDeclare:
        compile_declaration(s);
        break;
      case StmtKind::kLabel: {
        // A label records its instruction index, its script and the open block and loop depths;
        // names over 255 bytes were already reported and are left out.
        if (s.name.size() <= 255) {
          m_labels.push_back({s.name, 0, here(), uint16_t(m_script), uint8_t(block_depth()), uint8_t(loop_depth())});
          ++m_label_count;
        }
        break;
      }
      case StmtKind::kAssign:
        compile_assignment(s);
        break;
      case StmtKind::kCommand:
        compile_command(s);
        break;
      case StmtKind::kMessage:
        compile_message(s);
        break;
      case StmtKind::kIf:
        compile_if(s);
        break;
      // A while is a block instruction with its condition; record 2 gets the index of the block
      // end, which comes after the restart that ends each pass.
      case StmtKind::kWhile: {
        const size_t recs =
            add(kb::code(kb::Cmd::kBlock), line, {condition_rec(*s.conditions[0]), jump_rec(1), jump_rec(2)});
        m_open.push_back({Construct::kWhile});
        compile_body(s.bodies[0]);
        // The statement is set back to the while so that errors raised after its body point at it.
        m_stmt = &s;
        m_open.pop_back();
        add(kb::code(kb::Cmd::kBlockRestart), line, {});
        patch(recs + 2, here());
        add(kb::code(kb::Cmd::kBlockEnd), line, {});
        break;
      }
      // A loop without a count gets -1 (endless); record 1 gets the index of the loop end.
      case StmtKind::kLoop: {
        Rec count;
        if (s.target) {
          bool fm = false;
          if (emit_value(*s.target, count.expr, fm) == ValueType::kText)
            error(s.target->pos, "a loop count must be a number");
          count.kind = fm ? 2 : 1;
        } else {
          put_int(count.expr, -1);
        }
        const size_t recs = add(kb::code(kb::Cmd::kLoop), line, {std::move(count), jump_rec(1)});
        m_open.push_back({Construct::kLoop});
        compile_body(s.bodies[0]);
        m_stmt = &s;
        m_open.pop_back();
        patch(recs + 1, here());
        add(kb::code(kb::Cmd::kLoopEnd), line, {});
        break;
      }
      case StmtKind::kBreak:
      case StmtKind::kNext:
        compile_break(s);
        break;
      // The label name may be any text expression; a literal is checked against the project's
      // labels.
      case StmtKind::kJump: {
        Rec r = label_rec(*s.target, 0);
        add(kb::code(kb::Cmd::kJump), line, {std::move(r)});
        break;
      }
      case StmtKind::kCall:
        compile_call(s);
        break;
      case StmtKind::kReturn:
        compile_return(s);
        break;
      // An end may carry a numeric restart value in record 0.
      case StmtKind::kEnd: {
        std::vector<Rec> recs;
        if (!s.values.empty()) {
          Rec r;
          bool fm = false;
          if (emit_value(*s.values[0], r.expr, fm) == ValueType::kText)
            error(s.values[0]->pos, "the restart value must be a number");
          r.kind = fm ? 2 : 1;
          recs.push_back(std::move(r));
        }
        add(kb::code(kb::Cmd::kEnd), line, std::move(recs));
        break;
      }
    }
  }

  // Emits a chain of branches. For if/else if/else: block(c0) body0, skip, else(c1) body1, skip,
  // else body2, block end. The block's record 1 gets the first else, each conditional else's
  // record 1 the next else, and the block's record 2 the block end. The skip before each else
  // leaves the branch that just ran.
  void compile_if(const Stmt& s) {
    const int line = s.line;
    const size_t first =
        add(kb::code(kb::Cmd::kBlock), line, {condition_rec(*s.conditions[0]), jump_rec(1), jump_rec(2)});
    size_t pending_else = first + 1;  // record whose length becomes the next else-branch
    m_open.push_back({Construct::kIf});
    compile_body(s.bodies[0]);
    for (size_t b = 1; b < s.bodies.size(); ++b) {
      m_stmt = &s;
      // Branch positions refer to the file the if is written in; for an if from an included file
      // the else instructions take the include statement's line.
      const bool own_file = s.file == m_asts[size_t(m_script)].name;
      const int else_line = b - 1 < s.branches.size() && own_file ? s.branches[b - 1].line : line;
      add(kb::code(kb::Cmd::kSkipToBlockEnd), else_line, {});
      const int at = here();
      patch(pending_else, at);
      if (s.conditions[b]) {
        const size_t recs = add(kb::code(kb::Cmd::kElse), else_line, {condition_rec(*s.conditions[b]), jump_rec(1)});
        pending_else = recs + 1;
      } else {
        add(kb::code(kb::Cmd::kElse), else_line, {});
        // A final else has no condition, so nothing later is patched.
        pending_else = SIZE_MAX;
      }
      compile_body(s.bodies[b]);
    }
    m_stmt = &s;
    m_open.pop_back();
    patch(first + 2, here());
    add(kb::code(kb::Cmd::kBlockEnd), line, {});
  }

  // `levels` counts only while and counted loops outward. Then `n` counts, from the target inward,
  // the constructs of the target's family: loops for a counted loop, blocks (if and while)
  // otherwise. In `while { if { break } }` n is 2, giving a block break with record 0 = 2; in
  // `loop { if { break } }` n is 1 and the record is left out. 'next' in a while becomes a block
  // restart.
  void compile_break(const Stmt& s) {
    const bool is_break = s.kind == StmtKind::kBreak;
    // The target is the levels-th enclosing loop (while or counted).
    int seen = 0;
    int target = -1;
    for (int i = int(m_open.size()) - 1; i >= 0; --i) {
      if (m_open[size_t(i)].kind == Construct::kIf) continue;
      if (++seen == s.levels) {
        target = i;
        break;
      }
    }
    if (target < 0) {
      const std::string word = is_break ? "break" : "next";
      error(s.pos, s.levels > 1 ? "'" + word + " " + std::to_string(s.levels) + "' is not inside " +
                                      std::to_string(s.levels) + " loops"
                                : "'" + word + "' is not inside a loop");
      return;
    }
    const bool counted = m_open[size_t(target)].kind == Construct::kLoop;
    int n = 0;
    for (size_t i = size_t(target); i < m_open.size(); ++i) {
      const bool is_loop = m_open[i].kind == Construct::kLoop;
      if (is_loop == counted) ++n;
    }
    std::vector<Rec> recs;
    if (n != 1) recs.push_back(int_rec(0, n));
    kb::Cmd code = counted ? (is_break ? kb::Cmd::kBreakLoop : kb::Cmd::kNextLoop)
                           : (is_break ? kb::Cmd::kBreakBlock : kb::Cmd::kBlockRestart);
    add(kb::code(code), s.line, std::move(recs));
  }

  // A label name: a literal is checked against the project's labels.
  Rec label_rec(const Expr& e, uint8_t id) {
    Rec r;
    r.id = id;
    r.kind = 3;
    bool fm = false;
    const ValueType t = emit_value(e, r.expr, fm);
    if (t != ValueType::kText) error(e.pos, "a label name must be a text");
    if (fm) error(e.pos, "a label name is computed with integers; convert floats to text in a variable first");
    if (e.kind == ExprKind::kText && !m_label_names.count(e.text))
      error(e.pos, "unknown label '" + e.text + "'" + did_you_mean(e.text, label_names()));
    return r;
  }

  // Call and return values, grouped by type in their order of appearance.
  bool value_records(const std::vector<ExprPtr>& values, int int_base, int float_base, int text_base,
                     std::vector<Rec>& recs, kb::CallCounts& counts, bool text_kind_fixed) {
    // Each value's id is its type's base plus its count so far: for `call "L", 1, "a", 2` the
    // integers get int_base+1 and int_base+2, and the text gets text_base+1. At the first value
    // over the limit of its type the rest are dropped.
    for (const ExprPtr& v : values) {
      Rec r;
      bool fm = false;
      const ValueType t = emit_value(*v, r.expr, fm);
      int& n = t == ValueType::kInteger ? counts.integers : t == ValueType::kFloat ? counts.floats : counts.texts;
      if (++n > kb::kMaxCallValues) {
        error(v->pos, std::string("at most 16 values of each type (this is ") + type_name(t) + " number " +
                          std::to_string(n) + ")");
        return false;
      }
      if (t == ValueType::kInteger) {
        r.id = uint8_t(int_base + n);
        // An integer computed in float arithmetic gets kind 2; floats always do.
        r.kind = fm ? 2 : 1;
      } else if (t == ValueType::kFloat) {
        r.id = uint8_t(float_base + n);
        r.kind = 2;
      } else {
        r.id = uint8_t(text_base + n);
        r.kind = fm ? 4 : 3;
        // Calls accept only integer-computed texts; returns accept kind 4.
        if (fm && text_kind_fixed)
          error(v->pos, "text values of a call are computed with integers; convert floats to text in a variable first");
      }
      recs.push_back(std::move(r));
    }
    return true;
  }

  void compile_call(const Stmt& s) {
    std::vector<Rec> recs;
    recs.push_back(label_rec(*s.target, 0));
    kb::CallCounts counts;
    value_records(s.values, kb::kCallIntegerBase, kb::kCallFloatBase, kb::kCallTextBase, recs, counts, true);
    // The per-type value counts travel in the instruction's extra field.
    add(kb::code(kb::Cmd::kCall), s.line, std::move(recs), kb::encode_call_counts(counts));
  }

  // The engine's return leaves the block and loop depths as they are, so a return inside
  // a block or loop would hand the caller the callee's open frames. Such a return becomes
  // a jump to a hidden label at depth 0 after the script's end, where the return itself
  // follows: a jump sets the depths to the label's (0) plus those the caller saved when
  // it called, which are exactly the caller's; at a task's top level it sets them to 0.
  void compile_return(const Stmt& s) {
    std::vector<Rec> recs;
    kb::CallCounts counts;
    value_records(s.values, kb::kReturnIntegerBase, kb::kReturnFloatBase, kb::kReturnTextBase, recs, counts, false);
    const uint16_t extra = kb::encode_call_counts(counts);
    // Outside every block and loop the return stays where it is written.
    if (m_open.empty()) {
      add(kb::code(kb::Cmd::kReturn), s.line, std::move(recs), extra);
      return;
    }
    // The values are computed after the jump, when the loops are closed again.
    if (loop_depth() > 0) {
      for (const ExprPtr& v : s.values) {
        if (const Expr* lc = find_system_name(*v, kLoopCountName))
          error(lc->pos,
                "'$loop_count' cannot be returned from inside a counted loop: the return leaves the loop "
                "before its values are computed; copy it into a variable first");
      }
    }
    Rec target;
    target.id = 0;
    target.kind = 3;
    PendingReturn tail;
    // Occurrences count from 1 within a script, since the list is emptied for each script.
    tail.label = hidden_return_label(m_script, int(m_returns.size()) + 1);
    put_text(target.expr, tail.label);
    add(kb::code(kb::Cmd::kJump), s.line, {std::move(target)});
    tail.line = s.line;
    tail.extra = extra;
    tail.recs = std::move(recs);
    m_returns.push_back(std::move(tail));
  }

  // The hidden returns, each under its label at depth 0, after the script's final end
  // so that no instruction runs into them.
  void emit_pending_returns() {
    // Each hidden label sits at block and loop depth 0 with its return right after it.
    for (PendingReturn& r : m_returns) {
      m_labels.push_back({r.label, 0, here(), uint16_t(m_script), 0, 0});
      ++m_label_count;
      add(kb::code(kb::Cmd::kReturn), r.line, std::move(r.recs), r.extra);
    }
    m_returns.clear();
  }

  static constexpr std::string_view kLoopCountName = "loop_count";

  // Depth-first search through every operand and index; returns the first match.
  static const Expr* find_system_name(const Expr& e, std::string_view name) {
    if (e.kind == ExprKind::kName && e.system && e.text == name) return &e;
    for (const ExprPtr& a : e.args)
      if (const Expr* found = find_system_name(*a, name)) return found;
    return nullptr;
  }

  // A declaration without 'dim' emits no instruction: locals are declared here in statement order
  // and globals were declared in pass 1, with initial values in the variable file. A 'dim' emits a
  // define instruction: record 0 names the variable with its sizes as indices, record 1 holds the
  // initial value.
  void compile_declaration(const Stmt& s) {
    if (!s.is_dim) {
      if (s.scope == 0 || s.scope == 2) declare(s, false);
      return;
    }
    const bool global = s.scope == 1 || s.scope == 3;
    // A global 'dim' reuses the variable from pass 1; a local one is declared now.
    const int index = global ? (m_globals.count(s.name) ? m_globals[s.name] : -1) : declare(s, false);
    if (index < 0) return;
    const Variable& v = m_vars[size_t(index)];
    Rec decl;
    decl.id = 0;
    decl.kind = 1;
    if (s.dims.empty()) {
      put_var(decl.expr, kb::ExprOp::kPushVar, kb::kSigilValue, v.number);
    } else {
      put_var(decl.expr, kb::ExprOp::kOpenElement, kb::kSigilValue, v.number);
      Ctx c;
      // Sizes are emitted as indices of an opened element, so they compute in integers.
      c.depth = 1;
      c.top = false;
      for (const ExprPtr& d : s.dims)
        if (emit(*d, decl.expr, c) == ValueType::kText) error(d->pos, "an array size must be a number");
      put_op(decl.expr, kb::ExprOp::kCloseElement);
    }
    Rec value;
    value.id = 1;
    if (s.value) {
      bool fm = false;
      const ValueType t = emit_value(*s.value, value.expr, fm);
      check_assignable(s.value->pos, s.type, t);
      if (s.type == ValueType::kText) {
        value.kind = 3;
        if (fm)
          error(s.value->pos, "a text defined with 'dim' is computed with integers; convert floats to text first");
      } else {
        value.kind = fm ? 2 : 1;
      }
    } else if (s.type == ValueType::kText) {
      put_text(value.expr, "");
      value.kind = 3;
    } else {
      put_int(value.expr, 0);
    }
    const kb::Cmd code = s.type == ValueType::kInteger ? kb::Cmd::kDefineInt
                         : s.type == ValueType::kFloat ? kb::Cmd::kDefineFloat
                                                       : kb::Cmd::kDefineText;
    add(kb::code(code), s.line, {std::move(decl), std::move(value)});
  }

  void check_assignable(SourcePos pos, ValueType target, ValueType value) {
    if (target == ValueType::kText && value != ValueType::kText)
      error(pos, "a text variable takes a text (use text(...) to convert)");
    else if (target != ValueType::kText && value == ValueType::kText)
      error(pos, std::string("this variable takes a number, not a text (use int(...) or float(...) to convert)"));
  }

  // The position in the table is the operator's code: "*=" gives 3; an unknown operator gives 0
  // ("=").
  static uint8_t assign_op(const std::string& op) {
    static const char* const kOps[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
    for (uint8_t i = 0; i < 9; ++i)
      if (op == kOps[i]) return i;
    return 0;
  }

  // Record 0 is the target with the operator in `op`, record 1 the value. A whole array takes only
  // '=', which gives every element the value; among system values only those numbered 50 to 54
  // take compound operators.
  void compile_assignment(const Stmt& s) {
    const Expr& target = *s.target;
    Rec t;
    t.id = 0;
    t.kind = 1;
    t.op = assign_op(s.op);
    Ctx c;
    const ValueType tt = emit_name(target, t.expr, c, kb::kSigilValue, NameUse::kTarget);
    bool whole_array = false;
    if (!target.system) {
      if (const Variable* v = find_var(target.text)) whole_array = v->dims != 0 && target.args.empty();
    } else if (const SystemVariable* sv = find_system_variable(target.text)) {
      const bool ops_ok =
          sv->number == 50 || sv->number == 51 || sv->number == 52 || sv->number == 53 || sv->number == 54;
      if (t.op != 0 && !ops_ok) error(s.pos, "'$" + target.text + "' takes only '='");
    }
    if (whole_array && t.op != 0) error(s.pos, "a whole array takes only '=' (every element gets the value)");
    Rec v;
    v.id = 1;
    bool fm = false;
    const ValueType vt = emit_value(*s.value, v.expr, fm);
    check_assignable(s.value->pos, tt, vt);
    // Fraction checks only apply to '=', where a constant is stored as it is.
    if (tt == ValueType::kInteger && t.op == 0) check_no_fraction(*s.value, "'" + target.text + "'");
    if (tt == ValueType::kText) {
      v.kind = fm ? 4 : 3;
      // A text target takes only operator codes 0 ('=') and 1 ('+=').
      if (t.op > 1) error(s.pos, "a text takes only '=' and '+='");
    } else {
      v.kind = fm ? 2 : 1;
    }
    add(kb::code(kb::Cmd::kAssign), s.line, {std::move(t), std::move(v)});
  }

  // A positional argument fills the command's first argument not marked kUseAlways; named ones are
  // looked up by name. Each id may appear once, a bare flag means 1, arguments marked kUseAlways
  // that were not given get 1, and the records are sorted by id.
  void compile_command(const Stmt& s) {
    const kb::CommandSpec* cmd = kb::find_command(s.name);
    if (!cmd) {
      error(s.pos, "unknown command '" + s.name + "'" + did_you_mean(s.name, command_names()));
      return;
    }
    std::vector<Rec> recs;
    std::set<uint8_t> given;
    // The absolute-value form of math is found first because it changes the kind of its value
    // records below.
    const bool abs_math =
        cmd->code == kb::code(kb::Cmd::kMath) &&
        std::any_of(s.args.begin(), s.args.end(), [](const CommandArg& a) { return a.name == "abs"; });
    for (const CommandArg& a : s.args) {
      const kb::ArgSpec* spec = nullptr;
      if (a.name.empty()) {
        for (const kb::ArgSpec& cand : cmd->args)
          if (!(cand.use & kb::kUseAlways)) {
            spec = &cand;
            break;
          }
        if (!spec) {
          error(a.pos, "'" + s.name + "' takes no arguments");
          continue;
        }
      } else {
        spec = kb::find_arg(*cmd, a.name);
        if (!spec) {
          std::vector<std::string_view> names;
          for (const kb::ArgSpec& cand : cmd->args) names.push_back(cand.name);
          error(a.pos, "'" + s.name + "' has no argument '" + a.name + "'" + did_you_mean(a.name, names));
          continue;
        }
      }
      if (!given.insert(spec->id).second) {
        error(a.pos, "argument '" + std::string(spec->name) + "' is given twice");
        continue;
      }
      Rec r;
      r.id = spec->id;
      if (a.op != "=" && !a.op.empty()) {
        if (!(spec->use & kb::kUseOps)) error(a.pos, "argument '" + std::string(spec->name) + "' takes only '='");
        // A compound operator is refused unless the argument allows operators, but its code is
        // still recorded.
        r.op = assign_op(a.op);
      }
      if (!a.value) {
        // Only the first argument may be written without a name, so only there can a bare
        // name also mean a variable's value.
        if (&a == &s.args.front() && (find_var(a.name) || m_consts.count(a.name))) {
          error(a.pos, "'" + a.name + "' is both an argument of '" + s.name + "' and a variable or constant; write " +
                           a.name + " = 1 for the flag or " + a.name + " = " + a.name + " for the value");
          continue;
        }
        // Text arguments and variable references have no flag form.
        if (spec->type == kb::ArgType::kText || (spec->use & kb::kUseRef)) {
          error(a.pos, "argument '" + std::string(spec->name) + "' needs a value");
          continue;
        }
        put_int(r.expr, 1);
        recs.push_back(std::move(r));
        continue;
      }
      const Expr& e = *a.value;
      // A reference argument names the variable without indices allowed to be missing; kind 3 for
      // a text argument, 1 otherwise.
      if (spec->use & kb::kUseRef) {
        if (e.kind != ExprKind::kName) {
          error(e.pos, "argument '" + std::string(spec->name) + "' needs a variable");
          continue;
        }
        Ctx c;
        emit_name(e, r.expr, c, kb::kSigilValue, NameUse::kRefArg);
        r.kind = spec->type == kb::ArgType::kText ? 3 : 1;
        recs.push_back(std::move(r));
        continue;
      }
      bool fm = false;
      const ValueType t = emit_value(e, r.expr, fm);
      switch (spec->type) {
        case kb::ArgType::kInteger:
          if (t == ValueType::kText) error(e.pos, "argument '" + std::string(spec->name) + "' takes a number");
          r.kind = fm ? 2 : 1;
          if (r.op == 0) check_no_fraction(e, "argument '" + std::string(spec->name) + "'");
          // Range and fraction checks only bite on constants; run-time values are left to the
          // engine.
          check_literal_range(*spec, e);
          break;
        case kb::ArgType::kText:
          if (t != ValueType::kText)
            error(e.pos, "argument '" + std::string(spec->name) + "' takes a text (use text(...) to convert)");
          r.kind = fm ? 4 : 3;
          // A literal label name is checked against the project's labels.
          if ((spec->use & kb::kUseLabel) && e.kind == ExprKind::kText && !m_label_names.count(e.text))
            error(e.pos, "unknown label '" + e.text + "'" + did_you_mean(e.text, label_names()));
          break;
        case kb::ArgType::kRaw:
          // The expression arguments a script can name (operation values, math values, a
          // searched double) are all computed as numbers by their commands.
          if (t == ValueType::kText) error(e.pos, "argument '" + std::string(spec->name) + "' takes a number");
          r.kind = fm ? 2 : 1;
          // The absolute value reads kind 0 as "integer in, integer out" and kind 1 as
          // "integer in, double out"; any other kind writes nothing.
          if (abs_math && (spec->id == 1 || spec->id == 2)) r.kind = t == ValueType::kInteger && !fm ? 0 : 1;
          break;
      }
      recs.push_back(std::move(r));
    }
    for (const kb::ArgSpec& spec : cmd->args) {
      if ((spec.use & kb::kUseAlways) && !given.count(spec.id)) recs.push_back(int_rec(spec.id, 1));
    }
    // Ids are unique here, because repeats were refused and default records are added only for
    // missing ids.
    std::sort(recs.begin(), recs.end(), [](const Rec& x, const Rec& y) { return x.id < y.id; });
    add(cmd->code, s.line, std::move(recs));
  }

  // A constant with a fraction given to an integer loses it without a word at run time (the
  // value is cut toward zero); an author writing 1.5 there meant something else.
  void check_no_fraction(const Expr& e, const std::string& what) {
    std::string why;
    const std::optional<ConstValue> c = const_eval(e, why);
    if (!c || c->type != ValueType::kFloat || !std::isfinite(c->f) || c->f == std::trunc(c->f)) return;
    char shown[64];
    std::snprintf(shown, sizeof shown, "%g", c->f);
    error(e.pos, what + " holds whole numbers; " + shown +
                     " would lose its fraction (write a whole number, or int(...) to cut it on purpose)");
  }

  // Constant values outside an argument's range fail at run time; say so now.
  void check_literal_range(const kb::ArgSpec& spec, const Expr& e) {
    std::string why;
    const std::optional<ConstValue> c = const_eval(e, why);
    if (!c || c->type != ValueType::kInteger) return;
    const int64_t v = c->i;
    bool ok = true;
    std::string range;
    if (spec.check == kb::kNonNegative) {
      ok = v >= 0;
      range = "0 or more";
    } else if (spec.check == kb::kPositive) {
      ok = v >= 1;
      range = "1 or more";
    } else if (spec.check == kb::kColor) {
      ok = v >= 0 && v <= 0xFFFFFF;
      range = "0 to 0xFFFFFF";
    } else if (spec.check == kb::kColorOrMinus1) {
      ok = v >= -1 && v <= 0xFFFFFF;
      range = "-1 to 0xFFFFFF";
    } else if (spec.check == kb::kRange0To3Split) {
      ok = v >= 0 && v <= 3;
      range = "0 to 3";
    } else if (spec.check >= kb::kRange0To1 && spec.check <= kb::kRange128To8192) {
      const kb::CheckRange r = kb::check_range(spec.check);
      ok = v >= r.min && v <= r.max;
      range = std::to_string(r.min) + " to " + std::to_string(r.max);
    }
    if (!ok) error(e.pos, "argument '" + std::string(spec.name) + "' must be " + range);
  }

  // Each line of a message adds its pieces as instructions: literal text as text records, values
  // as value records. A line that continues an open message starts with "\n", and a line with no
  // pieces still adds one text piece.
  void compile_message(const Stmt& s) {
    const int line = s.line;
    bool first_piece = true;
    const bool continuing = m_msg_open;
    if (!m_msg_open) {
      m_msg_open = true;
      m_msg_first_line = line;
      m_msg_text_bytes = 0;
      m_msg_too_long = false;
    }
    auto add_text = [&](std::string text) {
      // The engine's message record holds kMaxMessageBytes of text and stops the game
      // when a message outgrows it; the written text alone already tells for most.
      m_msg_text_bytes += text.size();
      // Only literal text is counted, and the error is given once per message.
      if (m_msg_text_bytes > kMaxMessageBytes && !m_msg_too_long) {
        m_msg_too_long = true;
        error(s.pos, "the message has more than " + std::to_string(kMaxMessageBytes) +
                         " bytes of text; end it with a blank line or 'page' before this line");
      }
      Rec r;
      r.id = 0;
      r.kind = 3;
      // The record holds the text bytes themselves, not a push item.
      r.expr.assign(text.begin(), text.end());
      add(kb::code(kb::Cmd::kMessageText), line, {std::move(r)});
    };
    for (const MessageSegment& seg : s.segments) {
      if (!seg.value) {
        add_text((first_piece && continuing ? "\n" : "") + seg.text);
      } else {
        if (first_piece && continuing) add_text("\n");
        Rec r;
        r.id = 0;
        bool fm = false;
        const ValueType t = emit_value(*seg.value, r.expr, fm);
        // The kind follows the value's type and arithmetic, as for arguments.
        r.kind = t == ValueType::kText ? (fm ? 4 : 3) : (fm ? 2 : 1);
        add(kb::code(kb::Cmd::kMessageValue), line, {std::move(r)});
      }
      first_piece = false;
    }
    if (first_piece) add_text(continuing ? "\n" : "");
  }

  // Numbers the message within the script and counts it as a page. Record 1 is the message's first
  // line, or the current line when 'page' forces an end with no message open.
  void end_message(int line, bool forced = false) {
    if (!m_msg_open && !forced) return;
    ++m_msg_number;
    ++m_pages;
    add(kb::code(kb::Cmd::kMessageEnd), line,
        {int_rec(0, m_msg_number), int_rec(1, m_msg_open ? m_msg_first_line : line)});
    m_msg_open = false;
  }

  // ----- output -----
  void write_files(std::map<std::string, Bytes>& files) {
    const kb::ScriptKey key = kb::script_key();
    kb::CommandFile kmc = kb::standard_command_file();
    // The command file's error texts are turned into Shift-JIS.
    for (std::string& t : kmc.errno_texts) {
      std::string sjis;
      utf8_to_sjis(t, sjis);
      t = sjis;
    }
    files["kmc.kbn"] = kb::write_command_file(kmc);

    kb::ScriptTable table;
    // The highest variable number is at least 999, however few variables exist.
    table.highest_variable = std::max(999, m_next_var - 1);
    table.project_value = m_options.project_value;
    files["kmt.kbn"] = kb::write_script_table(table);

    std::vector<kb::ScriptListEntry> list;
    for (size_t s = 0; s < m_scripts.size(); ++s) {
      kb::ScriptListEntry e;
      e.number = int32_t(s);
      utf8_to_sjis(m_sources[s].name, e.name);
      // The four reserved fields are the murmur2 of the Shift-JIS name, the instruction count, the
      // label count and the source line count, 4 bytes each.
      const uint32_t fields[4] = {format::murmur2(e.name), uint32_t(m_scripts[s].instructions.size()),
                                  uint32_t(m_script_labels[s]), uint32_t(m_line_counts[s])};
      for (int k = 0; k < 4; ++k) format::store_u32(e.reserved.data() + 4 * k, fields[k]);
      // The entry's value is the number of message ends in the script.
      e.value = m_script_pages[s];
      list.push_back(std::move(e));
    }
    files["kmt_list.kbn"] = kb::write_script_list(list);

    std::vector<kb::VariableEntry> vars;
    // System variables come first, sorted by number, then user variables in declaration order.
    for (const SystemVariable& sv : system_variables()) {
      kb::VariableEntry e;
      e.scope = 1;
      e.kind = 0;
      e.number = sv.number;
      e.type = uint8_t(sv.type);
      if (sv.size > 0) e.dimensions = {sv.size};
      if (value_type(sv) == ValueType::kText) put_text(e.text_expression, "");
      vars.push_back(std::move(e));
    }
    std::stable_sort(vars.begin(), vars.end(),
                     [](const kb::VariableEntry& a, const kb::VariableEntry& b) { return a.number < b.number; });
    vars.insert(vars.end(), m_kmv.begin(), m_kmv.end());
    files["kmv.kbn"] = kb::write_variable_file(vars);

    files["kml.kbn"] = kb::write_label_file(kb::build_label_file(m_labels));

    // Only for showing variables by name (the engine's variable dump); nothing reads the
    // names to run the game. A name longer than the file holds is left out (shown as '-').
    std::vector<kb::VariableName> names;
    for (const Variable& v : m_vars)
      if (v.name.size() <= kb::kMaxVariableNameBytes) names.push_back({v.number, v.name});
    files[std::string(kb::kVariableNamesFile)] = kb::write_variable_names(std::move(names));

    std::vector<kb::MessageEntry> msgs;
    for (const ErrorText& t : error_texts()) {
      kb::MessageEntry m;
      m.code = t.code;
      // Error texts are written in the chosen language.
      utf8_to_sjis(m_options.messages == MessageLanguage::kEnglish ? t.english : t.japanese, m.text);
      msgs.push_back(std::move(m));
    }
    files["kme.kbn"] =
        kb::write_message_file(msgs, m_options.messages == MessageLanguage::kEnglish ? kb::MessageLanguage::kEnglish
                                                                                     : kb::MessageLanguage::kJapanese);

    // The configuration is written with the caption already in Shift-JIS.
    format::ProjectConfig cfg = m_options.config;
    cfg.caption = m_caption;
    files["kmcfg.kbn"] = format::write_project_config(cfg);

    // Each script file is named from its script number and written with the script key.
    for (size_t s = 0; s < m_scripts.size(); ++s)
      files[kb::script_file_name(int(s))] = kb::write_script(m_scripts[s], key);
  }

  const std::vector<SourceFile>& m_sources;
  const CompileOptions& m_options;
  std::string m_caption;  // Shift-JIS
  Diagnostics& m_diag;
  bool m_encoding_refused = false;  // a script was refused for its encoding
  std::vector<ScriptAst> m_asts;
  // Source line counts per script, in source order, for the script list.
  std::vector<int> m_line_counts;
  const Stmt* m_stmt = nullptr;
  int m_script = 0;

  std::map<std::string, ConstValue> m_consts;
  std::map<std::string, int> m_globals;
  std::set<std::string> m_dim_names;  // every name a 'dim' statement sizes, in any script
  bool m_arrays_resized = false;      // some array command resizes an array
  std::vector<std::map<std::string, int>> m_locals;
  std::vector<Variable> m_vars;
  std::map<int, int> m_kmv_index;  // variable index -> kmv entry
  std::vector<kb::VariableEntry> m_kmv;
  // The next variable number to give out; only new variables take one.
  int m_next_var = int(kb::kFirstUserVariable);
  std::map<std::string, std::string> m_label_names;  // name -> where it is defined
  // Every label record in the project, hidden return labels included, in the order they were
  // placed.
  std::vector<kb::LabelRecord> m_labels;

  // current script
  kb::ScriptData m_data;
  // Constructs open around the statement being compiled, innermost last.
  std::vector<Open> m_open;
  bool m_msg_open = false;
  size_t m_msg_text_bytes = 0;  // written text of the open message, in Shift-JIS bytes
  bool m_msg_too_long = false;
  // Message ends so far in the current script; the first gets number 1.
  int m_msg_number = 0;
  int m_msg_first_line = 0;
  int m_pages = 0;
  int m_label_count = 0;
  int m_last_line = 1;
  std::vector<PendingReturn> m_returns;  // returns from inside blocks, emitted after the end

  // Results per script, indexed by script number.
  std::vector<kb::ScriptData> m_scripts;
  std::vector<int> m_script_pages;
  std::vector<int> m_script_labels;
};

// Errors come from several passes; authors read them in source order.
void sort_diagnostics(Diagnostics& diag) {
  std::vector<Diagnostic> items = diag.items();
  std::map<std::string, size_t> rank;
  for (const Diagnostic& d : items) rank.emplace(d.file, rank.size());
  std::stable_sort(items.begin(), items.end(), [&](const Diagnostic& a, const Diagnostic& b) {
    if (rank[a.file] != rank[b.file]) return rank[a.file] < rank[b.file];
    if (a.pos.line != b.pos.line) return a.pos.line < b.pos.line;
    return a.pos.column < b.pos.column;
  });
  Diagnostics sorted;
  for (Diagnostic& d : items) sorted.error(d.file, d.pos, std::move(d.message), std::move(d.excerpt));
  diag = std::move(sorted);
}

// Diagnostics are sorted even when files were written.
CompileResult run(const std::vector<SourceFile>& scripts, const CompileOptions& options, bool emit) {
  CompileResult result;
  Compiler c(scripts, options, result.diagnostics);
  c.run(emit, result.files);
  sort_diagnostics(result.diagnostics);
  return result;
}

}  // namespace

CompileResult compile(const std::vector<SourceFile>& scripts, const CompileOptions& options) {
  return run(scripts, options, true);
}

// Runs both passes and reports errors without building files.
CompileResult check(const std::vector<SourceFile>& scripts, const CompileOptions& options) {
  return run(scripts, options, false);
}

// Every file is stored under "kmbin/" with its name normalised for the archive; the result of
// `build_archive` is returned as it is.
bool pack_files(const std::map<std::string, std::vector<uint8_t>>& files, std::vector<uint8_t>& archive,
                std::string& error) {
  std::vector<format::kpf::PackInput> inputs;
  for (const auto& [name, bytes] : files) {
    format::kpf::PackInput in;
    in.name = format::kpf::normalize_name("kmbin/" + name);
    in.data = bytes;
    inputs.push_back(std::move(in));
  }
  return format::kpf::build_archive(inputs, {}, archive, error);
}

}  // namespace koromi::kmc
