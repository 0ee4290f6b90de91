#pragma once
// Milliseconds for frame pacing and script timers.
//
// The engine measures time as an unsigned 32-bit millisecond count that wraps, and all
// arithmetic on it is done modulo 2^32, so a run that crosses the wrap keeps its pace.
#include <cstdint>

namespace koromi::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary origin, wrapping at 2^32.
  virtual uint32_t now_ms() = 0;
  // Waits about `ms` milliseconds (0 only yields the processor).
  virtual void sleep_ms(uint32_t ms) = 0;
};

}  // namespace koromi::platform
