#pragma once
// Source text as the compiler reads it: lines of Shift-JIS bytes, each with its UTF-8 form
// for messages. UTF-8 input is converted character by character position-exactly, so a
// character that Shift-JIS cannot hold is reported at its own line and column.
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.h"

namespace koromi::kmc {

enum class SourceEncoding { kUtf8, kShiftJis };

struct SourceLine {
  std::string sjis;  // the line without its line end
  std::string utf8;  // for excerpts in messages
};

struct SourceText {
  std::string name;  // as shown in messages
  std::vector<SourceLine> lines;
  std::string unreadable;       // an include found but refused: why (the lines are then empty)
  bool wrong_encoding = false;  // refused as not in the source encoding (reported; no lines)
};

// Splits and converts `bytes`. Conversion errors are reported to `diag` and the offending
// character is replaced by '?', so that parsing can go on and find further errors.
SourceText decode_source(std::string name, std::string_view bytes, SourceEncoding encoding, Diagnostics& diag);

// Conversions for texts the compiler writes itself (messages, captions). Return false on
// a character that the target cannot hold; the output then holds what converted.
bool utf8_to_sjis(std::string_view utf8, std::string& out);

// The largest source file (script, include, project file) the compiler reads.
inline constexpr size_t kMaxSourceBytes = size_t(64) << 20;

// Reads a source file from disk. Only regular files of at most kMaxSourceBytes are taken:
// a device such as /dev/zero would be read for ever and a folder silently as nothing.
// False with `why` saying what stood in the way.
bool read_source_file(const std::string& path, std::string& out, std::string& why);
bool sjis_to_utf8(std::string_view sjis, std::string& out);

// The offset of the first byte that does not belong to a well-formed UTF-8 sequence
// (overlong forms, surrogates and values past U+10FFFF included), or npos.
size_t first_invalid_utf8(std::string_view s);

// The line and column of byte `offset` of a text whose bytes before it are well-formed
// UTF-8: columns count characters.
SourcePos utf8_position(std::string_view text, size_t offset);

}  // namespace koromi::kmc
