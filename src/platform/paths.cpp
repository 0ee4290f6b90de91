/*
 * Finds the executable and the user's folders from /proc, environment variables, the password
 * database and the xdg-user-dir tool, falling back to fixed folders when these give nothing
 * usable; each folder result passes through trim_trailing_slashes, so none ends in '/' except the
 * root itself.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/process.h"

namespace koromi::platform {

namespace {

bool is_folder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The size check keeps a lone "/" intact: "/home/u//" becomes "/home/u", while "/" stays "/".
std::string trim_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string executable_path() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), size_t(n));
}

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return trim_trailing_slashes(home);
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return trim_trailing_slashes(pw->pw_dir);
  return "/tmp";
}

std::string runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path to an existing folder is taken; a relative or stale value falls back to
  // /tmp.
  if (dir && *dir == '/' && is_folder(dir)) return trim_trailing_slashes(dir);
  return "/tmp";
}

std::string data_home() {
  const char* dir = std::getenv("XDG_DATA_HOME");
  if (dir && *dir == '/') return trim_trailing_slashes(dir);
  return home_dir() + "/.local/share";
}

std::string documents_dir() {
  std::string home = home_dir();
  std::string out;
  // The tool's answer ends in a newline, which is stripped below so it does not become part of the
  // path.
  if (run_capture({"xdg-user-dir", "DOCUMENTS"}, out) == 0) {
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    out = trim_trailing_slashes(out);
    // xdg-user-dir answers the home folder itself when no documents folder is set up.
    if (!out.empty() && out[0] == '/' && out != home) return out;
  }
  return home + "/Documents";
}

std::string parent_folder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace koromi::platform
