// kmc: the script compiler.
//   kmc build PROJECT [-o OUT] [--kpf FILE] [--sjis] [--messages en]
//                                                        compile into OUT (default PROJECT/kmbin),
//                                                        or into the pack archive FILE
//   kmc check PROJECT [--sjis]                           report errors only
//   kmc dump PATH                                        disassemble a kmbin folder or one file
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "compiler.h"
#include "dump.h"
#include "platform/file_write.h"
#include "project.h"

namespace fs = std::filesystem;
using namespace koromi::kmc;

namespace {

constexpr const char* kUsage =
    "usage: kmc build PROJECT [-o OUT | --kpf FILE] [--sjis] [--messages ja|en]\n"
    "       kmc check PROJECT [--sjis]\n"
    "       kmc dump PATH\n"
    "       kmc --help\n"
    "PROJECT is a folder with project.kmp, or the .kmp file; options may stand before or\n"
    "after it. --sjis reads the sources as Shift-JIS (default UTF-8); --messages chooses\n"
    "the language of the engine's error texts.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int usage_error(const std::string& why) {
  std::fprintf(stderr, "kmc: %s\n", why.c_str());
  return usage();
}

void print_diagnostics(const Diagnostics& d) {
  for (const Diagnostic& x : d.items()) std::cerr << format_diagnostic(x);
  if (d.items().size() >= Diagnostics::kMaxErrors) std::cerr << "kmc: too many errors, stopped counting\n";
}

int dump(const std::string& path) {
  std::map<std::string, std::vector<uint8_t>> files;
  bool unreadable = false;
  auto load = [&](const fs::path& p) {
    std::string bytes, why;
    if (!read_source_file(p.string(), bytes, why)) {
      std::cerr << "kmc: " << p.string() << ": " << why << "\n";
      unreadable = true;
      return;
    }
    files[p.filename().string()] = std::vector<uint8_t>(bytes.begin(), bytes.end());
  };
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    for (const auto& e : fs::directory_iterator(path, ec))
      if (e.is_regular_file() && e.path().extension() == ".kbn") load(e.path());
  } else if (fs::exists(path, ec)) {
    load(path);
  } else {
    std::cerr << "kmc: " << path << ": no such file or folder\n";
    return 1;
  }
  bool damaged = false;
  std::cout << dump_files(files, damaged);
  // A damaged file is an error of the run, so that scripts and builds notice it.
  return damaged || unreadable ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (argc < 3) return usage();
  const std::string verb = argv[1];
  if (verb == "dump") return argc == 3 ? dump(argv[2]) : usage();
  if (verb != "build" && verb != "check") return usage_error("unknown command '" + verb + "'");
  std::string project;
  std::string out;
  std::string kpf;
  bool sjis = false;
  int messages = -1;
  // Options and the project folder in any order: `kmc check --sjis DIR` as well as
  // `kmc check DIR --sjis`.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)what;
      return argv[++i];
    };
    if (a == "-o" || a == "--kpf") {
      const char* v = value(a.c_str());
      if (!v) return usage_error(a + " needs a path");
      (a == "-o" ? out : kpf) = v;
    } else if (a == "--sjis") {
      sjis = true;
    } else if (a == "--messages") {
      const char* v = value("--messages");
      const std::string m = v ? v : "";
      if (m != "ja" && m != "en") return usage_error("--messages takes ja or en");
      messages = m == "en";
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option '" + a + "'");
    } else if (project.empty()) {
      project = a;
    } else {
      return usage_error("one project at a time ('" + project + "' and '" + a + "')");
    }
  }
  if (project.empty()) return usage_error("no project folder given");
  if (verb == "check" && (!out.empty() || !kpf.empty())) return usage_error("check writes no files (-o, --kpf)");
  Diagnostics diag;
  ProjectSettings settings;
  std::vector<SourceFile> scripts;
  if (!load_project(project, settings, scripts, diag)) {
    print_diagnostics(diag);
    return 1;
  }
  if (sjis) settings.options.encoding = SourceEncoding::kShiftJis;
  if (messages >= 0) settings.options.messages = messages ? MessageLanguage::kEnglish : MessageLanguage::kJapanese;
  CompileResult r = verb == "build" ? compile(scripts, settings.options) : check(scripts, settings.options);
  print_diagnostics(r.diagnostics);
  if (!r.ok()) {
    std::cerr << "kmc: " << r.diagnostics.items().size() << " error(s)\n";
    return 1;
  }
  if (verb == "check") return 0;
  if (!kpf.empty()) {
    std::vector<uint8_t> archive;
    std::string error;
    if (!pack_files(r.files, archive, error)) {
      std::cerr << "kmc: " << kpf << ": " << error << "\n";
      return 1;
    }
    std::string why;
    if (!koromi::platform::write_file_atomic(kpf, archive, why)) {
      std::cerr << "kmc: cannot write " << why << "\n";
      return 1;
    }
    std::cout << "kmc: packed " << r.files.size() << " files into " << kpf << "\n";
    return 0;
  }
  if (out.empty()) out = (fs::is_directory(project) ? fs::path(project) : fs::path(project).parent_path()) / "kmbin";
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) {
    std::cerr << "kmc: cannot create " << out << ": " << ec.message() << "\n";
    return 1;
  }
  // Every file is written beside its place first; only when all of them are on the disk
  // do they replace the previous build, so a full disk or a kill leaves that build whole.
  std::vector<std::unique_ptr<koromi::platform::AtomicFile>> staged;
  for (const auto& [name, bytes] : r.files) {
    auto f = std::make_unique<koromi::platform::AtomicFile>();
    if (!f->open((fs::path(out) / name).string()) || !f->write(bytes)) {
      std::cerr << "kmc: cannot write " << f->error() << "; the previous build is left as it was\n";
      return 1;  // the staged files are removed as they go out of scope
    }
    staged.push_back(std::move(f));
  }
  for (auto& f : staged) {
    if (!f->commit()) {
      std::cerr << "kmc: cannot write " << f->error() << "\n";
      return 1;
    }
  }
  // Scripts of an earlier build that no longer exist would still be found by the engine.
  for (const auto& e : fs::directory_iterator(out, ec)) {
    const std::string name = e.path().filename().string();
    const bool script = name.size() == 12 && name.compare(0, 3, "kmt") == 0 && name.compare(8, 4, ".kbn") == 0 &&
                        name.find_first_not_of("0123456789", 3) == 8;
    if (script && !r.files.count(name)) fs::remove(e.path(), ec);
  }
  std::cout << "kmc: wrote " << r.files.size() << " files to " << out << "\n";
  return 0;
}
