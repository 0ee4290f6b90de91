#pragma once
// The compiler link of development mode, and the source watcher of `koromi --watch`.
//
// A game folder that holds its sources (project.kmp and the scripts) and no packed
// project is in development mode: before anything of the project is read, the engine
// compiles the sources in-process and hands the compiled files to the file access layer
// as memory files ("kmbin\kmc.kbn", ...), which come before archives and loose files.
// A project with compile errors yields no files at all, so a half-compiled project can
// never start.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "data/file_layer.h"

namespace koromi::devtools {

inline constexpr const char* kProjectFileName = "project.kmp";

// True when `folder` holds a project file.
bool has_project_sources(const std::string& folder);

struct CompileError {
  std::string file;  // as the project names it ("start.kms"); empty for the project itself
  int line = 0;
  int column = 0;
  std::string message;  // UTF-8
};

struct CompiledProject {
  std::vector<data::MemoryFile> files;  // empty when there were errors
  std::vector<CompileError> errors;
  bool ok() const { return errors.empty(); }
};

// Compiles the project in `folder`.
CompiledProject compile_project(const std::string& folder);

// The report of a failed compilation (UTF-8): every error as "file:line:column: message".
std::string describe_errors(const std::vector<CompileError>& errors);

// Notices changes to a project's sources (*.kms, *.kmh, project.kmp, in the folder and its
// sub-folders, kmbin/ left out): a file changed, added or removed. Polled by its owner.
class SourceWatcher {
 public:
  explicit SourceWatcher(std::string folder);
  // Takes the sources' current state as the base.
  void rebase();
  // True when the sources differ from the base (the base is then the new state).
  bool changed();
  // False when the watched folder itself is gone.
  bool folder_exists() const;
  const std::string& folder() const { return m_folder; }

 private:
  struct Stamp {
    int64_t modified = 0;
    uint64_t size = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::map<std::string, Stamp> scan() const;

  std::string m_folder;
  std::map<std::string, Stamp> m_base;
};

}  // namespace koromi::devtools
