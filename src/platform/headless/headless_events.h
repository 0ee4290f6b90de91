#pragma once
// Scripted input: tests push events, the engine's main loop polls them in order.
#include <deque>
#include <mutex>

#include "platform/events.h"

namespace koromi::platform {

class HeadlessEvents final : public EventPump {
 public:
  bool poll(Event& out) override {
    std::lock_guard lock(m_mutex);
    if (m_queue.empty()) return false;
    out = m_queue.front();
    m_queue.pop_front();
    return true;
  }
  void push(const Event& event) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(event);
  }

 private:
  std::mutex m_mutex;
  std::deque<Event> m_queue;
};

}  // namespace koromi::platform
