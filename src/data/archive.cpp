#include "data/archive.h"
#include "format/sjis_lead.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "core/context.h"
#include "core/error_reporter.h"
#include "data/inflate.h"
#include "format/hash.h"
#include "format/kpf.h"
#include "platform/message_box.h"
#include "platform/text_encoding.h"

namespace koromi::data {

namespace kpf = format::kpf;

namespace {

// Only the program folder's own "pac" folder is searched: the walk descends while the
// current folder's depth is at most this.
constexpr int kSearchDepth = 1;

// Bytes of a directory entry after the name-length byte and the name.
constexpr size_t kEntryTailSize = kpf::kEntryFixedSize - kpf::kEntryHashBeforeLength - 1;
// Bytes of an entry read by extract: compression, size, stored size, offset, checksum.
constexpr size_t kExtractFieldsSize = 1 + 4 + 4 + 8 + 4;

// Deflate cannot expand data by more than 1032:1 (a 258-byte match in two bits); a size
// beyond that is a damaged directory, refused before anything is allocated for it.
constexpr uint64_t kMaxInflateRatio = 1032;

constexpr std::string_view kPackedMarker = "kmbin\\kmcfg.kbn";

std::string lower_sjis(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = uint8_t(out[i]);
    if (format::is_sjis_lead_byte(c)) {
      ++i;  // keep the trail byte as it is
    } else if (c >= 'A' && c <= 'Z') {
      out[i] = char(c - 'A' + 'a');
    }
  }
  return out;
}

// The engine form of a name on disk: Shift-JIS when it converts, else its bytes as they are.
std::string engine_name(const std::string& utf8) {
  std::string sjis;
  if (platform::utf8_to_sjis(utf8, sjis)) return sjis;
  return utf8;
}

// 1..9 for update1.kpf .. update9.kpf (ASCII case ignored), else 0.
int update_number(std::string_view file_name) {
  if (file_name.size() != 11) return 0;
  std::string folded = lower_sjis(file_name);
  if (folded.compare(0, 6, "update") != 0 || folded.compare(7, 4, ".kpf") != 0) return 0;
  char d = folded[6];
  return (d >= '1' && d <= '9') ? d - '0' : 0;
}

bool has_kpf_extension(std::string_view file_name) {
  return file_name.size() >= 4 && kpf::equal_ignoring_ascii_case(file_name.substr(file_name.size() - 4), ".kpf");
}

}  // namespace

EmbeddedArchive probe_embedded_archive(const std::string& exe_host_path) {
  EmbeddedArchive result;
  platform::ReadOnlyFile exe;
  if (!exe.open(exe_host_path) || exe.size() < kpf::kTrailerSize) return result;
  uint8_t trailer[kpf::kTrailerSize];
  if (!exe.read_at(exe.size() - kpf::kTrailerSize, trailer, sizeof trailer)) return result;
  uint64_t appended = kpf::parse_trailer(format::Bytes(trailer, sizeof trailer));
  if (appended == 0 || appended == kpf::kNoAppendedData || appended >= exe.size()) return result;
  uint8_t block_bytes[kpf::kEmbeddedBlockSize];
  kpf::EmbeddedBlock block;
  if (appended + kpf::kEmbeddedBlockSize > exe.size() || !exe.read_at(appended, block_bytes, sizeof block_bytes) ||
      !kpf::parse_embedded_block(format::Bytes(block_bytes, sizeof block_bytes), block))
    return result;
  result.used = true;
  result.screen_saver = block.screen_saver != 0;
  result.archive_start = appended + block.archive_offset;
  uint64_t region_end = exe.size() - kpf::kTrailerSize;
  // A block pointing past the appended data leaves an empty archive region, which the
  // survey then finds holds no archive.
  result.archive_length = result.archive_start <= region_end ? region_end - result.archive_start : 0;
  return result;
}

Archives::Archives(Context& ctx) : m_ctx(ctx) {}

void Archives::set_program_folder(std::string host_path) { m_program_folder = std::move(host_path); }

void Archives::use_embedded(std::string exe_host_path, const EmbeddedArchive& embedded) {
  m_exe_host_path = std::move(exe_host_path);
  m_embedded = embedded;
}

int Archives::report(int code, std::string_view arg) const {
  if (!m_ctx.errors) return -1;
  // A duplicate name fails the survey without the shutdown request; start-up stops on the
  // survey's result. Every other archive error shuts down.
  Stop stop = code == 104150 ? Stop::No : Stop::Yes;
  return m_ctx.errors->report_formatted(code, stop, {arg});
}

int Archives::report(int code, int arg) const {
  if (!m_ctx.errors) return -1;
  return m_ctx.errors->report_formatted(code, Stop::Yes, {arg});
}

int Archives::report_plain(int code) const { return m_ctx.errors ? m_ctx.errors->report(code, Stop::Yes) : -1; }

void Archives::box(const std::string& utf8) const { show_plain_box(m_ctx, m_boxes, utf8); }

bool Archives::read_at(const Archive& a, uint64_t offset, void* dst, size_t count) const {
  if (offset > a.length || count > a.length - offset) return false;
  return a.file.read_at(a.base + offset, dst, count);
}

int Archives::survey() {
  m_archives.clear();
  m_archives.reserve(kMaxArchives);
  m_total_entries = 0;
  m_packed = false;
  m_hashes.clear();
  m_archive_numbers.clear();
  m_positions.clear();

  if (m_embedded.used) {
    // The embedded archive is the only one; its table entry is a placeholder path.
    if (register_archive(Candidate{".\\embedded.kpf", m_exe_host_path}) != 0) return -1;
    m_packed = true;
  } else {
    std::vector<Candidate> ordinary;
    Candidate updates[10];
    if (walk_folders(ordinary, updates) != 0) return -1;
    for (int n = 1; n <= 9; ++n)
      if (!updates[n].path.empty() && register_archive(updates[n]) != 0) return -1;
  }
  if (build_index() != 0) return -1;
  return 0;
}

int Archives::walk_folders(std::vector<Candidate>& ordinary, Candidate (&updates)[10]) {
  struct Folder {
    std::string path;
    std::string host_path;
    int depth;
  };
  std::vector<Folder> queue{{".", m_program_folder, 1}};
  std::vector<platform::FolderEntry> entries;
  for (size_t next = 0; next < queue.size(); ++next) {
    Folder folder = queue[next];
    // An unreadable folder holds no archives.
    if (!platform::list_folder(folder.host_path, entries)) continue;
    for (const auto& e : entries) {
      if (e.type == platform::EntryType::Folder) {
        if (platform::fold_ascii_case(e.name) != "pac" || folder.depth > kSearchDepth) continue;
        if (queue.size() >= size_t(kMaxSurveyFolders)) return report_plain(104110);
        if (folder.depth >= kMaxSurveyDepth) return report_plain(104111);
        queue.push_back({folder.path + "\\" + lower_sjis(engine_name(e.name)),
                         platform::join_path(folder.host_path, e.name), folder.depth + 1});
      } else if (e.type == platform::EntryType::File && has_kpf_extension(e.name)) {
        Candidate c{lower_sjis(folder.path + "\\" + engine_name(e.name)),
                    platform::join_path(folder.host_path, e.name)};
        if (int n = update_number(e.name)) {
          updates[n] = std::move(c);  // a later find replaces an earlier one
        } else if (register_archive(c) != 0) {
          return -1;
        }
      }
    }
  }
  return 0;
}

int Archives::register_archive(const Candidate& candidate) {
  Archive a;
  a.path = candidate.path;
  a.host_path = candidate.host_path;
  if (!a.file.open(candidate.host_path)) {
    report(901040, a.path);
    return -2;
  }
  if (m_embedded.used) {
    a.base = m_embedded.archive_start;
    uint64_t file_size = a.file.size();
    a.length = a.base <= file_size ? std::min(m_embedded.archive_length, file_size - a.base) : 0;
  } else {
    a.length = a.file.size();
  }
  uint8_t header_bytes[kpf::kHeaderSize];
  kpf::Header header;
  // Too short to hold a header, or another magic: not an archive, skipped silently.
  if (!read_at(a, 0, header_bytes, sizeof header_bytes) ||
      !kpf::parse_header(format::Bytes(header_bytes, sizeof header_bytes), header))
    return 0;
  if (header.version < kpf::kMinVersion) return report(104120, a.path);
  m_total_entries += header.entry_count;
  if (m_total_entries > kMaxArchiveEntries) return report(104140, int(kMaxArchiveEntries));
  if (m_archives.size() >= size_t(kMaxArchives)) return report(104130, kMaxArchives);
  a.entry_count = header.entry_count;
  a.directory_size = header.directory_size;
  size_t slash = a.path.find_last_of('\\');
  a.update = update_number(slash == std::string::npos ? a.path : std::string_view(a.path).substr(slash + 1)) != 0;
  m_archives.push_back(std::move(a));
  return 0;
}

bool Archives::read_directory(const Archive& a, std::vector<uint8_t>& directory) const {
  // The declared size is checked against the file before anything is allocated for it.
  if (a.directory_size > a.length || kpf::kHeaderSize > a.length - a.directory_size) return false;
  directory.resize(a.directory_size);
  return read_at(a, kpf::kHeaderSize, directory.data(), directory.size());
}

bool Archives::read_entry_name(const Archive& a, uint32_t position, std::string& name, uint8_t* kind) const {
  // One read covers the longest possible name and the kind byte after it; a look-up then
  // costs a single positioned read per candidate.
  uint8_t buffer[1 + kpf::kMaxNameLength + 1];
  if (position >= a.length) return false;
  size_t available = size_t(std::min<uint64_t>(sizeof buffer, a.length - position));
  if (!read_at(a, position, buffer, available)) return false;
  size_t n = kpf::decode_name_length(buffer[0]);
  if (1 + n + 1 > available) return false;
  name = kpf::decode_name(format::Bytes(buffer + 1, n));
  if (kind) *kind = buffer[1 + n];
  return true;
}

int Archives::build_index() {
  const char* kSurveyFailed = "パックファイルの調査に失敗しました。";
  m_hashes.reserve(m_total_entries);
  m_archive_numbers.reserve(m_total_entries);
  m_positions.reserve(m_total_entries);
  // Earlier index positions by their current hash and name, for the duplicate check. The
  // names are held only while the survey runs; keyed this way a directory full of equal
  // hashes costs no more than any other.
  std::unordered_map<std::string, std::vector<uint32_t>> by_hash_and_name;
  by_hash_and_name.reserve(m_total_entries);
  auto index_key = [](uint32_t hash, const std::string& name) {
    std::string key(4 + name.size(), '\0');
    format::store_u32(reinterpret_cast<uint8_t*>(key.data()), hash);
    std::memcpy(key.data() + 4, name.data(), name.size());
    return key;
  };
  std::vector<uint8_t> directory;

  for (size_t number = 0; number < m_archives.size(); ++number) {
    const Archive& a = m_archives[number];
    if (!read_directory(a, directory)) {
      box(kSurveyFailed);
      return -1;
    }
    format::Reader r(directory);
    for (uint32_t i = 0; i < a.entry_count; ++i) {
      uint32_t hash = r.u32();
      uint32_t position = uint32_t(kpf::kHeaderSize + r.pos());
      size_t n = kpf::decode_name_length(r.u8());
      // The name and the fixed fields after it must lie inside the declared directory.
      if (!r.ok() || n + kEntryTailSize > r.remaining()) {
        box(kSurveyFailed);
        return -1;
      }
      std::string name = kpf::decode_name(r.bytes(n));
      r.skip(kEntryTailSize);
      if (kpf::equal_ignoring_ascii_case(name, kPackedMarker)) m_packed = true;

      uint32_t index = uint32_t(m_hashes.size());
      m_hashes.push_back(hash);
      m_archive_numbers.push_back(int32_t(number));
      m_positions.push_back(position);

      // Earlier entries with this hash whose stored name is the same: a plain hash
      // collision has a different name and both entries stay.
      std::vector<uint32_t>& same = by_hash_and_name[index_key(hash, name)];
      if (!same.empty()) {
        if (!a.update) return report(104150, name);
        // Disable the earlier entries: they no longer carry any name's own hash.
        for (uint32_t earlier : same) {
          uint32_t disabled = m_hashes[earlier] == 0 ? 1 : 0;
          m_hashes[earlier] = disabled;
          by_hash_and_name[index_key(disabled, name)].push_back(earlier);
        }
        by_hash_and_name[index_key(hash, name)].clear();
      }
      by_hash_and_name[index_key(hash, name)].push_back(index);
    }
  }

  // Sort the three arrays together; equal hashes keep their registration order.
  std::vector<uint32_t> order(m_hashes.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return m_hashes[x] < m_hashes[y]; });
  std::vector<uint32_t> hashes(order.size()), positions(order.size());
  std::vector<int32_t> numbers(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    hashes[i] = m_hashes[order[i]];
    numbers[i] = m_archive_numbers[order[i]];
    positions[i] = m_positions[order[i]];
  }
  m_hashes = std::move(hashes);
  m_archive_numbers = std::move(numbers);
  m_positions = std::move(positions);
  return 0;
}

Lookup Archives::look_up(FileRequest& request, std::string_view name) const {
  uint32_t hash = format::murmur2(name);
  auto it = std::lower_bound(m_hashes.begin(), m_hashes.end(), hash);
  for (; it != m_hashes.end() && *it == hash; ++it) {
    size_t i = size_t(it - m_hashes.begin());
    const Archive& a = m_archives[size_t(m_archive_numbers[i])];
    std::string stored_name;
    uint8_t kind = 0;
    if (!read_entry_name(a, m_positions[i], stored_name, &kind)) return Lookup::Failed;
    if (!kpf::equal_ignoring_ascii_case(stored_name, name)) continue;
    request.state = FileState::Archive;
    request.entry_position = int(i);
    request.archive_number = m_archive_numbers[i];
    request.kind = kind;
    request.entry_offset = uint64_t(m_positions[i]) + 1 + stored_name.size() + 1;
    return Lookup::Found;
  }
  return Lookup::Missing;
}

int Archives::extract(FileRequest& request, std::string_view name) const {
  request.data.reset();
  request.size = 0;
  // A quiet request reports nothing; its caller gets the same result codes.
  auto say = [&](int code, FormatArgs args) {
    if (request.quiet || !m_ctx.errors) return;
    m_ctx.errors->report_formatted(code, Stop::Yes, args);
  };
  if (request.archive_number < 0 || size_t(request.archive_number) >= m_archives.size()) {
    say(901040, {name});
    return -3;
  }
  const Archive& a = m_archives[size_t(request.archive_number)];
  auto damaged = [&] {
    request.data.reset();
    request.size = 0;
    say(104100, {a.path, name});
    return -2;
  };

  uint8_t fields[kExtractFieldsSize];
  if (!read_at(a, request.entry_offset, fields, sizeof fields)) return damaged();
  uint8_t compression = fields[0];
  uint32_t size = format::load_u32(fields + 1);
  uint32_t stored_size = format::load_u32(fields + 5);
  uint64_t data_offset = format::load_u64(fields + 9);
  uint32_t checksum = format::load_u32(fields + 17);

  if (compression > uint8_t(kpf::Compression::Zlib)) {
    say(901040, {a.path});
    return -3;
  }
  // Every size and offset is checked against the archive before a byte is allocated.
  if (data_offset > a.length || stored_size > a.length - data_offset) return damaged();
  if (compression == uint8_t(kpf::Compression::Stored) && size != stored_size) return damaged();
  if (compression == uint8_t(kpf::Compression::Zlib) && size > uint64_t(stored_size) * kMaxInflateRatio + 64)
    return damaged();

  // Rebuilds `stored` in place from its repair block when its checksum fails.
  auto verify = [&](std::span<uint8_t> stored) {
    if (format::murmur2(stored.data(), stored.size()) == checksum) return kpf::RepairResult::Intact;
    uint64_t repair_at = data_offset + stored_size;
    uint8_t header[kpf::kRepairHeaderSize] = {};
    size_t header_len = read_at(a, repair_at, header, 8) ? 8 : (read_at(a, repair_at, header, 4) ? 4 : 0);
    uint32_t parity_length = 0;
    if (kpf::parse_repair_header(format::Bytes(header, header_len), stored_size, parity_length) !=
        kpf::RepairHeaderResult::Present)
      return kpf::RepairResult::Damaged;
    uint32_t blocks = kpf::repair_block_count(stored_size);
    std::vector<uint8_t> body(size_t(blocks) * 2 + kpf::kRepairBlockSize);
    kpf::RepairData repair;
    if (!read_at(a, repair_at + kpf::kRepairHeaderSize, body.data(), body.size()) ||
        !kpf::parse_repair_body(body, blocks, repair))
      return kpf::RepairResult::Damaged;
    return kpf::verify_and_repair(stored, checksum, &repair);
  };

  if (!request.data.allocate(size)) {
    say(104030, {name});
    return -3;
  }
  request.size = size;

  if (compression == uint8_t(kpf::Compression::Stored)) {
    std::span<uint8_t> out(request.data.data(), size);
    if (!read_at(a, data_offset, out.data(), out.size())) return damaged();
    if (verify(out) == kpf::RepairResult::Damaged) return damaged();
    return 0;
  }

  OwnedBytes stored;
  if (!stored.allocate(stored_size)) {
    request.data.reset();
    request.size = 0;
    say(104030, {name});
    return -3;
  }
  if (!read_at(a, data_offset, stored.data(), stored_size)) return damaged();
  for (int attempt = 0;; ++attempt) {
    size_t written = size;
    int r = inflate_zlib(request.data.data(), &written, stored.data(), stored_size);
    if (r == kInflateOk) {
      // Fewer bytes than the directory promises would leave the tail of the buffer
      // undefined: the data do not fit the recorded size.
      if (written != size) break;
      return 0;
    }
    if (r == kInflateCorrupt) {
      if (attempt > 0 || verify(std::span<uint8_t>(stored.data(), stored_size)) == kpf::RepairResult::Damaged)
        return damaged();
      continue;
    }
    if (r == kInflateTooSmall) break;
    request.data.reset();
    request.size = 0;
    say(106010, {name});
    return -2;
  }
  request.data.reset();
  request.size = 0;
  say(900040, {name});
  return -2;
}

int Archives::list_names(std::string_view pattern, std::vector<std::string>& list) const {
  auto prefix = [](std::string_view s) { return s.substr(0, std::min<size_t>(9, s.size())); };
  std::string_view want = prefix(pattern);
  std::vector<uint8_t> directory;
  for (const Archive& a : m_archives) {
    if (!read_directory(a, directory)) return report(901040, a.path);
    format::Reader r(directory);
    for (uint32_t i = 0; i < a.entry_count; ++i) {
      r.skip(kpf::kEntryHashBeforeLength);
      size_t n = kpf::decode_name_length(r.u8());
      format::Bytes stored = r.bytes(n);
      r.skip(kEntryTailSize);
      if (!r.ok()) return report(901040, a.path);
      std::string name = kpf::decode_name(stored);
      if (!kpf::equal_ignoring_ascii_case(prefix(name), want)) continue;
      bool held = std::any_of(list.begin(), list.end(),
                              [&](const std::string& s) { return kpf::equal_ignoring_ascii_case(s, name); });
      if (held) continue;
      if (list.size() >= kMaxListedNames) {
        box("リストが " + std::to_string(kMaxListedNames) + " 個に達しました. 取得を中断します。");
        return 0;
      }
      list.push_back(std::move(name));
    }
  }
  return 0;
}

}  // namespace koromi::data
