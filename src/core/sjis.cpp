/*
 * Implements the two Shift-JIS walks declared in sjis.h; both step by char_length, so a
 * double-byte character's trail byte is never changed or split.
 */
#include "core/sjis.h"

namespace koromi::sjis {

std::string normalize_path(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size();) {
    size_t n = char_length(out, i);
    if (n == 1) {
      char& c = out[i];
      if (c >= 'A' && c <= 'Z')
        c = char(c - 'A' + 'a');
      else if (c == '/')
        c = '\\';
    }
    i += n;
  }
  return out;
}

size_t char_count(std::string_view s) {
  size_t count = 0;
  // A lead byte with no byte after it counts as one character, since char_length gives 1 at the
  // end.
  for (size_t i = 0; i < s.size(); i += char_length(s, i)) ++count;
  return count;
}

}  // namespace koromi::sjis
