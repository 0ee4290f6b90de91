/*
 * Builds, lists, checks, unpacks and embeds pack archives. InFile gives bounds-checked reads at
 * absolute offsets, archive_base finds where an archive starts, and read_listing_from parses the
 * header and directory relative to that start. load_stored fetches one entry's stored bytes and
 * checks them against the checksum, rebuilding them from repair data if it can, and
 * inflate_to_size expands zlib data to an exact size. Packing writes the payloads first and the
 * header and directory last; the reading functions each reopen the file by its path and work from
 * a listing. Entry names stay Shift-JIS and become UTF-8 only for display and disk paths.
 */
#include "tools/kpf/kpf_lib.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <map>
#include <set>

#include "data/archive.h"
#include "format/hash.h"
#include "platform/file_write.h"
#include "platform/text_encoding.h"

namespace koromi::tools::kpf {

namespace fs = std::filesystem;

namespace {

// Caches the size at open, so every read can be checked against it before seeking.
class InFile {
 public:
  bool open(const std::string& path) {
    m_in.open(path, std::ios::binary);
    if (!m_in) return false;
    m_in.seekg(0, std::ios::end);
    m_size = uint64_t(m_in.tellg());
    return true;
  }
  uint64_t size() const { return m_size; }
  // Written as n > m_size - offset so that a large offset or n cannot wrap the sum. clear() comes
  // first because an earlier read that reached the end leaves the stream failed, and this seek and
  // read would fail as well.
  bool read_at(uint64_t offset, void* dst, size_t n) {
    if (offset > m_size || n > m_size - offset) return false;
    if (n == 0) return true;
    m_in.clear();
    m_in.seekg(std::streamoff(offset));
    m_in.read(static_cast<char*>(dst), std::streamsize(n));
    return bool(m_in);
  }

 private:
  std::ifstream m_in;
  uint64_t m_size = 0;
};

// Sized from the end position; a file that cannot be opened or read whole yields false.
bool read_whole(const std::string& path, std::vector<uint8_t>& out) {
  InFile f;
  if (!f.open(path)) return false;
  out.resize(size_t(f.size()));
  return f.read_at(0, out.data(), out.size());
}

// Where an archive starts inside a file: 0 for a .kpf, behind the embedded-archive block
// for an executable that carries one.
uint64_t archive_base(InFile& f) {
  // Each failure here returns 0, so a plain archive, or an executable without an intact trailer
  // and block, is read from its first byte.
  if (f.size() < fmt::kTrailerSize) return 0;
  uint8_t trailer[fmt::kTrailerSize];
  if (!f.read_at(f.size() - fmt::kTrailerSize, trailer, sizeof trailer)) return 0;
  uint64_t appended = fmt::parse_trailer(format::Bytes(trailer, sizeof trailer));
  // The trailer holds the offset of the appended block; 0, the no-data marker, or an offset at or
  // past the end mean that nothing usable is appended.
  if (appended == 0 || appended == fmt::kNoAppendedData || appended >= f.size()) return 0;
  uint8_t block_bytes[fmt::kEmbeddedBlockSize];
  fmt::EmbeddedBlock block;
  if (!f.read_at(appended, block_bytes, sizeof block_bytes) ||
      !fmt::parse_embedded_block(format::Bytes(block_bytes, sizeof block_bytes), block))
    return 0;
  // Example: a block appended at 1000 whose archive_offset is 64 puts the archive header at 1064.
  return appended + block.archive_offset;
}

bool read_listing_from(InFile& f, const std::string& path, ArchiveListing& out, std::string& error) {
  out = ArchiveListing{};
  out.base = archive_base(f);
  uint8_t header[fmt::kHeaderSize];
  if (!f.read_at(out.base, header, sizeof header) ||
      !fmt::parse_header(format::Bytes(header, sizeof header), out.header)) {
    error = path + ": not a pack archive";
    return false;
  }
  // This cannot underflow, because the header read above succeeded, so base plus the header size
  // lies within the file. Comparing the directory size with it before the vector is sized keeps a
  // damaged header from requesting an oversized allocation.
  uint64_t available = f.size() - out.base - fmt::kHeaderSize;
  if (out.header.directory_size > available) {
    error =
        path + ": directory of " + std::to_string(out.header.directory_size) + " bytes runs past the end of the file";
    return false;
  }
  std::vector<uint8_t> directory(out.header.directory_size);
  if (!f.read_at(out.base + fmt::kHeaderSize, directory.data(), directory.size())) {
    error = path + ": cannot read the directory";
    return false;
  }
  format::Reader r(directory);
  // Exactly entry_count entries are parsed in order; directory bytes left after them are not an
  // error here, and survey_refusals reports them.
  for (uint32_t i = 0; i < out.header.entry_count; ++i) {
    fmt::Entry e;
    if (!fmt::read_entry(r, e)) {
      error = path + ": directory entry " + std::to_string(i) + " runs past the directory's end";
      return false;
    }
    out.entries.push_back(std::move(e));
  }
  return true;
}

// Reads an entry's stored bytes and repairs them if needed. `health` says what was found.
bool load_stored(InFile& f, const ArchiveListing& listing, const fmt::Entry& e, std::vector<uint8_t>& stored,
                 Health& health, std::string& detail) {
  uint64_t archive_end = f.size();
  uint64_t at = listing.base + e.offset;
  // Only codes 0 (stored) and 1 (zlib, expanded by inflate_to_size) are handled.
  if (e.compression > 1) {
    detail = "unknown compression " + std::to_string(e.compression);
    health = Health::Damaged;
    return false;
  }
  // Uses the same overflow-proof form as InFile::read_at; `at` itself may already lie past the end
  // when the entry's offset is damaged.
  if (at > archive_end || e.stored_size > archive_end - at) {
    detail = "data lie outside the file";
    health = Health::Damaged;
    return false;
  }
  if (e.compression == 0 && e.size != e.stored_size) {
    detail = "stored entry whose sizes differ";
    health = Health::Damaged;
    return false;
  }
  stored.resize(e.stored_size);
  if (!f.read_at(at, stored.data(), stored.size())) {
    detail = "cannot read the data";
    health = Health::Damaged;
    return false;
  }
  // The checksum covers the bytes as stored, compressed or not; a match returns Intact without
  // looking for repair data.
  if (format::murmur2(stored.data(), stored.size()) == e.checksum) {
    health = Health::Intact;
    return true;
  }
  uint8_t header[fmt::kRepairHeaderSize] = {};
  uint64_t repair_at = at + e.stored_size;
  // The repair header sits right after the stored data. Eight bytes are tried first, then four
  // when fewer remain before the end, and parse_repair_header gets however many were read,
  // possibly none.
  size_t header_len = f.read_at(repair_at, header, 8) ? 8 : (f.read_at(repair_at, header, 4) ? 4 : 0);
  uint32_t parity_length = 0;
  auto kind = fmt::parse_repair_header(format::Bytes(header, header_len), e.stored_size, parity_length);
  // From here every failure is Damaged; only a successful rebuild below turns the result into
  // Repairable.
  health = Health::Damaged;
  if (kind == fmt::RepairHeaderResult::Absent) {
    detail = "checksum mismatch, no repair data";
    return false;
  }
  uint32_t blocks = fmt::repair_block_count(e.stored_size);
  // Two bytes per block plus one repair block, read from just after the 8-byte repair header.
  std::vector<uint8_t> body(size_t(blocks) * 2 + fmt::kRepairBlockSize);
  fmt::RepairData repair;
  if (kind == fmt::RepairHeaderResult::Damaged || !f.read_at(repair_at + 8, body.data(), body.size()) ||
      !fmt::parse_repair_body(body, blocks, repair)) {
    detail = "checksum mismatch, repair block damaged";
    return false;
  }
  if (fmt::verify_and_repair(stored, e.checksum, &repair) != fmt::RepairResult::Repaired) {
    detail = "checksum mismatch, damage beyond what the repair block can rebuild";
    return false;
  }
  health = Health::Repairable;
  detail = "checksum mismatch, rebuilt from the repair block";
  return true;
}

// Success needs both Z_OK and exactly `size` bytes. Example: an entry of size 100 that inflates to
// 80 gives "inflates to 80 bytes, not 100"; needing more than 100 makes uncompress return
// Z_BUF_ERROR.
bool inflate_to_size(const std::vector<uint8_t>& stored, uint32_t size, std::vector<uint8_t>& out,
                     std::string& detail) {
  out.resize(size);
  uLongf len = size;
  int r = uncompress(out.data(), &len, stored.data(), uLong(stored.size()));
  if (r == Z_OK && len == size) return true;
  if (r == Z_OK)
    detail = "inflates to " + std::to_string(len) + " bytes, not " + std::to_string(size);
  else if (r == Z_BUF_ERROR)
    detail = "inflates to more than " + std::to_string(size) + " bytes";
  else
    detail = "zlib data corrupt (" + std::to_string(r) + ")";
  return false;
}

}  // namespace

// Backslashes in the stored name become slashes, the separator used for display and, through
// extract_archive, for disk paths.
std::string display_name(const std::string& sjis_name) {
  std::string utf8 = platform::sjis_to_utf8(sjis_name);
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
  return utf8;
}

// Walks the folder recursively. Each relative path, with forward slashes, is converted to
// Shift-JIS and normalized into its archive name. A failed conversion, a name over the length
// limit, or two files with the same normalized name stops the walk with an error naming the file.
// On success `out` is sorted by archive-name bytes, so the archive's order does not depend on the
// order of the walk.
bool collect_folder(const std::string& folder, std::vector<PackSource>& out, std::string& error) {
  out.clear();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    error = folder + ": not a folder";
    return false;
  }
  std::map<std::string, std::string> by_name;  // look-up name -> relative path on disk
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Folders are descended into by the iterator, not packed; whatever is not a regular file is
    // left out.
    if (!it->is_regular_file(ec)) continue;
    std::string relative = fs::relative(it->path(), folder, ec).generic_string();
    std::string sjis;
    size_t bad = 0;
    if (!platform::utf8_to_sjis(relative, sjis, &bad)) {
      error = relative + ": the name cannot be written in Shift-JIS (byte " + std::to_string(bad) + ")";
      return false;
    }
    std::string name = fmt::normalize_name(sjis);
    if (name.size() > fmt::kMaxNameLength) {
      error = relative + ": the name is longer than 255 bytes in Shift-JIS";
      return false;
    }
    // The map keeps the first path for each normalized name, so that a clash can name both files.
    auto [at, fresh] = by_name.emplace(name, relative);
    if (!fresh) {
      error = relative + ": same archive name as " + at->second + " (names ignore case)";
      return false;
    }
    out.push_back({it->path().string(), name});
  }
  if (ec) {
    error = folder + ": " + ec.message();
    return false;
  }
  std::sort(out.begin(), out.end(), [](const PackSource& a, const PackSource& b) { return a.name < b.name; });
  return true;
}

// Writes a zeroed placeholder for the header and directory, then each source's prepared payload in
// turn while recording its offset, and finally writes the real header and directory over the
// placeholder before committing.
bool pack_files(const std::vector<PackSource>& sources, const std::string& out_path, const PackOptions& options,
                std::string& error) {
  std::vector<std::string> names;
  for (const auto& s : sources) names.push_back(s.name);
  uint64_t offset = fmt::kHeaderSize + fmt::directory_size(names);
  if (sources.size() > 0xFFFFFFFFu || offset > 0xFFFFFFFFu) {
    error = "too many entries for one archive";
    return false;
  }
  // The archive is written beside its path and renamed into place whole: a full disk or a
  // kill mid-pack leaves the previous archive (or none), never a truncated one.
  platform::AtomicFile out;
  auto write_failed = [&] {
    error = out.error();
    return false;
  };
  if (!out.open(out_path)) return write_failed();
  // Room for the header and directory; they are written last, once the offsets are known.
  std::vector<uint8_t> placeholder(size_t(offset), 0);
  if (!out.write(placeholder)) return write_failed();

  std::vector<fmt::Entry> entries;
  entries.reserve(sources.size());
  std::vector<uint8_t> data;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!read_whole(sources[i].host_path, data)) {
      error = sources[i].host_path + ": cannot be read";
      return false;
    }
    fmt::PreparedEntry p;
    if (!fmt::prepare_entry(sources[i].name, data, options.store, options.repair, p, error)) return false;
    // Payloads follow one another without gaps: each starts where the previous one ended, counted
    // from the archive's first byte.
    p.entry.offset = offset;
    offset += p.payload.size();
    if (!out.write(p.payload)) return write_failed();
    entries.push_back(std::move(p.entry));
    if (options.progress) options.progress(i + 1, sources.size(), display_name(sources[i].name));
  }
  // Only now are all offsets known; the directory follows the order of `sources`, which
  // collect_folder sorts by name.
  std::vector<uint8_t> head = fmt::build_header_and_directory(entries, options.version);
  if (!out.write_at(0, head) || !out.commit()) return write_failed();
  return true;
}

bool read_listing(const std::string& path, ArchiveListing& out, std::string& error) {
  InFile f;
  if (!f.open(path)) {
    error = path + ": cannot be opened";
    return false;
  }
  return read_listing_from(f, path, out, error);
}

// Opens the archive afresh on each call; `listing` must come from the same file, because offsets
// are taken relative to its base.
bool read_entry_data(const std::string& path, const ArchiveListing& listing, const fmt::Entry& entry,
                     std::vector<uint8_t>& out, std::string& error) {
  InFile f;
  if (!f.open(path)) {
    error = path + ": cannot be opened";
    return false;
  }
  std::vector<uint8_t> stored;
  Health health;
  std::string detail;
  if (!load_stored(f, listing, entry, stored, health, detail)) {
    error = display_name(entry.name) + ": " + detail;
    return false;
  }
  // A stored entry's bytes are its contents; load_stored has already checked that both sizes
  // agree.
  if (entry.compression == 0) {
    out = std::move(stored);
    return true;
  }
  if (!inflate_to_size(stored, entry.size, out, detail)) {
    error = display_name(entry.name) + ": " + detail;
    return false;
  }
  return true;
}

bool verify_archive(const std::string& path, std::vector<EntryCheck>& out, std::string& error) {
  std::vector<std::string> refusals;
  return verify_archive(path, out, refusals, error);
}

namespace {

// The survey's checks of an archive's header and directory, in the order the engine makes
// them. Only update1.kpf .. update9.kpf may repeat a name: their later entries replace the
// earlier ones; in any other archive a repeated name stops the engine.
void survey_refusals(const std::string& path, const ArchiveListing& listing, uint64_t directory_used,
                     std::vector<std::string>& refusals) {
  // The checks do not stop at the first refusal; every one that applies is listed.
  if (listing.header.version < fmt::kMinVersion)
    refusals.push_back("error 104120: format version " + std::to_string(listing.header.version) + " is older than " +
                       std::to_string(fmt::kMinVersion) + ", the engine refuses the archive");
  if (listing.header.entry_count > data::kMaxArchiveEntries)
    refusals.push_back("error 104140: " + std::to_string(listing.header.entry_count) + " entries, more than the " +
                       std::to_string(data::kMaxArchiveEntries) + " the engine indexes");
  const std::string file = fs::path(path).filename().string();
  std::string folded = file;
  for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
  // Exactly "update", a digit 1 to 9 and ".kpf", compared after lower-casing: "Update3.KPF"
  // qualifies, while "update10.kpf" and "update0.kpf" do not.
  const bool update = folded.size() == 11 && folded.compare(0, 6, "update") == 0 && folded[6] >= '1' &&
                      folded[6] <= '9' && folded.compare(7, 4, ".kpf") == 0;
  if (!update) {
    std::set<std::pair<uint32_t, std::string>> seen;
    for (const auto& e : listing.entries) {
      // A repeat means the same hash together with the same name bytes.
      if (!seen.insert({e.name_hash, e.name}).second)
        refusals.push_back("error 104150: " + display_name(e.name) + " appears more than once");
    }
  }
  // directory_used is the space the counted entries occupy; any surplus means further entries that
  // the header's count leaves out.
  if (directory_used < listing.header.directory_size)
    refusals.push_back("the directory holds " + std::to_string(listing.header.directory_size - directory_used) +
                       " bytes after its " + std::to_string(listing.header.entry_count) +
                       " entries: the entry count is too small and the engine never finds the entries after them");
}

}  // namespace

// Returns false only when the archive cannot be opened or its header and directory cannot be read.
// Damaged entries still give true, with each entry's verdict in `out` in directory order.
bool verify_archive(const std::string& path, std::vector<EntryCheck>& out, std::vector<std::string>& refusals,
                    std::string& error) {
  out.clear();
  refusals.clear();
  InFile f;
  ArchiveListing listing;
  if (!f.open(path)) {
    error = path + ": cannot be opened";
    return false;
  }
  if (!read_listing_from(f, path, listing, error)) return false;
  uint64_t directory_used = 0;
  for (const auto& e : listing.entries) directory_used += fmt::entry_size(e.name.size());
  survey_refusals(path, listing, directory_used, refusals);
  std::vector<uint8_t> stored, plain;
  for (const auto& e : listing.entries) {
    EntryCheck check;
    check.name = display_name(e.name);
    // Checked first: with a wrong name hash the entry counts as damaged whether or not its data
    // are sound.
    if (format::murmur2(e.name) != e.name_hash) {
      check.health = Health::Damaged;
      check.detail = "name hash does not match the name; the engine cannot find this entry";
    } else if (load_stored(f, listing, e, stored, check.health, check.detail) && e.compression == 1) {
      std::string detail;
      if (!inflate_to_size(stored, e.size, plain, detail)) {
        check.health = Health::Damaged;
        check.detail = detail;
      }
    }
    out.push_back(std::move(check));
  }
  return true;
}

// With no names given, every entry is extracted. Otherwise only entries that match a name are
// extracted; each name is converted to Shift-JIS, normalized and compared ignoring ASCII case. A
// name that cannot be converted matches nothing and ends as "not in the archive", which is
// reported only after all matching entries have been written.
bool extract_archive(const std::string& path, const std::string& out_folder, const std::vector<std::string>& names,
                     std::string& error) {
  ArchiveListing listing;
  if (!read_listing(path, listing, error)) return false;
  std::vector<bool> wanted_found(names.size(), false);
  std::vector<uint8_t> data;
  for (const auto& e : listing.entries) {
    std::string shown = display_name(e.name);
    if (!names.empty()) {
      bool wanted = false;
      for (size_t i = 0; i < names.size(); ++i) {
        std::string sjis;
        if (platform::utf8_to_sjis(names[i], sjis) &&
            fmt::equal_ignoring_ascii_case(fmt::normalize_name(sjis), e.name)) {
          wanted = true;
          wanted_found[i] = true;
        }
      }
      if (!wanted) continue;
    }
    // An entry name is relative; one that climbs out of the folder or starts at the root
    // is written nowhere.
    fs::path relative = fs::path(shown).lexically_normal();
    // lexically_normal turns "a/../b" into "b" first, so only names that still begin with ".."
    // afterwards, such as "a/../../x", or that carry a root are refused. One such name stops the
    // whole extraction.
    if (shown.empty() || relative.is_absolute() || relative.has_root_name() ||
        (!relative.empty() && *relative.begin() == "..")) {
      error = shown + ": refusing to write outside " + out_folder;
      return false;
    }
    if (!read_entry_data(path, listing, e, data, error)) return false;
    fs::path target = fs::path(out_folder) / relative;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // Each entry's file is replaced whole; entries that share a name, as update archives allow,
    // overwrite one another in directory order.
    if (!platform::write_file_atomic(target.string(), data, error)) return false;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (!wanted_found[i]) {
      error = names[i] + ": not in the archive";
      return false;
    }
  }
  return true;
}

bool embed_archive(const std::string& exe_path, const std::string& archive_path, const std::string& out_path,
                   fmt::ScreenSaver screen_saver, std::string& error) {
  std::vector<uint8_t> exe, archive;
  if (!read_whole(exe_path, exe)) {
    error = exe_path + ": cannot be read";
    return false;
  }
  if (!read_whole(archive_path, archive)) {
    error = archive_path + ": cannot be read";
    return false;
  }
  fmt::Header header;
  // Only the archive's header is checked before it is appended; its directory and entries are
  // taken as they are.
  if (!fmt::parse_header(archive, header)) {
    error = archive_path + ": not a pack archive";
    return false;
  }
  fmt::append_embedded_archive(exe, archive, screen_saver);
  if (!platform::write_file_atomic(out_path, exe, error)) return false;
  std::error_code ec;
  // Gives the output the executable's permissions, such as its execute bits; if this fails, the
  // function still returns true.
  fs::permissions(out_path, fs::status(exe_path, ec).permissions(), ec);
  return true;
}

}  // namespace koromi::tools::kpf
