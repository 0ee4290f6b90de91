/*
 * Implements the settings tool's commands over the two fixed-size settings files of a game folder.
 * run splits the arguments into options and words and dispatches on the first word. It reports
 * problems by throwing UsageError or FileError, which run_kmconfig turns into exit statuses 2 and
 * 1. Fields are found through the shared settings table, or by file prefix and number. Reading
 * yields nothing for a missing file, and writing replaces a whole file at once; for set, every
 * assignment is parsed and range-checked before the first file is written.
 */
#include "tools/kmconfig/kmconfig.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "format/engine_settings.h"
#include "platform/file_write.h"

namespace koromi::tools {

namespace {

using format::SettingsFields;
using format::SettingsFile;

// A bad command line: reported together with the usage text, and the exit status is 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const char* file_name(SettingsFile f) { return f == SettingsFile::EngineSettings ? "kmcfg.dat" : "kmsfs.dat"; }

std::string path_of(const std::string& dir, SettingsFile f) { return dir + "/" + file_name(f); }

// Starts from all zeros, so an index that has no table entry for this file stays 0 in a fresh
// file.
SettingsFields defaults(SettingsFile file) {
  SettingsFields fields{};
  for (const auto& info : format::settings_field_table())
    if (info.file == file) fields[info.index] = info.default_value;
  return fields;
}

// Returns nothing when the file is absent, and also when its existence cannot be determined; it
// throws only when an existing file cannot be opened or read. At most kSettingsFileSize bytes are
// read, and a shorter file is passed on with just the bytes it has.
std::optional<SettingsFields> read_fields(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError("cannot read " + path);
  std::vector<uint8_t> bytes(format::kSettingsFileSize);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  if (in.bad()) throw FileError("cannot read " + path);
  bytes.resize(size_t(in.gcount()));
  return format::parse_settings_fields(format::Bytes(bytes.data(), bytes.size()));
}

void write_fields(const std::string& path, const SettingsFields& fields) {
  if (!platform::write_file_atomic(path, format::write_settings_fields(fields)))
    throw FileError("cannot write " + path);
}

// from_chars takes no sign, leading blank or trailing text, and nothing above 4294967295: "12"
// gives 12, while "-1", "1e3" and "4294967296" all throw.
uint32_t parse_value(const std::string& text, const std::string& field) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw UsageError("'" + field + "' needs a number from 0 to 4294967295, not '" + text + "'");
  return v;
}

// "drawing_method", or "kmcfg.N" / "kmsfs.N" for a field by number.
struct Target {
  SettingsFile file;
  size_t index;
  // Empty for a field given by number; any 32-bit value is then accepted.
  std::optional<uint32_t> max;
};
Target find_target(const std::string& name) {
  if (const auto* info = format::find_settings_field(name)) return {info->file, info->index, info->max_value};
  for (SettingsFile f : {SettingsFile::EngineSettings, SettingsFile::SaveFolder}) {
    // The first five characters of the file name plus a dot give "kmcfg." or "kmsfs.". "kmcfg.7"
    // then selects index 7 of kmcfg.dat, accepted only when nothing follows the digits and the
    // index is below kSettingsFieldCount.
    std::string prefix = std::string(file_name(f)).substr(0, 5) + ".";
    if (name.rfind(prefix, 0) == 0) {
      std::string n = name.substr(prefix.size());
      size_t index = 0;
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), index);
      if (!n.empty() && ec == std::errc() && end == n.data() + n.size() && index < format::kSettingsFieldCount)
        return {f, index, std::nullopt};
    }
  }
  throw UsageError("unknown field '" + name + "' (see 'kmconfig fields')");
}

void show_file(const std::string& dir, SettingsFile file, std::ostream& out) {
  std::string path = path_of(dir, file);
  auto fields = read_fields(path);
  out << path << (fields ? "" : " (missing)") << "\n";
  if (!fields) return;
  // Records which indices the table names, so that the loop below lists the remaining ones by
  // number, and only those that hold something other than 0.
  std::vector<bool> named(format::kSettingsFieldCount, false);
  for (const auto& info : format::settings_field_table()) {
    if (info.file != file) continue;
    named[info.index] = true;
    out << "  " << info.name << " = " << (*fields)[info.index];
    // A value above the table's maximum is still shown, with a note rather than hidden.
    if ((*fields)[info.index] > info.max_value) out << "  (out of range: the engine ignores it)";
    out << "\n";
  }
  for (size_t i = 0; i < format::kSettingsFieldCount; ++i)
    if (!named[i] && (*fields)[i] != 0)
      out << "  " << std::string(file_name(file)).substr(0, 5) << "." << i << " = " << (*fields)[i] << "\n";
}

int init_file(const std::string& dir, SettingsFile file, bool force, std::ostream& out) {
  std::string path = path_of(dir, file);
  std::error_code ec;
  // An existence check that fails counts as absent, so the file is then written.
  if (std::filesystem::exists(path, ec) && !force) {
    out << path << " exists; left as it is (--force replaces it)\n";
    return 0;
  }
  write_fields(path, defaults(file));
  out << "wrote " << path << "\n";
  return 0;
}

int run(const std::vector<std::string>& args, std::ostream& out) {
  std::string dir = ".";
  bool force = false;
  std::vector<std::string> words;
  // Options may stand anywhere on the line; every other argument is a word, and the first word is
  // the command.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--dir") {
      if (i + 1 >= args.size()) throw UsageError("--dir needs a folder");
      dir = args[++i];
    } else if (args[i] == "--force") {
      force = true;
    } else {
      words.push_back(args[i]);
    }
  }
  if (words.empty()) throw UsageError("no command given");
  std::error_code ec;
  // Checked before any command runs, also for 'fields', which never touches the folder.
  if (!std::filesystem::is_directory(dir, ec)) throw FileError("no such folder: " + dir);
  const std::string& command = words[0];

  if (command == "show" || command == "/kmcfg") {
    if (words.size() != 1) throw UsageError(command + " takes no arguments");
    // Started by the engine's "/kmcfg": make sure the game has its settings file.
    if (command == "/kmcfg") init_file(dir, SettingsFile::EngineSettings, false, out);
    show_file(dir, SettingsFile::EngineSettings, out);
    show_file(dir, SettingsFile::SaveFolder, out);
    return 0;
  }
  if (command == "init") {
    if (words.size() != 1) throw UsageError("init takes no arguments");
    // Each file is created or replaced on its own; with --force both are reset to their defaults.
    init_file(dir, SettingsFile::EngineSettings, force, out);
    init_file(dir, SettingsFile::SaveFolder, force, out);
    return 0;
  }
  if (command == "fields") {
    for (const auto& info : format::settings_field_table())
      out << file_name(info.file) << " field " << int(info.index) << "  " << info.name << " (0.." << info.max_value
          << ", default " << info.default_value << "): " << info.meaning << "\n";
    return 0;
  }
  if (command == "set") {
    if (words.size() < 2) throw UsageError("set needs FIELD=VALUE");
    // Check every assignment before touching any file.
    struct Change {
      Target target;
      uint32_t value;
    };
    std::vector<Change> changes;
    for (size_t i = 1; i < words.size(); ++i) {
      // Split at the first '=': "kmcfg.3=2=3" gives the value "2=3", which parse_value refuses.
      size_t eq = words[i].find('=');
      if (eq == std::string::npos) throw UsageError("'" + words[i] + "' is not FIELD=VALUE");
      std::string name = words[i].substr(0, eq);
      Target t = find_target(name);
      uint32_t v = parse_value(words[i].substr(eq + 1), name);
      if (t.max && v > *t.max)
        throw UsageError("'" + name + "' takes 0.." + std::to_string(*t.max) + ", not " + std::to_string(v));
      changes.push_back({t, v});
    }
    // A file is read and written only when some change targets it, and a missing file starts from
    // its defaults. Changes apply in command-line order, so of two assignments to one field the
    // later one wins.
    for (SettingsFile f : {SettingsFile::EngineSettings, SettingsFile::SaveFolder}) {
      bool touched = false;
      for (const Change& c : changes) touched = touched || c.target.file == f;
      if (!touched) continue;
      std::string path = path_of(dir, f);
      SettingsFields fields = read_fields(path).value_or(defaults(f));
      for (const Change& c : changes)
        if (c.target.file == f) fields[c.target.index] = c.value;
      write_fields(path, fields);
      out << "wrote " << path << "\n";
    }
    return 0;
  }
  throw UsageError("unknown command '" + command + "'");
}

}  // namespace

std::string kmconfig_usage() {
  return "usage: kmconfig show [--dir GAME]\n"
         "       kmconfig init [--dir GAME] [--force]\n"
         "       kmconfig set FIELD=VALUE ... [--dir GAME]\n"
         "       kmconfig fields\n"
         "       kmconfig --help\n"
         "FIELD is a name from 'kmconfig fields', or kmcfg.N / kmsfs.N for field N (0..31).\n";
}

// A help word anywhere on the line takes precedence over everything else, even after 'set'. Any
// std::exception other than UsageError, FileError included, gives status 1 without the usage text.
int run_kmconfig(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  for (const std::string& a : args)
    if (a == "--help" || a == "-h" || a == "help") {
      out << kmconfig_usage();
      return 0;
    }
  try {
    return run(args, out);
  } catch (const UsageError& e) {
    err << "kmconfig: " << e.what() << "\n" << kmconfig_usage();
    return 2;
  } catch (const std::exception& e) {
    err << "kmconfig: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace koromi::tools
