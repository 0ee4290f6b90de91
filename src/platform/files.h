#pragma once
// Files on the host's disk: open files read at absolute offsets, folder listings, and the
// case-insensitive finding of a script-given path.
//
// Games are authored on a system whose file names ignore case and whose scripts name
// files in Shift-JIS with backslashes; on this host names are UTF-8 and case matters.
// PathFinder bridges that: it converts the name and, segment by segment, falls back from
// the exact name to a per-folder index of names folded to ASCII lower case.
//
// Threads: ReadOnlyFile::read_at may be called from any number of threads at once (it
// never moves a shared file position). PathFinder is safe to call from any thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace koromi::platform {

class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;

  // Opens a regular file (UTF-8 host path); false for folders and missing files.
  bool open(const std::string& host_path);
  void close();
  bool is_open() const { return m_fd >= 0; }
  uint64_t size() const { return m_size; }
  // Reads exactly `count` bytes at `offset`; false when the file holds fewer.
  bool read_at(uint64_t offset, void* dst, size_t count) const;

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
};

enum class EntryType : uint8_t { Missing, File, Folder, Other };

struct FolderEntry {
  std::string name;  // UTF-8 as on disk
  EntryType type = EntryType::Other;
};

// The entries of a folder other than "." and "..", sorted by name bytes so that every run
// sees the same order. False when the folder cannot be read.
bool list_folder(const std::string& host_path, std::vector<FolderEntry>& out);

EntryType entry_type(const std::string& host_path);

// Writes a whole file (tools and tests); false on any failure.
bool write_file(const std::string& host_path, const void* data, size_t size);

// Joins a folder and a relative UTF-8 path with '/'.
std::string join_path(std::string_view folder, std::string_view relative);

class PathFinder {
 public:
  // `root` is the host folder that relative names start from.
  explicit PathFinder(std::string root = ".");
  const std::string& root() const { return m_root; }
  void set_root(std::string root);

  // Finds a Shift-JIS relative name with backslash (or slash) separators. On success the
  // host path of the existing entry and its type; Missing when nothing matches. An exact
  // match of a segment wins over a case-folded one; among several case-folded matches the
  // first in name-byte order is taken.
  EntryType find(std::string_view sjis_name, std::string* host_path = nullptr);

  // Where a Shift-JIS name is or would be created: each leading segment that exists is
  // taken as on disk (exactly, else case-folded as find() does), the rest as written.
  // A name starting with a separator starts at the host's root folder. Empty for a name
  // holding a NUL.
  std::string place(std::string_view sjis_name);

 private:
  struct FolderIndex {
    int64_t stamp_sec = -1;
    int64_t stamp_nsec = -1;
    std::map<std::string, std::string> folded_to_actual;
  };
  // The actual name in `folder` whose folded form equals `folded`, re-reading the folder
  // when it changed since it was indexed.
  bool find_folded(const std::string& folder, const std::string& folded, std::string& actual);

  std::string m_root;
  std::mutex m_mutex;
  std::map<std::string, FolderIndex> m_indexes;
};

// ASCII letters lowered; every other byte (UTF-8 sequences included) kept.
std::string fold_ascii_case(std::string_view s);

}  // namespace koromi::platform
