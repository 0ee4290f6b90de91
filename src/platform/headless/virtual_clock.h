#pragma once
// Virtual time for tests and batch runs: it stands still while the engine works and moves
// only when someone sleeps or a test advances it. The frame pacer sleeps out each frame's
// remaining slot, so a headless run advances exactly one frame period per frame, and a
// test that wants a slow frame advances the clock inside that frame.
#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace koromi::platform {

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(uint32_t start_ms = 0) : m_now(start_ms) {}
  uint32_t now_ms() override { return m_now.load(std::memory_order_relaxed); }
  void sleep_ms(uint32_t ms) override { advance(ms); }

  void advance(uint32_t ms) { m_now.fetch_add(ms, std::memory_order_relaxed); }
  void set(uint32_t ms) { m_now.store(ms, std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> m_now;
};

}  // namespace koromi::platform
