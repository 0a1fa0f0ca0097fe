#include "platform/ml/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace quindle::platform::ml {
namespace {

TEST(ThreadPool, EveryIndexRunsOnceAndNoWorkerRunsTwiceAtOnce) {
  for (int threads : {1, 2, 5}) {
    ThreadPool pool(threads);
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{1001}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(n) + " indices");
      std::vector<std::atomic<int>> hits(n);
      std::vector<std::atomic<int>> busy(static_cast<std::size_t>(threads));
      std::atomic<bool> overlap{false}, badWorker{false};
      // Many loops back to back: the hand-over between loops is where a spinning pool could go wrong.
      for (int round = 0; round < 50; ++round) {
        pool.parallelFor(n, [&](std::size_t b, std::size_t e, int worker) {
          if (worker < 0 || worker >= threads) {
            badWorker = true;
            return;
          }
          if (busy[static_cast<std::size_t>(worker)].fetch_add(1) != 0) overlap = true;
          for (std::size_t i = b; i < e; ++i) hits[i].fetch_add(1);
          busy[static_cast<std::size_t>(worker)].fetch_sub(1);
        });
      }
      EXPECT_FALSE(badWorker);
      EXPECT_FALSE(overlap);
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(hits[i].load(), 50) << i;
    }
  }
}

TEST(ThreadPool, ANestedLoopRunsOnItsCaller) {
  ThreadPool pool(4);
  std::vector<std::atomic<int>> hits(40 * 7);
  pool.parallelFor(40, [&](std::size_t b, std::size_t e, int) {
    for (std::size_t i = b; i < e; ++i) {
      pool.parallelFor(7, [&](std::size_t ib, std::size_t ie, int worker) {
        EXPECT_EQ(worker, 0);
        for (std::size_t j = ib; j < ie; ++j) hits[i * 7 + j].fetch_add(1);
      });
    }
  });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

}  // namespace
}  // namespace quindle::platform::ml
