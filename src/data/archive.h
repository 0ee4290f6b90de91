#pragma once
// The pack archives of a game and the one index over all their entries.
//
// The survey (start-up, before any other engine thread) finds the archives in the program
// folder and its "pac" folder, or uses the one archive embedded in the executable, checks
// their headers and builds the index: per entry only its 32-bit name hash, its archive
// number and the position of its directory entry (12 bytes), sorted by hash. Names stay
// on disk; a look-up bisects the hashes and re-reads and compares the candidates' names.
// Entries of update1.kpf .. update9.kpf replace same-named entries registered before them.
//
// Threads: survey() runs alone. After it the index is read-only; look_up() and
// list_names() may run on any thread and extract() on the file reader thread, all at
// once: every read is a positioned read on a handle that is never moved.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/file_layer_request.h"
#include "platform/files.h"

namespace koromi {
struct Context;
}

namespace koromi::data {

inline constexpr int kMaxArchives = 100;
inline constexpr uint32_t kMaxArchiveEntries = 200000;
inline constexpr int kMaxSurveyFolders = 1000;
inline constexpr int kMaxSurveyDepth = 32;
inline constexpr size_t kMaxListedNames = 8192;

// What entry step 5 finds at the end of the executable.
struct EmbeddedArchive {
  bool used = false;
  bool screen_saver = false;
  uint64_t archive_start = 0;   // file offset of the archive's header
  uint64_t archive_length = 0;  // bytes from the header to the trailer
};

// Reads the trailer and the embedded-archive block of an executable. An executable without
// a trailer, or whose trailer names 0, 4 or an offset at or past the end, or whose block
// lacks its magic, has no embedded archive.
EmbeddedArchive probe_embedded_archive(const std::string& exe_host_path);

class Archives {
 public:
  explicit Archives(Context& ctx);

  // The host folder the survey walks ("." in the engine's paths).
  void set_program_folder(std::string host_path);
  // Switches to embedded mode: the survey registers only this archive.
  void use_embedded(std::string exe_host_path, const EmbeddedArchive& embedded);
  // Message boxes of the survey; the host's when not set.
  void set_message_boxes(platform::MessageBoxes* boxes) { m_boxes = boxes; }

  // Finds and registers every archive and builds the index. 0, or -1 when start-up must
  // stop (the error has been reported).
  int survey();

  // Searches the index. Found with the request filled (state, entry position, archive
  // number, kind, offset after the kind byte); Failed when an entry name cannot be read.
  Lookup look_up(FileRequest& request, std::string_view name) const;

  // Reads, decompresses and verifies (repairing when needed) the entry that look_up
  // located; the request then owns a buffer of the entry's size. 0, or -2/-3 after the
  // error was reported with shutdown.
  int extract(FileRequest& request, std::string_view name) const;

  // Appends every entry name whose first 9 characters match those of `pattern` (ASCII
  // case ignored) and that `list` does not hold yet. 0, or -1 after an error.
  int list_names(std::string_view pattern, std::vector<std::string>& list) const;

  bool packed() const { return m_packed; }
  bool embedded() const { return m_embedded.used; }
  bool screen_saver() const { return m_embedded.used && m_embedded.screen_saver; }
  int archive_count() const { return int(m_archives.size()); }
  size_t entry_count() const { return m_hashes.size(); }
  // Engine-form path of an archive (".\pac\bg.kpf"), as errors name it.
  const std::string& archive_path(int number) const { return m_archives[size_t(number)].path; }

 private:
  struct Archive {
    std::string path;       // engine form, Shift-JIS, lower-cased
    std::string host_path;  // on disk
    bool update = false;    // named update1..update9
    uint64_t base = 0;      // archive start inside the file
    uint64_t length = 0;    // bytes of the archive inside the file
    uint32_t entry_count = 0;
    uint32_t directory_size = 0;
    platform::ReadOnlyFile file;
  };
  struct Candidate {
    std::string path;
    std::string host_path;
  };

  int walk_folders(std::vector<Candidate>& ordinary, Candidate (&updates)[10]);
  int register_archive(const Candidate& candidate);
  int build_index();
  bool read_directory(const Archive& a, std::vector<uint8_t>& directory) const;
  bool read_at(const Archive& a, uint64_t offset, void* dst, size_t count) const;
  // Decoded name of the entry whose length byte is at `position`; false when unreadable.
  bool read_entry_name(const Archive& a, uint32_t position, std::string& name, uint8_t* kind = nullptr) const;
  int report(int code, std::string_view arg) const;
  int report(int code, int arg) const;
  int report_plain(int code) const;
  void box(const std::string& utf8) const;

  Context& m_ctx;
  platform::MessageBoxes* m_boxes = nullptr;
  std::string m_program_folder = ".";
  std::string m_exe_host_path;
  EmbeddedArchive m_embedded;
  std::vector<Archive> m_archives;
  uint64_t m_total_entries = 0;
  bool m_packed = false;
  // The index: three parallel arrays sorted together by hash.
  std::vector<uint32_t> m_hashes;
  std::vector<int32_t> m_archive_numbers;
  std::vector<uint32_t> m_positions;
};

}  // namespace koromi::data
