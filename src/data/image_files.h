#pragma once
// What the image loader needs of the file access layer: resolve a script's image name
// (completing the extension, searching the caches first) and read a located file's bytes.
// The file layer implements this; tests give a table of files.
//
// Threads: called from the script thread and the preloader thread at the same time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace koromi::data {

// Where a resolved name lives.
enum class ImageState : int8_t { Nowhere = 0, Loose = 1, Archive = 2, Memory = 3, Cache = 4 };

struct ImageLocation {
  std::string name;  // the resolved name in normalised form
  ImageState state = ImageState::Nowhere;
  int kind = 0;      // kind code: from the archive entry, the cache, or the extension
  int cache = -1;    // state Cache: which cache holds it
  // Position fields the file layer needs to read the bytes without locating again.
  int entry_position = -1;
  int archive_number = -1;
  uint64_t entry_offset = 0;
  int memory_file = -1;
};

class ImageFiles {
 public:
  virtual ~ImageFiles() = default;
  // Resolves `script_name` as an image: 0 found (fills `out`), 1 not found, -1 error.
  virtual int resolve_image(std::string_view script_name, ImageLocation& out) = 0;
  // Reads the bytes of a file located by resolve_image (loose, archive or memory file),
  // taking the file-read lock and reporting errors. 0, or negative on failure.
  virtual int read_located(const ImageLocation& where, std::vector<uint8_t>& out) = 0;
};

}  // namespace koromi::data
