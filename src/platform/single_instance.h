#pragma once
// Single-instance locks and the raise request.
//
// A lock is an flock() on a file in $XDG_RUNTIME_DIR (else /tmp) whose name is made from
// a hash of the key, so any text can be a key. The holder also listens on a Unix-domain
// socket named the same way; a later start that finds the lock taken connects to it and
// asks the holder to bring its window to the front. The kernel drops the lock when the
// holder dies, and the holder unlinks a stale socket left by a crashed predecessor.
//
// Main thread only.
#include <string>
#include <string_view>

namespace koromi::platform {

class InstanceLock {
 public:
  enum class Result { Acquired, HeldElsewhere, Failed };

  InstanceLock() = default;
  ~InstanceLock() { release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock named by `key` without waiting. With Listen::Yes the holder also opens
  // the raise socket.
  enum class Listen { No, Yes };
  Result acquire(std::string_view key, Listen listen);
  bool held() const { return m_lock_fd >= 0; }
  // Accepts every pending connection; true when at least one asked for a raise.
  bool poll_raise_request();
  void release();

  // Asks the holder of `key` to raise its window. False when nobody listens.
  static bool send_raise_request(std::string_view key);
  // The path stem (without ".lock"/".sock") used for a key.
  static std::string path_stem(std::string_view key);

 private:
  int m_lock_fd = -1;
  int m_listen_fd = -1;
  std::string m_lock_path;
  std::string m_socket_path;
};

}  // namespace koromi::platform
