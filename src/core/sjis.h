#pragma once
// Walking Shift-JIS (code page 932) byte strings. Every walk over engine text steps over
// the trail byte of a double-byte character, so that a trail byte equal to '\', '/' or an
// ASCII letter is never changed or split.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "format/sjis_lead.h"

namespace koromi::sjis {

inline bool is_lead_byte(uint8_t c) { return format::is_sjis_lead_byte(c); }

// Length in bytes of the character starting at s[i] (1 or 2; 1 for a lead byte at the end).
inline size_t char_length(std::string_view s, size_t i) {
  return (is_lead_byte(uint8_t(s[i])) && i + 1 < s.size()) ? 2 : 1;
}

// ASCII letters lowered, '/' turned into '\', double-byte characters left untouched:
// the form in which names are looked up in archives and on disk.
std::string normalize_path(std::string_view s);

// Number of characters (a double-byte character counts once).
size_t char_count(std::string_view s);

}  // namespace koromi::sjis
