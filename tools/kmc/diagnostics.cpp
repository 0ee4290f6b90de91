#include "diagnostics.h"

#include <cstdint>

namespace koromi::kmc {

namespace {

// Whether a character takes two columns on a terminal (East Asian wide and full-width
// forms), so that the caret under a line of Japanese lands where the error is.
bool wide(uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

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
    // The caret counts characters, not bytes, and a wide character's two columns.
    int col = 1;
    for (size_t i = 0; i < d.excerpt.size() && col < d.pos.column; ++col) {
      const unsigned char c = static_cast<unsigned char>(d.excerpt[i]);
      const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      uint32_t code = n == 1 ? c : c & (0x7F >> n);
      for (size_t k = 1; k < n && i + k < d.excerpt.size(); ++k) code = (code << 6) | (d.excerpt[i + k] & 0x3F);
      i += n;
      if (c == '\t')
        out += '\t';
      else
        out += wide(code) ? "  " : " ";
    }
    out += "^\n";
  }
  return out;
}

}  // namespace koromi::kmc
