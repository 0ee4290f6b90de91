/*
 * Starts child programs with posix_spawnp, which searches PATH itself, from argument vectors
 * turned into NUL-terminated char* arrays by c_argv. run_and_wait and run_capture reap their child
 * through wait_for, while spawn_detached leaves that to a detached thread. find_program repeats
 * the PATH search without starting anything, and the last two functions answer from isatty and the
 * effective user id.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace koromi::platform {

namespace {

// The pointers point into `argv`'s strings, so the result is valid only while `argv` lives
// unchanged; the cast is needed because posix_spawnp takes char* without writing through it.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal has no exit status, so it also yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  auto args = c_argv(argv);
  pid_t pid;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return wait_for(pid);
}

int run_capture(const std::vector<std::string>& argv, std::string& out) {
  out.clear();
  if (argv.empty()) return -1;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  auto args = c_argv(argv);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent then closes its copy of the write end, or the read loop would never see end of file
  // once the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading goes on past the limit so the child never blocks on a full pipe; whole chunks are
    // kept while under 65536 bytes, so `out` may end up to 4095 bytes over it.
    if (out.size() < 65536) out.append(buf, size_t(n));
  }
  ::close(fds[0]);
  return wait_for(pid);
}

bool spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  auto args = c_argv(argv);
  // A new session so the child outlives us and is not tied to our terminal's signals.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // It stays our child: someone must collect its status when it ends, or every program
  // opened this way would linger as a zombie until we exit.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

std::string find_program(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = rest.find(':');
    std::string candidate;
    // An empty PATH entry (colon at the start) stands for the current folder.
    const std::string_view folder = colon == 0 ? std::string_view(".") : rest.substr(0, colon);
    candidate.reserve(folder.size() + 1 + name.size());
    candidate.append(folder).append(1, '/').append(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

bool stdin_is_terminal() { return ::isatty(0) == 1; }

bool running_as_administrator() { return ::geteuid() == 0; }

}  // namespace koromi::platform
