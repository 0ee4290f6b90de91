/*
 * Turns compiled kmbin files back into readable text for authors and golden tests. dump_files
 * looks up each known file name in the map, parses it with the format library and appends a "==
 * name" header with a summary or listing. A kmc.kbn that parses replaces the standard command
 * table before any script is dumped, so script listings use its command and argument names. Script
 * files are picked out by their name pattern and printed by dump_script, which hands each
 * argument's byte range to dump_expression. A file that fails to parse sets `damaged` and prints
 * the parse status, and the dump goes on with the other files.
 */
#include "dump.h"
#include "format/sjis_lead.h"

#include <cstdio>
#include <cstring>

#include "format/bytes.h"
#include "format/kmbin_commands.h"
#include "format/kmbin_names.h"
#include "format/project_config.h"
#include "source.h"

namespace koromi::kmc {
namespace {

namespace kb = format::kmbin;

// When the Shift-JIS to UTF-8 conversion fails, the raw bytes are used so that something is still
// shown. Newline, tab, double quote and backslash are then escaped so the text fits inside quotes
// on one dump line; a line break, for example, becomes the two characters backslash and n.
std::string printable(std::string_view sjis) {
  std::string utf8;
  if (!sjis_to_utf8(sjis, utf8)) utf8.assign(sjis);
  std::string out;
  for (char c : utf8) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

// Maps the reference sigil byte to its source spelling: '`' gives "@", '#' gives "@@", and any
// other byte gives "$".
std::string sigil_prefix(uint8_t s) { return s == '`' ? "@" : s == '#' ? "@@" : "$"; }

}  // namespace

// Each item is one op byte, a 16-bit payload length n and n payload bytes, so the loop steps 3 + n
// bytes at a time. Only a buffer accepted by check_expression is walked; any other buffer yields a
// fixed marker instead of a partial dump.
std::string dump_expression(const std::vector<uint8_t>& expr) {
  if (!kb::check_expression(expr)) return "<damaged expression>";
  std::string out;
  size_t pos = 0;
  // Puts one space between items and none before the first.
  auto sep = [&] {
    if (!out.empty()) out += ' ';
  };
  while (pos < expr.size()) {
    const uint8_t op = expr[pos];
    const uint16_t n = format::load_u16(expr.data() + pos + 1);
    const uint8_t* p = expr.data() + pos + 3;
    sep();
    switch (kb::ExprOp(op)) {
      case kb::ExprOp::kPushI8:
        // The payload byte is read as signed, so 0xFF prints as -1.
        out += std::to_string(int8_t(p[0]));
        break;
      case kb::ExprOp::kPushI16:
        out += std::to_string(int16_t(format::load_u16(p)));
        break;
      case kb::ExprOp::kPushI32:
        out += std::to_string(int32_t(format::load_u32(p)));
        break;
      case kb::ExprOp::kPushI64:
        // The "L" suffix tells a 64-bit literal apart from the narrower pushes, which print the
        // same digits.
        out += std::to_string(int64_t(format::load_u64(p))) + "L";
        break;
      case kb::ExprOp::kPushF64: {
        // The eight payload bytes are a double's bit pattern and are copied into a double with
        // memcpy. %g followed by "f" prints 1.5 as "1.5f".
        const uint64_t v = format::load_u64(p);
        double d;
        std::memcpy(&d, &v, 8);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%gf", d);
        out += buf;
        break;
      }
      // The payload is a sigil byte followed by a 16-bit variable number, so variable 1000 with
      // sigil '#' prints "@@1000".
      case kb::ExprOp::kPushVar:
        out += sigil_prefix(p[0]) + std::to_string(format::load_u16(p + 1));
        break;
      case kb::ExprOp::kVarTarget:
        out += "v" + sigil_prefix(p[0]) + std::to_string(format::load_u16(p + 1));
        break;
      case kb::ExprOp::kOpenElement:
        // The bracket is left open here; the index items that follow in the stream are printed
        // after it.
        out += "V" + sigil_prefix(p[0]) + std::to_string(format::load_u16(p + 1)) + "[";
        break;
      case kb::ExprOp::kPushText: {
        // Decode as the evaluator does: pairs, "\\" and the other escapes.
        std::string text;
        // Payload bytes 1 through n-2 are decoded and the first and last are skipped. The i + 2 <
        // n test keeps a pair or an escape from taking its second byte outside that range. An
        // unknown escape keeps the escaped byte, so "\\" yields one backslash.
        for (size_t i = 1; i + 1 < n; ++i) {
          const uint8_t c = p[i];
          if (format::is_sjis_lead_byte(c) && i + 2 < n) {
            text += char(c);
            text += char(p[++i]);
          } else if (c == '\\' && i + 2 < n) {
            const uint8_t e = p[++i];
            text += e == 'n' ? '\n' : e == 't' ? '\t' : char(e);
          } else {
            text += char(c);
          }
        }
        // The decoded text still holds real control characters, so printable escapes it again for
        // display.
        out += "\"" + printable(text) + "\"";
        break;
      }
      default: {
        // An op without a mnemonic is printed as its raw byte taken as a character.
        const char* mnemonic = kb::expr_op_info(op).mnemonic;
        if (*mnemonic)
          out += mnemonic;
        else
          out += char(op);
        break;
      }
    }
    pos += 3 + n;
  }
  return out;
}

// rec is one running index into script.args for the whole script. Each instruction takes its next
// arg_count records, so the records must be stored in instruction order.
std::string dump_script(const kb::ScriptData& script, const kb::CommandFile& commands) {
  std::string out;
  size_t rec = 0;
  for (size_t i = 0; i < script.instructions.size(); ++i) {
    const kb::Instruction& ins = script.instructions[i];
    char head[64];
    std::snprintf(head, sizeof head, "%04zu L%d ", i, i < script.lines.size() ? script.lines[i] : 0);
    out += head;
    const kb::CommandDef* def = ins.code < commands.commands.size() ? &commands.commands[ins.code] : nullptr;
    // An unknown code or an unnamed command prints as "cmd" and its code.
    out += def && !def->name.empty() ? def->name : "cmd" + std::to_string(ins.code);
    // For call and return, extra packs the counts of integer, float and text values, printed as
    // e.g. "{i2 f0 t1}". Any other non-zero extra is printed raw.
    if (ins.code == kb::code(kb::Cmd::kCall) || ins.code == kb::code(kb::Cmd::kReturn)) {
      const kb::CallCounts c = kb::decode_call_counts(ins.extra);
      out +=
          " {i" + std::to_string(c.integers) + " f" + std::to_string(c.floats) + " t" + std::to_string(c.texts) + "}";
    } else if (ins.extra != 0) {
      out += " {extra " + std::to_string(ins.extra) + "}";
    }
    // Stops early if the argument records run out, so a short table cannot be read past its end.
    for (int k = 0; k < ins.arg_count && rec < script.args.size(); ++k, ++rec) {
      const kb::ArgRecord& a = script.args[rec];
      out += ' ';
      // Arguments are named from the command definition by id, or printed as "#id" when the id
      // lies outside it.
      out += def && a.id < def->args.size() ? def->args[a.id].name : "#" + std::to_string(a.id);
      // A jump-target record holds no expression; its length field is printed after "=>" as the
      // target.
      if (kb::is_jump_target_record(ins.code, k)) {
        out += "=>" + std::to_string(a.length);
        continue;
      }
      out += "/k" + std::to_string(a.kind);
      static const char* const kOps[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
      // Operator codes 0 to 8 index the assignment spellings, and anything higher prints "?=".
      out += a.op < 9 ? kOps[a.op] : "?=";
      // A record whose offset or length is negative, or whose range ends past the expression pool,
      // is reported as "<outside>" instead of being copied.
      const bool inside =
          a.offset >= 0 && a.length >= 0 && size_t(a.offset) + size_t(a.length) <= script.expressions.size();
      if (!inside) {
        out += "<outside>";
        continue;
      }
      std::vector<uint8_t> e(script.expressions.begin() + a.offset, script.expressions.begin() + a.offset + a.length);
      // Message text arguments hold raw text bytes rather than an expression, so they are printed
      // quoted and escaped.
      if (ins.code == kb::code(kb::Cmd::kMessageText))
        out += "\"" + printable(std::string(e.begin(), e.end())) + "\"";
      else
        out += "[" + dump_expression(e) + "]";
    }
    out += '\n';
  }
  return out;
}

// For callers that do not need to know whether any file was damaged.
std::string dump_files(const std::map<std::string, std::vector<uint8_t>>& files) {
  bool damaged = false;
  return dump_files(files, damaged);
}

std::string dump_files(const std::map<std::string, std::vector<uint8_t>>& files, bool& damaged) {
  damaged = false;
  std::string out;
  // The built-in command table is the default. It is replaced only when kmc.kbn is present and
  // parses, and because this runs before the script loop, every script is dumped with the same
  // table.
  kb::CommandFile kmc = kb::standard_command_file();
  if (auto it = files.find("kmc.kbn"); it != files.end()) {
    kb::CommandFile parsed;
    if (kb::ParseStatus st = kb::parse_command_file(it->second, parsed); st) {
      kmc = std::move(parsed);
      out += "== kmc.kbn: " + std::to_string(kmc.commands.size()) + " commands\n";
    } else {
      damaged = true, out += "== kmc.kbn: damaged at " + std::to_string(st.offset) + ": " + st.message + "\n";
    }
  }
  std::vector<kb::ScriptListEntry> list;
  if (auto it = files.find("kmt_list.kbn"); it != files.end()) {
    if (kb::ParseStatus st = kb::parse_script_list(it->second, list); st) {
      out += "== kmt_list.kbn\n";
      for (const auto& e : list)
        out += "  " + std::to_string(e.number) + " " + printable(e.name) + " value=" + std::to_string(e.value) + "\n";
    } else {
      damaged = true, out += "== kmt_list.kbn: damaged: " + st.message + "\n";
    }
  }
  if (auto it = files.find("kmt.kbn"); it != files.end()) {
    kb::ScriptTable t;
    if (kb::parse_script_table(it->second, t))
      out += "== kmt.kbn: version " + std::to_string(t.version) + ", highest variable " +
             std::to_string(t.highest_variable) + ", project value " + std::to_string(t.project_value) + "\n";
    else
      damaged = true, out += "== kmt.kbn: damaged\n";
  }
  if (auto it = files.find("kmv.kbn"); it != files.end()) {
    std::vector<kb::VariableEntry> vars;
    if (kb::ParseStatus st = kb::parse_variable_file(it->second, vars); st) {
      size_t system = 0;
      // Variables numbered below kFirstUserVariable are only counted; the listing below shows the
      // rest.
      for (const auto& v : vars) system += v.number < kb::kFirstUserVariable;
      out += "== kmv.kbn: " + std::to_string(system) + " system variables\n";
      for (const auto& v : vars) {
        if (v.number < kb::kFirstUserVariable) continue;
        // Scope 2 also shows the owning script. Type 1 is int, 2 is float, and any other type
        // prints as text, whose initial value is an expression.
        out += "  $" + std::to_string(v.number) + " scope " + std::to_string(v.scope) + " class " +
               std::to_string(v.kind) + (v.scope == 2 ? " script " + std::to_string(v.owner_script) : "") +
               (v.type == 1   ? " int"
                : v.type == 2 ? " float"
                              : " text");
        for (int32_t d : v.dimensions) out += "[" + std::to_string(d) + "]";
        if (v.type == 1)
          out += " = " + std::to_string(v.int_value);
        else if (v.type == 2) {
          char b[64];
          std::snprintf(b, sizeof b, " = %g", v.float_value);
          out += b;
        } else
          out += " = " + dump_expression(v.text_expression);
        out += "\n";
      }
    } else {
      damaged = true, out += "== kmv.kbn: damaged: " + st.message + "\n";
    }
  }
  if (auto it = files.find(std::string(kb::kVariableNamesFile)); it != files.end()) {
    std::vector<kb::VariableName> names;
    if (kb::ParseStatus st = kb::parse_variable_names(it->second, names); st) {
      out += "== kmvname.kbn: " + std::to_string(names.size()) + " names\n";
      for (const auto& n : names) out += "  $" + std::to_string(n.number) + " " + n.name + "\n";
    } else {
      damaged = true, out += "== kmvname.kbn: damaged at " + std::to_string(st.offset) + ": " + st.message + "\n";
    }
  }
  if (auto it = files.find("kml.kbn"); it != files.end()) {
    kb::LabelFile labels;
    if (kb::ParseStatus st = kb::parse_label_file(it->second, labels); st) {
      out += "== kml.kbn: " + std::to_string(labels.labels.size()) + " labels\n";
      for (const auto& l : labels.labels)
        out += "  " + printable(l.name) + " script " + std::to_string(l.script) + " at " +
               std::to_string(l.instruction) + " blocks " + std::to_string(l.block_depth) + " loops " +
               std::to_string(l.loop_depth) + "\n";
    } else {
      damaged = true, out += "== kml.kbn: damaged: " + st.message + "\n";
    }
  }
  if (auto it = files.find("kme.kbn"); it != files.end()) {
    std::vector<kb::MessageEntry> msgs;
    if (kb::parse_message_file(it->second, msgs))
      out += "== kme.kbn: " + std::to_string(msgs.size()) + " texts\n";
    else
      damaged = true, out += "== kme.kbn: damaged\n";
  }
  if (auto it = files.find("kmcfg.kbn"); it != files.end()) {
    format::ProjectConfig cfg;
    if (format::parse_project_config(it->second, cfg) == format::ProjectConfigError::None)
      out += "== kmcfg.kbn: " + std::to_string(cfg.width) + "x" + std::to_string(cfg.height) + " \"" +
             printable(cfg.caption) + "\" debug " + std::to_string(cfg.debug_mode) + " sound " +
             std::to_string(cfg.sound_enabled) + "\n";
    else
      damaged = true, out += "== kmcfg.kbn: damaged\n";
  }
  // The script key is fetched once and used for every script file.
  const kb::ScriptKey key = kb::script_key();
  for (const auto& [name, bytes] : files) {
    // Script files are twelve characters long, start with "kmt", contain no underscore and end in
    // ".kbn" at offset 8; "kmt00012.kbn" passes, while "kmt.kbn" and "kmt_list.kbn" do not.
    if (name.size() != 12 || name.compare(0, 3, "kmt") != 0 || name.find('_') != std::string::npos ||
        name.compare(8, 4, ".kbn") != 0)
      continue;
    kb::ScriptData script;
    // The five characters after "kmt" give the script number, which is matched against the script
    // list to add names to the title; each matching entry adds its name.
    const int number = std::atoi(name.substr(3, 5).c_str());
    std::string title = name;
    for (const auto& e : list)
      if (e.number == number) title += " (" + printable(e.name) + ")";
    if (kb::ParseStatus st = kb::parse_script(bytes, key, script); st) {
      out += "== " + title + ": " + std::to_string(script.instructions.size()) + " instructions\n";
      out += dump_script(script, kmc);
    } else {
      damaged = true, out += "== " + title + ": damaged at " + std::to_string(st.offset) + ": " + st.message + "\n";
    }
  }
  return out;
}

}  // namespace koromi::kmc
