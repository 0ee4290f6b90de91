#pragma once
// A disassembler of the kmbin files, for authors and for golden tests: every instruction
// with its source line, command name, arguments by name with evaluator kind, operator and
// expression (or jump target), and the label, variable and script tables.
#include <map>
#include <string>
#include <vector>

#include "format/kmbin.h"

namespace koromi::kmc {

// One line per instruction: "0003 L5 if condition/k1=[$1000 3 >] else=>5 end=>8".
// Expression items: numbers as written, "1.5f" floats, "$N" a variable ("@N", "@@N" the
// reference sigils, "v$N" the whole-variable target), "V$N[ ... ]" an element, "\"t\""
// texts, operators as their byte ("+", "=", "A", "i", "s", ...).
std::string dump_script(const format::kmbin::ScriptData& script, const format::kmbin::CommandFile& commands);
std::string dump_expression(const std::vector<uint8_t>& expr);

// Dumps every file of a compiled project (name -> contents) that it recognises.
std::string dump_files(const std::map<std::string, std::vector<uint8_t>>& files);
// The same; `damaged` tells whether any file could not be read.
std::string dump_files(const std::map<std::string, std::vector<uint8_t>>& files, bool& damaged);

}  // namespace koromi::kmc
