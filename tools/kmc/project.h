#pragma once
// The project file (project.kmp): "key = value" lines with // comments, naming the
// screen size, caption, extension orders, switches and, optionally, the script list.
#include <string>
#include <vector>

#include "compiler.h"
#include "diagnostics.h"

namespace koromi::kmc {

struct ProjectSettings {
  CompileOptions options;
  std::vector<std::string> scripts;  // in script-number order; empty: every *.kms, sorted
};

// Parses project file text (UTF-8). Unknown keys and bad values are errors.
ProjectSettings parse_project_file(const std::string& name, const std::string& text, Diagnostics& diag);

// Reads PROJECT (a folder holding project.kmp, or the .kmp file itself) and its scripts.
// Returns false after reporting to `diag`.
bool load_project(const std::string& path, ProjectSettings& settings, std::vector<SourceFile>& scripts,
                  Diagnostics& diag);

}  // namespace koromi::kmc
