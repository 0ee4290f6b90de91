/*
 * Test scripts are assembled in memory and turned into the VM's binary project files. Expr appends
 * tagged items to one byte buffer: a tag byte, the operand length low byte first, then the
 * operand. Rec pairs an expression or a jump target with one argument record. Asm collects
 * instructions until build() resolves marks to instruction indices and packs every expression into
 * one shared pool. Rig serves the written files from an in-memory map through the VM's file
 * reader, so project() must run before start(), and frames() advances a virtual clock after each
 * frame.
 */
#pragma once
// A small assembler for compiled scripts and a rig that runs them headless.
//
// Expr builds the byte code of one expression; Asm lays out instructions, argument
// records and marks (jump targets inside the script) and labels (kml.kbn); Rig writes the
// project files with the format writers, loads them through the VM's file reader and runs
// frames, capturing every reported error code.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "format/bytes.h"
#include "format/kmbin.h"
#include "format/kmbin_commands.h"
#include "platform/headless/virtual_clock.h"
#include "vm/vm.h"

namespace koromi::vm::test {

namespace kb = format::kmbin;

class Expr {
 public:
  Expr() = default;
  // Each item is the tag byte, n low byte first, then n bytes copied from operand. With the
  // default null operand and n = 0 only the three header bytes are written, e.g. close() appends
  // ')', 0, 0.
  Expr& item(uint8_t op, const void* operand = nullptr, uint16_t n = 0) {
    m_b.push_back(op);
    m_b.push_back(uint8_t(n));
    m_b.push_back(uint8_t(n >> 8));
    auto p = static_cast<const uint8_t*>(operand);
    m_b.insert(m_b.end(), p, p + n);
    return *this;
  }
  // Integers are stored through the format's store helpers, the tag giving the width: i(5) appends
  // 'L', 8, 0 and eight operand bytes, while i8 writes 'B', 1, 0 and one byte.
  Expr& i(int64_t v) {
    uint8_t b[8];
    format::store_u64(b, uint64_t(v));
    return item('L', b, 8);
  }
  Expr& i8(int8_t v) { return item('B', &v, 1); }
  Expr& i16(int16_t v) {
    uint8_t b[2];
    format::store_u16(b, uint16_t(v));
    return item('W', b, 2);
  }
  Expr& i32(int32_t v) {
    uint8_t b[4];
    format::store_u32(b, uint32_t(v));
    return item('I', b, 4);
  }
  // The double's bit pattern is copied into an integer with memcpy and stored like an 8-byte
  // integer under tag 'F'.
  Expr& f(double d) {
    uint8_t b[8];
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    format::store_u64(b, bits);
    return item('F', b, 8);
  }
  // Variable items share one 3-byte operand: the sigil, then the variable number low byte first.
  // Only the tag differs between var ('H'), open ('V') and target ('v').
  Expr& var_op(uint8_t op, uint16_t n, char sigil) {
    uint8_t b[3] = {uint8_t(sigil), uint8_t(n), uint8_t(n >> 8)};
    return item(op, b, 3);
  }
  Expr& var(uint16_t n, char sigil = '$') { return var_op('H', n, sigil); }
  Expr& open(uint16_t n, char sigil = '$') { return var_op('V', n, sigil); }
  Expr& close() { return item(')'); }
  Expr& target(uint16_t n, char sigil = '$') { return var_op('v', n, sigil); }
  // A literal as stored: quote, bytes, quote (escapes are the caller's).
  Expr& text(const std::string& s, char quote = '"') {
    // The quotes count toward the 16-bit length, so "ab" is stored with length 4.
    std::string body = quote + s + quote;
    return item('M', body.data(), uint16_t(body.size()));
  }
  Expr& op(char c) { return item(uint8_t(c)); }
  // Appends bytes with no tag or length of their own, for byte code the other builders do not
  // produce.
  Expr& raw(std::vector<uint8_t> bytes) {
    m_b.insert(m_b.end(), bytes.begin(), bytes.end());
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return m_b; }

 private:
  std::vector<uint8_t> m_b;
};

// Shorthands for common expressions.
inline Expr num(int64_t v) { return Expr().i(v); }
inline Expr var(uint16_t n) { return Expr().var(n); }
// An indexed element is the open item, one 8-byte integer item per index, then ')'. For example,
// elem(7, {1, 2}) yields V, L, L, ).
inline Expr elem(uint16_t n, std::initializer_list<int64_t> idx) {
  Expr e;
  e.open(n);
  for (int64_t v : idx) e.i(v);
  return e.close();
}
inline Expr str(const std::string& s) { return Expr().text(s); }

// One argument record of an instruction. build() fills its length field by the first rule that
// applies: a non-empty target_mark, then raw_length >= 0, otherwise the size of expr. Only that
// last case adds bytes to the expression pool.
struct Rec {
  uint8_t id = 0;
  uint8_t kind = 1;
  uint8_t op = 0;
  Expr expr;
  std::string target_mark;  // non-empty: the length field holds this mark's index
  int32_t raw_length = -1;  // >= 0: the length field as given (no expression)
};

// to_mark and no_target carry empty expressions. no_target's raw length 0 writes a zero length
// field, the same value build() writes for a mark that was never placed.
inline Rec arg(uint8_t id, Expr e, uint8_t kind = 1, uint8_t op = 0) { return Rec{id, kind, op, std::move(e), {}, -1}; }
inline Rec to_mark(const std::string& mark) { return Rec{0, 0, 0, Expr(), mark, -1}; }
inline Rec no_target() { return Rec{0, 0, 0, Expr(), {}, 0}; }

// A label as Asm records it: its script, the instruction index it names, and two depths that
// Rig::project copies unchanged into the label file.
struct LabelDef {
  std::string name;
  int script;
  int32_t instruction;
  uint8_t block_depth;
  uint8_t loop_depth;
};

class Asm {
 public:
  explicit Asm(int script = 0) : m_script(script) {}
  // The index the next cmd will get, so a mark or label placed before a command names that
  // command.
  int32_t here() const { return int32_t(m_ins.size()); }
  // Marks are local to this Asm; placing the same name twice keeps the later index.
  Asm& mark(const std::string& name) {
    m_marks[name] = here();
    return *this;
  }
  Asm& label(const std::string& name, uint8_t block_depth = 0, uint8_t loop_depth = 0) {
    m_labels.push_back({name, m_script, here(), block_depth, loop_depth});
    return *this;
  }
  // extra is stored in the instruction as given; build() takes the record count from recs.size(),
  // cut to one byte.
  Asm& cmd(uint8_t code, std::vector<Rec> recs = {}, uint16_t extra = 0) {
    m_ins.push_back({code, extra, std::move(recs)});
    return *this;
  }
  // Common statements.
  Asm& assign(Expr target, Expr value, uint8_t op = 0, uint8_t vkind = 1, uint8_t tkind = 1) {
    // Command 53 takes the target as record 0, which carries op and tkind, and the value as record
    // 1.
    return cmd(53, {arg(0, std::move(target), tkind, op), arg(1, std::move(value), vkind)});
  }
  Asm& define_int(Expr decl, Expr value) { return cmd(50, {arg(0, std::move(decl)), arg(1, std::move(value))}); }
  Asm& wait(int64_t frames) { return cmd(104, {arg(0, num(frames))}); }
  Asm& end() { return cmd(13); }
  // if (cond) ... [else ...] end: marks "<tag>.else" (optional) and "<tag>.end" must be placed.
  Asm& block(Expr cond, const std::string& tag, bool has_else = false) {
    // Command 44 always gets three records: the condition, the else target (length 0 without an
    // else) and the end target. Marks resolve only in build(), so they may be placed after the
    // block.
    Rec els = has_else ? to_mark(tag + ".else") : no_target();
    return cmd(44, {arg(0, std::move(cond)), els, to_mark(tag + ".end")});
  }
  Asm& loop(Expr limit, const std::string& tag) { return cmd(55, {arg(0, std::move(limit)), to_mark(tag + ".end")}); }

  // Records go into sd.args in instruction order, and each instruction's record count tells a
  // reader how many of them to take. Expression offsets index one shared pool: records of 11 and 3
  // bytes get offsets 0 and 11.
  kb::ScriptData build() const {
    kb::ScriptData sd;
    for (size_t i = 0; i < m_ins.size(); ++i) {
      const auto& in = m_ins[i];
      sd.instructions.push_back({in.code, uint8_t(in.recs.size()), in.extra});
      for (const auto& r : in.recs) {
        kb::ArgRecord ar;
        ar.id = r.id;
        ar.kind = r.kind;
        ar.op = r.op;
        if (!r.target_mark.empty()) {
          auto it = m_marks.find(r.target_mark);
          // A mark that was never placed gives 0.
          ar.length = it == m_marks.end() ? 0 : it->second;
        } else if (r.raw_length >= 0) {
          ar.length = r.raw_length;
        } else {
          ar.offset = int32_t(sd.expressions.size());
          ar.length = int32_t(r.expr.bytes().size());
          sd.expressions.insert(sd.expressions.end(), r.expr.bytes().begin(), r.expr.bytes().end());
        }
        sd.args.push_back(ar);
      }
      // One line number per instruction: its index plus one.
      sd.lines.push_back(int32_t(i + 1));
    }
    return sd;
  }
  const std::vector<LabelDef>& labels() const { return m_labels; }
  int script() const { return m_script; }

 private:
  struct Ins {
    uint8_t code;
    uint16_t extra;
    std::vector<Rec> recs;
  };
  int m_script;
  std::vector<Ins> m_ins;
  std::map<std::string, int32_t> m_marks;
  std::vector<LabelDef> m_labels;
};

// A scalar or array user variable declared in kmv.kbn.
inline kb::VariableEntry int_var(uint16_t number, std::vector<int32_t> dims = {}, int64_t value = 0,
                                 uint8_t scope = 1) {
  // Type 1 with the int value. Only int_var sets scope; float_var and text_var leave the entry's
  // default.
  kb::VariableEntry e;
  e.scope = scope;
  e.number = number;
  e.type = 1;
  e.dimensions = std::move(dims);
  e.int_value = value;
  return e;
}
inline kb::VariableEntry float_var(uint16_t number, std::vector<int32_t> dims = {}, double value = 0) {
  kb::VariableEntry e;
  e.number = number;
  e.type = 2;
  e.dimensions = std::move(dims);
  e.float_value = value;
  return e;
}
inline kb::VariableEntry text_var(uint16_t number, std::vector<int32_t> dims = {}, const std::string& value = "") {
  kb::VariableEntry e;
  e.number = number;
  e.type = 3;
  e.dimensions = std::move(dims);
  // The initial text is stored as the byte code of a quoted literal, not as plain bytes.
  e.text_expression = Expr().text(value).bytes();
  return e;
}

// The context and reporter exist before the VM, which takes the reporter at construction.
struct RigBase {
  // ctx is declared before errors, so it exists when errors is built from ctx.run. Both are in the
  // base, so they exist before Rig's vm.
  RigBase() { ctx.errors = &errors; }
  Context ctx;
  ErrorReporter errors{ctx.run};
};

// The system variables with elements, declared as the compiler declares them.
inline std::vector<kb::VariableEntry> system_declarations() {
  std::vector<kb::VariableEntry> v;
  auto decl = [&](uint16_t n, uint8_t type, int32_t size) {
    kb::VariableEntry e;
    e.number = n;
    e.type = type;
    e.dimensions = {size};
    // Text declarations get the byte code of an empty quoted literal as their initial value.
    if (type == 3) e.text_expression = Expr().text("").bytes();
    v.push_back(e);
  };
  decl(0, 1, 16);
  decl(1, 1, 5);
  decl(12, 3, 9);
  for (uint16_t n : {53, 56, 57, 58, 59, 60, 63, 64, 65, 66, 67}) decl(n, 1, 17);
  for (uint16_t n : {54, 61, 68}) decl(n, 2, 17);
  for (uint16_t n : {55, 62, 69}) decl(n, 3, 17);
  decl(127, 3, 65536);
  return v;
}

class Rig : public RigBase {
 public:
  // vm is constructed from the context that RigBase has already wired to the reporter.
  Rig() : vm(ctx) {
    // Every reported error is recorded with its code and text at the same index, so tests can
    // compare codes exactly.
    errors.set_log([this](int code, const std::string& text) {
      codes.push_back(code);
      texts.push_back(text);
    });
    vm.set_clock(&clock);
    vm.set_file_reader([this](const std::string& name, std::vector<uint8_t>& out) {
      auto it = files.find(name);
      if (it == files.end()) {
        errors.report_formatted(104060, Stop::Yes, {name});
        return false;
      }
      out = it->second;
      return true;
    });
  }

  // Writes the project: every script of `scripts` (numbered by their Asm), the standard
  // command set, the variables and every label of the scripts.
  void project(const std::vector<const Asm*>& scripts, std::vector<kb::VariableEntry> vars = {},
               int32_t highest_variable = 3000) {
    files["kmbin\\kmc.kbn"] = kb::write_command_file(kb::standard_command_file());
    files["kmbin\\kmt.kbn"] = kb::write_script_table({555, highest_variable, 77});
    std::vector<kb::ScriptListEntry> list;
    std::vector<kb::LabelRecord> labels;
    for (const Asm* a : scripts) {
      kb::ScriptListEntry e;
      e.number = a->script();
      e.name = "script" + std::to_string(a->script()) + ".kms";
      e.value = 100 + a->script();
      list.push_back(e);
      // Each script is built and written with the format's script key, under the file name
      // script_file_name gives for its number.
      files["kmbin\\" + kb::script_file_name(a->script())] = kb::write_script(a->build(), kb::script_key());
      for (const auto& l : a->labels()) {
        kb::LabelRecord r;
        r.name = l.name;
        r.instruction = l.instruction;
        r.script = uint16_t(l.script);
        r.block_depth = l.block_depth;
        r.loop_depth = l.loop_depth;
        labels.push_back(r);
      }
    }
    files["kmbin\\kmt_list.kbn"] = kb::write_script_list(list);
    // The system declarations come first and the caller's variables follow them in kmv.kbn.
    std::vector<kb::VariableEntry> all = system_declarations();
    all.insert(all.end(), vars.begin(), vars.end());
    files["kmbin\\kmv.kbn"] = kb::write_variable_file(all);
    files["kmbin\\kml.kbn"] = kb::write_label_file(kb::build_label_file(labels));
    files["kmbin\\kme.kbn"] = kb::write_message_file({});
  }

  // Loads and starts; false when either step failed.
  bool start() { return vm.load_project() == 0 && vm.start_script() == 0; }
  // Runs up to n frames, stopping early at the quit flag; returns the frames run.
  int frames(int n, uint32_t ms_per_frame = 16) {
    int k = 0;
    // The quit flag is checked before each frame, so the frame that sets it is the last one
    // counted. The clock moves after run_tasks, so frame k runs (k - 1) * ms_per_frame after frame
    // 1.
    for (; k < n && !ctx.run.quit; ++k) {
      vm.run_tasks();
      clock.advance(ms_per_frame);
    }
    return k;
  }
  // offset selects an element of an array variable; 0 reads a scalar or the first element.
  int64_t i(uint32_t n, int64_t offset = 0) { return vm.variables().read_int(n, offset); }
  double f(uint32_t n, int64_t offset = 0) { return vm.variables().read_float(n, offset); }
  std::string s(uint32_t n, int64_t offset = 0) { return std::string(vm.variables().read_text(n, offset)); }
  // Gives 0 when nothing was reported, otherwise the earliest code.
  int first_code() const { return codes.empty() ? 0 : codes.front(); }

  // The virtual clock starts at 1000.
  platform::VirtualClock clock{1000};
  Vm vm;
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<int> codes;
  std::vector<std::string> texts;
};

}  // namespace koromi::vm::test
