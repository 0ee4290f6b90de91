#pragma once
// Writing pack archives: the pieces the kpf tool streams to disk and the one-call
// in-memory builder the compiler and the tests use. Names must already be in the engine's
// look-up form (normalize_name) and Shift-JIS.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "format/bytes.h"
#include "format/kpf.h"

namespace koromi::format::kpf {

enum class StoreMode : uint8_t {
  Auto,    // zlib unless the extension says the data are already compressed, or zlib does not shrink them
  Stored,  // always stored
  Zlib,    // always zlib (even when it grows the data)
};
enum class RepairMode : uint8_t { Every, None };

// True for extensions whose data are already compressed (images, audio, video, archives);
// deflating them again costs time at every read and saves nothing.
bool is_precompressed(std::string_view name);

// The stored form of one file: its directory entry (offset still 0) and the bytes that go
// at the entry's offset (stored data followed by the repair block).
struct PreparedEntry {
  Entry entry;
  std::vector<uint8_t> payload;
};

// Fails (false, with `error` set) when the name is empty or longer than 255 bytes, or
// the data are larger than the 32-bit sizes of an entry can hold.
bool prepare_entry(std::string_view name, Bytes data, StoreMode store, RepairMode repair, PreparedEntry& out,
                   std::string& error);

// Size of the directory for entries with these names.
uint64_t directory_size(const std::vector<std::string>& names);

// The header and directory for entries whose offsets are already set.
std::vector<uint8_t> build_header_and_directory(const std::vector<Entry>& entries, uint32_t version = kVersion);

struct PackInput {
  std::string name;  // look-up form, Shift-JIS
  std::vector<uint8_t> data;
  StoreMode store = StoreMode::Auto;
};

struct PackOptions {
  uint32_t version = kVersion;
  RepairMode repair = RepairMode::Every;
};

// A whole archive in memory, entries in the given order. False (with `error`) on a bad
// name or on data too large for the format.
bool build_archive(const std::vector<PackInput>& inputs, const PackOptions& options, std::vector<uint8_t>& out,
                   std::string& error);

enum class ScreenSaver : uint8_t { No, Yes };

// Appends an archive to an executable's bytes: the embedded-archive block, the archive
// and the trailer that points at the block. An executable that already carries appended
// data is first cut back to its own image, so embedding twice replaces the archive.
void append_embedded_archive(std::vector<uint8_t>& executable, Bytes archive, ScreenSaver screen_saver);

// The executable's own image: its bytes before any appended data.
uint64_t executable_image_size(Bytes executable);

}  // namespace koromi::format::kpf
