/*
 * Writes files through a temporary beside the target, and reads files whole, by prefix or at
 * offsets. AtomicFile::open sweeps stale temporaries of the same target, creates a new one with
 * mkostemp and gives it the target's permission bits; write and write_at fill it; commit flushes,
 * closes and renames it over the target, then flushes the folder. The first failure is latched in
 * m_failed with its text and errno, so later writes return false and commit discards instead of
 * renaming. write_file_atomic runs open, write and commit for one buffer.
 */
#include "platform/file_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace koromi::platform {

namespace {

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "saves/a.kbn" gives "saves", "/a.kbn" gives "/" rather than an empty name, and "a.kbn" with no
  // slash gives ".".
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A temporary older than this belongs to no running writer: no write of ours takes that
// long, so it is left from a run that was killed.
constexpr int64_t kStaleTempSeconds = 600;

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes the temporaries of `path` at least `min_age` seconds old.
void remove_temps(const std::string& path, int64_t min_age) {
  const std::string folder = folder_of(path);
  // The target's own name in the prefix means only temporaries of this target are matched, not
  // those of its neighbours, e.g. "a.kbn.koromi-tmp-".
  const std::string prefix = base_name(path) + kTempMarker;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const time_t now = ::time(nullptr);
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // The random tail mkostemp writes is six characters.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string full = folder + "/" + name;
    struct stat st;
    // lstat rather than stat, so a link or folder that happens to match the pattern is never
    // unlinked; only regular files are.
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // With min_age 0 every match goes; with kStaleTempSeconds only those last modified at least
    // 600 seconds ago.
    if (now - st.st_mtime >= min_age) ::unlink(full.c_str());
  }
  ::closedir(dir);
}

// Removes the temporaries of `path` that a killed run left behind.
void remove_stale_temps(const std::string& path) { remove_temps(path, kStaleTempSeconds); }

}  // namespace

void remove_unfinished_writes(const std::string& path) { remove_temps(path, 0); }

AtomicFile::~AtomicFile() { discard(); }

// Only the first failure's text and number are kept, so the reported reason is the step that went
// wrong first; always returns false so callers can write `return fail(...)` or `ok = fail(...)`.
bool AtomicFile::fail(const std::string& what, int err) {
  m_failed = true;
  if (m_error.empty()) {
    m_error = what + ": " + std::strerror(err);
    m_errno = err;
  }
  return false;
}

bool AtomicFile::open(const std::string& path) {
  // Reusing an object drops its earlier unfinished temporary before starting a new one.
  discard();
  m_path = path;
  m_error.clear();
  m_failed = false;
  remove_stale_temps(path);
  // mkostemp replaces the six X's, which is the six-character tail remove_temps checks the length
  // against.
  std::string tmpl = path + kTempMarker + "XXXXXX";
  // mkostemp rewrites the name in place, so it needs a writable NUL-terminated buffer.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  m_fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (m_fd < 0) return fail(path, errno);
  // m_temp is set only once the file exists, so discard never unlinks a name that was not created.
  m_temp = name.data();
  struct stat st;
  // fchmod is not reduced by the umask, so a new target gets exactly 0644 and an existing one
  // keeps its mode bits; failures here are ignored.
  if (::stat(path.c_str(), &st) == 0)
    ::fchmod(m_fd, st.st_mode & 07777);
  else
    ::fchmod(m_fd, 0644);
  return true;
}

bool AtomicFile::write(std::span<const uint8_t> bytes) {
  if (m_fd < 0 || m_failed) return false;
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  // write may take fewer bytes than asked, so it loops; EINTR is retried; an empty span returns
  // true.
  while (n > 0) {
    ssize_t w = ::write(m_fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(m_path, errno);
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool AtomicFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
  if (m_fd < 0 || m_failed) return false;
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    // pwrite leaves the descriptor's position alone: after write of 10 bytes and write_at(0, 4
    // bytes) patching a header, the next write continues at byte 10.
    ssize_t w = ::pwrite(m_fd, p, n, off_t(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(m_path, errno);
    }
    p += w;
    n -= size_t(w);
    offset += uint64_t(w);
  }
  return true;
}

bool AtomicFile::commit() {
  if (m_fd < 0 || m_failed) {
    discard();
    return false;
  }
  // The fsync comes before the rename so the renamed file's data is on disk; the close result is
  // checked as well because deferred write errors can surface there.
  bool ok = ::fsync(m_fd) == 0 || fail(m_path, errno);
  const int closed = ::close(m_fd);
  m_fd = -1;
  if (ok && closed != 0) ok = fail(m_path, errno);
  // On any failed step the temporary is unlinked by discard and the target keeps its old content.
  if (ok && ::rename(m_temp.c_str(), m_path.c_str()) != 0) ok = fail(m_path, errno);
  if (!ok) {
    discard();
    return false;
  }
  // Cleared after the rename so the destructor's discard does not unlink the name now holding the
  // target.
  m_temp.clear();
  // Make the rename itself durable.
  int dir = ::open(folder_of(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or flushed does not fail the commit; the file is already in
  // place.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void AtomicFile::discard() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_temp.empty()) {
    ::unlink(m_temp.c_str());
    m_temp.clear();
  }
}

bool write_file_atomic(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
  AtomicFile f;
  if (f.open(path) && f.write(bytes) && f.commit()) return true;
  error = f.error();
  return false;
}

bool write_file_atomic(const std::string& path, std::span<const uint8_t> bytes) {
  std::string error;
  return write_file_atomic(path, bytes, error);
}

// A null `error` is allowed; the number comes from the first failing step.
bool write_file_atomic(const std::string& path, std::span<const uint8_t> bytes, int* error) {
  AtomicFile f;
  if (f.open(path) && f.write(bytes) && f.commit()) return true;
  if (error) *error = f.system_error();
  return false;
}

// The buffer is sized from fstat, then reading goes on until read returns 0, adding 64 KiB
// whenever it is full; a file reporting size 0 goes 0 to 65536 on the first pass and is still read
// whole. On a read error `out` is emptied.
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
  // open succeeds on folders for reading, so they are rejected here.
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
    // errno is taken before close, which could overwrite it.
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
    // Partial reads continue at offset + got; end of file (r == 0) before `n` bytes fails,
    // possibly with `out` partly filled.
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
  // An empty folder means the current one; mkostemp creates the file exclusively, and the reopen
  // with O_TRUNC tests writing an existing file there.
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

// `out` is sized to max_bytes and shrunk to what arrived; on a read error it keeps the bytes read
// so far with false returned. max_bytes 0 returns true and empty for any openable file.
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
