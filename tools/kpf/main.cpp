// kpf: pack archives for the engine.
//
//   kpf pack DIR -o OUT.kpf [--store | --zlib] [--no-repair] [--format-version N]
//   kpf list ARCHIVE [-l]
//   kpf extract ARCHIVE [-C DIR] [NAME...]
//   kpf verify ARCHIVE
//   kpf embed EXECUTABLE ARCHIVE -o OUT [--screen-saver]
//
// ARCHIVE may also be an executable that carries an embedded archive.
// Exit status: 0 success, 1 failure or damage found, 2 usage error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/kpf/kpf_lib.h"

namespace {

using namespace koromi::tools::kpf;

// Prints the synopsis to the given stream and returns the exit status that goes with it: 2 for a
// usage error on standard error, 0 when help was asked for on standard output.
int usage(FILE* to = stderr) {
  std::fprintf(to,
               "usage:\n"
               "  kpf pack DIR -o OUT.kpf [--store | --zlib] [--no-repair] [--format-version N]\n"
               "  kpf list ARCHIVE [-l]\n"
               "  kpf extract ARCHIVE [-C DIR] [NAME...]\n"
               "  kpf verify ARCHIVE\n"
               "  kpf embed EXECUTABLE ARCHIVE -o OUT [--screen-saver]\n");
  return to == stderr ? 2 : 0;
}

// Scans every argument, including those after the command, so "kpf pack DIR --help" prints help
// and exits 0 before any command runs.
bool asks_for_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") return true;
  return false;
}

// Exit status 1 marks a failure that is not about the arguments, kept apart from the usage error's
// 2.
int fail(const std::string& message) {
  std::fprintf(stderr, "kpf: %s\n", message.c_str());
  return 1;
}

// A progress line on standard error once a run has taken more than a second, refreshed
// at most five times a second.
class Progress {
 public:
  // Three gates decide what gets printed. Calls in the first second are dropped unless they are
  // the last one. Calls within 200 ms of the previous line are also dropped unless last. The last
  // call prints only if an earlier line was shown. A 0.4 s run therefore prints nothing, while a 3
  // s run prints about every 200 ms and then a final line.
  void operator()(size_t done, size_t total, const std::string& name) {
    auto now = std::chrono::steady_clock::now();
    if (now - m_start < std::chrono::seconds(1) && done < total) return;
    if (now - m_last < std::chrono::milliseconds(200) && done < total) return;
    if (!m_shown && done == total) return;  // short runs stay quiet
    m_last = now;
    m_shown = true;
    // The carriage return rewrites the same line, and the name is padded or cut to 60 columns so
    // that a short name fully covers a longer one left from before.
    std::fprintf(stderr, "\r[%zu/%zu] %-60.60s", done, total, name.c_str());
    if (done == total) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  }

 private:
  // Set when the object is built, so in cmd_pack the one-second grace also covers collect_folder.
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
  // Starts at the clock's epoch, so the first call after the grace second always passes the 200 ms
  // gate.
  std::chrono::steady_clock::time_point m_last{};
  bool m_shown = false;
};

int cmd_pack(const std::vector<std::string>& args) {
  std::string dir, out;
  PackOptions options;
  Progress progress;
  // The lambda captures by reference, so every callback updates this one Progress object's timing
  // state.
  options.progress = [&](size_t d, size_t t, const std::string& n) { progress(d, t, n); };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Options that take a value use the next argument only if there is one. A trailing "-o" falls
    // through to the dash check below and becomes a usage error.
    if (a == "-o" && i + 1 < args.size())
      out = args[++i];
    else if (a == "--store")
      options.store = fmt::StoreMode::Stored;
    else if (a == "--zlib")
      options.store = fmt::StoreMode::Zlib;
    else if (a == "--no-repair")
      options.repair = fmt::RepairMode::None;
    else if (a == "--format-version" && i + 1 < args.size())
      options.version = uint32_t(std::strtoul(args[++i].c_str(), nullptr, 10));
    else if (!a.empty() && a[0] == '-')
      return usage();
    else if (dir.empty())
      dir = a;
    else
      return usage();
  }
  if (dir.empty() || out.empty()) return usage();
  std::vector<PackSource> sources;
  std::string error;
  if (!collect_folder(dir, sources, error)) return fail(error);
  // Packing into the folder being packed must not swallow the previous archive.
  std::erase_if(sources, [&](const PackSource& s) {
    std::error_code ec;
    return std::filesystem::equivalent(s.host_path, out, ec);
  });
  if (!pack_files(sources, out, options, error)) return fail(error);
  // The count is taken after the output file has been dropped, so it matches the entries written.
  std::printf("%s: %zu entries\n", out.c_str(), sources.size());
  return 0;
}

int cmd_list(const std::vector<std::string>& args) {
  std::string path;
  bool long_form = false;
  // "-l" may appear anywhere. The first other word is the archive, and a second one is a usage
  // error.
  for (const auto& a : args) {
    if (a == "-l")
      long_form = true;
    else if (path.empty())
      path = a;
    else
      return usage();
  }
  if (path.empty()) return usage();
  ArchiveListing listing;
  std::string error;
  if (!read_listing(path, listing, error)) return fail(error);
  if (long_form) std::printf("version %u, %u entries\n", listing.header.version, listing.header.entry_count);
  for (const auto& e : listing.entries) {
    // Compression code 1 is shown as zlib, and any other value is shown as stored.
    if (long_form)
      std::printf("%10u %10u %-6s kind %2u  %s\n", e.size, e.stored_size, e.compression == 1 ? "zlib" : "stored",
                  e.kind, display_name(e.name).c_str());
    else
      std::printf("%s\n", display_name(e.name).c_str());
  }
  return 0;
}

int cmd_extract(const std::vector<std::string>& args) {
  std::string path, dir = ".";
  std::vector<std::string> names;
  // "-C" takes the next argument if one follows. The first other word is the archive and the rest
  // are entry names, with none meaning every entry.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-C" && i + 1 < args.size())
      dir = args[++i];
    else if (path.empty())
      path = args[i];
    else
      names.push_back(args[i]);
  }
  if (path.empty()) return usage();
  std::string error;
  if (!extract_archive(path, dir, names, error)) return fail(error);
  return 0;
}

int cmd_verify(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage();
  std::vector<EntryCheck> checks;
  std::vector<std::string> refusals;
  std::string error;
  if (!verify_archive(args[0], checks, refusals, error)) return fail(error);
  for (const auto& r : refusals) std::printf("refused: %s\n", r.c_str());
  size_t repairable = 0, damaged = 0;
  for (const auto& c : checks) {
    if (c.health == Health::Intact) continue;
    (c.health == Health::Repairable ? repairable : damaged) += 1;
    std::printf("%s: %s: %s\n", c.health == Health::Repairable ? "repairable" : "damaged", c.name.c_str(),
                c.detail.c_str());
  }
  // The intact count is derived: 10 checks with 2 repairable and 1 damaged gives 7 intact.
  std::printf("%zu entries: %zu intact, %zu repairable, %zu damaged\n", checks.size(),
              checks.size() - repairable - damaged, repairable, damaged);
  if (!refusals.empty()) std::printf("the engine would not use this archive\n");
  // Exits 1 on any refusal or any entry that is not intact, even when every problem is repairable.
  return repairable + damaged == 0 && refusals.empty() ? 0 : 1;
}

int cmd_embed(const std::vector<std::string>& args) {
  std::string exe, archive, out;
  fmt::ScreenSaver saver = fmt::ScreenSaver::No;
  // The first two positional words are the executable and then the archive, in that order.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size())
      out = args[++i];
    else if (args[i] == "--screen-saver")
      saver = fmt::ScreenSaver::Yes;
    else if (exe.empty())
      exe = args[i];
    else if (archive.empty())
      archive = args[i];
    else
      return usage();
  }
  if (exe.empty() || archive.empty() || out.empty()) return usage();
  std::string error;
  if (!embed_archive(exe, archive, out, saver, error)) return fail(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (asks_for_help(argc, argv)) return usage(stdout);
  if (argc < 2) return usage();
  std::string command = argv[1];
  // Holds only the command's own arguments, without the program name or the command word.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "pack") return cmd_pack(args);
  if (command == "list") return cmd_list(args);
  if (command == "extract") return cmd_extract(args);
  if (command == "verify") return cmd_verify(args);
  if (command == "embed") return cmd_embed(args);
  // An unknown command is a usage error and exits 2.
  return usage();
}
