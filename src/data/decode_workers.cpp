/*
 * Runs a two-part job with part 0 on the calling thread and part 1 on the helper thread. The
 * helper sleeps on the shared condition variable until run_pair publishes a job pointer, and it
 * sets the done flag when it finishes. The destructor sets the stop flag and joins the helper.
 */
#include "data/decode_workers.h"

namespace koromi::data {

ThreadPairWorkers::ThreadPairWorkers() : m_helper([this] { helper_loop(); }) {}

ThreadPairWorkers::~ThreadPairWorkers() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  m_helper.join();
}

void ThreadPairWorkers::run_pair(int, const std::function<void(int part)>& part) {
  std::lock_guard job_lock(m_job_lock);
  {
    std::lock_guard lock(m_mutex);
    m_job = &part;
    m_job_done = false;
  }
  m_cv.notify_all();
  part(0);
  std::unique_lock lock(m_mutex);
  // Only the address of `part` was shared, so this wait keeps it alive until the helper has
  // finished calling it.
  m_cv.wait(lock, [this] { return m_job_done; });
  m_job = nullptr;
}

void ThreadPairWorkers::helper_loop() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return m_stop || (m_job && !m_job_done); });
    if (m_stop) return;
    const std::function<void(int)>* job = m_job;
    lock.unlock();
    (*job)(1);
    lock.lock();
    m_job_done = true;
    m_cv.notify_all();
  }
}

}  // namespace koromi::data
