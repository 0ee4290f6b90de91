#pragma once
// The system variables as the compiler sees them: the table of format/system_variable_names.h
// with the types of the language.
#include <span>
#include <string_view>

#include "ast.h"
#include "format/system_variable_names.h"

namespace koromi::kmc {

using SystemVariable = format::kmbin::SystemVariableName;
using format::kmbin::find_system_variable;
using format::kmbin::system_variables;

inline ValueType value_type(const SystemVariable& s) {
  switch (s.type) {
    case format::kmbin::SystemVariableType::kFloat:
      return ValueType::kFloat;
    case format::kmbin::SystemVariableType::kText:
      return ValueType::kText;
    default:
      return ValueType::kInteger;
  }
}

}  // namespace koromi::kmc
