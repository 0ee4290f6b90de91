/*
 * Finds and reads the engine's data files by name. locate searches the cache lookup, then the
 * in-memory files, then loose files and the archives, and records where it found the name in the
 * FileRequest. The project config decides whether loose files or archives come first. read_file
 * then fetches the bytes according to that state: loose files and archive entries go through the
 * reader, and memory files are copied. resolve_media_name appends extensions from the project's
 * extension orders when a script name lacks a recognised one.
 */
#include "data/file_layer.h"

#include <array>

#include "core/context.h"
#include "core/error_reporter.h"
#include "data/archive.h"
#include "format/kpf.h"
#include "format/project_config.h"
#include "platform/host.h"
#include "platform/message_box.h"
#include "platform/text_encoding.h"

namespace koromi::data {

namespace kpf = format::kpf;

// Falls back to the host's message boxes when none are given; with neither, the message is
// dropped.
void show_plain_box(Context& ctx, platform::MessageBoxes* boxes, const std::string& utf8_text) {
  if (!boxes && ctx.host) boxes = &ctx.host->boxes();
  if (!boxes) return;
  platform::MessageBoxRequest request;
  request.text = utf8_text;
  boxes->show(request);
}

namespace {

// Extensions by code of the project's extension orders; an empty string is an empty place.
constexpr std::array<std::string_view, 7> kImageExtensions = {"", ".png", ".bmp", ".jpg", ".gif", ".psb", ".webp"};
constexpr std::array<std::string_view, 3> kSoundExtensions = {"", ".ogg", ".wav"};
constexpr std::array<std::string_view, 6> kImageRecognised = {".bmp", ".png", ".jpg", ".gif", ".psb", ".webp"};
constexpr std::array<std::string_view, 2> kSoundRecognised = {".wav", ".ogg"};

// Compares the tail of the name with each extension, ignoring ASCII case; a name shorter than an
// extension cannot match it.
template <size_t N>
bool ends_with_any(std::string_view name, const std::array<std::string_view, N>& extensions) {
  for (std::string_view ext : extensions)
    if (name.size() >= ext.size() && kpf::equal_ignoring_ascii_case(name.substr(name.size() - ext.size()), ext))
      return true;
  return false;
}

}  // namespace

// The reader calls back into serve for each read it runs; the destructor stops it so no callback
// reaches a FileLayer being destroyed.
FileLayer::FileLayer(Context& ctx)
    : m_ctx(ctx), m_reader([this](ReadRequestType type, const std::string& name, FileRequest& request) {
        return serve(type, name, request);
      }) {}

FileLayer::~FileLayer() { m_reader.stop(); }

void FileLayer::set_data_folder(std::string host_path) { m_loose.set_root(std::move(host_path)); }

void FileLayer::set_memory_files(std::vector<MemoryFile> files) { m_memory_files = std::move(files); }

void FileLayer::set_cache_lookup(CacheLookup lookup) { m_cache_lookup = std::move(lookup); }

const format::ProjectConfig& FileLayer::config() const {
  static const format::ProjectConfig kDefaults;
  return m_ctx.config ? *m_ctx.config : kDefaults;
}

void FileLayer::box(const std::string& utf8) const { show_plain_box(m_ctx, m_boxes, utf8); }

uint8_t FileLayer::kind_of(std::string_view name) { return kpf::kind_from_extension(name); }

// An embedded archive always puts archives first. Otherwise the project config decides, with
// separate settings for packed and unpacked data: unpacked data with loose_first_unpacked set to 1
// gives true.
bool FileLayer::loose_files_first() const {
  const Archives* archives = m_ctx.archives;
  if (archives && archives->embedded()) return false;
  bool packed = archives && archives->packed();
  return packed ? config().loose_first_packed != 0 : config().loose_first_unpacked != 0;
}

bool FileLayer::loose_file_exists(std::string_view name) { return m_loose.find(name) == platform::EntryType::File; }

// With AssignKind::Yes the kind comes from the extension of the name; the host path is kept so
// read_loose_file need not search again.
Lookup FileLayer::locate_loose(FileRequest& request, std::string_view name, AssignKind assign_kind) {
  std::string host_path;
  if (m_loose.find(name, &host_path) != platform::EntryType::File) return Lookup::Missing;
  request.state = FileState::Loose;
  request.host_path = std::move(host_path);
  if (assign_kind == AssignKind::Yes) request.kind = kind_of(name);
  return Lookup::Found;
}

Lookup FileLayer::locate_archive(FileRequest& request, std::string_view name) {
  if (!m_ctx.archives) return Lookup::Missing;
  return m_ctx.archives->look_up(request, name);
}

// State and kind are cleared first, so a Missing result leaves nothing of an earlier lookup. The
// first source that finds the name wins, so a cached or in-memory file hides a loose or archived
// file of the same name.
Lookup FileLayer::locate(FileRequest& request, std::string_view name, AssignKind assign_kind) {
  request.state = FileState::Nowhere;
  request.kind = 0;

  if (m_cache_lookup) {
    int cache = 0, slot = 0;
    uint8_t kind = 0;
    if (m_cache_lookup(name, cache, slot, kind)) {
      request.state = FileState::Cache;
      request.cache_number = cache;
      request.cache_slot = slot;
      request.kind = kind;
      return Lookup::Found;
    }
  }
  for (size_t i = 0; i < m_memory_files.size(); ++i) {
    if (kpf::equal_ignoring_ascii_case(m_memory_files[i].name, name)) {
      request.state = FileState::Memory;
      request.memory_file = int(i);
      return Lookup::Found;
    }
  }
  bool loose_first = loose_files_first();
  if (loose_first) {
    // Any result other than Missing, a failed lookup included, ends the search here without trying
    // the archives.
    if (Lookup r = locate_loose(request, name, assign_kind); r != Lookup::Missing) return r;
  }
  if (Lookup r = locate_archive(request, name); r != Lookup::Missing) return r;
  if (!loose_first) return locate_loose(request, name, assign_kind);
  return Lookup::Missing;
}

// Returns -2 for an index outside the memory file list and -3 when the buffer cannot be allocated;
// an empty file succeeds with size 0.
int FileLayer::copy_memory_file(std::string_view name, FileRequest& request) {
  if (request.memory_file < 0 || size_t(request.memory_file) >= m_memory_files.size()) return -2;
  const MemoryFile& file = m_memory_files[size_t(request.memory_file)];
  if (!request.data.allocate(file.data.size())) {
    if (m_ctx.errors && !request.quiet) m_ctx.errors->report_formatted(104030, Stop::Yes, {name});
    return -3;
  }
  if (!file.data.empty()) std::copy(file.data.begin(), file.data.end(), request.data.data());
  request.size = uint32_t(file.data.size());
  return 0;
}

// The name is converted with sjis_to_utf8 only for the messages. When the request holds no host
// path, the loose folder is searched again.
int FileLayer::read_loose_file(const std::string& name, FileRequest& request) {
  std::string utf8_name = platform::sjis_to_utf8(name);
  platform::ReadOnlyFile file;
  std::string host_path = request.host_path;
  if (host_path.empty()) m_loose.find(name, &host_path);
  if (host_path.empty() || !file.open(host_path)) {
    if (!request.quiet) box(utf8_name + " ファイルを読み込めませんでした。");
    return -3;
  }
  // request.size is 32 bits, so a file over 0xFFFFFFFF bytes fails the same way as a failed
  // allocation.
  if (file.size() > 0xFFFFFFFFu || !request.data.allocate(size_t(file.size()))) {
    request.data.reset();
    if (!request.quiet) box("メモリ不足のためファイルを読み込めませんでした。");
    return -3;
  }
  request.size = uint32_t(file.size());
  if (!file.read_at(0, request.data.data(), request.data.size())) {
    request.data.reset();
    request.size = 0;
    if (!request.quiet) box(utf8_name + " read Error.");
    return -3;
  }
  return 0;
}

// Runs on behalf of the reader: loose requests read from disk, and every other request is
// extracted from the archives, or gets -2 when there are none.
int FileLayer::serve(ReadRequestType type, const std::string& name, FileRequest& request) {
  if (type == ReadRequestType::Loose) return read_loose_file(name, request);
  if (!m_ctx.archives) return -2;
  return m_ctx.archives->extract(request, name);
}

// The read lock is held for the whole request, so reads are serialised. With LocateFirst::No the
// caller must have filled request.state already. Every failure clears data and size, so a caller
// never sees a partial buffer.
int FileLayer::read_file(FileRequest& request, std::string_view name, ReportErrors report, LocateFirst locate_first) {
  std::lock_guard lock(m_read_lock);
  request.data.reset();
  request.size = 0;
  request.quiet = report == ReportErrors::No;
  if (locate_first == LocateFirst::Yes) {
    const Lookup found = locate(request, name, AssignKind::No);
    if (found != Lookup::Found) {
      if (report == ReportErrors::Yes && m_ctx.errors) {
        // Missing reports 104060; any other result that is not Found reports 901040.
        const int code = found == Lookup::Missing ? 104060 : 901040;
        m_ctx.errors->report_formatted(code, Stop::Yes, {name});
      }
      return -1;
    }
  }
  int result;
  switch (request.state) {
    case FileState::Loose:
      result = m_reader.run(ReadRequestType::Loose, name, request);
      break;
    case FileState::Archive:
      result = m_reader.run(ReadRequestType::ArchiveEntry, name, request);
      break;
    case FileState::Memory:
      result = copy_memory_file(name, request);
      break;
    case FileState::Cache:
      // A cached image has no bytes to read; load image copies cached images itself.
      box("キャッシュ読み込みエラーです。");
      result = -1;
      break;
    default:
      result = -2;
      break;
  }
  if (result != 0) {
    request.data.reset();
    request.size = 0;
  }
  return result;
}

// The bytes are moved out only on success; otherwise result.bytes stays empty and code holds the
// failure.
ReadResult FileLayer::read_file(std::string_view name, ReportErrors report) {
  FileRequest request;
  ReadResult result;
  result.code = read_file(request, name, report, LocateFirst::Yes);
  if (result.code == 0) result.bytes = std::move(request.data);
  return result;
}

// Locates without reading or reporting; a cache or memory hit counts as existing.
bool FileLayer::exists(std::string_view name) {
  FileRequest request;
  return locate(request, name, AssignKind::No) == Lookup::Found;
}

// A name with a recognised extension, or any name under MediaClass::Any, is looked up as given.
// Otherwise each code in the project's order picks an extension to append. With an image order of
// {2,1,0,...}, the name "bg" tries "bg.bmp" and then "bg.png". `resolved` is written only on
// Found.
Lookup FileLayer::resolve_media_name(FileRequest& request, std::string_view script_name, std::string& resolved,
                                     MediaClass media_class) {
  std::string name = kpf::normalize_name(script_name);
  bool complete = media_class == MediaClass::Any ||
                  (media_class == MediaClass::Image && ends_with_any(name, kImageRecognised)) ||
                  (media_class == MediaClass::Sound && ends_with_any(name, kSoundRecognised));
  if (complete) {
    const Lookup r = locate(request, name, AssignKind::Yes);
    if (r == Lookup::Found) resolved = std::move(name);
    return r;
  }
  std::span<const uint8_t> order;
  std::span<const std::string_view> extensions;
  if (media_class == MediaClass::Image) {
    order = std::span<const uint8_t>(config().image_extension_order.data(), 7);
    extensions = kImageExtensions;
  } else {
    order = std::span<const uint8_t>(config().sound_extension_order.data(), 2);
    extensions = kSoundExtensions;
  }
  for (uint8_t code : order) {
    // Skipping codes outside the table keeps a bad config byte from indexing past the extension
    // table.
    if (code == 0 || code >= extensions.size()) continue;  // an empty place
    std::string candidate = name + std::string(extensions[code]);
    const Lookup r = locate(request, candidate, AssignKind::Yes);
    if (r == Lookup::Found) resolved = std::move(candidate);
    // A result that is neither Found nor Missing stops the search without trying the later
    // extensions.
    if (r != Lookup::Missing) return r;
  }
  return Lookup::Missing;
}

}  // namespace koromi::data
