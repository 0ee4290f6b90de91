#pragma once
// How the .kcg decoder borrows two pixel workers to decode its two parts at once.
//
// The engine's pixel worker pool (graphics/) implements this seam; until it is plugged
// in, ThreadPairWorkers keeps one helper thread of its own. Either way the caller
// returns only when both parts are done.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace koromi::data {

// Worker job codes of the .kcg decode, by encoding: 1000 raw, 1001 zlib, 1002 Snappy,
// 1003 WebP.
inline constexpr int kKcgJobBase = 1000;

class DecodeWorkers {
 public:
  virtual ~DecodeWorkers() = default;
  // Number of pixel workers the engine runs (1-4). Below 2 the parts are decoded one
  // after the other on the decoder thread.
  virtual int count() const = 0;
  // Runs part(0) on worker 0 and part(1) on worker 1 at the same time and waits for both.
  // Serves one job at a time: callers on different threads are serialised.
  virtual void run_pair(int job_code, const std::function<void(int part)>& part) = 0;
};

// A stand-alone pair: part 0 runs on the calling thread, part 1 on one helper thread that
// lives as long as the object.
class ThreadPairWorkers final : public DecodeWorkers {
 public:
  ThreadPairWorkers();
  ~ThreadPairWorkers() override;
  ThreadPairWorkers(const ThreadPairWorkers&) = delete;
  ThreadPairWorkers& operator=(const ThreadPairWorkers&) = delete;

  int count() const override { return 2; }
  void run_pair(int job_code, const std::function<void(int part)>& part) override;

 private:
  void helper_loop();

  std::mutex m_job_lock;  // one job at a time
  std::mutex m_mutex;
  std::condition_variable m_cv;
  const std::function<void(int)>* m_job = nullptr;
  bool m_job_done = false;
  bool m_stop = false;
  std::thread m_helper;
};

// One worker: count() is 1, so callers decode serially. run_pair still works (in order).
class SerialWorkers final : public DecodeWorkers {
 public:
  int count() const override { return 1; }
  void run_pair(int, const std::function<void(int part)>& part) override {
    part(0);
    part(1);
  }
};

}  // namespace koromi::data
