#pragma once
// The project configuration file kmbin\kmcfg.kbn, written by the compiler and read once
// at start-up: logical screen size, caption, threading and debug switches, media
// extension orders and the loose-files-first switches. Little-endian, fixed offsets.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "format/bytes.h"

namespace koromi::format {

// Codes of the image extension order: 1 .png, 2 .bmp, 3 .jpg, 4 .gif, 5 .psb, 6 .webp;
// of the sound extension order: 1 .ogg, 2 .wav. Any other code is an empty place.
struct ProjectConfig {
  int32_t width = 800;  // 0 together with height 0: the desktop size
  int32_t height = 600;
  uint8_t start_show_mode = 1;  // 1: window 0 is shown at the end of the first frame
  std::array<uint8_t, 8> image_extension_order{1, 2, 3, 4, 5, 6, 0, 0};
  std::array<uint8_t, 4> sound_extension_order{1, 2, 0, 0};
  int32_t frame_thread_mode = 0;  // 0 or 1
  uint8_t debug_mode = 0;
  uint8_t sound_enabled = 1;
  uint8_t resizable = 0;
  uint8_t framed = 1;
  int32_t unused_60 = 0;
  uint8_t loose_first_unpacked = 0;
  uint8_t loose_first_packed = 0;
  std::string caption;  // Shift-JIS, at most 128 bytes
};

inline constexpr size_t kProjectConfigHeaderSize = 78;  // everything before the caption bytes
inline constexpr size_t kMaxCaptionBytes = 128;

enum class ProjectConfigError {
  None,
  Truncated,          // shorter than its fixed part or than its caption length says
  BadScreenSize,      // not 0 x 0 and outside 128..8192 x 16..8192
  CaptionTooLong,     // more than 128 bytes
  BadFrameThreadMode  // not 0 or 1
};

// Parses and validates in the engine's order: screen size, caption, frame-thread mode.
// An empty caption becomes " ". On error `out` holds what was read so far.
ProjectConfigError parse_project_config(Bytes file, ProjectConfig& out);

// Writes the file the engine reads (the compiler and the sample game use it).
std::vector<uint8_t> write_project_config(const ProjectConfig& config);

}  // namespace koromi::format
