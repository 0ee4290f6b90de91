#pragma once
// The script compiler as a library: script sources in, the kmbin files out. The engine's
// tests use it to compile a few lines of script; the `kmc` tool wraps it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "format/project_config.h"
#include "messages.h"
#include "parser.h"
#include "source.h"

namespace koromi::kmc {

struct SourceFile {
  std::string name;   // as listed in kmt_list.kbn and shown in messages, e.g. "start.kms"
  std::string bytes;  // the file's contents
};

struct CompileOptions {
  SourceEncoding encoding = SourceEncoding::kUtf8;
  MessageLanguage messages = MessageLanguage::kJapanese;
  format::ProjectConfig config;  // caption in UTF-8 here; written in Shift-JIS
  int32_t project_value = 0;     // kmt.kbn's project value (system variable 124)
  // Files that `include` may name, besides the scripts themselves (name -> contents).
  std::map<std::string, std::string> include_files;
  // Folder searched for included files not found above (empty: none).
  std::string include_root;
  // Whether to require the label SYSTEM_START (the engine starts there).
  bool require_start_label = true;
};

struct CompileResult {
  Diagnostics diagnostics;
  // "kmc.kbn", "kmt.kbn", "kmt_list.kbn", "kmv.kbn", "kml.kbn", "kme.kbn", "kmcfg.kbn",
  // "kmvname.kbn", "kmt00000.kbn", ... -> contents. Empty when there were errors.
  std::map<std::string, std::vector<uint8_t>> files;
  bool ok() const { return !diagnostics.has_errors(); }
};

// Compiles the scripts; script number = position in `scripts`.
CompileResult compile(const std::vector<SourceFile>& scripts, const CompileOptions& options);

// Parses and checks without producing files (the result's files stay empty).
CompileResult check(const std::vector<SourceFile>& scripts, const CompileOptions& options);

// Packs compiled files into a pack archive as "kmbin\\<name>" (the engine finds them there
// like loose files). False with `error` when the archive cannot hold them.
bool pack_files(const std::map<std::string, std::vector<uint8_t>>& files, std::vector<uint8_t>& archive,
                std::string& error);

}  // namespace koromi::kmc
