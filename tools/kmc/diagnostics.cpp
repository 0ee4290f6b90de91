#include "diagnostics.h"

namespace koromi::kmc {

void Diagnostics::error(const std::string& file, SourcePos pos, std::string message, std::string excerpt) {
  if (m_items.size() >= kMaxErrors) return;
  m_items.push_back({file, pos, std::move(message), std::move(excerpt)});
}

std::string format_diagnostic(const Diagnostic& d) {
  std::string out = d.file;
  if (d.pos.line > 0) out += ":" + std::to_string(d.pos.line) + ":" + std::to_string(d.pos.column);
  out += ": error: " + d.message + "\n";
  if (!d.excerpt.empty()) {
    out += "  " + d.excerpt + "\n  ";
    // The caret counts characters, not bytes, so that it lands under multi-byte text too.
    int col = 1;
    for (size_t i = 0; i < d.excerpt.size() && col < d.pos.column; ++i) {
      const unsigned char c = static_cast<unsigned char>(d.excerpt[i]);
      if ((c & 0xC0) == 0x80) continue;
      out += c == '\t' ? '\t' : ' ';
      ++col;
    }
    out += "^\n";
  }
  return out;
}

}  // namespace koromi::kmc
