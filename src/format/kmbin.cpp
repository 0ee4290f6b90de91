/*
 * Parses and writes the engine's compiled script files: command definitions, script table, script
 * list, variable definitions, labels, messages and the per-script instruction files. Every parser
 * reads through a bounds-checked Reader and returns a failing ParseStatus with the byte offset of
 * the damage, and it may leave its output partly filled when it fails. Each section of a
 * per-script file is XOR-scrambled with a four-byte key derived from a CRC-32. open_script
 * unscrambles the sections in place and checks every argument record, and parse_script and
 * write_script wrap that for copies. Labels are found through a hash bucket table that
 * build_label_file prepares.
 */
#include "format/kmbin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "format/hash.h"

namespace koromi::format::kmbin {
namespace {

// Reads a NUL-terminated text; fails (leaving `r` not ok) when no NUL follows.
bool read_cstring(Reader& r, std::string& out) {
  // The rest of the buffer is taken as one view to search for the NUL, then the reader is moved
  // back to just past it. Example: at position 0 over "ab\0cd" the text is "ab" and the reader
  // ends at 3.
  const size_t start = r.pos();
  const size_t avail = r.remaining();
  // Skipping past the end is what marks the reader as failed, so callers see !ok() just as after
  // any other short read.
  if (avail == 0) {
    r.skip(1);
    return false;
  }
  Bytes rest = r.bytes(avail);
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
  // Without a NUL, moving to the end and skipping one more byte fails the reader in the same way.
  if (!nul) {
    r.seek(r.size());
    r.skip(1);
    return false;
  }
  const size_t len = size_t(nul - rest.data());
  out.assign(reinterpret_cast<const char*>(rest.data()), len);
  r.seek(start + len + 1);
  return true;
}

void write_cstring(Writer& w, std::string_view s) {
  // An embedded NUL would end the text early for the engine; cut there as it would.
  const size_t nul = s.find('\0');
  w.text(nul == std::string_view::npos ? s : s.substr(0, nul));
  w.u8(0);
}

// The kind is cut to four bytes or padded with zeros, so "kmc" is written as k, m, c and a zero
// byte. Parsers skip these header bytes without checking them.
void write_tag(Writer& w, std::string_view kind) {
  w.text(kFileTag);
  char buf[4] = {0, 0, 0, 0};
  std::memcpy(buf, kind.data(), std::min<size_t>(kind.size(), 4));
  w.append(reinterpret_cast<const uint8_t*>(buf), 4);
}

// Where the engine has a code for the damage a parser finds, the status carries it: the
// script list and variable definitions have theirs, and an expression that cannot be
// walked is the evaluator's undefined opcode.
constexpr int kScriptListDamage = 901030;
constexpr int kVariableDamage = 900070;
constexpr int kExpressionDamage = 900030;

// A failure without an engine damage code, used for reads that ran out of data.
ParseStatus truncated(size_t at, const char* what) {
  return ParseStatus::failure(at, std::string("truncated ") + what);
}

}  // namespace

// ----- script key ---------------------------------------------------------------------

ScriptKey derive_script_key(std::string_view text) {
  // The key is the CRC's bytes from the top down: a CRC of 0x12345678 gives 0x12, 0x34, 0x56,
  // 0x78.
  const uint32_t crc = crc32(text.data(), text.size());
  return {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
}

// Derived again from the fixed text on every call.
ScriptKey script_key() { return derive_script_key(kScriptKeyText); }

void scramble(std::span<uint8_t> section, const ScriptKey& key) {
  // XOR is its own inverse, so the same call scrambles and unscrambles. The key index restarts at
  // 0 for each span passed in, which is why open_script and write_script scramble each section
  // separately.
  for (size_t k = 0; k < section.size(); ++k) section[k] ^= key[k & 3];
}

// ----- kmc.kbn ----------------------------------------------------------------------------

ParseStatus parse_command_file(Bytes data, CommandFile& out) {
  // Layout: 8 tag bytes, the command count and 4 reserved bytes. Then, for each command, its name
  // and a u8 argument count, followed by a name, a type byte and a check byte for each argument.
  // The errno texts and a fixed-size key-code table come last. The one-byte count allows up to 255
  // arguments per command.
  Reader r(data);
  r.skip(8);
  const int32_t count = r.i32();
  r.skip(4);
  // Checked before the count itself, because a short header reads the count as 0, which would
  // otherwise pass.
  if (!r.ok()) return truncated(r.pos(), "command file header");
  if (count < 0 || count > kCommandSlots)
    return ParseStatus::failure(8, "command count " + std::to_string(count) + " outside 0..121");
  out.commands.assign(size_t(count), {});
  for (int32_t c = 0; c < count; ++c) {
    CommandDef& def = out.commands[size_t(c)];
    const size_t at = r.pos();
    if (!read_cstring(r, def.name)) return truncated(at, "command name");
    const uint8_t args = r.u8();
    if (!r.ok()) return truncated(r.pos(), "argument count");
    def.args.resize(args);
    for (ArgDef& a : def.args) {
      const size_t arg_at = r.pos();
      if (!read_cstring(r, a.name)) return truncated(arg_at, "argument name");
      const uint8_t type = r.u8();
      a.check = r.u8();
      if (!r.ok()) return truncated(r.pos(), "argument definition");
      // The type is checked as a raw byte before conversion, so no out-of-range ArgType is ever
      // stored; check kinds above 28 are refused the same way.
      if (type > uint8_t(ArgType::kRaw))
        return ParseStatus::failure(arg_at, "argument type " + std::to_string(type) + " of " + def.name);
      if (a.check > 28)
        return ParseStatus::failure(arg_at, "check kind " + std::to_string(a.check) + " of " + def.name);
      a.type = ArgType(type);
    }
  }
  // One text is read for each slot already present in errno_texts; the parser does not resize it.
  for (std::string& t : out.errno_texts) {
    const size_t at = r.pos();
    if (!read_cstring(r, t)) return truncated(at, "errno texts");
  }
  Bytes keys = r.bytes(kKeyCodeTableSize);
  if (!r.ok()) return truncated(r.pos(), "key-code table");
  std::copy(keys.begin(), keys.end(), out.key_codes.begin());
  return {};
}

// Mirrors parse_command_file field for field, with kmc as the tag kind.
std::vector<uint8_t> write_command_file(const CommandFile& file) {
  Writer w;
  write_tag(w, "kmc");
  w.i32(int32_t(file.commands.size()));
  w.zeros(4);
  for (const CommandDef& def : file.commands) {
    write_cstring(w, def.name);
    w.u8(uint8_t(def.args.size()));
    for (const ArgDef& a : def.args) {
      write_cstring(w, a.name);
      w.u8(uint8_t(a.type));
      w.u8(a.check);
    }
  }
  for (const std::string& t : file.errno_texts) write_cstring(w, t);
  w.append(file.key_codes.data(), file.key_codes.size());
  return std::move(w.data());
}

// ----- kmt.kbn ----------------------------------------------------------------------------

ParseStatus parse_script_table(Bytes data, ScriptTable& out) {
  // Only the length is checked: the first four bytes are skipped and three i32 values are read,
  // with anything after them ignored. The writer likewise puts kFileTag alone before the values.
  Reader r(data);
  r.skip(4);
  out.version = r.i32();
  out.highest_variable = r.i32();
  out.project_value = r.i32();
  if (!r.ok()) return truncated(r.pos(), "script table");
  return {};
}

std::vector<uint8_t> write_script_table(const ScriptTable& table) {
  Writer w;
  w.text(kFileTag);
  w.i32(table.version);
  w.i32(table.highest_variable);
  w.i32(table.project_value);
  return std::move(w.data());
}

// ----- kmt_list.kbn ----------------------------------------------------------------------

ParseStatus parse_script_list(Bytes data, std::vector<ScriptListEntry>& out) {
  // A record is the number, a name length, the name, 16 reserved bytes and a value, so with an
  // empty name it takes 4 + 4 + 16 + 4 bytes; a count of 3 needs at least 84 bytes after the
  // count.
  Reader r(data);
  r.skip(8);
  const int32_t count = r.i32();
  if (!r.ok()) return ParseStatus::failure(r.pos(), "truncated script list header", kScriptListDamage);
  // Every record takes at least 28 bytes; a count the file cannot hold is damage.
  if (count < 0 || uint64_t(count) * 28 > r.remaining())
    return ParseStatus::failure(8, "script count " + std::to_string(count) + " does not fit the file",
                                kScriptListDamage);
  out.assign(size_t(count), {});
  for (ScriptListEntry& e : out) {
    const size_t at = r.pos();
    e.number = r.i32();
    const int32_t len = r.i32();
    if (!r.ok()) return ParseStatus::failure(at, "truncated script list record", kScriptListDamage);
    // The length is checked against what remains before the name is viewed, so a negative or
    // oversized length is reported at its own offset rather than as a short read.
    if (len < 0 || size_t(len) > r.remaining())
      return ParseStatus::failure(at + 4, "script name length " + std::to_string(len), kScriptListDamage);
    Bytes name = r.bytes(size_t(len));
    e.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
    Bytes reserved = r.bytes(16);
    e.value = r.i32();
    if (!r.ok()) return ParseStatus::failure(at, "truncated script list record", kScriptListDamage);
    // Copied only after the ok() check, because a failed bytes(16) yields an empty span.
    std::copy(reserved.begin(), reserved.end(), e.reserved.begin());
  }
  return {};
}

// The field order matches parse_script_list; the name has no terminator, and its length is written
// before it.
std::vector<uint8_t> write_script_list(const std::vector<ScriptListEntry>& entries) {
  Writer w;
  write_tag(w, "list");
  w.i32(int32_t(entries.size()));
  for (const ScriptListEntry& e : entries) {
    w.i32(e.number);
    w.i32(int32_t(e.name.size()));
    w.text(e.name);
    w.append(e.reserved.data(), e.reserved.size());
    w.i32(e.value);
  }
  return std::move(w.data());
}

// ----- kmv.kbn ---------------------------------------------------------------------------

ParseStatus parse_variable_file(Bytes data, std::vector<VariableEntry>& out) {
  // Each entry starts with 8 bytes: scope, kind, owner script (u16), number (u16), type and
  // dimension count, so the type sits at at + 6 and the count at at + 7. Then come the dimensions
  // as i32 values and a value whose form depends on the type. The count is a u16, so at most 65535
  // entries are allocated before reading.
  Reader r(data);
  r.skip(8);
  const uint16_t count = r.u16();
  if (!r.ok()) return ParseStatus::failure(r.pos(), "truncated variable file header", kVariableDamage);
  out.assign(count, {});
  for (VariableEntry& e : out) {
    const size_t at = r.pos();
    e.scope = r.u8();
    e.kind = r.u8();
    e.owner_script = r.u16();
    e.number = r.u16();
    e.type = r.u8();
    const uint8_t dims = r.u8();
    if (!r.ok()) return ParseStatus::failure(at, "truncated variable entry", kVariableDamage);
    if (dims > kMaxDimensions)
      return ParseStatus::failure(
          at + 7, "variable " + std::to_string(e.number) + " has " + std::to_string(dims) + " dimensions",
          kVariableDamage);
    e.dimensions.resize(dims);
    for (int32_t& d : e.dimensions) d = r.i32();
    // Integers are i64, floats are f64, and text is a u16 length followed by that many expression
    // bytes; any other type is refused, naming the variable's number.
    switch (e.type) {
      case uint8_t(VarType::kInteger):
        e.int_value = r.i64();
        break;
      case uint8_t(VarType::kFloat):
        e.float_value = r.f64();
        break;
      case uint8_t(VarType::kText): {
        const uint16_t len = r.u16();
        // A short read here gives an empty span; the ok() check after the switch catches it.
        Bytes expr = r.bytes(len);
        e.text_expression.assign(expr.begin(), expr.end());
        break;
      }
      default:
        return ParseStatus::failure(
            at + 6, "variable " + std::to_string(e.number) + " has type " + std::to_string(e.type), kVariableDamage);
    }
    if (!r.ok()) return ParseStatus::failure(at, "truncated variable entry", kVariableDamage);
  }
  return {};
}

std::vector<uint8_t> write_variable_file(const std::vector<VariableEntry>& entries) {
  Writer w;
  write_tag(w, "kmv");
  w.u16(uint16_t(entries.size()));
  for (const VariableEntry& e : entries) {
    w.u8(e.scope);
    w.u8(e.kind);
    w.u16(e.owner_script);
    w.u16(e.number);
    w.u8(e.type);
    w.u8(uint8_t(e.dimensions.size()));
    for (int32_t d : e.dimensions) w.i32(d);
    // Every type other than integer and float is written in the text form.
    if (e.type == uint8_t(VarType::kInteger)) {
      w.i64(e.int_value);
    } else if (e.type == uint8_t(VarType::kFloat)) {
      w.f64(e.float_value);
    } else {
      w.u16(uint16_t(e.text_expression.size()));
      w.bytes(e.text_expression);
    }
  }
  return std::move(w.data());
}

// ----- kml.kbn ---------------------------------------------------------------------------

ParseStatus parse_label_file(Bytes data, LabelFile& out) {
  // A record is a u8 name length, the name, the hash, the instruction, a u16 script and two depth
  // bytes, 13 bytes when the name is empty. The hash is taken from the file as it is, not
  // recomputed.
  Reader r(data);
  r.skip(8);
  const int32_t count = r.i32();
  for (int32_t& b : out.buckets) b = r.i32();
  if (!r.ok()) return truncated(r.pos(), "label file header");
  if (count < 0 || uint64_t(count) * 13 > r.remaining())
    return ParseStatus::failure(8, "label count " + std::to_string(count) + " does not fit the file");
  // Bucket 0 is forced to 0 whatever the file holds; every other bucket must lie in 0..count, and
  // its header offset is 12 + 4 x bucket.
  out.buckets[0] = 0;
  for (int b = 1; b < kLabelBuckets; ++b) {
    if (out.buckets[size_t(b)] < 0 || out.buckets[size_t(b)] > count)
      return ParseStatus::failure(12 + 4 * size_t(b), "label bucket " + std::to_string(b) + " out of range");
  }
  out.labels.assign(size_t(count), {});
  for (LabelRecord& l : out.labels) {
    const size_t at = r.pos();
    const uint8_t len = r.u8();
    Bytes name = r.bytes(len);
    l.hash = r.u32();
    l.instruction = r.i32();
    l.script = r.u16();
    l.block_depth = r.u8();
    l.loop_depth = r.u8();
    if (!r.ok()) return truncated(at, "label record");
    l.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
  }
  return {};
}

LabelFile build_label_file(std::vector<LabelRecord> labels) {
  for (LabelRecord& l : labels) l.hash = murmur2(l.name);
  // A stable sort keeps labels with the same top hash byte in their input order, which decides
  // which of two same-named labels find_label returns.
  std::stable_sort(labels.begin(), labels.end(),
                   [](const LabelRecord& a, const LabelRecord& b) { return (a.hash >> 24) < (b.hash >> 24); });
  LabelFile file;
  // A bucket without labels points at the next group, so that a scan from it still
  // starts no later than any label of its top byte.
  size_t i = 0;
  // Each bucket gets the index of the first label whose top byte is at least the bucket number.
  // Example: top bytes 02, 02, 05 give buckets 0 to 2 the value 0, buckets 3 to 5 the value 2, and
  // bucket 6 onward the value 3, the label count.
  for (int b = 0; b < kLabelBuckets; ++b) {
    while (i < labels.size() && int(labels[i].hash >> 24) < b) ++i;
    file.buckets[size_t(b)] = int32_t(i);
  }
  file.labels = std::move(labels);
  return file;
}

std::vector<uint8_t> write_label_file(const LabelFile& file) {
  Writer w;
  write_tag(w, "kml");
  w.i32(int32_t(file.labels.size()));
  for (int32_t b : file.buckets) w.i32(b);
  for (const LabelRecord& l : file.labels) {
    // The length is one byte, so names longer than 255 are cut; the stored hash is written
    // unchanged.
    const size_t len = std::min<size_t>(l.name.size(), 255);
    w.u8(uint8_t(len));
    w.text(std::string_view(l.name).substr(0, len));
    w.u32(l.hash);
    w.i32(l.instruction);
    w.u16(l.script);
    w.u8(l.block_depth);
    w.u8(l.loop_depth);
  }
  return std::move(w.data());
}

// The scan starts at the bucket of the name's top hash byte and runs to the end of all labels, not
// just that bucket. It compares the full hash and then the name, the first match wins, and -1
// means none. A negative bucket value is treated as 0.
int find_label(const LabelFile& file, std::string_view name) {
  const uint32_t h = murmur2(name);
  const size_t bucket = h >> 24;
  size_t start = bucket == 0 ? 0 : size_t(std::max(0, file.buckets[bucket]));
  for (size_t i = start; i < file.labels.size(); ++i) {
    if (file.labels[i].hash == h && file.labels[i].name == name) return int(i);
  }
  return -1;
}

// ----- kme.kbn ---------------------------------------------------------------------------

ParseStatus parse_message_file(Bytes data, std::vector<MessageEntry>& out, MessageLanguage* language) {
  Reader r(data);
  r.skip(8);
  const int32_t count = r.i32();
  const uint8_t language_byte = r.u8();
  r.skip(3);
  // The language is reported before the ok() check; a file too short to hold its byte reads it as
  // 0 and reports Japanese. Any value other than 1 means Japanese.
  if (language) *language = language_byte == 1 ? MessageLanguage::kEnglish : MessageLanguage::kJapanese;
  if (!r.ok()) return truncated(r.pos(), "message file header");
  if (count < 0 || count > kMaxMessageEntries)
    return ParseStatus::failure(8, "message count " + std::to_string(count) + " outside 0..256");
  out.assign(size_t(count), {});
  for (MessageEntry& e : out) {
    const size_t at = r.pos();
    e.code = r.i32();
    // Each entry is an i32 code followed by a NUL-terminated text.
    if (!r.ok() || !read_cstring(r, e.text)) return truncated(at, "message entry");
  }
  return {};
}

// The language enum's value is written as one byte, followed by three zero bytes.
std::vector<uint8_t> write_message_file(const std::vector<MessageEntry>& entries, MessageLanguage language) {
  Writer w;
  write_tag(w, "kme");
  w.i32(int32_t(entries.size()));
  w.u8(uint8_t(language));
  w.zeros(3);
  for (const MessageEntry& e : entries) {
    w.i32(e.code);
    write_cstring(w, e.text);
  }
  return std::move(w.data());
}

// ----- kmtNNNNN.kbn ------------------------------------------------------------------------

ParseStatus check_expression(Bytes expression) {
  // Walks the items in order: an opcode byte, a u16 operand length right after it, then the
  // operand. It checks only that each operand fits, that text literals start and end with the same
  // byte, and that opcodes with a fixed operand width have that width. An empty expression passes.
  size_t pos = 0;
  while (pos < expression.size()) {
    if (expression.size() - pos < size_t(kExprItemHeader))
      return ParseStatus::failure(pos, "truncated expression item", kExpressionDamage);
    const uint8_t op = expression[pos];
    const uint16_t n = load_u16(expression.data() + pos + 1);
    // The comparison uses subtraction so that pos plus header plus n cannot overflow. Example: a
    // length of 5 with only 4 bytes left after the header fails.
    if (n > expression.size() - pos - kExprItemHeader)
      return ParseStatus::failure(pos, "truncated expression operand", kExpressionDamage);
    const uint8_t* operand = expression.data() + pos + kExprItemHeader;
    // Opcodes unknown here are the evaluator's to refuse.
    const int want = expr_op_info(op).form == ExprForm::Undefined ? -1 : expr_op_info(op).operand;
    // A text literal needs at least two bytes with the first equal to the last; a lone byte would
    // otherwise match itself.
    if (ExprOp(op) == ExprOp::kPushText && (n < 2 || operand[0] != operand[n - 1]))
      return ParseStatus::failure(pos, "text literal without matching quotes", kExpressionDamage);
    if (want >= 0 && n != want)
      return ParseStatus::failure(pos,
                                  std::string("operand of '") + char(op) + "' has " + std::to_string(n) +
                                      " bytes, expected " + std::to_string(want),
                                  kExpressionDamage);
    pos += kExprItemHeader + n;
  }
  return {};
}

// For these records the length field holds an instruction index rather than a slice of the
// expression section: records 1 and 2 of a block, and record 1 of else and loop.
bool is_jump_target_record(uint8_t code, int index) {
  switch (Cmd(code)) {
    case Cmd::kBlock:
      return index == 1 || index == 2;
    case Cmd::kElse:
    case Cmd::kLoop:
      return index == 1;
    default:
      return false;
  }
}

// There is no bounds check here: open_script has already made sure the section holds 4 bytes per
// instruction, so indices 0..count-1 stay inside it. An instruction is a code byte, an argument
// count byte and a u16 extra.
Instruction read_instruction(const ScriptSections& s, int32_t index) {
  const uint8_t* p = s.instructions.data() + size_t(index) * kInstructionSize;
  return {p[0], p[1], load_u16(p + 2)};
}

// A record is 12 bytes: the id, unused, kind and op bytes, then length and offset as i32 values.
ArgRecord read_arg_record(std::span<const uint8_t> records, size_t index) {
  const uint8_t* p = records.data() + index * kArgRecordSize;
  return {p[0], p[1], p[2], p[3], int32_t(load_u32(p + 4)), int32_t(load_u32(p + 8))};
}

void write_arg_record(std::span<uint8_t> records, size_t index, const ArgRecord& r) {
  uint8_t* p = records.data() + index * kArgRecordSize;
  p[0] = r.id;
  p[1] = r.unused;
  p[2] = r.kind;
  p[3] = r.op;
  store_u32(p + 4, uint32_t(r.length));
  store_u32(p + 8, uint32_t(r.offset));
}

// Unscrambles the four sections inside image itself, and out's spans point into it, so image must
// outlive out; a second call on the same image scrambles the sections again. The header is 8 tag
// bytes, the instruction count, the four section sizes in file order and 4 reserved bytes.
ParseStatus open_script(std::span<uint8_t> image, const ScriptKey& key, ScriptSections& out) {
  Reader r(image);
  r.skip(8);
  const int32_t count = r.i32();
  const int32_t instr_size = r.i32();
  const int32_t args_size = r.i32();
  const int32_t expr_size = r.i32();
  const int32_t line_size = r.i32();
  r.skip(4);
  if (!r.ok()) return truncated(r.pos(), "script header");
  if (count < 0) return ParseStatus::failure(8, "negative instruction count");
  // Instructions and line numbers both take 4 bytes per instruction; comparing in 64 bits keeps
  // count x 4 from wrapping.
  if (int64_t(instr_size) != int64_t(count) * 4)
    return ParseStatus::failure(12, "instruction section size is not 4 x instruction count");
  if (int64_t(line_size) != int64_t(count) * 4)
    return ParseStatus::failure(24, "line-number section size is not 4 x instruction count");
  if (args_size < 0 || args_size % int32_t(kArgRecordSize) != 0)
    return ParseStatus::failure(16, "argument-record section size is not a multiple of 12");
  if (expr_size < 0) return ParseStatus::failure(20, "negative expression section size");
  // All four sizes are non-negative by this point, so the 64-bit sum is exact.
  const uint64_t total = uint64_t(instr_size) + uint64_t(args_size) + uint64_t(expr_size) + uint64_t(line_size);
  if (total > image.size() - kScriptHeaderSize) return truncated(kScriptHeaderSize, "script sections");

  size_t at = kScriptHeaderSize;
  out.instruction_count = count;
  out.instructions = image.subspan(at, size_t(instr_size));
  at += size_t(instr_size);
  out.args = image.subspan(at, size_t(args_size));
  at += size_t(args_size);
  out.expressions = image.subspan(at, size_t(expr_size));
  at += size_t(expr_size);
  out.lines = image.subspan(at, size_t(line_size));
  scramble(out.instructions, key);
  scramble(out.args, key);
  scramble(out.expressions, key);
  scramble(out.lines, key);

  // Argument records are consumed in instruction order, each instruction taking its arg_count
  // records from where the previous one stopped; records left after the last instruction are not
  // checked.
  size_t record = 0;
  const size_t records = size_t(args_size) / kArgRecordSize;
  for (int32_t i = 0; i < count; ++i) {
    const Instruction ins = read_instruction(out, i);
    // record never exceeds records, so the subtraction cannot wrap.
    if (ins.arg_count > records - record)
      return ParseStatus::failure(kScriptHeaderSize + size_t(i) * 4,
                                  "instruction " + std::to_string(i) + " has more argument records than the file");
    for (int k = 0; k < ins.arg_count; ++k, ++record) {
      const ArgRecord a = read_arg_record(out.args, record);
      // A jump record must name an instruction in 0..count-1; its offset field is not checked.
      if (is_jump_target_record(ins.code, k)) {
        if (a.length < 0 || a.length >= count)
          return ParseStatus::failure(kScriptHeaderSize + size_t(instr_size) + record * kArgRecordSize,
                                      "jump target of instruction " + std::to_string(i) + " outside the script");
        continue;
      }
      // Every other record must describe a slice of the expression section. Example: with 100
      // expression bytes, offset 90 and length 10 pass, while length 11 fails.
      if (a.length < 0 || a.offset < 0 || int64_t(a.offset) + a.length > expr_size)
        return ParseStatus::failure(
            kScriptHeaderSize + size_t(instr_size) + record * kArgRecordSize,
            "expression of instruction " + std::to_string(i) + " outside the expression section", kExpressionDamage);
    }
  }
  return {};
}

ParseStatus parse_script(Bytes file, const ScriptKey& key, ScriptData& out) {
  // open_script scrambles in place, so the read-only input is copied first; the results are
  // decoded copies and do not point into image.
  std::vector<uint8_t> image(file.begin(), file.end());
  ScriptSections s;
  if (ParseStatus st = open_script(image, key, s); !st) return st;
  out.instructions.resize(size_t(s.instruction_count));
  out.lines.resize(size_t(s.instruction_count));
  for (int32_t i = 0; i < s.instruction_count; ++i) {
    out.instructions[size_t(i)] = read_instruction(s, i);
    out.lines[size_t(i)] = int32_t(load_u32(s.lines.data() + size_t(i) * 4));
  }
  out.args.resize(s.args.size() / kArgRecordSize);
  for (size_t k = 0; k < out.args.size(); ++k) out.args[k] = read_arg_record(s.args, k);
  out.expressions.assign(s.expressions.begin(), s.expressions.end());
  return {};
}

// Lays the file out as open_script expects, taking the section sizes from the data. The argument
// area is zero-filled first because write_arg_record writes into existing bytes, and missing line
// numbers are written as 0.
std::vector<uint8_t> write_script(const ScriptData& script, const ScriptKey& key) {
  Writer w;
  write_tag(w, "kmt");
  const int32_t count = int32_t(script.instructions.size());
  w.i32(count);
  w.i32(count * 4);
  w.i32(int32_t(script.args.size() * kArgRecordSize));
  w.i32(int32_t(script.expressions.size()));
  w.i32(count * 4);
  w.zeros(4);
  for (const Instruction& ins : script.instructions) {
    w.u8(ins.code);
    w.u8(ins.arg_count);
    w.u16(ins.extra);
  }
  const size_t args_at = w.size();
  w.zeros(script.args.size() * kArgRecordSize);
  for (size_t k = 0; k < script.args.size(); ++k)
    write_arg_record(std::span<uint8_t>(w.data()).subspan(args_at), k, script.args[k]);
  w.bytes(script.expressions);
  for (size_t i = 0; i < script.instructions.size(); ++i) w.i32(i < script.lines.size() ? script.lines[i] : 0);

  std::span<uint8_t> body(w.data());
  size_t at = kScriptHeaderSize;
  // Each section is scrambled as its own span, in the order and sizes the header lists, so the key
  // restarts at each section as open_script expects.
  for (size_t len :
       {size_t(count) * 4, script.args.size() * kArgRecordSize, script.expressions.size(), size_t(count) * 4}) {
    scramble(body.subspan(at, len), key);
    at += len;
  }
  return std::move(w.data());
}

std::string script_file_name(int script_number) {
  char buf[32];
  // The number is zero-padded to five digits: 42 gives kmt00042.kbn, and 123456 gives
  // kmt123456.kbn.
  std::snprintf(buf, sizeof buf, "kmt%05d.kbn", script_number);
  return buf;
}

}  // namespace koromi::format::kmbin
