#pragma once
// Compiles script sources with the in-tree compiler into a rig's game files, for the
// tests that write scripts as authors do. Diagnostics become test failures.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kmc/compiler.h"

namespace koromi::vm::test {

// `source` is script 0 ("main.kms"), `more` scripts 1... ("part1.kms", ...). False when
// the sources do not compile.
inline bool compile_into(std::map<std::string, std::vector<uint8_t>>& files, const std::string& source,
                         const std::vector<std::string>& more = {}) {
  std::vector<kmc::SourceFile> sources{{"main.kms", source}};
  for (size_t k = 0; k < more.size(); ++k) sources.push_back({"part" + std::to_string(k + 1) + ".kms", more[k]});
  kmc::CompileResult r = kmc::compile(sources, {});
  if (!r.ok()) {
    for (const auto& d : r.diagnostics.items()) ADD_FAILURE() << kmc::format_diagnostic(d);
    return false;
  }
  for (auto& [name, bytes] : r.files) files["kmbin\\" + name] = bytes;
  return true;
}

}  // namespace koromi::vm::test
