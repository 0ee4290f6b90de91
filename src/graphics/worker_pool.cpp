/*
 * Runs the rows of one job on a fixed set of threads, each waiting on its start event. run fills
 * each worker's record, then starts it and waits for its accepted signal, one worker at a time.
 * Afterwards it waits on every done event. The destructor repeats this handshake with m_quitting
 * set, so each loop returns. m_busy counts the workers between acceptance and completion, which
 * idle() reads.
 */
#include "graphics/worker_pool.h"

#include <algorithm>

namespace koromi::graphics {

WorkerPool::WorkerPool(int workers) {
  const int n = std::clamp(workers, 1, 4);
  m_workers.reserve(size_t(n));
  for (int i = 0; i < n; ++i) m_workers.push_back(std::make_unique<Worker>());
  for (auto& w : m_workers) w->thread = std::thread([this, worker = w.get()] { loop(*worker); });
}

WorkerPool::~WorkerPool() {
  m_quitting.store(true, std::memory_order_release);
  for (auto& w : m_workers) {
    w->start.signal();
    w->accepted.wait();
  }
  for (auto& w : m_workers) {
    w->done.wait();
    w->thread.join();
  }
}

int WorkerPool::default_size(bool limit_to_one) {
  if (limit_to_one) return 1;
  const unsigned cpus = std::thread::hardware_concurrency();
  return std::clamp(int(cpus), 1, 4);
}

void WorkerPool::loop(Worker& worker) {
  for (;;) {
    worker.start.wait();
    m_busy.fetch_add(1, std::memory_order_acq_rel);
    // done starts signalled and resets itself when waited on. Resetting it before accepting keeps
    // run's later wait from passing on an earlier signal.
    worker.done.reset();
    worker.accepted.signal();
    if (m_quitting.load(std::memory_order_acquire)) {
      m_busy.fetch_sub(1, std::memory_order_acq_rel);
      worker.done.signal();
      return;
    }
    if (worker.job.run && worker.job.first_row < worker.job.end_row) worker.job.run(worker.job);
    m_busy.fetch_sub(1, std::memory_order_acq_rel);
    worker.done.signal();
  }
}

void WorkerPool::run(int code, int rows, WorkerJobFn fn, const void* params) {
  if (rows <= 0 || !fn) return;
  std::lock_guard lock(m_job_lock);
  const int n = size();
  for (int i = 0; i < n; ++i) {
    Worker& w = *m_workers[size_t(i)];
    w.job.code = code;
    // Example: 10 rows on 4 workers gives the shares 0-2, 2-5, 5-7 and 7-10.
    w.job.first_row = int(int64_t(i) * rows / n);
    w.job.end_row = int(int64_t(i + 1) * rows / n);
    w.job.run = fn;
    w.job.params = params;
    w.start.signal();
    w.accepted.wait();
  }
  for (auto& w : m_workers) w->done.wait();
}

}  // namespace koromi::graphics
