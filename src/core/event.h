#pragma once
// A signal between threads with the two behaviours the engine's hand-off protocols use:
// an auto-reset event wakes exactly one waiter and returns to unsignalled as it does so;
// a manual-reset event stays signalled until reset.
//
// Threads: any thread may call any member.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace koromi {

enum class EventReset { Auto, Manual };
enum class EventState { Unsignalled, Signalled };

class Event {
 public:
  explicit Event(EventReset reset = EventReset::Auto, EventState initial = EventState::Unsignalled)
      : m_manual(reset == EventReset::Manual), m_signalled(initial == EventState::Signalled) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void signal() {
    {
      std::lock_guard lock(m_mutex);
      m_signalled = true;
    }
    if (m_manual)
      m_cv.notify_all();
    else
      m_cv.notify_one();
  }
  void reset() {
    std::lock_guard lock(m_mutex);
    m_signalled = false;
  }
  void wait() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_signalled; });
    if (!m_manual) m_signalled = false;
  }
  // Returns false when the time ran out before the event was signalled.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, timeout, [&] { return m_signalled; })) return false;
    if (!m_manual) m_signalled = false;
    return true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  const bool m_manual;
  bool m_signalled;
};

}  // namespace koromi
