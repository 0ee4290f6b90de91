/*
 * Tests the pool that splits a job's rows among worker threads, and the two-part decode adapter
 * built on it. The first test logs every row visit and every share's range, then compares them
 * with the even split i*rows/n. It also checks that the pool size is clamped to between 1 and 4.
 * The second test has two threads calling run at once, each tagging its shares with its own code,
 * and checks that shares of different jobs never run together. The last test checks that the
 * adapter runs its two parts on two threads, or on one thread in the order 0 then 1.
 */
#include "graphics/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "graphics/pool_decode_workers.h"

namespace koromi::graphics {
namespace {

// Visit counters are atomic because the shares of one job may run on several threads at once; the
// list of shares is guarded by the mutex instead.
struct RowLog {
  std::vector<std::atomic<int>> visits;
  std::mutex mutex;
  std::vector<std::pair<int, int>> shares;
  explicit RowLog(int rows) : visits(size_t(rows)) {}
};

void log_rows(const WorkerJob& job) {
  // The test hands &log as the job's params, so the const void pointer is cast back to the RowLog
  // it came from.
  auto& log = *static_cast<RowLog*>(const_cast<void*>(job.params));
  // A share covers the half-open range first_row .. end_row - 1, so every count should end at
  // exactly 1.
  for (int r = job.first_row; r < job.end_row; ++r) log.visits[size_t(r)]++;
  std::lock_guard lock(log.mutex);
  log.shares.emplace_back(job.first_row, job.end_row);
}

TEST(WorkerPool, EveryRowOnceInContiguousShares) {
  for (int workers = 1; workers <= 4; ++workers) {
    WorkerPool pool(workers);
    EXPECT_EQ(pool.size(), workers);
    for (int rows : {1, 2, 3, 7, 720}) {
      RowLog log(rows);
      // With 4 workers and 7 rows the bounds are 0, 1, 3, 5 and 7, giving shares [0,1), [1,3),
      // [3,5) and [5,7).
      pool.run(101, rows, log_rows, &log);
      for (int r = 0; r < rows; ++r) ASSERT_EQ(log.visits[size_t(r)].load(), 1) << workers << " " << rows;
      // Worker i of n gets rows i*h/n .. (i+1)*h/n - 1; empty shares run nothing.
      std::set<std::pair<int, int>> expected;
      for (int i = 0; i < workers; ++i) {
        // When there are fewer rows than workers, integer division gives equal bounds. With 4
        // workers and 1 row only worker 3 gets a share.
        if (i * rows / workers < (i + 1) * rows / workers)
          expected.emplace(i * rows / workers, (i + 1) * rows / workers);
      }
      // Shares finish in any order, so both sides are compared as sets.
      const std::set<std::pair<int, int>> got(log.shares.begin(), log.shares.end());
      EXPECT_EQ(got, expected);
    }
    EXPECT_TRUE(pool.idle());
  }
  // A request of 0 gives 1 worker and a request of 9 gives 4.
  EXPECT_EQ(WorkerPool(0).size(), 1);
  EXPECT_EQ(WorkerPool(9).size(), 4);
  EXPECT_EQ(WorkerPool::default_size(true), 1);
}

TEST(WorkerPool, CallersOnSeveralThreadsAreServedOneJobAtATime) {
  WorkerPool pool(2);
  // These are static so that the capture-free lambda below can reach them.
  static std::atomic<int> in_flight{0};
  static std::atomic<bool> overlapped{false};
  auto job = [](const WorkerJob& j) {
    // Both shares of one job may run together; shares of two jobs may not.
    const int code = in_flight.fetch_add(j.code) + j.code;
    if (code != j.code && code != 2 * j.code) overlapped = true;
    // Yielding while counted as in flight widens the window in which an overlap would be seen.
    std::this_thread::yield();
    in_flight.fetch_sub(j.code);
  };
  std::thread other([&] {
    for (int i = 0; i < 300; ++i) pool.run(1000, 2, job, nullptr);
  });
  for (int i = 0; i < 300; ++i) pool.run(1, 2, job, nullptr);
  other.join();
  EXPECT_FALSE(overlapped.load());
}

TEST(PoolDecodeWorkers, RunsTheTwoPartsOnTwoWorkers) {
  WorkerPool pool(2);
  PoolDecodeWorkers workers(pool);
  EXPECT_EQ(workers.count(), 2);
  std::mutex m;
  std::set<std::thread::id> threads;
  std::set<int> parts;
  workers.run_pair(1001, [&](int part) {
    std::lock_guard lock(m);
    threads.insert(std::this_thread::get_id());
    parts.insert(part);
  });
  EXPECT_EQ(parts, (std::set<int>{0, 1}));
  // Two distinct thread ids show that the parts ran on separate workers.
  EXPECT_EQ(threads.size(), 2u);

  WorkerPool single(1);
  PoolDecodeWorkers serial(single);
  std::vector<int> order;
  serial.run_pair(1000, [&](int part) { order.push_back(part); });
  // On a one-worker pool the parts still both run, part 0 first.
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace koromi::graphics
