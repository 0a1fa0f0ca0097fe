#include "platform/ml/ThreadPool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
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

// Held to two processors (taskset), a pool with a thread for every processor of the machine would have its
// spinning workers take turns on those two. The test holds itself to fewer processors than it was given
// (two, or one where it was given two, as CI gives it), so it proves this wherever it runs.
TEST(ThreadPool, ByDefaultOneThreadPerProcessorTheProcessMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "given one processor, the process cannot be held to fewer";
  const int wanted = std::min(2, CPU_COUNT(&all) - 1);
  cpu_set_t fewer;
  CPU_ZERO(&fewer);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &fewer);
      ++taken;
    }
  }
  // The mask belongs to this thread; the pool's threads inherit it, and the test's other threads keep theirs.
  ASSERT_EQ(::sched_setaffinity(0, sizeof fewer, &fewer), 0);
  const int threads = ThreadPool(0).threadCount();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(threads, wanted);
  EXPECT_EQ(ThreadPool(0).threadCount(), CPU_COUNT(&all));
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

// Stages where every index reads all of the previous stage's plain (non-atomic) results: a stage that
// began before the last one ended, or whose writes were not yet seen, gives a different sum. Each round
// starts from its own number, so results left from the round before are wrong too.
struct ChainedStages {
  explicit ChainedStages(std::vector<std::size_t> stageSizes) : sizes(std::move(stageSizes)) {
    for (std::size_t n : sizes) values.emplace_back(n, 0);
  }

  void run(ThreadPool& pool, int threads, int next, ThreadPool::Claim claim = ThreadPool::Claim::inTurn) {
    round = next;
    pool.parallelStages(
        sizes,
        [&](int stage, std::size_t i, int worker) {
          if (worker < 0 || worker >= threads) badWorker = true;
          values[static_cast<std::size_t>(stage)][i] = valueAt(stage, i);
        },
        claim);
  }

  // What index i of `stage` computes from the stage before, every index of it.
  std::uint64_t valueAt(int stage, std::size_t i) const {
    std::uint64_t before = static_cast<std::uint64_t>(round) + 1;
    for (int s = stage - 1; s >= 0; --s) {
      const auto& previous = values[static_cast<std::size_t>(s)];
      if (previous.empty()) continue;  // an empty stage passes its predecessor's results on
      before = std::accumulate(previous.begin(), previous.end(), std::uint64_t{0});
      break;
    }
    return before * 3 + i + 1;
  }

  // The same stages one index at a time.
  std::vector<std::vector<std::uint64_t>> expected() const {
    ChainedStages serial(sizes);
    serial.round = round;
    for (std::size_t s = 0; s < sizes.size(); ++s)
      for (std::size_t i = 0; i < sizes[s]; ++i) serial.values[s][i] = serial.valueAt(static_cast<int>(s), i);
    return serial.values;
  }

  std::vector<std::size_t> sizes;
  std::vector<std::vector<std::uint64_t>> values;
  int round = 0;
  std::atomic<bool> badWorker{false};
};

TEST(ThreadPool, StagesFollowEachOtherAndSeeTheWholeOfTheStageBefore) {
  const std::vector<std::vector<std::size_t>> plans{
      {}, {1}, {5}, {1, 1, 1, 1}, {8, 0, 3, 0, 0, 64, 1}, {0, 2}, {200, 7, 200, 7, 200, 1}};
  for (int threads : {1, 2, 8}) {
    ThreadPool pool(threads);
    for (const auto claim : {ThreadPool::Claim::inTurn, ThreadPool::Claim::byShare}) {
      for (const auto& plan : plans) {
        SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(plan.size()) + " stages" +
                     (claim == ThreadPool::Claim::byShare ? ", by share" : ", in turn"));
        ChainedStages stages(plan);
        // Regions back to back, as decoder steps come: the hand-over between them is where stage counters
        // or shares left from the last region could leak into the next.
        for (int round = 0; round < 30; ++round) stages.run(pool, threads, round, claim);
        EXPECT_FALSE(stages.badWorker);
        EXPECT_EQ(stages.values, stages.expected());
      }
    }
  }
}

// By share, a thread's own indices are the front of its share, one after another in order (so its reads
// run on from one into the next); whatever it takes beyond them comes from the ends of the others'.
TEST(ThreadPool, ByShareEachThreadTakesTheFrontOfItsOwnShareInOrder) {
  constexpr int kThreads = 4;
  ThreadPool pool(kThreads);
  const std::vector<std::size_t> sizes{37, 4, 1, 100};
  for (int round = 0; round < 50; ++round) {
    std::vector<std::vector<std::vector<std::size_t>>> taken(
        sizes.size(), std::vector<std::vector<std::size_t>>(static_cast<std::size_t>(kThreads)));
    pool.parallelStages(
        sizes,
        [&](int stage, std::size_t i, int worker) {
          taken[static_cast<std::size_t>(stage)][static_cast<std::size_t>(worker)].push_back(i);
        },
        ThreadPool::Claim::byShare);
    for (std::size_t s = 0; s < sizes.size(); ++s) {
      std::vector<int> hits(sizes[s]);
      for (int w = 0; w < kThreads; ++w) {
        SCOPED_TRACE("round " + std::to_string(round) + " stage " + std::to_string(s) + " worker " + std::to_string(w));
        const auto [begin, end] = balance(sizes[s], kThreads, w);
        std::size_t next = begin;
        for (const std::size_t i : taken[s][static_cast<std::size_t>(w)]) {
          ++hits[i];
          if (i >= begin && i < end) {
            EXPECT_EQ(i, next++) << "its own share out of order";
          }
        }
      }
      for (std::size_t i = 0; i < sizes[s]; ++i) EXPECT_EQ(hits[i], 1) << "stage " << s << " index " << i;
    }
  }
}

// A thread held back holds up no index but the one it holds: the others take the rest of its share from
// the end. The worker holds its first index until the caller has run every other one (or, were they not
// taken over, until a time runs out).
TEST(ThreadPool, ByShareAThreadHeldBackHasItsShareTakenByTheOthers) {
  ThreadPool pool(2);
  const std::size_t sizes[] = {40};
  std::atomic<int> byCaller{0}, byWorker{0};
  pool.parallelStages(
      sizes,
      [&](int, std::size_t, int worker) {
        if (worker == 0) {
          ++byCaller;
          return;
        }
        if (byWorker++ != 0) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (byCaller.load() < 39 && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      ThreadPool::Claim::byShare);
  EXPECT_EQ(byCaller + byWorker, 40);
  EXPECT_GE(byCaller.load(), 39);
}

TEST(ThreadPool, NoWorkerRunsTwoIndicesOfStagesAtOnce) {
  ThreadPool pool(8);
  std::vector<std::atomic<int>> busy(8);
  std::atomic<bool> overlap{false};
  const std::vector<std::size_t> sizes{64, 3, 64, 8};
  for (int round = 0; round < 50; ++round) {
    pool.parallelStages(
        sizes,
        [&](int, std::size_t, int worker) {
          if (busy[static_cast<std::size_t>(worker)].fetch_add(1) != 0) overlap = true;
          busy[static_cast<std::size_t>(worker)].fetch_sub(1);
        },
        round % 2 == 0 ? ThreadPool::Claim::inTurn : ThreadPool::Claim::byShare);
  }
  EXPECT_FALSE(overlap);
}

TEST(ThreadPool, LoopsStartedWhileStagesRunRunOnTheirCaller) {
  ThreadPool pool(4);
  const std::vector<std::size_t> outer{6, 5};
  std::vector<std::atomic<int>> hits(11 * 7);
  pool.parallelStages(outer, [&](int stage, std::size_t i, int) {
    const std::size_t base = (stage == 0 ? i : 6 + i) * 7;
    const std::vector<std::size_t> inner{3, 4};
    pool.parallelStages(inner, [&](int s, std::size_t j, int worker) {
      EXPECT_EQ(worker, 0);
      hits[base + (s == 0 ? j : 3 + j)].fetch_add(1);
    });
  });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

TEST(ThreadPool, StagesFromSeveralThreadsAtOnceEachGetTheirOwnResults) {
  ThreadPool pool(8);
  constexpr int kCallers = 4;
  std::vector<std::unique_ptr<ChainedStages>> stages;
  for (int c = 0; c < kCallers; ++c)
    stages.push_back(
        std::make_unique<ChainedStages>(std::vector<std::size_t>{16, 2, 16, static_cast<std::size_t>(c + 1)}));
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      for (int round = 0; round < 50; ++round)
        stages[static_cast<std::size_t>(c)]->run(pool, 8, round,
                                                 c % 2 == 0 ? ThreadPool::Claim::inTurn : ThreadPool::Claim::byShare);
    });
  for (auto& t : callers) t.join();
  for (const auto& s : stages) {
    EXPECT_FALSE(s->badWorker);
    EXPECT_EQ(s->values, s->expected());
  }
}

}  // namespace
}  // namespace quindle::platform::ml
