// Source bytes -> the compiler. The first byte picks the encoding; the rest is a script
// that may include "inc.kmh", whose text is the same input reversed. Whatever the input,
// the compiler must return with diagnostics or files, and the files it writes must parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "format/kmbin.h"
#include "kmc/compiler.h"

using namespace koromi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kmc::CompileOptions options;
  options.encoding = data[0] & 1 ? kmc::SourceEncoding::kShiftJis : kmc::SourceEncoding::kUtf8;
  options.require_start_label = (data[0] & 2) != 0;
  std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  options.include_files["inc.kmh"] = std::string(source.rbegin(), source.rend());
  const kmc::CompileResult r = kmc::compile({{"fuzz.kms", source}}, options);
  if (!r.ok()) return 0;
  const auto key = format::kmbin::script_key();
  for (const auto& [name, bytes] : r.files) {
    if (name.size() == 12 && name.compare(0, 3, "kmt") == 0 && name[3] != '_' && name != "kmt_list.kbn" &&
        name != "kmt.kbn") {
      format::kmbin::ScriptData s;
      if (!format::kmbin::parse_script(bytes, key, s)) std::abort();
      // Every expression the compiler wrote walks cleanly (message text records hold
      // literal text, not byte code).
      size_t rec = 0;
      for (const auto& ins : s.instructions) {
        for (int k = 0; k < ins.arg_count; ++k, ++rec) {
          const auto& a = s.args[rec];
          if (format::kmbin::is_jump_target_record(ins.code, k) || ins.code == 108) continue;
          const format::Bytes e(s.expressions.data() + a.offset, size_t(a.length));
          if (!format::kmbin::check_expression(e)) std::abort();
        }
      }
    }
  }
  format::kmbin::LabelFile labels;
  if (!format::kmbin::parse_label_file(r.files.at("kml.kbn"), labels)) std::abort();
  std::vector<format::kmbin::VariableEntry> vars;
  if (!format::kmbin::parse_variable_file(r.files.at("kmv.kbn"), vars)) std::abort();
  return 0;
}
