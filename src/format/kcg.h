#pragma once
// The engine's own image container (.kcg): a 56-byte header and the pixels of the image
// (engine format, width x height x 4 bytes) split into two parts that are encoded
// independently, so that two workers can decode them at once.
//
//   0  "KCG\0"            16 i32 encoding          48 u32 part 1 decoded size
//   4  i32 width          20 12 bytes unused       52 u32 part 1 stored size
//   8  i32 height         32 u32 part 0 decoded    56 part 0 stored bytes, then part 1's
//   12 4 bytes unused     36 u32 part 0 stored
//                         40 8 bytes unused
//
// Part 0 decodes to the start of the pixels, part 1 to the offset equal to part 0's
// decoded size. Raw parts are the pixels; zlib parts are zlib streams; Snappy parts are
// Snappy blocks; WebP parts are WebP images of the part's rows.
#include <array>
#include <cstdint>
#include <vector>

#include "format/bytes.h"

namespace koromi::format {

inline constexpr size_t kKcgHeaderSize = 56;
inline constexpr int kKcgMaxSide = 8192;

enum class KcgEncoding : int32_t { Raw = 0, Zlib = 1, Snappy = 2, Webp = 3 };

struct KcgPart {
  uint32_t decoded_size = 0;
  uint32_t stored_size = 0;
};

struct KcgHeader {
  int32_t width = 0;
  int32_t height = 0;
  int32_t encoding = 0;  // a KcgEncoding value; readers leave other values' pixels as allocated
  std::array<KcgPart, 2> parts{};
};

enum class KcgHeaderStatus {
  Ok,
  BadMagic,   // the first four bytes are not "KCG\0" (or the file is shorter than that)
  Truncated,  // shorter than the header
};

// Reads the header fields; checks only the magic and the header's own length.
KcgHeaderStatus read_kcg_header(Bytes file, KcgHeader& out);

enum class KcgLayoutStatus {
  Ok,
  BadSize,       // width or height negative
  TooLarge,      // width or height over 8192
  PartsOverrun,  // the decoded parts do not fit in width x height x 4 bytes
  Truncated,     // the stored parts reach past the end of the file
  ShortParts,    // a known encoding whose parts decode to fewer bytes than the image holds
};

// Checks that a header read from `file` describes parts that lie inside the file and
// decode inside the image, so a decoder may trust every size it uses.
KcgLayoutStatus check_kcg_layout(const KcgHeader& header, size_t file_size);

// Where each part's stored bytes start in the file.
inline size_t kcg_part_offset(const KcgHeader& header, int part) {
  return kKcgHeaderSize + (part == 0 ? 0 : size_t(header.parts[0].stored_size));
}

// Rows that go into part 0 when an image of `height` rows is split: the upper half,
// rounded up, so that part 1 is never larger than part 0.
inline int kcg_split_rows(int height) { return (height + 1) / 2; }

// Builds a whole file from a header (the stored sizes are taken from the parts) and the
// two parts' stored bytes.
std::vector<uint8_t> write_kcg(const KcgHeader& header, Bytes part0, Bytes part1);

}  // namespace koromi::format
