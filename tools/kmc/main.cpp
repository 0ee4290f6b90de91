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
#include <sstream>

#include "compiler.h"
#include "dump.h"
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
  auto load = [&](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    files[p.filename().string()] = std::vector<uint8_t>(s.begin(), s.end());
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
  std::cout << dump_files(files);
  return 0;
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
    std::ofstream f(kpf, std::ios::binary);
    f.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
    if (!f) {
      std::cerr << "kmc: cannot write " << kpf << "\n";
      return 1;
    }
    std::cout << "kmc: packed " << r.files.size() << " files into " << kpf << "\n";
    return 0;
  }
  if (out.empty()) out = (fs::is_directory(project) ? fs::path(project) : fs::path(project).parent_path()) / "kmbin";
  std::error_code ec;
  fs::create_directories(out, ec);
  // Scripts of an earlier build that no longer exist would still be found by the engine.
  for (const auto& e : fs::directory_iterator(out, ec)) {
    const std::string name = e.path().filename().string();
    const bool script = name.size() == 12 && name.compare(0, 3, "kmt") == 0 && name.compare(8, 4, ".kbn") == 0 &&
                        name.find_first_not_of("0123456789", 3) == 8;
    if (script && !r.files.count(name)) fs::remove(e.path(), ec);
  }
  for (const auto& [name, bytes] : r.files) {
    std::ofstream f(fs::path(out) / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) {
      std::cerr << "kmc: cannot write " << (fs::path(out) / name).string() << "\n";
      return 1;
    }
  }
  std::cout << "kmc: wrote " << r.files.size() << " files to " << out << "\n";
  return 0;
}
