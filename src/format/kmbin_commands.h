#pragma once
// The standard command set: one row per command code with its name and its arguments
// (id, name, type, check kind). The compiler writes kmc.kbn from it, the compiler's
// parser maps named arguments through it, and the VM and the tests can consult it.
// Argument ids are positions in the command's definition; ids that a command leaves
// unused are filled with placeholder arguments named "_<id>" when kmc.kbn is written.
#include <cstdint>
#include <span>
#include <string_view>

#include "format/kmbin.h"

namespace koromi::format::kmbin {

// Check kinds applied by the argument decoder to integer results.
enum Check : uint8_t {
  kNoCheck = 0,
  kNonNegative = 1,  // value >= 0
  kPositive = 2,     // value >= 1
  kRange0To1 = 3,
  kRange0To2 = 4,
  kRange0To3 = 5,
  kRange1To3 = 6,
  kRange0To4 = 7,
  kRange0To8 = 8,
  kRange1To8 = 9,
  kRange0To15 = 10,
  kRange0To18 = 11,
  kRange0To256 = 12,
  kRange1To256 = 13,
  kRange0To512 = 14,
  kRange0To1024 = 15,
  kRange1To1024 = 16,
  kRange128To1024 = 17,
  kRange0To2048 = 18,
  kRange1To2048 = 19,
  kRange0To8192 = 20,
  kRange1To8192 = 21,
  kRange16To8192 = 22,
  kRange128To8192 = 23,
  kColorOrMinus1 = 24,   // -1 .. 0xFFFFFF
  kColor = 25,           // 0 .. 0xFFFFFF
  kScreenX = 26,         // 0 .. screen width - 1
  kScreenY = 27,         // 0 .. screen height - 1
  kRange0To3Split = 28,  // 0 .. 3, separate errors below and above
};

// Bounds of the range check kinds 3..23 (min, max); {0, 0} for the others.
struct CheckRange {
  int32_t min;
  int32_t max;
};
inline constexpr CheckRange check_range(uint8_t check) {
  constexpr CheckRange kRanges[] = {
      {0, 1},      {0, 2},    {0, 3},    {1, 3},    {0, 4},    {0, 8},     {1, 8},
      {0, 15},     {0, 18},   {0, 256},  {1, 256},  {0, 512},  {0, 1024},  {1, 1024},
      {128, 1024}, {0, 2048}, {1, 2048}, {0, 8192}, {1, 8192}, {16, 8192}, {128, 8192},
  };
  if (check < kRange0To1 || check > kRange128To8192) return {0, 0};
  return kRanges[check - kRange0To1];
}

// How the compiler treats an argument; not written to kmc.kbn.
enum ArgUse : uint8_t {
  kUseValue = 0,
  kUseOps = 1,     // accepts a compound operator (+=, -=, *=, /=)
  kUseRef = 2,     // must be a variable or element; the command reads or writes it
  kUseLabel = 4,   // a label name; literal names are checked at compile time
  kUseAlways = 8,  // must be present; the compiler supplies 1 when the author omits it
};

struct ArgSpec {
  uint8_t id;
  std::string_view name;
  ArgType type;
  uint8_t check;
  uint8_t use;  // ArgUse bits
};

struct CommandSpec {
  uint8_t code;
  std::string_view name;          // the name in kmc.kbn and in the language
  std::span<const ArgSpec> args;  // by ascending id
  // Commands the author writes as statements of their own (if, loop, call, ...) are
  // still named here, but are not callable by name from a script.
  bool statement_only;
};

// All 121 codes in code order; undefined codes have names "reserved<code>" and no args.
std::span<const CommandSpec> standard_commands();
const CommandSpec& command_spec(uint8_t code);
// Finds a command callable by name from a script, or nullptr.
const CommandSpec* find_command(std::string_view name);
const ArgSpec* find_arg(const CommandSpec& cmd, std::string_view name);
const ArgSpec* find_arg(const CommandSpec& cmd, uint8_t id);
// Number of argument definitions written for the command (highest id + 1).
int arg_slot_count(const CommandSpec& cmd);

// The key-code table of kmc.kbn: entry k is the key index of script key number k.
struct KeyName {
  uint8_t number;         // script key number 0..127
  std::string_view name;  // language name, e.g. "space"
  uint8_t key_index;      // virtual-key code or mouse slot
};
std::span<const KeyName> standard_keys();

// The 37 texts of C run-time error numbers 0..36, Japanese.
std::span<const std::string_view> standard_errno_texts();

// kmc.kbn for the standard set.
CommandFile standard_command_file();

}  // namespace koromi::format::kmbin
