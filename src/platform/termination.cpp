#include "platform/termination.h"

#include <atomic>
#include <csignal>

namespace koromi::platform {

namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free flag");

extern "C" void note_termination(int signo) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signo);
}

}  // namespace

void watch_termination_signals() {
  struct sigaction action = {};
  action.sa_handler = note_termination;
  sigemptyset(&action.sa_mask);
  // The handler is used once: the next signal of the kind takes the default action and ends
  // the process, for the case where the engine cannot end by itself.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaction(signo, &action, nullptr);
}

int termination_signal() { return g_signal.load(); }

}  // namespace koromi::platform
