#pragma once
// Real time: the monotonic clock in milliseconds, truncated to 32 bits like the
// multimedia timer it stands in for.
#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace koromi::platform {

class SystemClock final : public Clock {
 public:
  uint32_t now_ms() override {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return uint32_t(uint64_t(ms.count()));
  }
  void sleep_ms(uint32_t ms) override {
    if (ms == 0)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace koromi::platform
