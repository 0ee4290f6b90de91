#pragma once
// Writing host files so that a crash or kill mid-write never leaves a damaged file, and
// probing whether a folder takes new files.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace koromi::platform {

// Writes `bytes` to a new unique file beside `path`, flushes it to disk and renames it
// over `path`: readers see either the old content or the new one, never a mix. The
// existing file's permission bits are kept; the folder is flushed after the rename so
// that the new name survives a power cut. False (and `path` untouched) on failure, with
// the system's error number in `error` when it is given.
bool write_file_atomic(const std::string& path, std::span<const uint8_t> bytes, int* error = nullptr);

// Reads a whole file. 0, or the system's error number (ENOENT when it does not exist).
int read_whole_file(const std::string& path, std::vector<uint8_t>& out);

// A file read in pieces at given offsets (the save loader reads a table and one block
// of a large save, not all of it).
class FilePieces {
 public:
  FilePieces() = default;
  FilePieces(const FilePieces&) = delete;
  FilePieces& operator=(const FilePieces&) = delete;
  ~FilePieces();
  // 0, or the system's error number.
  int open(const std::string& path);
  uint64_t size() const { return m_size; }
  // Exactly `n` bytes at `offset` into `out`; false when they are not all there.
  bool read_at(uint64_t offset, size_t n, uint8_t* out) const;

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
};

// The system's text for an error number.
std::string error_text(int error);

// Creates a uniquely named file starting with `prefix` in `folder`, opens it again for
// writing with truncation, then deletes it. False when any step fails (read-only media,
// missing permission, missing folder).
bool folder_takes_files(const std::string& folder, const std::string& prefix);

// Reads at most `max_bytes` of a file. False when it cannot be opened or read.
bool read_file_prefix(const std::string& path, size_t max_bytes, std::string& out);

}  // namespace koromi::platform
