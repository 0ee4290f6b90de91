/*
 * Reads host files and resolves script-given names onto them. ReadOnlyFile owns one descriptor of
 * a regular file for positioned reads; entry_type and list_folder classify entries.
 * PathFinder::find and place convert a Shift-JIS name to UTF-8, split it into segments and try
 * each exact spelling before asking find_folded, which keeps per folder a map from lower-cased
 * names to real ones and rebuilds it when the folder's modification time changes. m_mutex guards
 * m_root and m_indexes.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/text_encoding.h"

namespace koromi::platform {

ReadOnlyFile::~ReadOnlyFile() { close(); }

// The moved-from object is left closed with size 0, so its destructor does not close the
// descriptor now owned here.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : m_fd(other.m_fd), m_size(other.m_size) {
  other.m_fd = -1;
  other.m_size = 0;
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  // Without this check a self-move would close the file and then keep the closed descriptor.
  if (this != &other) {
    close();
    m_fd = other.m_fd;
    m_size = other.m_size;
    other.m_fd = -1;
    other.m_size = 0;
  }
  return *this;
}

bool ReadOnlyFile::open(const std::string& host_path) {
  // Closing first means a failed open leaves the object closed, not still on the old file.
  close();
  int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  // The size is taken once at open; later growth of the file is not seen.
  m_size = uint64_t(st.st_size);
  return true;
}

void ReadOnlyFile::close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_size = 0;
}

bool ReadOnlyFile::read_at(uint64_t offset, void* dst, size_t count) const {
  if (m_fd < 0) return false;
  auto* out = static_cast<uint8_t*>(dst);
  while (count > 0) {
    ssize_t n = pread(m_fd, out, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    // n == 0 is end of file, so a short file fails; `dst` may then hold part of the bytes.
    if (n <= 0) return false;
    out += n;
    offset += uint64_t(n);
    count -= size_t(n);
  }
  return true;
}

namespace {

EntryType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Folder;
  return EntryType::Other;
}

}  // namespace

EntryType entry_type(const std::string& host_path) {
  struct stat st;
  // stat follows links, so a link to a folder is a Folder and a broken link is Missing.
  if (stat(host_path.c_str(), &st) != 0) return EntryType::Missing;
  return type_of_mode(st.st_mode);
}

bool list_folder(const std::string& host_path, std::vector<FolderEntry>& out) {
  out.clear();
  DIR* dir = opendir(host_path.c_str());
  if (!dir) return false;
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry e;
    e.name = name;
    // d_type is not filled on every file system; stat settles it then.
    if (d->d_type == DT_REG)
      e.type = EntryType::File;
    else if (d->d_type == DT_DIR)
      e.type = EntryType::Folder;
    else
      e.type = entry_type(join_path(host_path, name));
    out.push_back(std::move(e));
  }
  closedir(dir);
  // The byte order is what find_folded relies on to pick one name out of a case-folded group.
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

bool write_file(const std::string& host_path, const void* data, size_t size) {
  // Opens over the target directly, so a failure can leave it truncated or partly written.
  FILE* f = std::fopen(host_path.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  // Buffered bytes are flushed at fclose, so its result counts too.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

std::string join_path(std::string_view folder, std::string_view relative) {
  // ("", "a") gives "a", (".", "") gives ".", ("saves/", "a") gives "saves/a", ("saves", "") gives
  // "saves".
  if (folder.empty() || folder == ".") return std::string(relative.empty() ? "." : relative);
  std::string out(folder);
  if (!relative.empty()) {
    if (out.back() != '/') out += '/';
    out += relative;
  }
  return out;
}

std::string fold_ascii_case(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

PathFinder::PathFinder(std::string root) : m_root(std::move(root)) {}

void PathFinder::set_root(std::string root) {
  std::lock_guard lock(m_mutex);
  m_root = std::move(root);
  // Every cached folder index is dropped along with the old root.
  m_indexes.clear();
}

bool PathFinder::find_folded(const std::string& folder, const std::string& folded, std::string& actual) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::lock_guard lock(m_mutex);
  FolderIndex& index = m_indexes[folder];
  // A new index starts with stamps of -1, so the first lookup always builds it; creating, deleting
  // or renaming an entry changes the folder's time and forces a rebuild.
  if (index.stamp_sec != int64_t(st.st_mtim.tv_sec) || index.stamp_nsec != int64_t(st.st_mtim.tv_nsec)) {
    index.folded_to_actual.clear();
    std::vector<FolderEntry> entries;
    // The stamps stay unchanged on failure, so the next call tries to read the folder again.
    if (!list_folder(folder, entries)) return false;
    // Entries come sorted, so emplace keeps the first name of a case-folded group.
    for (auto& e : entries) index.folded_to_actual.emplace(fold_ascii_case(e.name), e.name);
    index.stamp_sec = int64_t(st.st_mtim.tv_sec);
    index.stamp_nsec = int64_t(st.st_mtim.tv_nsec);
  }
  auto it = index.folded_to_actual.find(folded);
  if (it == index.folded_to_actual.end()) return false;
  actual = it->second;
  return true;
}

EntryType PathFinder::find(std::string_view sjis_name, std::string* host_path) {
  // A NUL would end the path early at the system call and name some other file.
  if (sjis_name.find('\0') != std::string_view::npos) return EntryType::Missing;
  std::string utf8;
  sjis_to_utf8(sjis_name, utf8);
  std::string root;
  {
    std::lock_guard lock(m_mutex);
    root = m_root;
  }
  // The converted name no longer holds double-byte characters, so both separators can be
  // split on directly.
  std::vector<std::string> segments;
  std::string current;
  for (char c : utf8) {
    // Empty segments from doubled or leading separators are dropped, so "\\bgm\\\\Title.OGG" still
    // gives "bgm" and "Title.OGG" under the root.
    if (c == '\\' || c == '/') {
      if (!current.empty()) segments.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) segments.push_back(std::move(current));
  if (segments.empty()) return EntryType::Missing;

  // Fast path: the name is spelled as on disk.
  std::string exact = root;
  for (const auto& s : segments) exact = join_path(exact, s);
  EntryType type = entry_type(exact);
  if (type != EntryType::Missing) {
    if (host_path) *host_path = exact;
    return type;
  }

  std::string path = root;
  for (size_t i = 0; i < segments.size(); ++i) {
    std::string next = join_path(path, segments[i]);
    type = entry_type(next);
    if (type == EntryType::Missing) {
      std::string actual;
      if (!find_folded(path, fold_ascii_case(segments[i]), actual)) return EntryType::Missing;
      next = join_path(path, actual);
      type = entry_type(next);
      if (type == EntryType::Missing) return EntryType::Missing;
    }
    // Every segment before the last must be a folder; a file there ends the search.
    if (i + 1 < segments.size() && type != EntryType::Folder) return EntryType::Missing;
    path = std::move(next);
  }
  if (host_path) *host_path = path;
  return type;
}

std::string PathFinder::place(std::string_view sjis_name) {
  if (sjis_name.find('\0') != std::string_view::npos) return {};
  std::string utf8;
  sjis_to_utf8(sjis_name, utf8);
  std::string path;
  // A name starting with either separator starts at the host's root folder instead of m_root.
  if (!utf8.empty() && (utf8[0] == '\\' || utf8[0] == '/')) {
    path = "/";
  } else {
    std::lock_guard lock(m_mutex);
    path = m_root;
  }
  bool existing = true;
  size_t start = 0;
  while (start <= utf8.size()) {
    size_t end = utf8.find_first_of("\\/", start);
    if (end == std::string::npos) end = utf8.size();
    const std::string segment = utf8.substr(start, end - start);
    start = end + 1;
    // "." and empty segments are skipped; ".." is appended as written and never looked up
    // case-folded.
    if (segment.empty() || segment == ".") continue;
    std::string next = path == "/" ? "/" + segment : join_path(path, segment);
    if (existing && segment != ".." && entry_type(next) == EntryType::Missing) {
      std::string actual;
      if (find_folded(path, fold_ascii_case(segment), actual))
        next = path == "/" ? "/" + actual : join_path(path, actual);
      else
        existing = false;
    }
    path = std::move(next);
  }
  return path;
}

}  // namespace koromi::platform
