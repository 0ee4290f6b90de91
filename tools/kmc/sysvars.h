#pragma once
// The engine's system variables (numbers 0..999) as the language names them ($name), with
// the type and dimensions that kmv.kbn declares for them. The engine reads a system
// variable through the reader of its declared type and checks element indices against
// its declared dimensions, so every offset the engine defines must fit.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ast.h"

namespace koromi::kmc {

struct SystemVariable {
  std::string name;    // without the '$'
  uint16_t number;
  ValueType type;
  int32_t size;        // 0: scalar; else one dimension of this size
  bool writable;
};

std::span<const SystemVariable> system_variables();
const SystemVariable* find_system_variable(std::string_view name);

}  // namespace koromi::kmc
