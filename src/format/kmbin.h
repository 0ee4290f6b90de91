#pragma once
// Layouts of the compiled project files in kmbin/ (written by tools/kmc, read by src/vm):
//   kmc.kbn       command definitions, errno texts, key-code table
//   kmt.kbn       script table header (format version, highest variable number)
//   kmt_list.kbn  script names
//   kmv.kbn       variable definitions
//   kml.kbn       labels, bucketed by the top byte of their MurmurHash2
//   kmvname.kbn   the declared names of user variables (optional; format/kmbin_names.h)
//   kme.kbn       project error texts
//   kmtNNNNN.kbn  one compiled script: instructions, argument records, expressions, lines
// Every parser checks each length and offset against the buffer and fails with a
// ParseStatus; none of them reads out of bounds on a damaged file. All numbers are
// little-endian; texts are Shift-JIS. See kmbin_opcodes.h for the byte code itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/bytes.h"
#include "format/kmbin_opcodes.h"

namespace koromi::format::kmbin {

// Outcome of a parser: ok, or where and why the file was rejected.
struct ParseStatus {
  bool ok = true;
  size_t offset = 0;    // byte offset at which the problem was found
  std::string message;  // short English description, for error texts and tests
  // The engine's error code for this damage where one names it (a script list record,
  // a variable entry, an expression); 0 leaves the choice to the loader.
  int code = 0;

  explicit operator bool() const { return ok; }
  static ParseStatus failure(size_t at, std::string what, int code = 0) { return {false, at, std::move(what), code}; }
};

// ----- shared constants -------------------------------------------------------------

inline constexpr int32_t kScriptTableVersion = 555;
inline constexpr int kErrnoTexts = 37;
inline constexpr int kKeyCodeTableSize = 256;
inline constexpr int kMaxMessageEntries = 256;
inline constexpr int kLabelBuckets = 256;
inline constexpr size_t kKmcHeaderSize = 16;
inline constexpr size_t kKmlHeaderSize = 12 + 4 * kLabelBuckets;  // records start at 1036
inline constexpr size_t kScriptHeaderSize = 32;
inline constexpr size_t kInstructionSize = 4;
inline constexpr size_t kArgRecordSize = 12;

// Bytes 0..7 of every file are not read by the engine; the compiler writes this tag there
// so that a person (or `kmc dump`) can tell the files apart.
inline constexpr std::string_view kFileTag = "KMBN";

// ----- script key -------------------------------------------------------------------

// The 9-character text from which the script key is derived. The engine and the compiler
// must agree on it; changing it makes every compiled script unreadable.
inline constexpr std::string_view kScriptKeyText = "Kr0m!sc9t";

using ScriptKey = std::array<uint8_t, 4>;

// CRC-32 of kScriptKeyText (or of `text`), bytes most significant first.
ScriptKey script_key();
ScriptKey derive_script_key(std::string_view text);

// XOR byte k of `section` with key[k % 4]; applying it twice restores the data.
void scramble(std::span<uint8_t> section, const ScriptKey& key);

// ----- kmc.kbn: command definitions ---------------------------------------------------

enum class ArgType : uint8_t {
  kInteger = 0,  // evaluated to a 64-bit integer by the argument decoder
  kText = 1,     // evaluated to text by the argument decoder
  kRaw = 2,      // not evaluated by the decoder; the command reads the expression itself
};

struct ArgDef {
  std::string name;
  ArgType type = ArgType::kInteger;
  uint8_t check = 0;  // check kind 0..28 (see kmbin_commands.h)
};

struct CommandDef {
  std::string name;          // empty for an undefined code
  std::vector<ArgDef> args;  // index = argument id
};

struct CommandFile {
  std::vector<CommandDef> commands;  // index = command code; at most kCommandSlots
  std::array<std::string, kErrnoTexts> errno_texts;
  std::array<uint8_t, kKeyCodeTableSize> key_codes{};
};

ParseStatus parse_command_file(Bytes data, CommandFile& out);
std::vector<uint8_t> write_command_file(const CommandFile& file);

// ----- kmt.kbn: script table header -----------------------------------------------------

struct ScriptTable {
  int32_t version = kScriptTableVersion;
  int32_t highest_variable = 0;  // the engine allocates highest_variable + 1 records
  int32_t project_value = 0;     // read back through system variable 124
};

// Checks only the length; the version is the caller's to judge (error 105000).
ParseStatus parse_script_table(Bytes data, ScriptTable& out);
std::vector<uint8_t> write_script_table(const ScriptTable& table);

// ----- kmt_list.kbn: script names ---------------------------------------------------------

struct ScriptListEntry {
  int32_t number = 0;  // the caller checks number < count (error 901030)
  std::string name;    // source file name as shown in error messages, e.g. "start.kms"
  // 16 bytes the engine does not read. The compiler stores the murmur2 hash of the name,
  // the instruction count, the label count and the source line count (for `kmc dump`).
  std::array<uint8_t, 16> reserved{};
  int32_t value = 0;  // the per-script value (script information command)
};

ParseStatus parse_script_list(Bytes data, std::vector<ScriptListEntry>& out);
std::vector<uint8_t> write_script_list(const std::vector<ScriptListEntry>& entries);

// ----- kmv.kbn: variable definitions --------------------------------------------------------

enum class VarScope : uint8_t { kGlobal = 1, kScript = 2, kShared = 3 };
enum class VarType : uint8_t { kNone = 0, kInteger = 1, kFloat = 2, kText = 3 };
inline constexpr int kMaxDimensions = 8;

struct VariableEntry {
  uint8_t scope = 1;          // VarScope value as stored (the caller rejects unknown values)
  uint8_t kind = 0;           // class byte, copied into the variable record (1..4 reset groups)
  uint16_t owner_script = 0;  // for scope 2
  uint16_t number = 0;
  uint8_t type = 1;                      // VarType value as stored
  std::vector<int32_t> dimensions;       // empty: scalar
  int64_t int_value = 0;                 // type 1
  double float_value = 0.0;              // type 2
  std::vector<uint8_t> text_expression;  // type 3: an expression evaluated as a string
};

ParseStatus parse_variable_file(Bytes data, std::vector<VariableEntry>& out);
std::vector<uint8_t> write_variable_file(const std::vector<VariableEntry>& entries);

// ----- kml.kbn: labels --------------------------------------------------------------------

struct LabelRecord {
  std::string name;
  uint32_t hash = 0;  // murmur2(name), seed 0
  int32_t instruction = 0;
  uint16_t script = 0;
  uint8_t block_depth = 0;
  uint8_t loop_depth = 0;
};

struct LabelFile {
  std::array<int32_t, kLabelBuckets> buckets{};  // first record index per top hash byte
  std::vector<LabelRecord> labels;               // grouped by ascending top hash byte
};

// Rejects bucket values outside 0..count (entry 0 is ignored, as the engine ignores it).
// Stored hashes are kept as they are, even when they do not match the name.
ParseStatus parse_label_file(Bytes data, LabelFile& out);
// Orders the labels by top hash byte (stable), fills hashes and buckets, and writes.
LabelFile build_label_file(std::vector<LabelRecord> labels);
std::vector<uint8_t> write_label_file(const LabelFile& file);
// The engine's lookup: scan from the name's bucket to the end, matching hash and name.
int find_label(const LabelFile& file, std::string_view name);

// ----- kme.kbn: error texts -----------------------------------------------------------------

struct MessageEntry {
  int32_t code = 0;
  std::string text;  // printf format, Shift-JIS
};

// Byte 12 of kme.kbn (not read by the table itself) tells the language the compiler wrote
// the texts in, so that the engine's own words around them (the location header, its
// built-in texts) match: 0 Japanese, 1 English. Files without it read as Japanese.
enum class MessageLanguage : uint8_t { kJapanese = 0, kEnglish = 1 };

ParseStatus parse_message_file(Bytes data, std::vector<MessageEntry>& out, MessageLanguage* language = nullptr);
std::vector<uint8_t> write_message_file(const std::vector<MessageEntry>& entries,
                                        MessageLanguage language = MessageLanguage::kJapanese);

// ----- kmtNNNNN.kbn: compiled script -----------------------------------------------------------

struct Instruction {
  uint8_t code = 0;  // command code
  uint8_t arg_count = 0;
  uint16_t extra = 0;  // call/return value counts (encode_call_counts), else 0
};

struct ArgRecord {
  uint8_t id = 0;  // argument id = position in the command definition
  uint8_t unused = 0;
  uint8_t kind = 0;    // EvalKind; with `op`, overwritten by a pre-resolved call label
  uint8_t op = 0;      // AssignOp
  int32_t length = 0;  // expression length, or a jump target for flow-control records
  int32_t offset = 0;  // offset in the expression section
};

// A script in its decoded, editable form (what the compiler builds and `kmc dump` reads).
struct ScriptData {
  std::vector<Instruction> instructions;
  std::vector<ArgRecord> args;  // all records, instruction by instruction
  std::vector<uint8_t> expressions;
  std::vector<int32_t> lines;  // one per instruction
};

// The four sections of a loaded script image, viewed in place.
struct ScriptSections {
  int32_t instruction_count = 0;
  std::span<uint8_t> instructions;
  std::span<uint8_t> args;
  std::span<uint8_t> expressions;
  std::span<uint8_t> lines;
};

// Checks that every item of an expression lies inside it and that the fixed-size operands
// have their size (`B` 1, `W` 2, `I` 4, `L`/`F` 8, `H`/`V`/`v` 3, `M` at least 2 with equal
// quote bytes). Unknown opcodes are left to the evaluator (error 900030).
ParseStatus check_expression(Bytes expression);

// Whether record `index` of an instruction with command `code` holds a jump target in
// its length field instead of an expression.
bool is_jump_target_record(uint8_t code, int index);

// Decodes the header of `image`, unscrambles the four sections in place with `key`, and
// checks that every instruction's records fit the record section, that every expression
// lies inside the expression section and every jump target inside the script.
ParseStatus open_script(std::span<uint8_t> image, const ScriptKey& key, ScriptSections& out);

// Record accessors over an unscrambled image (callers pass indices checked by open_script).
Instruction read_instruction(const ScriptSections& s, int32_t index);
ArgRecord read_arg_record(std::span<const uint8_t> records, size_t index);
void write_arg_record(std::span<uint8_t> records, size_t index, const ArgRecord& r);

// Whole-file decode into ScriptData (copies; for tools and tests).
ParseStatus parse_script(Bytes file, const ScriptKey& key, ScriptData& out);
// Writes the header and the four scrambled sections.
std::vector<uint8_t> write_script(const ScriptData& script, const ScriptKey& key);

// "kmt%05d.kbn"
std::string script_file_name(int script_number);

}  // namespace koromi::format::kmbin
