/*
 * Packs named files into an archive image. prepare_entry turns each file into a directory entry
 * and a payload, which is the stored or zlib bytes followed by a repair block. build_archive
 * places the payloads after a header and directory whose size is known in advance from the name
 * lengths alone, then writes the header and directory once every entry's offset is set. A finished
 * archive can be appended to an executable with an embedded block and a trailer, after cutting off
 * any data appended earlier.
 */
#include "format/kpf_writer.h"

#include <zlib.h>

#include "format/hash.h"

namespace koromi::format::kpf {
namespace {

bool ends_with_ignoring_case(std::string_view s, std::string_view suffix) {
  // The length test comes first so that substr never starts before the beginning of a name shorter
  // than the suffix.
  return s.size() >= suffix.size() && equal_ignoring_ascii_case(s.substr(s.size() - suffix.size()), suffix);
}

bool deflate_zlib(Bytes data, std::vector<uint8_t>& out) {
  // compressBound gives the worst-case size; compress2 lowers capacity to the bytes really
  // written, and the second resize trims to that.
  uLongf capacity = compressBound(uLong(data.size()));
  out.resize(capacity);
  if (compress2(out.data(), &capacity, data.data(), uLong(data.size()), Z_BEST_COMPRESSION) != Z_OK) return false;
  out.resize(capacity);
  return true;
}

}  // namespace

bool is_precompressed(std::string_view name) {
  static constexpr std::string_view kExtensions[] = {
      ".png", ".jpg",  ".jpeg", ".gif", ".webp", ".kcg", ".psb", ".ogg", ".ogv", ".mp3", ".m4a", ".opus", ".flac",
      ".mp4", ".webm", ".mkv",  ".avi", ".wmv",  ".mpg", ".swf", ".zip", ".gz",  ".7z",  ".xz",  ".bz2",  ".kpf",
  };
  for (std::string_view ext : kExtensions)
    if (ends_with_ignoring_case(name, ext)) return true;
  return false;
}

bool prepare_entry(std::string_view name, Bytes data, StoreMode store, RepairMode repair, PreparedEntry& out,
                   std::string& error) {
  if (name.empty() || name.size() > kMaxNameLength) {
    error = "name must be 1 to 255 bytes long: " + std::string(name);
    return false;
  }
  // Sizes are 32-bit; leave room for zlib's worst-case growth as well.
  if (data.size() > 0xFFFF0000u) {
    error = "file too large for an archive entry: " + std::string(name);
    return false;
  }
  Entry& e = out.entry;
  e = Entry{};
  e.name = std::string(name);
  e.name_hash = murmur2(name);
  e.kind = kind_from_extension(name);
  e.size = uint32_t(data.size());

  std::vector<uint8_t> deflated;
  bool use_zlib = false;
  if (store == StoreMode::Zlib || (store == StoreMode::Auto && !is_precompressed(name) && !data.empty())) {
    if (!deflate_zlib(data, deflated)) {
      error = "zlib failed on " + std::string(name);
      return false;
    }
    // Under Auto the deflated form is kept only when strictly smaller: 100 bytes that deflate to
    // 120, or to 100, are kept as they are.
    use_zlib = store == StoreMode::Zlib || deflated.size() < data.size();
  }
  Bytes stored = use_zlib ? Bytes(deflated) : data;
  e.compression = uint8_t(use_zlib ? Compression::Zlib : Compression::Stored);
  e.stored_size = uint32_t(stored.size());
  // The checksum covers the bytes as stored (compressed when zlib is used), not the original data.
  e.checksum = murmur2(stored.data(), stored.size());

  Writer w;
  // The reserve keeps the payload to one allocation. RepairMode::None still writes a repair block,
  // built from an empty RepairData.
  w.data().reserve(stored.size() + repair_block_bytes(stored.size(), repair == RepairMode::Every));
  w.bytes(stored);
  write_repair_block(w, repair == RepairMode::Every ? make_repair_data(stored) : RepairData{});
  out.payload = std::move(w.data());
  return true;
}

uint64_t directory_size(const std::vector<std::string>& names) {
  uint64_t size = 0;
  for (const auto& n : names) size += entry_size(n.size());
  return size;
}

std::vector<uint8_t> build_header_and_directory(const std::vector<Entry>& entries, uint32_t version) {
  Writer dir;
  for (const auto& e : entries) write_entry(dir, e);
  Writer w;
  write_header(w, Header{version, uint32_t(entries.size()), uint32_t(dir.size())});
  w.bytes(dir.data());
  return std::move(w.data());
}

bool build_archive(const std::vector<PackInput>& inputs, const PackOptions& options, std::vector<uint8_t>& out,
                   std::string& error) {
  std::vector<std::string> names;
  names.reserve(inputs.size());
  for (const auto& in : inputs) names.push_back(in.name);
  // The directory size depends only on name lengths, so the first payload offset is fixed before
  // any entry is compressed.
  uint64_t offset = kHeaderSize + directory_size(names);

  std::vector<Entry> entries;
  std::vector<uint8_t> body;
  for (const auto& in : inputs) {
    PreparedEntry p;
    if (!prepare_entry(in.name, in.data, in.store, options.repair, p, error)) return false;
    // Each offset is the end of the header and directory plus the payloads already placed, so
    // payloads follow in input order with no gaps.
    p.entry.offset = offset + body.size();
    body.insert(body.end(), p.payload.begin(), p.payload.end());
    entries.push_back(std::move(p.entry));
  }
  out = build_header_and_directory(entries, options.version);
  out.insert(out.end(), body.begin(), body.end());
  return true;
}

uint64_t executable_image_size(Bytes executable) {
  uint64_t appended = parse_trailer(executable);
  // The trailer gives where appended data start; 0, the no-data marker, or a position at or past
  // the end all mean the whole file is image.
  if (appended == 0 || appended == kNoAppendedData || appended >= executable.size()) return executable.size();
  EmbeddedBlock block;
  // The position counts only when an embedded block really parses there; otherwise the whole file
  // is treated as image.
  if (!parse_embedded_block(executable.subspan(size_t(appended)), block)) return executable.size();
  return appended;
}

void append_embedded_archive(std::vector<uint8_t>& executable, Bytes archive, ScreenSaver screen_saver) {
  // Cutting back to the image first makes a second embedding replace the first rather than stack
  // on it.
  executable.resize(size_t(executable_image_size(executable)));
  uint64_t appended = executable.size();
  Writer w;
  write_embedded_block(w, EmbeddedBlock{uint32_t(kEmbeddedBlockSize), screen_saver == ScreenSaver::Yes ? 1u : 0u});
  w.bytes(archive);
  write_trailer(w, appended);
  executable.insert(executable.end(), w.data().begin(), w.data().end());
}

}  // namespace koromi::format::kpf
