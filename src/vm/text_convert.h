#pragma once
// Shift-JIS text conversions of the array command: single-byte <-> double-byte forms and
// case changes. Double-byte characters are stepped over whole, so a trail byte is never
// taken for an ASCII letter.
#include <string>
#include <string_view>

namespace koromi::vm {

enum class CaseTo { Upper, Lower };

// ASCII 0x20..0x7E and half-width katakana become their double-byte forms.
std::string to_full_width(std::string_view s);
// The reverse, for the double-byte characters that have a single-byte form.
std::string to_half_width(std::string_view s);
// ASCII letters only.
std::string ascii_case(std::string_view s, CaseTo to);
// ASCII letters and the double-byte Latin letters.
std::string mb_case(std::string_view s, CaseTo to);

}  // namespace koromi::vm
