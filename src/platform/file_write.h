#pragma once
// Writing host files so that a crash, a kill or a full disk mid-write never leaves a
// damaged file, and probing whether a folder takes new files.
//
// Every file the engine and its tools write goes through AtomicFile (or write_file_atomic,
// its one-call form): the bytes go to a temporary file beside the target, are flushed to
// disk, and the temporary is renamed over the target; readers see either the old content
// or the new one, never a mix. The temporary is removed on any failure. Temporaries a
// killed run left behind carry a name of their own and are removed by the next write to
// the same folder once they are old enough that no running writer can still own them.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace koromi::platform {

// A file being written in place of `path`. Nothing at `path` changes until commit().
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // discards an uncommitted temporary
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary beside `path`. The existing file's permission bits are kept.
  bool open(const std::string& path);
  bool write(std::span<const uint8_t> bytes);
  bool write_at(uint64_t offset, std::span<const uint8_t> bytes);
  // Flushes the temporary, renames it over the target and makes the rename durable.
  bool commit();
  // Removes the temporary; the target stays as it was.
  void discard();

  // After a failure: the file and the system's reason ("out/kmt.kbn: No space left on device").
  const std::string& error() const { return m_error; }
  // After a failure: the system's error number of the first failing step.
  int system_error() const { return m_errno; }
  const std::string& temp_path() const { return m_temp; }

 private:
  bool fail(const std::string& what, int err);

  std::string m_path;
  std::string m_temp;
  std::string m_error;
  int m_fd = -1;
  int m_errno = 0;
  bool m_failed = false;
};

// Writes `bytes` to `path` through an AtomicFile. False (and `path` untouched) on failure.
bool write_file_atomic(const std::string& path, std::span<const uint8_t> bytes);
// The same; on failure `error` names the file and the system's reason.
bool write_file_atomic(const std::string& path, std::span<const uint8_t> bytes, std::string& error);
// The same; on failure `error` (when given) receives the system's error number, for callers
// that report a numbered error of their own (a full disk, a folder that refuses files).
bool write_file_atomic(const std::string& path, std::span<const uint8_t> bytes, int* error);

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

// The part every temporary name carries between the target's name and its random tail.
inline constexpr const char* kTempMarker = ".koromi-tmp-";

// Removes every temporary an atomic write of `path` left, whatever its age. Only for a
// caller that knows no other writer of `path` runs (one engine per game writes its saves);
// others get the stale ones removed at their next write.
void remove_unfinished_writes(const std::string& path);

// Creates a uniquely named file starting with `prefix` in `folder`, opens it again for
// writing with truncation, then deletes it. False when any step fails (read-only media,
// missing permission, missing folder).
bool folder_takes_files(const std::string& folder, const std::string& prefix);

// Reads at most `max_bytes` of a file. False when it cannot be opened or read.
bool read_file_prefix(const std::string& path, size_t max_bytes, std::string& out);

}  // namespace koromi::platform
