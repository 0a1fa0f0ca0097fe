#include "app/base/QtScheduler.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quindle::app {
namespace {

using namespace std::chrono_literals;

class QtSchedulerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "qt_scheduler_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
  }

  // Runs the loop until `done` holds or five seconds pass (a guard only: the tests finish in
  // milliseconds).
  template <class Pred>
  bool runUntil(Pred done) {
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(5000);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (done()) loop.quit();
    });
    poll.start(1);
    if (!done()) loop.exec();
    return done();
  }

  QtScheduler scheduler;
};

TEST_F(QtSchedulerTest, TasksRunOnTheLoopInTimeOrder) {
  std::vector<std::string> ran;
  scheduler.after(30ms, [&] { ran.push_back("later"); });
  scheduler.after(5ms, [&] { ran.push_back("sooner"); });
  scheduler.post([&] { ran.push_back("posted"); });
  EXPECT_TRUE(ran.empty());  // nothing runs until the loop does
  ASSERT_TRUE(runUntil([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"posted", "sooner", "later"}));
}

TEST_F(QtSchedulerTest, PostFromAWorkerThreadRunsOnTheMainThread) {
  const auto main = std::this_thread::get_id();
  std::thread::id ranOn;
  bool ran = false;
  std::thread([&] { scheduler.post([&] { ranOn = std::this_thread::get_id(), ran = true; }); }).join();
  ASSERT_TRUE(runUntil([&] { return ran; }));
  EXPECT_EQ(ranOn, main);
}

TEST_F(QtSchedulerTest, CancelStopsTasksAndRepeatsEvenFromInside) {
  bool cancelledRan = false;
  scheduler.cancel(scheduler.after(1ms, [&] { cancelledRan = true; }));
  scheduler.cancel(scheduler.post([&] { cancelledRan = true; }));
  int beats = 0;
  Scheduler::TaskId id = 0;
  id = scheduler.every(1ms, [&] {
    if (++beats == 3) scheduler.cancel(id);
  });
  bool later = false;
  scheduler.after(40ms, [&] { later = true; });
  ASSERT_TRUE(runUntil([&] { return later; }));
  EXPECT_EQ(beats, 3);
  EXPECT_FALSE(cancelledRan);
}

TEST_F(QtSchedulerTest, WatchedFdWakesTheLoop) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string got;
  const auto watch = scheduler.watchReadable(fds[0], [&] {
    char c;
    if (::read(fds[0], &c, 1) == 1) got += c;
  });
  std::thread writer([&] { (void)::write(fds[1], "k", 1); });
  ASSERT_TRUE(runUntil([&] { return got == "k"; }));
  writer.join();
  scheduler.cancel(watch);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(QtSchedulerTest, ClockMovesWithRealTime) {
  const auto before = scheduler.now();
  std::this_thread::sleep_for(2ms);
  EXPECT_GE(scheduler.now() - before, 2ms);
}

}  // namespace
}  // namespace quindle::app
