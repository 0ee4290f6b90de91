#pragma once
// Pack archives as files: packing a folder, listing, extracting, verifying, and appending
// an archive to a copy of the engine executable. The byte layout is format/kpf.h's; this
// library adds the files, the UTF-8 <-> Shift-JIS names and the reports.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format/kpf.h"
#include "format/kpf_writer.h"

namespace koromi::tools::kpf {

namespace fmt = koromi::format::kpf;

// One file to pack: where it is on disk and the name the engine will ask for.
struct PackSource {
  std::string host_path;
  std::string name;  // Shift-JIS, look-up form ("bg\room.png")
};

struct PackOptions {
  fmt::StoreMode store = fmt::StoreMode::Auto;
  fmt::RepairMode repair = fmt::RepairMode::Every;
  uint32_t version = fmt::kVersion;
  // Called after each entry: entries done, entries in all, the entry's name (UTF-8).
  std::function<void(size_t done, size_t total, const std::string& name)> progress;
};

// Every regular file below `folder`, named by its path relative to the folder converted
// to Shift-JIS and put in look-up form, sorted by name. Fails on a name that Shift-JIS
// cannot hold, that is longer than 255 bytes, or that two files share after case folding.
bool collect_folder(const std::string& folder, std::vector<PackSource>& out, std::string& error);

// Writes an archive of these files; entries in the given order.
bool pack_files(const std::vector<PackSource>& sources, const std::string& out_path, const PackOptions& options,
                std::string& error);
inline bool pack_folder(const std::string& folder, const std::string& out_path, const PackOptions& options,
                        std::string& error) {
  std::vector<PackSource> sources;
  return collect_folder(folder, sources, error) && pack_files(sources, out_path, options, error);
}

// An archive file opened for reading: a .kpf, or an executable carrying one.
struct ArchiveListing {
  uint64_t base = 0;  // where the archive starts inside the file
  fmt::Header header;
  std::vector<fmt::Entry> entries;
};
bool read_listing(const std::string& path, ArchiveListing& out, std::string& error);

enum class Health { Intact, Repairable, Damaged };
struct EntryCheck {
  std::string name;  // UTF-8
  Health health = Health::Intact;
  std::string detail;  // what is wrong, empty when intact
};
// Checks every entry's checksum (and, when it fails, whether its repair block rebuilds it)
// and that compressed entries inflate to their recorded size.
bool verify_archive(const std::string& path, std::vector<EntryCheck>& out, std::string& error);
// The same, and what the engine's survey would find wrong with the archive as a whole:
// each refusal names the error the engine stops with, or says which entries its index
// would never reach. An archive with refusals does not serve a game even when every
// entry is intact.
bool verify_archive(const std::string& path, std::vector<EntryCheck>& out, std::vector<std::string>& refusals,
                    std::string& error);

// Reads one entry's bytes, repairing them when needed. False (with `error`) when the
// entry is damaged beyond repair or does not inflate to its size.
bool read_entry_data(const std::string& path, const ArchiveListing& listing, const fmt::Entry& entry,
                     std::vector<uint8_t>& out, std::string& error);

// Extracts the entries (all when `names` is empty; names in UTF-8, any case) under
// `out_folder`, turning backslashes into folders. Names that would leave the folder are
// refused.
bool extract_archive(const std::string& path, const std::string& out_folder, const std::vector<std::string>& names,
                     std::string& error);

// Copies `exe_path` to `out_path` with the archive appended behind the trailer the engine
// looks for. An executable that already carries an archive has it replaced.
bool embed_archive(const std::string& exe_path, const std::string& archive_path, const std::string& out_path,
                   fmt::ScreenSaver screen_saver, std::string& error);

// The entry name in UTF-8 with '/' separators, for messages and extraction.
std::string display_name(const std::string& sjis_name);

}  // namespace koromi::tools::kpf
