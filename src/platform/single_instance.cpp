#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "format/hash.h"
#include "platform/paths.h"

namespace koromi::platform {

namespace {

constexpr char kRaiseMessage[] = "raise\n";

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

std::string InstanceLock::path_stem(std::string_view key) {
  // Two independent hashes make an accidental clash of two keys practically impossible;
  // the user id keeps users apart when the shared /tmp is the fallback.
  char name[64];
  std::snprintf(name, sizeof name, "/koromi-%u-%08x%08x", unsigned(getuid()), format::murmur2(key),
                format::crc32(key.data(), key.size()));
  return runtime_dir() + name;
}

InstanceLock::Result InstanceLock::acquire(std::string_view key, Listen listen) {
  release();
  std::string stem = path_stem(key);
  m_lock_path = stem + ".lock";
  // Never through a symbolic link: in the shared /tmp fallback another user could plant one.
  int fd = ::open(m_lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Result::Failed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? Result::HeldElsewhere : Result::Failed;
  }
  m_lock_fd = fd;
  if (listen == Listen::No) return Result::Acquired;

  m_socket_path = stem + ".sock";
  sockaddr_un addr;
  if (!fill_address(m_socket_path, addr)) return Result::Acquired;
  ::unlink(m_socket_path.c_str());  // we hold the lock: any socket file there is stale
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return Result::Acquired;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0) {
    // Still the single instance; a later start just cannot raise our window.
    ::close(s);
    m_socket_path.clear();
    return Result::Acquired;
  }
  m_listen_fd = s;
  return Result::Acquired;
}

bool InstanceLock::poll_raise_request() {
  if (m_listen_fd < 0) return false;
  bool raise = false;
  for (;;) {
    int c = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) break;
    // The sender writes its whole message before closing; wait briefly for it so a
    // request is never lost to a scheduling gap, but never block the main loop long.
    char buf[16];
    size_t got = 0;
    for (int tries = 0; tries < 50 && got < sizeof kRaiseMessage - 1; ++tries) {
      ssize_t n = ::recv(c, buf + got, sizeof buf - got, 0);
      if (n > 0) {
        got += size_t(n);
        continue;
      }
      if (n == 0) break;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
      ::usleep(1000);
    }
    if (got >= sizeof kRaiseMessage - 1 && std::memcmp(buf, kRaiseMessage, sizeof kRaiseMessage - 1) == 0) raise = true;
    ::close(c);
  }
  return raise;
}

void InstanceLock::release() {
  if (m_listen_fd >= 0) {
    ::close(m_listen_fd);
    m_listen_fd = -1;
    if (!m_socket_path.empty()) ::unlink(m_socket_path.c_str());
  }
  m_socket_path.clear();
  if (m_lock_fd >= 0) {
    // The lock file stays: unlinking it would let a third process lock a fresh file
    // while a second one still holds the old one.
    ::close(m_lock_fd);
    m_lock_fd = -1;
  }
}

bool InstanceLock::send_raise_request(std::string_view key) {
  sockaddr_un addr;
  if (!fill_address(path_stem(key) + ".sock", addr)) return false;
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(s, kRaiseMessage, sizeof kRaiseMessage - 1, MSG_NOSIGNAL) == ssize_t(sizeof kRaiseMessage - 1);
  ::close(s);
  return ok;
}

}  // namespace koromi::platform
