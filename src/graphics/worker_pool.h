#pragma once
// The pixel worker pool: 1 to 4 threads that each run one share of the rows of a job.
//
// One job at a time. The main thread fills each worker's job record with its rows
// (worker i of n gets rows i*h/n to (i+1)*h/n - 1), signals its start event and waits
// for its accepted event; after starting every worker it waits for each done event.
// A worker touches only the destination rows of its own share.
//
// Threads: run() may be called from any thread (the frame steps, the image decoder);
// callers are served one job at a time. The destructor runs after every caller is done.
// The workers call only the job functions.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/event.h"

namespace koromi::graphics {

struct WorkerJob;
using WorkerJobFn = void (*)(const WorkerJob& job);

// One worker's job record: the job code (101..104 blending, 11/21/29/41 scaling,
// 1000..1003 image decoding), its rows and the job's parameters.
struct WorkerJob {
  int code = 0;
  int first_row = 0;
  int end_row = 0;  // one past the last row of the share
  WorkerJobFn run = nullptr;
  const void* params = nullptr;
};

class WorkerPool {
 public:
  // `workers` is clamped to 1..4.
  explicit WorkerPool(int workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int size() const { return int(m_workers.size()); }

  // Splits rows 0..rows-1 among the workers, runs `fn` on each share and returns when all
  // are done. Shares may be empty when there are fewer rows than workers.
  void run(int code, int rows, WorkerJobFn fn, const void* params);

  // True while every worker waits for work (read by the frame-thread message pump).
  bool idle() const { return m_busy.load(std::memory_order_acquire) == 0; }

  // The number of processors clamped to 1..4, or 1 when the settings limit the pool.
  static int default_size(bool limit_to_one);

 private:
  struct Worker {
    Event start{EventReset::Auto, EventState::Unsignalled};
    Event accepted{EventReset::Auto, EventState::Unsignalled};
    Event done{EventReset::Auto, EventState::Signalled};
    WorkerJob job;
    std::thread thread;
  };
  void loop(Worker& worker);

  std::mutex m_job_lock;  // one job at a time
  std::vector<std::unique_ptr<Worker>> m_workers;
  std::atomic<bool> m_quitting{false};
  std::atomic<int> m_busy{0};
};

}  // namespace koromi::graphics
