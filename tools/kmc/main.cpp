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

int usage() {
  std::fputs(
      "usage: kmc build PROJECT [-o OUT | --kpf FILE] [--sjis] [--messages ja|en]\n"
      "       kmc check PROJECT [--sjis]\n"
      "       kmc dump PATH\n"
      "PROJECT is a folder with project.kmp, or the .kmp file.\n",
      stderr);
  return 2;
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
  if (argc < 3) return usage();
  const std::string verb = argv[1];
  if (verb == "dump") return dump(argv[2]);
  if (verb != "build" && verb != "check") return usage();
  std::string project = argv[2];
  std::string out;
  std::string kpf;
  bool sjis = false;
  int messages = -1;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) out = argv[++i];
    else if (a == "--kpf" && i + 1 < argc) kpf = argv[++i];
    else if (a == "--sjis") sjis = true;
    else if (a == "--messages" && i + 1 < argc) {
      const std::string m = argv[++i];
      if (m != "ja" && m != "en") return usage();
      messages = m == "en";
    } else return usage();
  }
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
