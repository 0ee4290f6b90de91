#pragma once
// The frame pacer: ends every frame step by waiting for the frame's time slot and decides
// whether the next frame may skip drawing because the engine is late.
//
// Times are u32 milliseconds from the host clock and all arithmetic on them is modulo
// 2^32. The period is kept in 16.16 fixed point so the fraction of a millisecond is
// carried from frame to frame: at 60 frames per second the periods run 17, 17, 16, ...
// and 60 frames take 999 or 1000 ms.
//
// Threads: pace() runs on whichever thread runs frame steps; the setters are called by
// the frame-rate command on that same thread. The idle and hold flags are atomics because
// the main loop reads them in frame-thread mode.
#include <atomic>
#include <cstdint>

namespace koromi::platform {
class Clock;
}

namespace koromi::shell {

inline constexpr int32_t kDefaultFrameRate = 60;
inline constexpr int32_t kMaxFrameRate = 1000;
// A frame later than this is treated as on time: no catching up after a long stall.
inline constexpr uint32_t kStallLimitMs = 250;

class FramePacer {
 public:
  explicit FramePacer(platform::Clock& clock) : m_clock(clock) {}

  // Waits for this frame's slot; returns the skip decision for the next frame.
  bool pace();

  // Frames per second. A rate of 0 would divide by zero and a rate above 1000 would give
  // periods of 0 ms, after which every frame counts as late and nothing is ever drawn;
  // such values are ignored and the previous rate stays.
  void set_frame_rate(int32_t fps);
  // Whether late frames may skip drawing; ANDed bitwise into the decision like the
  // original, so scripts use 0 and 1.
  void set_frame_skip(int32_t value) { m_frame_skip = value; }

  int32_t frame_rate() const { return m_frame_rate; }
  int32_t frame_skip() const { return m_frame_skip; }
  uint32_t reference_time() const { return m_reference_time; }
  uint32_t frame_time() const { return m_frame_time; }
  uint32_t last_period() const { return m_last_period; }
  bool skip_decision() const { return m_skip; }

  // In frame-thread mode the pacer does not return while the window holds it.
  void set_frame_thread_mode(bool on) { m_frame_thread_mode = on; }
  void set_window_hold(bool hold) { m_window_hold.store(hold); }
  bool idle() const { return m_idle.load(); }

 private:
  platform::Clock& m_clock;
  int32_t m_frame_rate = kDefaultFrameRate;
  int32_t m_frame_skip = 1;
  uint32_t m_accumulator = 0;
  uint32_t m_reference_time = 0;
  uint32_t m_frame_time = 0;
  uint32_t m_last_period = 0;
  bool m_skip = false;
  bool m_frame_thread_mode = false;
  std::atomic<bool> m_window_hold{true};
  std::atomic<bool> m_idle{false};
};

}  // namespace koromi::shell
