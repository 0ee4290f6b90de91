/*
 * Compiles a project folder with the kmc compiler into memory files, turns compiler diagnostics
 * into CompileErrors and formats them as text, and snapshots a folder's sources by size and write
 * time for polling. compile_project stops at the first stage that fails, loading or compiling, and
 * returns only that stage's errors and no files.
 */
#include "devtools/compiler_link.h"

#include <filesystem>

#include "kmc/compiler.h"
#include "kmc/project.h"

namespace koromi::devtools {

namespace fs = std::filesystem;

namespace {

// Compared with exact case, so a file ending in .KMS is not a source.
bool is_source(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".kms" || ext == ".kmh" || ext == ".kmp";
}

CompileError error_of(const kmc::Diagnostic& d) { return {d.file, d.pos.line, d.pos.column, d.message}; }

}  // namespace

bool has_project_sources(const std::string& folder) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(folder) / kProjectFileName, ec);
}

CompiledProject compile_project(const std::string& folder) {
  CompiledProject out;
  kmc::Diagnostics diag;
  kmc::ProjectSettings settings;
  std::vector<kmc::SourceFile> scripts;
  if (!kmc::load_project(folder, settings, scripts, diag)) {
    for (const kmc::Diagnostic& d : diag.items()) out.errors.push_back(error_of(d));
    return out;
  }
  kmc::CompileResult r = kmc::compile(scripts, settings.options);
  if (!r.ok()) {
    for (const kmc::Diagnostic& d : r.diagnostics.items()) out.errors.push_back(error_of(d));
    return out;
  }
  out.files.reserve(r.files.size());
  for (auto& [name, bytes] : r.files) out.files.push_back({"kmbin\\" + name, std::move(bytes)});
  return out;
}

std::string describe_errors(const std::vector<CompileError>& errors) {
  std::string text;
  for (const CompileError& e : errors) {
    if (!e.file.empty()) {
      text += e.file;
      if (e.line > 0) text += ":" + std::to_string(e.line) + ":" + std::to_string(e.column);
      text += ": ";
    }
    text += e.message + "\n";
  }
  return text;
}

SourceWatcher::SourceWatcher(std::string folder) : m_folder(std::move(folder)) { rebase(); }

void SourceWatcher::rebase() { m_base = scan(); }

bool SourceWatcher::changed() {
  auto now = scan();
  if (now == m_base) return false;
  m_base = std::move(now);
  return true;
}

bool SourceWatcher::folder_exists() const {
  std::error_code ec;
  return fs::is_directory(m_folder, ec);
}

std::map<std::string, SourceWatcher::Stamp> SourceWatcher::scan() const {
  std::map<std::string, Stamp> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(m_folder, fs::directory_options::skip_permission_denied, ec);
  // An iterator error ends the scan early and returns only the files found so far.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::error_code entry_ec;
    if (e.is_directory(entry_ec)) {
      // Compiled output, saves and hidden folders (version control) are no sources.
      const std::string name = e.path().filename().string();
      // Pruned folders are listed but not entered, and nothing below nesting depth 8 is visited.
      if (name == "kmbin" || name == "save" || (!name.empty() && name[0] == '.') || it.depth() >= 8)
        it.disable_recursion_pending();
      continue;
    }
    if (!is_source(e.path()) || !e.is_regular_file(entry_ec)) continue;
    Stamp s;
    s.size = e.file_size(entry_ec);
    const auto t = e.last_write_time(entry_ec);
    s.modified = int64_t(t.time_since_epoch().count());
    // Keys are paths relative to the folder with '/' separators, so two scans compare entry by
    // entry in changed().
    out[e.path().lexically_relative(m_folder).generic_string()] = s;
  }
  return out;
}

}  // namespace koromi::devtools
