// Function 22 of the utility command: one line of script source cut into tokens, for
// script-side editors and syntax colouring.
#include <string_view>

#include "devtools/devtools.h"

namespace koromi::devtools {

namespace {

// The byte after a Shift-JIS lead byte belongs to the same character, so it is stepped over and
// never read as a quote or backslash.
bool lead_byte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool digit(char c) { return c >= '0' && c <= '9'; }
// Every byte from 0x80 up starts a name, so double-byte and kana characters are name characters.
bool name_start(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c == '@' || c >= 0x80;
}
// Digits and '.' continue a name but never start one, so "a.b1" is one name.
bool name_part(uint8_t c) { return name_start(c) || digit(char(c)) || c == '.'; }

// Two-character operators; anything else of punctuation is one character.
constexpr std::string_view kPairs[] = {
    "++", "--", "+=", "-=", "*=", "/=", "%=", "==", "!=", "<=", ">=", "&&", "||", "<<", ">>", "->"};

}  // namespace

// Whitespace gives no token; every other byte lands in exactly one token.
std::vector<SourceToken> tokenize_source_line(std::string_view s) {
  std::vector<SourceToken> out;
  size_t i = 0;
  auto take = [&](int kind, size_t end) {
    out.push_back({kind, std::string(s.substr(i, end - i))});
    i = end;
  };
  while (i < s.size()) {
    const uint8_t c = uint8_t(s[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (s.compare(i, 2, "//") == 0) {
      take(kTokenComment, s.size());
    } else if (s.compare(i, 2, "/*") == 0) {
      // An unclosed block comment runs to the end of the line.
      const size_t close = s.find("*/", i + 2);
      take(kTokenComment, close == std::string_view::npos ? s.size() : close + 2);
    } else if (c == '"') {
      size_t j = i + 1;
      // A backslash consumes the next byte, so \" does not end the text; an unclosed text runs to
      // the end.
      while (j < s.size() && s[j] != '"') {
        if (lead_byte(uint8_t(s[j])) && j + 1 < s.size())
          ++j;
        else if (s[j] == '\\' && j + 1 < s.size())
          ++j;
        ++j;
      }
      take(kTokenText, j < s.size() ? j + 1 : s.size());
    } else if (digit(char(c)) || (c == '.' && i + 1 < s.size() && digit(s[i + 1]))) {
      size_t j = i + 1;
      const bool hex = c == '0' && j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      auto hex_letter = [&](char x) { return hex && ((x >= 'a' && x <= 'f') || (x >= 'A' && x <= 'F')); };
      while (j < s.size() && (digit(s[j]) || (!hex && s[j] == '.') || hex_letter(s[j]))) ++j;
      take(kTokenNumber, j);
    } else if (name_start(c)) {
      size_t j = i;
      while (j < s.size() && name_part(uint8_t(s[j]))) j += lead_byte(uint8_t(s[j])) && j + 1 < s.size() ? 2 : 1;
      take(kTokenName, j);
    } else {
      size_t end = i + 1;
      for (std::string_view pair : kPairs)
        if (s.compare(i, 2, pair) == 0) end = i + 2;
      take(kTokenOperator, end);
    }
  }
  return out;
}

}  // namespace koromi::devtools
