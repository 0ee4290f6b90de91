#pragma once
// kmvname.kbn: the declared names of a project's user variables, written by kmc next to
// the other kmbin files. The engine needs no names to run a game; it reads this file only
// to label the variables it writes for `--dump-variables`. Layout (little-endian):
//   0   8 bytes  "KMBN" "kmvn" (a tag, as in the other kmbin files)
//   8   u32      entry count N
//   12  N entries, in strictly ascending variable number:
//         u16 variable number (1000 and above), u16 name length L (1..255), L name bytes
// The file ends right after the last entry. A name is an identifier of the script
// language: an ASCII letter or '_' first, then letters, digits and '_'.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/kmbin.h"

namespace koromi::format::kmbin {

inline constexpr std::string_view kVariableNamesFile = "kmvname.kbn";
inline constexpr size_t kMaxVariableNameBytes = 255;

struct VariableName {
  uint16_t number = 0;
  std::string name;
};

// Fails on anything the writer would not produce: a count the file cannot hold, an
// entry past the end, bytes after the last entry, numbers below 1000 or not ascending,
// an empty, too long or non-identifier name.
ParseStatus parse_variable_names(Bytes data, std::vector<VariableName>& out);
// Writes the entries ordered by number. Names must satisfy the parser's rules; the
// compiler's identifiers always do.
std::vector<uint8_t> write_variable_names(std::vector<VariableName> names);

}  // namespace koromi::format::kmbin
