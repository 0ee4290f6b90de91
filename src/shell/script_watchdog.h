#pragma once
// The script watchdog: notices the scripts of one frame running for a long time without
// yielding (a loop that never waits), which would otherwise hang a batch run with no word
// and freeze a window.
//
// The frame step marks the start of each run of the scripts; the VM's instruction sampler
// asks overran() every few thousand instructions. Past the limit the caller reports the
// task and its line once per frame: a debug-mode game or a headless run stops there, a
// player's game only logs it and goes on (the loop may still end by itself).
#include <chrono>
#include <cstdint>

namespace koromi::shell {

class ScriptWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  // limit_ms 0 turns the watchdog off.
  explicit ScriptWatchdog(int64_t limit_ms) : m_limit_ms(limit_ms) {}

  void frame_started(Clock::time_point now = Clock::now()) {
    m_started = now;
    m_fired = false;
  }
  // True once per frame, the first time it is asked after the limit has passed.
  bool overran(Clock::time_point now = Clock::now()) {
    if (m_limit_ms <= 0 || m_fired) return false;
    if (now - m_started < std::chrono::milliseconds(m_limit_ms)) return false;
    m_fired = true;
    return true;
  }
  int64_t limit_ms() const { return m_limit_ms; }

 private:
  int64_t m_limit_ms;
  Clock::time_point m_started = Clock::now();
  bool m_fired = false;
};

}  // namespace koromi::shell

namespace koromi::vm {
class Vm;
}

namespace koromi::shell {
class Engine;

// Sets the VM's instruction sampler: the watchdog above (the subsystems own it) and, in
// debug mode, the desktop-corner exit.
void install_instruction_sampler(Engine& e, vm::Vm& v, ScriptWatchdog& watchdog);

}  // namespace koromi::shell
