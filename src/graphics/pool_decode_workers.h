#pragma once
// The pixel worker pool lent to the image decoder: the two parts of a .kcg decode run on
// two workers at once (job codes 1000..1003). Header-only, so graphics needs nothing of
// the data library beyond its interface.
//
// Threads: run_pair may be called from the decoder thread while the main thread is not
// composing; the pool serialises callers.
#include <functional>

#include "data/decode_workers.h"
#include "graphics/worker_pool.h"

namespace koromi::graphics {

class PoolDecodeWorkers final : public data::DecodeWorkers {
 public:
  explicit PoolDecodeWorkers(WorkerPool& pool) : m_pool(pool) {}

  int count() const override { return m_pool.size(); }

  // The two parts are the two "rows" of one job: with two or more workers each part gets
  // a worker of its own; with one worker both run on it, one after the other.
  void run_pair(int job_code, const std::function<void(int part)>& part) override {
    m_pool.run(job_code, 2, &run_parts, &part);
  }

 private:
  static void run_parts(const WorkerJob& job) {
    const auto& part = *static_cast<const std::function<void(int)>*>(job.params);
    for (int i = job.first_row; i < job.end_row; ++i) part(i);
  }

  WorkerPool& m_pool;
};

}  // namespace koromi::graphics
