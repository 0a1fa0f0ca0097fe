/*
 * Checks a gate that admits one holder at a time and queues the others in arrival order. A caller
 * enters through a future that turns ready once the gate is theirs, through a blocking call, or
 * through a guard that gives the gate back when it dies. A release hands the gate straight to the
 * oldest waiter and frees it only when nobody waits. The first tests poll futures on one thread,
 * so each handover is seen step by step; the later ones use real threads and the guard.
 */
#include "core/AsyncGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using quindle::core::AsyncGate;
using namespace std::chrono_literals;

// A wait of zero seconds only polls, so a future that is still queued gives false instead of
// blocking the test.
bool ready(const std::future<void>& f) { return f.wait_for(0s) == std::future_status::ready; }

TEST(AsyncGate, AFreeGateLetsInAtOnceAndAReleaseWithoutWaitersFreesIt) {
  AsyncGate gate;
  EXPECT_FALSE(gate.busy());
  auto first = gate.acquireAsync();
  EXPECT_TRUE(ready(first));
  EXPECT_TRUE(gate.busy());
  gate.release();
  EXPECT_FALSE(gate.busy());
  EXPECT_TRUE(ready(gate.acquireAsync()));
  gate.release();
  gate.release();  // on a free gate: no effect
  EXPECT_FALSE(gate.busy());
  EXPECT_TRUE(ready(gate.acquireAsync()));
}

TEST(AsyncGate, WaitersEnterInArrivalOrderOneAfterAnother) {
  AsyncGate gate;
  gate.acquire();  // the holder
  auto a = gate.acquireAsync();
  auto b = gate.acquireAsync();
  auto c = gate.acquireAsync();
  EXPECT_EQ(gate.waiterCount(), 3u);
  EXPECT_FALSE(ready(a) || ready(b) || ready(c));

  gate.release();
  EXPECT_TRUE(ready(a));
  EXPECT_FALSE(ready(b) || ready(c));
  gate.release();
  EXPECT_TRUE(ready(b));
  EXPECT_FALSE(ready(c));
  gate.release();
  EXPECT_TRUE(ready(c));
  // The queue is empty now, yet c still holds the gate: one holder and three waiters take four
  // releases.
  EXPECT_TRUE(gate.busy());
  gate.release();
  EXPECT_FALSE(gate.busy());
}

TEST(AsyncGate, ANewcomerAfterAReleaseQueuesBehindTheWaiterItWoke) {
  AsyncGate gate;
  gate.acquire();
  auto a = gate.acquireAsync();
  auto b = gate.acquireAsync();
  gate.release();  // hands over to a; the gate is never free in between
  ASSERT_TRUE(ready(a));
  EXPECT_TRUE(gate.busy());
  auto newcomer = gate.acquireAsync();
  EXPECT_FALSE(ready(newcomer));
  gate.release();  // a leaves: b was there first
  EXPECT_TRUE(ready(b));
  EXPECT_FALSE(ready(newcomer));
  gate.release();
  EXPECT_TRUE(ready(newcomer));
  gate.release();
}

TEST(AsyncGate, BlockedThreadsEnterInTheOrderTheyArrived) {
  AsyncGate gate;
  auto holder = gate.enter();
  std::mutex orderMutex;
  std::vector<std::string> order;
  std::vector<std::thread> threads;
  for (const char* name : {"A", "B", "C"}) {
    // Read before the thread starts; the loop below waits for the count to move on from it, 0 to 1
    // for A, 1 to 2 for B.
    const auto before = gate.waiterCount();
    threads.emplace_back([&, name] {
      auto guard = gate.enter();
      std::lock_guard lock(orderMutex);
      order.emplace_back(name);
    });
    // The next thread starts only once this one is queued, so arrival order is A, B, C.
    while (gate.waiterCount() == before) std::this_thread::yield();
  }
  holder.release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(gate.busy());
}

TEST(AsyncGate, OneHolderAtATimeUnderContention) {
  AsyncGate gate;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  // A plain int on purpose of the check: if two threads were inside together, increments could get
  // lost and the sum would miss 4000.
  int total = 0;  // only touched inside the gate
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto guard = gate.enter();
        int now = ++inside;
        int seen = most.load();
        // Raises the maximum without a lock. A failed exchange loads the current value into seen,
        // so the loop ends once most is at least now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++total;
        // Must come before the guard dies at the end of the pass; otherwise the next holder could
        // count 2 although the gate worked.
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(total, 8 * 500);
  EXPECT_FALSE(gate.busy());
  EXPECT_EQ(gate.waiterCount(), 0u);
}

TEST(AsyncGate, TheGuardReleasesOnFailureAndCanBeMovedOrAdopted) {
  AsyncGate gate;
  EXPECT_THROW(
      {
        auto guard = gate.enter();
        throw std::runtime_error("engine call failed");
      },
      std::runtime_error);
  EXPECT_FALSE(gate.busy());

  AsyncGate::Guard outer;
  {
    auto inner = gate.enter();
    outer = std::move(inner);
    EXPECT_FALSE(inner.holds());
  }
  EXPECT_TRUE(gate.busy());  // the moved-to guard still holds it
  outer.release();
  EXPECT_FALSE(gate.busy());

  auto entered = gate.acquireAsync();
  // The entry is already held here, so the guard adopts it; calling enter() instead would wait for
  // this very thread.
  entered.get();
  { AsyncGate::Guard adopted(gate, std::adopt_lock); }
  EXPECT_FALSE(gate.busy());
}

}  // namespace
