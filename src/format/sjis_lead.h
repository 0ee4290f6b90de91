#pragma once
// The Shift-JIS (code page 932) lead-byte rule, the one place it is written. Every walk
// over engine text steps over the trail byte after such a byte, so that a trail byte
// equal to '\', '/' or an ASCII letter is never changed or split. It lives in format/,
// the lowest folder, so the formats, the host layer, the engine and the tools share it.
#include <cstdint>

namespace koromi::format {

constexpr bool is_sjis_lead_byte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace koromi::format
