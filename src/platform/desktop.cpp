/*
 * Carries out desktop tasks on a POSIX host: copying and removing files, splitting a parameter
 * string into arguments, starting a file or address, and finding the program the desktop
 * associates with a file. Starting goes through start_vector, which runs an executable file
 * directly and hands anything else to xdg-open; the result then goes to spawn_detached or
 * run_and_wait. associated_program asks xdg-mime for the file's type and its default desktop
 * entry, finds that entry in the user's or the system data folders, and takes the program from its
 * Exec line.
 */
#include "platform/desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_write.h"
#include "platform/process.h"

namespace koromi::platform {

namespace {

bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The regular-file test is needed because access(X_OK) also succeeds on a searchable folder.
bool is_executable_file(const std::string& path) { return is_regular(path) && ::access(path.c_str(), X_OK) == 0; }

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// An unset or empty variable takes the fallback; empty items, as from "::" or a leading colon, are
// skipped.
std::vector<std::string> split_colon_list(const char* value, const char* fallback) {
  std::string list = value && *value ? value : fallback;
  std::vector<std::string> out;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ':'))
    if (!item.empty()) out.push_back(item);
  return out;
}

// What starts `target`: the file itself when it is an executable, else the handler.
std::vector<std::string> start_vector(const std::string& target, const std::vector<std::string>& params) {
  if (!looks_like_address(target) && is_executable_file(target)) {
    std::vector<std::string> argv{target};
    argv.insert(argv.end(), params.begin(), params.end());
    return argv;
  }
  // The handler takes one file or address; a leading '-' would read as its option.
  if (!target.empty() && target[0] == '-') return {"xdg-open", "./" + target};
  return {"xdg-open", target};
}

}  // namespace

bool copy_file(const std::string& from, const std::string& to) {
  // Only regular files are copied. The whole source is read into memory, then the target is
  // replaced through write_file_atomic.
  if (!is_regular(from)) return false;
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  return write_file_atomic(to, bytes);
}

bool remove_file(const std::string& path) {
  struct stat st;
  // lstat makes a symbolic link be removed itself rather than judged by its target; folders are
  // refused and left to remove_empty_folder.
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool remove_empty_folder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool make_folders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // True when the folder exists afterwards, whether it was made now or already there.
  return std::filesystem::is_directory(path, ec);
}

int64_t regular_file_size(const std::string& path) {
  struct stat st;
  // -1 covers both a missing path and anything that is not a regular file, so 0 means an empty
  // file.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return int64_t(st.st_size);
}

// Example: a "b c" \"d "" gives a, b c, "d and an empty argument. A backslash not followed by a
// quote is kept as it is, and quotes inside a word only toggle, so a"b c" gives ab c.
std::vector<std::string> split_parameters(std::string_view params) {
  std::vector<std::string> out;
  std::string current;
  bool in_word = false, quoted = false;
  for (size_t i = 0; i < params.size(); ++i) {
    const char c = params[i];
    if (c == '\\' && i + 1 < params.size() && params[i + 1] == '"') {
      current += '"';
      in_word = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;  // "" is an empty argument
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) out.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(std::move(current));
  return out;
}

bool looks_like_address(std::string_view target) {
  if (target.rfind("mailto:", 0) == 0) return true;
  const size_t colon = target.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = target[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

bool open_with_desktop(const std::string& target, const std::vector<std::string>& params) {
  if (target.empty()) return false;
  return spawn_detached(start_vector(target, params));
}

// -1 stands for an empty target; any other result comes from run_and_wait.
int run_with_desktop(const std::string& target, const std::vector<std::string>& params) {
  if (target.empty()) return -1;
  return run_and_wait(start_vector(target, params));
}

std::string find_in_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  // The first executable match in PATH order wins; a name containing '/' is never looked up.
  for (const std::string& folder : split_colon_list(std::getenv("PATH"), "/usr/local/bin:/usr/bin:/bin")) {
    std::string candidate = folder + "/" + std::string(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return {};
}

// Only keys in the [Desktop Entry] group count, and any other group header ends it. The first
// usable Exec line decides even when it yields nothing. Its first word is the program: a path must
// be executable, and a bare name is looked up in PATH.
std::string program_of_desktop_entry(std::string_view entry_text) {
  std::stringstream ss{std::string(entry_text)};
  std::string line;
  bool in_entry = false;
  while (std::getline(ss, line)) {
    line = trim(line);
    if (!line.empty() && line[0] == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry || line.rfind("Exec", 0) != 0) continue;
    const size_t eq = line.find('=');
    // Only blanks may lie between "Exec" and '=', so lines such as "Exec[de]=" or "ExecFoo=" are
    // skipped.
    if (eq == std::string::npos || trim(std::string_view(line).substr(4, eq - 4)) != "") continue;
    const std::vector<std::string> words = split_parameters(std::string_view(line).substr(eq + 1));
    if (words.empty()) return {};
    const std::string& program = words[0];
    if (program.find('/') != std::string::npos) return is_executable_file(program) ? program : std::string();
    return find_in_path(program);
  }
  return {};
}

std::string associated_program(const std::string& path) {
  if (!is_regular(path)) return {};
  std::string mime, desktop;
  if (run_capture({"xdg-mime", "query", "filetype", path}, mime) != 0) return {};
  mime = trim(mime);
  if (mime.empty() || run_capture({"xdg-mime", "query", "default", mime}, desktop) != 0) return {};
  desktop = trim(desktop);
  // A desktop id containing '/' is refused so that the joined path stays inside an applications
  // folder.
  if (desktop.empty() || desktop.find('/') != std::string::npos) return {};
  std::vector<std::string> folders;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // XDG_DATA_HOME counts only as an absolute path, otherwise ~/.local/share is used; either way it
  // is searched before the system folders.
  if (data_home && *data_home == '/')
    folders.push_back(data_home);
  else if (home && *home)
    folders.push_back(std::string(home) + "/.local/share");
  for (auto& f : split_colon_list(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) folders.push_back(f);
  for (const std::string& folder : folders) {
    std::string text;
    // Reads at most 1 MiB of the entry; the first folder holding the file decides, even if its
    // Exec gives no program.
    if (read_file_prefix(folder + "/applications/" + desktop, 1 << 20, text)) return program_of_desktop_entry(text);
  }
  return {};
}

}  // namespace koromi::platform
