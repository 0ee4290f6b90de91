#pragma once
// The system variables (numbers 0..999) as the script language names them ($name), with
// the type and dimensions that kmv.kbn declares for them: the compiler resolves names and
// declares the variables from this table, the engine names them in what it reports. The
// engine reads a system variable through the reader of its declared type and checks
// element indices against its declared dimensions, so every offset the engine defines
// must fit.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace koromi::format::kmbin {

// The kmv.kbn type codes.
enum class SystemVariableType : uint8_t { kInteger = 1, kFloat = 2, kText = 3 };

struct SystemVariableName {
  std::string name;  // without the '$'
  uint16_t number;
  SystemVariableType type;
  int32_t size;  // 0: scalar; else one dimension of this size
  bool writable;
};

std::span<const SystemVariableName> system_variables();
const SystemVariableName* find_system_variable(std::string_view name);
// The name of a system variable number ("" for a number without one). Several names may
// share a number's table entry; this is the first.
std::string_view system_variable_name(uint16_t number);

}  // namespace koromi::format::kmbin
