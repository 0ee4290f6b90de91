// Timers and pause: the script timers, the background and manual pauses and the pausing
// handler.
#include "vm/vm.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <new>

#include "core/error_reporter.h"
#include "format/hash.h"
#include "format/project_config.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "vm/vm_internal.h"

namespace koromi::vm {

namespace kb = format::kmbin;

// ----- pause and timers ------------------------------------------------------------------------------

int pausing_handler(Context& ctx) {
  // While paused, this polls and sleeps 10 ms between polls, returning 1 to yield once the run
  // stops or quits. It then picks the handler array by the runner's own rule, so after a resume it
  // runs the instruction's direct handler.
  Vm& vm = *ctx.vm;
  while (vm.paused()) {
    vm.pause_poll();
    if (!ctx.run.running || ctx.run.quit) return 1;
    if (!vm.paused()) break;
    vm.sleep_ms(10);
  }
  Task* t = vm.current_task();
  const int m = vm.run_while_inactive() | (vm.paused() ? 0 : 1);
  return t->handlers[m][vm.current_index()](ctx);
}

void Vm::pause_poll() {
  // When running while inactive, polling ends the pause at once.
  if (m_run_while_inactive) {
    resume();
    return;
  }
  if (m_pause_poll) m_pause_poll();
}

// Uses the VM's own clock, else the host's clock. With neither, the call returns at once, and the
// pause loop polls without sleeping.
void Vm::sleep_ms(uint32_t ms) {
  if (m_clock)
    m_clock->sleep_ms(ms);
  else if (m_ctx.host)
    m_ctx.host->clock().sleep_ms(ms);
}

void Vm::set_screen_size(int32_t width, int32_t height) {
  m_internal->screen_width = width;
  m_internal->screen_height = height;
}

void Vm::pause() {
  std::lock_guard lock(m_timer_lock);
  // Only the first pause records the background start; a repeated pause keeps it.
  if (m_pause_state.load()) return;
  m_pause_state.store(1);
  m_timers.background = 1;
  m_timers.background_start = now_ms();
}

void Vm::resume() {
  std::lock_guard lock(m_timer_lock);
  if (!m_pause_state.load()) return;
  m_pause_state.store(0);
  if (m_timers.background) {
    // Each running timer's start moves forward by the paused time, so readings exclude it. A timer
    // started at 1000, paused from 5000 to 8000 and read at 9000 shows 5000.
    uint32_t spent = now_ms() - m_timers.background_start;
    for (int k = 1; k <= 4; ++k)
      if (m_timers.running[k]) m_timers.start[k] += spent;
    m_timers.background = 0;
  }
}

void Vm::set_timer_pause(bool on) {
  std::lock_guard lock(m_timer_lock);
  if (on) {
    if (m_timers.manual) return;
    m_timers.manual = 1;
    m_timers.manual_start = now_ms();
    return;
  }
  if (!m_timers.manual) return;
  // A manual pause shifts running timers the same way.
  uint32_t spent = now_ms() - m_timers.manual_start;
  for (int k = 1; k <= 4; ++k)
    if (m_timers.running[k]) m_timers.start[k] += spent;
  m_timers.manual = 0;
}

void Vm::start_timers() {
  std::lock_guard lock(m_timer_lock);
  uint32_t now = now_ms();
  for (int k = 1; k <= 4; ++k) m_timers.start[k] = now;
  local_time_fields(m_internal->start_time);
}

void Vm::set_timer_switch(int k, int64_t value) {
  if (k < 1 || k > 4) return;
  std::lock_guard lock(m_timer_lock);
  uint32_t now = now_ms();
  // Value 0 stops a running timer and 1 restarts a stopped one, adding the stopped time to its
  // start. Other values, or a repeated state, change nothing.
  if (m_timers.running[k] == 1 && value == 0) {
    m_timers.running[k] = 0;
    m_timers.stopped_at[k] = now;
  } else if (m_timers.running[k] == 0 && value == 1) {
    m_timers.start[k] += now - m_timers.stopped_at[k];
    m_timers.stopped_at[k] = 0;
    m_timers.running[k] = 1;
  }
}

uint32_t Vm::timer_reading(int k) {
  if (k < 1 || k > 4) return 0;
  std::lock_guard lock(m_timer_lock);
  uint32_t end = m_timers.running[k] ? now_ms() : m_timers.stopped_at[k];
  // Unsigned subtraction stays correct across a counter wrap: a start of 0xFFFFFF00 read at 0x100
  // gives 512 ms.
  return end - m_timers.start[k];
}

}  // namespace koromi::vm
