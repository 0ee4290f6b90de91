#pragma once
// Conversion between the engine's Shift-JIS (code page 932) byte strings and the host's
// UTF-8 (window titles, message boxes, clipboard, file names on disk) and UTF-32 (glyphs).
// Engine strings stay Shift-JIS internally; these run only at the host boundary.
//
// Threads: any thread may call these (each thread keeps its own converters).
#include <cstddef>
#include <string>
#include <string_view>

namespace koromi::platform {

// Shift-JIS -> UTF-8. A byte sequence that is not Shift-JIS becomes U+FFFD and the
// conversion goes on, so text from a damaged file still shows. Returns false if any
// replacement was made.
bool sjis_to_utf8(std::string_view sjis, std::string& utf8);
std::string sjis_to_utf8(std::string_view sjis);

// UTF-8 -> Shift-JIS. Fails (false) on malformed UTF-8 or a character Shift-JIS cannot
// hold; *error_offset then gets the byte offset of the offending character in the input.
bool utf8_to_sjis(std::string_view utf8, std::string& sjis, size_t* error_offset = nullptr);

// Shift-JIS -> UTF-32 code points (U+FFFD for bytes that are not Shift-JIS).
std::u32string sjis_to_utf32(std::string_view sjis);

}  // namespace koromi::platform
