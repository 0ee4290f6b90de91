#include "shell/frame_pacer.h"

#include "platform/clock.h"

namespace koromi::shell {

void FramePacer::set_frame_rate(int32_t fps) {
  if (fps < 1 || fps > kMaxFrameRate) return;
  m_frame_rate = fps;
}

bool FramePacer::pace() {
  const uint32_t step = uint32_t((1000u * 65536u) / uint32_t(m_frame_rate));
  const uint32_t now = m_clock.now_ms();
  m_frame_time = now;
  const uint32_t a = (m_accumulator & 0xFFFF) + step;
  m_accumulator = a;
  const uint32_t period = a >> 16;
  m_last_period = period;
  const uint32_t elapsed = now - m_reference_time;
  m_idle.store(true);
  if (elapsed >= period) {
    uint32_t over = elapsed - period;
    if (over >= kStallLimitMs) over = 0;
    m_skip = ((over >= 3 * period ? 1 : 0) & m_frame_skip) != 0;
    m_reference_time = now + over;
    m_frame_time = now + over;
  } else {
    m_clock.sleep_ms(period - elapsed);
    m_reference_time += period;
    m_frame_time = m_clock.now_ms();
    m_skip = false;
  }
  if (m_frame_thread_mode) {
    // Leave only when the window does not hold us. Idle is cleared before the hold is
    // read again and the main thread sets the hold before it reads idle (both sequentially
    // consistent), so the two threads can never both go on.
    for (;;) {
      if (!m_window_hold.load()) {
        m_idle.store(false);
        if (!m_window_hold.load()) break;
        m_idle.store(true);
      }
      m_clock.sleep_ms(0);
    }
  }
  m_idle.store(false);
  return m_skip;
}

}  // namespace koromi::shell
