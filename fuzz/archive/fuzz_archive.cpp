// Arbitrary bytes as a game's only archive, and as an executable carrying one: the survey
// must accept or refuse them through the error path, and every entry the directory names
// must read back or fail cleanly, without reading out of bounds or allocating sizes the
// file cannot back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error_reporter.h"
#include "data/archive.h"
#include "data/file_layer.h"
#include "format/kpf.h"

namespace {

using namespace koromi;
namespace kpf = koromi::format::kpf;

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("koromi-fuzz-archive-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

void write(const std::filesystem::path& p, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// The names the directory claims, read with the same layout the engine uses.
std::vector<std::string> claimed_names(format::Bytes archive) {
  std::vector<std::string> names;
  kpf::Header h;
  if (!kpf::parse_header(archive, h)) return names;
  format::Reader r(archive);
  r.seek(kpf::kHeaderSize);
  for (uint32_t i = 0; i < h.entry_count && names.size() < 64; ++i) {
    kpf::Entry e;
    if (!kpf::read_entry(r, e)) break;
    names.push_back(e.name);
  }
  return names;
}

void run(const data::EmbeddedArchive* embedded, const std::string& exe, format::Bytes archive) {
  Context ctx;
  ErrorReporter errors(ctx.run);
  ctx.errors = &errors;
  data::Archives archives(ctx);
  archives.set_program_folder(folder().string());
  if (embedded) archives.use_embedded(exe, *embedded);
  ctx.archives = &archives;
  if (archives.survey() != 0) return;
  data::FileLayer files(ctx);
  files.set_data_folder((folder() / "none").string());
  for (const std::string& name : claimed_names(archive)) {
    data::ReadResult r = files.read_file(name, data::ReportErrors::No);
    if (r.ok() && r.bytes.size() > archive.size() * 1032 + 64) __builtin_trap();  // more than the file can back
  }
  std::vector<std::string> list;
  archives.list_names("", list);
  data::FileRequest request;
  archives.look_up(request, "kmbin\\kmcfg.kbn");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::filesystem::path archive = folder() / "game.kpf";
  std::filesystem::path exe = folder() / "exe";
  std::error_code ec;
  std::filesystem::remove(exe, ec);
  write(archive, data, size);
  run(nullptr, {}, format::Bytes(data, size));
  std::filesystem::remove(archive, ec);

  // The same bytes as an executable: the trailer and block are read from its end.
  write(exe, data, size);
  data::EmbeddedArchive embedded = data::probe_embedded_archive(exe.string());
  if (embedded.used) {
    format::Bytes inner = embedded.archive_start < size
                              ? format::Bytes(data + embedded.archive_start, size - size_t(embedded.archive_start))
                              : format::Bytes();
    run(&embedded, exe.string(), inner);
  }
  return 0;
}
