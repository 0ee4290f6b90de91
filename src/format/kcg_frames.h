#pragma once
// Frame files: a numbered sequence of JPEG pictures, each optionally followed by a
// greyscale JPEG that is its alpha channel. Little-endian 32-bit fields:
//
//   0   8 bytes, not used by the engine (writers put "KMFRAME" and a NUL)
//   8   N, the number of frames
//   12  alpha flag: 1 when every frame has an alpha picture
//   16  header values 1, 2, 3 (reported to scripts, not interpreted)
//   28  4 bytes, not used
//   32  N offsets of the colour pictures, from the start of the file
//   32 + 4N  N sizes of the colour pictures
//   32 + 8N  N sizes of the alpha pictures (0 when a frame has none)
//
// A frame's alpha picture follows its colour picture directly. Both are stored scrambled:
// each byte XOR-ed with kFrameScramble[position within its own stream % 16].
#include <array>
#include <cstdint>
#include <vector>

#include "format/bytes.h"

namespace koromi::format {

inline constexpr size_t kFrameHeaderSize = 32;

inline constexpr std::array<uint8_t, 16> kFrameScramble = {0x5B, 0xC3, 0x17, 0x8E, 0x2D, 0xF0, 0x66, 0xA9,
                                                           0x31, 0x4C, 0xD7, 0x92, 0x0B, 0x7A, 0xE5, 0x38};

struct FrameEntry {
  uint32_t offset = 0;  // colour picture
  uint32_t colour_size = 0;
  uint32_t alpha_size = 0;  // the alpha picture starts at offset + colour_size
};

struct FrameFile {
  uint32_t alpha_flag = 0;
  std::array<int32_t, 3> values{};
  std::vector<FrameEntry> frames;
};

enum class FrameFileStatus {
  Ok,
  Truncated,  // shorter than the header or the three tables
  BadFrame,   // a frame's pictures reach past the end of the file
  Overlap,    // a frame's pictures lie in the tables or share bytes with another frame's
};

// Reads the header and tables and checks that every picture lies inside the file, after
// the tables, and apart from every other frame's pictures (each byte is unscrambled in
// place exactly once, so a shared byte would come out wrong for one of its frames).
FrameFileStatus read_frame_file(Bytes file, FrameFile& out);

// Scrambles or unscrambles (the same operation) one picture stream in place.
inline void scramble_frame_stream(uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) data[i] ^= kFrameScramble[i % 16];
}

// One frame's pictures as plain JPEG streams (alpha empty when the frame has none).
struct FramePictures {
  std::vector<uint8_t> colour;
  std::vector<uint8_t> alpha;
};

// Builds a frame file, scrambling every stream. The alpha flag is set when every frame
// has an alpha picture.
std::vector<uint8_t> write_frame_file(const std::vector<FramePictures>& frames, std::array<int32_t, 3> values);

}  // namespace koromi::format
