#pragma once
// The file access layer: every whole-file read of the engine.
//
// A name (relative, Shift-JIS, in look-up form: "kmbin\kmcfg.kbn", "bg\room.png") can
// live in four places, searched in this order: the decoded-image cache of the image
// loader, the memory files handed over by the compiler link, the pack archives, loose
// files under the data folder. Loose files come before archives when the game does not
// run from an embedded archive and the project configuration's loose-first switch for
// the current kind of project (packed or not) is on.
//
// The bytes of archive entries and loose files are read on the file reader thread while
// the caller waits under the file-read lock, one request at a time. Before the reader
// thread starts (early start-up) and after it stops, reads run on the calling thread.
//
// Threads: locate(), read_file() and resolve_media_name() may be called from the script
// thread and the background loader thread at once. The set_* calls and start/stop_reader
// belong to start-up and shutdown.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "data/file_layer_request.h"
#include "data/reader_thread.h"
#include "platform/files.h"

namespace koromi {
struct Context;
namespace format {
struct ProjectConfig;
}
}  // namespace koromi

namespace koromi::data {

class Archives;

enum class AssignKind : uint8_t { No, Yes };
enum class ReportErrors : uint8_t { No, Yes };
enum class LocateFirst : uint8_t { No, Yes };
enum class MediaClass : int { Image = 0, Sound = 1, Any = 9 };

// A file handed over by the compiler link.
struct MemoryFile {
  std::string name;  // compared ignoring ASCII case
  std::vector<uint8_t> data;
};

// The decoded-image cache's answer for a name: which cache and slot hold it, and its kind.
// The image loader installs this; it takes its own cache lock.
using CacheLookup = std::function<bool(std::string_view name, int& cache, int& slot, uint8_t& kind)>;

// The result of the one-call read.
struct ReadResult {
  int code = -1;  // 0 on success
  OwnedBytes bytes;
  bool ok() const { return code == 0; }
};

class FileLayer {
 public:
  // Uses ctx.archives (may be null: no archives), ctx.config (null: defaults), ctx.errors
  // and ctx.host (message boxes).
  explicit FileLayer(Context& ctx);
  ~FileLayer();
  FileLayer(const FileLayer&) = delete;
  FileLayer& operator=(const FileLayer&) = delete;

  // The host folder that loose names are relative to (the game's data folder).
  void set_data_folder(std::string host_path);
  const std::string& data_folder() const { return m_loose.root(); }
  void set_memory_files(std::vector<MemoryFile> files);
  void set_cache_lookup(CacheLookup lookup);
  void set_message_boxes(platform::MessageBoxes* boxes) { m_boxes = boxes; }

  bool start_reader() { return m_reader.start(); }
  void stop_reader() { m_reader.stop(); }
  bool reader_idle() const { return m_reader.idle(); }

  // The lock that makes a read one request; load image takes it itself to read bytes it
  // located earlier.
  std::recursive_mutex& read_lock() { return m_read_lock; }

  // Finds the name in the search order; when found, request.state says where.
  Lookup locate(FileRequest& request, std::string_view name, AssignKind assign_kind);

  // Reads a whole file into request.data. With LocateFirst::Yes the name is located
  // first; otherwise the request holds an earlier locate's result. 0 on success; a
  // negative value on failure, the request's data then being empty. A missing name with
  // ReportErrors::No returns -1 without any message.
  int read_file(FileRequest& request, std::string_view name, ReportErrors report, LocateFirst locate_first);

  // Locates and reads: the usual call of the loaders.
  ReadResult read_file(std::string_view name, ReportErrors report = ReportErrors::Yes);

  // Completes a script-given image or sound name with the project's extension orders.
  // Found: the request is located and `resolved` is the name found.
  Lookup resolve_media_name(FileRequest& request, std::string_view script_name, std::string& resolved,
                            MediaClass media_class);

  bool exists(std::string_view name);
  static uint8_t kind_of(std::string_view name);
  // A loose file of that name exists and is not a folder.
  bool loose_file_exists(std::string_view name);
  // Whether loose files are searched before archives now.
  bool loose_files_first() const;

 private:
  int serve(ReadRequestType type, const std::string& name, FileRequest& request);
  int read_loose_file(const std::string& name, FileRequest& request);
  int copy_memory_file(std::string_view name, FileRequest& request);
  Lookup locate_loose(FileRequest& request, std::string_view name, AssignKind assign_kind);
  Lookup locate_archive(FileRequest& request, std::string_view name);
  const format::ProjectConfig& config() const;
  void box(const std::string& utf8) const;

  Context& m_ctx;
  platform::MessageBoxes* m_boxes = nullptr;
  platform::PathFinder m_loose;
  std::vector<MemoryFile> m_memory_files;
  CacheLookup m_cache_lookup;
  std::recursive_mutex m_read_lock;
  ReaderThread m_reader;
};

}  // namespace koromi::data
