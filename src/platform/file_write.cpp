#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace koromi::platform {

namespace {

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool write_file_atomic(const std::string& path, std::span<const uint8_t> bytes, int* error) {
  std::string tmpl = path + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  else ::fchmod(fd, 0644);
  bool ok = write_all(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  int failure = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && ::rename(name.data(), path.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    ::unlink(name.data());
    if (error) *error = failure;
    return false;
  }
  // Make the rename itself durable.
  int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

int read_whole_file(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  out.resize(size_t(st.st_size));
  size_t got = 0;
  int result = 0;
  while (true) {
    if (got == out.size()) out.resize(out.size() + 65536);  // the file grew meanwhile
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  out.resize(result ? 0 : got);
  return result;
}

FilePieces::~FilePieces() {
  if (m_fd >= 0) ::close(m_fd);
}

int FilePieces::open(const std::string& path) {
  if (m_fd >= 0) ::close(m_fd);
  m_size = 0;
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) return errno;
  struct stat st {};
  const bool stat_ok = ::fstat(m_fd, &st) == 0;
  if (!stat_ok || S_ISDIR(st.st_mode)) {
    const int e = stat_ok ? EISDIR : errno;
    ::close(m_fd);
    m_fd = -1;
    return e;
  }
  m_size = uint64_t(st.st_size);
  return 0;
}

bool FilePieces::read_at(uint64_t offset, size_t n, uint8_t* out) const {
  if (m_fd < 0) return false;
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(m_fd, out + got, n - got, off_t(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    got += size_t(r);
  }
  return true;
}

std::string error_text(int error) { return std::strerror(error); }

bool folder_takes_files(const std::string& folder, const std::string& prefix) {
  std::string tmpl = (folder.empty() ? std::string(".") : folder) + "/" + prefix + "XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  int again = ::open(name.data(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  bool ok = again >= 0;
  if (again >= 0) ::close(again);
  ::unlink(name.data());
  return ok;
}

bool read_file_prefix(const std::string& path, size_t max_bytes, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  out.resize(max_bytes);
  size_t got = 0;
  bool ok = true;
  while (got < max_bytes) {
    ssize_t n = ::read(fd, out.data() + got, max_bytes - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  out.resize(got);
  return ok;
}

}  // namespace koromi::platform
