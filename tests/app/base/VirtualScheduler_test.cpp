#include "app/base/VirtualScheduler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quindle::app {
namespace {

using namespace std::chrono_literals;

TEST(VirtualScheduler, RunsDueTasksInTimeOrderAndTiesInSchedulingOrder) {
  VirtualScheduler s;
  std::vector<std::string> ran;
  s.after(300ms, [&] { ran.push_back("c"); });
  s.after(100ms, [&] { ran.push_back("a"); });
  s.after(100ms, [&] { ran.push_back("b"); });
  s.post([&] { ran.push_back("posted"); });

  EXPECT_EQ(s.advance(99ms), 1u);  // only the posted task is due
  EXPECT_EQ(ran, (std::vector<std::string>{"posted"}));
  s.advance(1ms);
  EXPECT_EQ(ran, (std::vector<std::string>{"posted", "a", "b"}));
  s.advance(10s);
  EXPECT_EQ(ran.back(), "c");
  EXPECT_EQ(s.pendingCount(), 0u);
}

TEST(VirtualScheduler, TaskSeesItsOwnDueTimeAndMaySchedulePastTheWindow) {
  VirtualScheduler s;
  const auto start = s.now();
  std::vector<Scheduler::Duration> seen;
  s.after(2s, [&] {
    seen.push_back(s.now() - start);
    s.after(2s, [&] { seen.push_back(s.now() - start); });  // due at 4 s: inside a 5 s advance
    s.after(4s, [&] { seen.push_back(s.now() - start); });  // due at 6 s: not yet
  });
  s.advance(5s);
  EXPECT_EQ(seen, (std::vector<Scheduler::Duration>{2s, 4s}));
  EXPECT_EQ(s.now() - start, 5s);
  s.advance(1s);
  EXPECT_EQ(seen.size(), 3u);
}

TEST(VirtualScheduler, RepeatingTaskKeepsItsBeatUntilItCancelsItself) {
  VirtualScheduler s;
  int runs = 0;
  Scheduler::TaskId id = 0;
  id = s.every(seconds(1.0 / 30), [&] {
    if (++runs == 30) s.cancel(id);
  });
  s.advance(10s);
  EXPECT_EQ(runs, 30);
  EXPECT_EQ(s.pendingCount(), 0u);
}

TEST(VirtualScheduler, CancelledTasksNeverRun) {
  VirtualScheduler s;
  bool ran = false;
  const auto delayed = s.after(1s, [&] { ran = true; });
  const auto posted = s.post([&] { ran = true; });
  s.cancel(delayed);
  s.cancel(posted);
  s.cancel(0);
  s.cancel(12345);
  s.advance(2s);
  EXPECT_FALSE(ran);
}

TEST(VirtualScheduler, PostFromAnotherThreadRunsOnTheTestThread) {
  VirtualScheduler s;
  std::thread::id ranOn;
  std::thread([&] { s.post([&] { ranOn = std::this_thread::get_id(); }); }).join();
  EXPECT_EQ(s.runPending(), 1u);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(VirtualScheduler, WatchedFdCallsItsWatcherWhileInputWaits) {
  VirtualScheduler s;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int calls = 0;
  const auto watch = s.watchReadable(fds[0], [&] {
    char c;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    ++calls;
  });
  EXPECT_EQ(s.pollFds(0ms), 0u);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_EQ(s.pollFds(100ms), 1u);
  EXPECT_EQ(calls, 1);
  s.cancel(watch);
  ASSERT_EQ(::write(fds[1], "y", 1), 1);
  EXPECT_EQ(s.pollFds(0ms), 0u);
  EXPECT_EQ(calls, 1);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace quindle::app
