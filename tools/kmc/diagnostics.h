#pragma once
// Positioned messages for authors: "file:line:column: message" followed by the offending
// source line. The compiler collects every error of a run before it gives up.
#include <string>
#include <vector>

namespace koromi::kmc {

struct SourcePos {
  int line = 0;    // 1-based
  int column = 0;  // 1-based, in characters
};

struct Diagnostic {
  std::string file;
  SourcePos pos;
  std::string message;  // UTF-8
  std::string excerpt;  // the source line, UTF-8 (may be empty)
};

class Diagnostics {
 public:
  void error(const std::string& file, SourcePos pos, std::string message, std::string excerpt = {});
  bool has_errors() const { return !m_items.empty(); }
  const std::vector<Diagnostic>& items() const { return m_items; }
  // Errors stop being recorded past this many, so that a wildly wrong input stays readable.
  static constexpr size_t kMaxErrors = 200;

 private:
  std::vector<Diagnostic> m_items;
};

// "file:line:column: message\n  excerpt\n  ^\n"
std::string format_diagnostic(const Diagnostic& d);

}  // namespace koromi::kmc
