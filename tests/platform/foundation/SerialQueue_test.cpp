/*
 * Queues tasks from one or several threads and checks that the queue runs them singly and in
 * order, survives tasks that throw, and finishes waiting work when it is destroyed. drain() is the
 * meeting point: once it returns, the tasks queued before it have run, and the tests read the
 * results without a lock.
 */
#include "platform/foundation/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quindle::platform::dispatch {
namespace {

TEST(SerialQueue, TasksRunOneAtATimeInTheOrderEachCallerQueuedThem) {
  SerialQueue queue("test.order");
  constexpr int kProducers = 4;
  constexpr int kTasks = 2000;
  std::vector<std::vector<int>> seen(kProducers);  // touched only by the queue's tasks
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kTasks; ++i) {
        queue.async([&, p, i] {
          // A task that finds the counter above 1 after its own increment has started while
          // another was still running.
          if (++inside > 1) overlapped = true;
          seen[static_cast<std::size_t>(p)].push_back(i);
          --inside;
        });
      }
    });
  }
  // Joined first, so that all 8000 tasks are queued before drain() is called.
  for (auto& t : producers) t.join();
  queue.drain();
  EXPECT_FALSE(overlapped);
  for (int p = 0; p < kProducers; ++p) {
    SCOPED_TRACE(p);
    const auto& got = seen[static_cast<std::size_t>(p)];
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kTasks));
    // Order is checked per producer, since the way the four threads interleave is not fixed.
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i);
  }
}

TEST(SerialQueue, AThrowingTaskIsLoggedAndTheQueueGoesOn) {
  std::vector<std::string> lines;  // written by the queue's thread, read after drain()
  // lines is declared before the queue and so outlives it; the log callback refers to it for as
  // long as the queue can run tasks.
  SerialQueue queue("test.throw", [&](std::string_view line) { lines.emplace_back(line); });
  int ran = 0;
  queue.async([] { throw std::runtime_error("bad task"); });
  // An int has no what(), so the log line can say only that it was no std::exception.
  queue.async([] { throw 7; });
  queue.async([&] { ++ran; });
  queue.drain();
  EXPECT_EQ(ran, 1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "serial queue \"test.throw\": a task threw an exception: bad task");
  EXPECT_EQ(lines[1], "serial queue \"test.throw\": a task threw something that is not a std::exception");
}

TEST(SerialQueue, WithoutALogTheFailureGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  {
    SerialQueue queue("test.stderr");
    queue.async([] { throw std::runtime_error("lost?"); });
    queue.drain();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "serial queue \"test.stderr\": a task threw an exception: lost?\n");
}

TEST(SerialQueue, DestructionRunsWhatIsStillQueued) {
  std::atomic<int> ran{0};
  {
    SerialQueue queue("test.destroy");
    queue.async([&] {
      // Keeps the worker busy so that the queue is destroyed with the other tasks still waiting.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++ran;
    });
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
  }
  // The slow task and the ten behind it make 11. The count is read after the queue's scope has
  // closed, so the destructor must have waited for them all.
  EXPECT_EQ(ran.load(), 11);
}

TEST(SerialQueue, DrainOnAnUnusedQueueReturnsAtOnce) {
  SerialQueue queue("test.idle");
  queue.drain();
  EXPECT_EQ(queue.label(), "test.idle");
}

}  // namespace
}  // namespace quindle::platform::dispatch
