/*
 * Real shell commands run through CommandRunner, each with a time limit and a completion callback.
 * Completions arrive through the loop, so a test sees one only while runLoop turns it until a
 * condition holds or its own time is up. The cases cover a command that outlives its limit,
 * several at once, and a runner destroyed while its commands run. The scripts write their process
 * id to a file, which lets a test look for leftovers in the process group afterwards.
 */
#include "app/targets/common/CommandRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/base/VirtualScheduler.h"
#include "tests/app/RealTimeLoop.h"
#include "tests/support/ProcessGroups.h"
#include "tests/support/TempFolder.h"

namespace qa = quindle::app;
using namespace std::chrono_literals;
using quindle::testsupport::runLoop;

namespace {

struct Outcome {
  std::optional<std::string> output;
  // Counted rather than flagged, so a completion delivered twice shows up as 2.
  int calls = 0;
  std::thread::id thread;
  std::chrono::steady_clock::time_point at;
};

}  // namespace

TEST(CommandRunner, ASleeperUnderTheLimitGivesNothingAndLeavesNoProcess) {
  quindle::testing::TempFolder folder;
  qa::VirtualScheduler loop;
  qa::CommandRunner runner(loop);
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"sleeps", "echo $$ > \"$0\"; sleep 5"},
      {"ignores SIGTERM", "trap '' TERM; echo $$ > \"$0\"; sleep 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pidFile = folder / c.name;
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    // With sh -c the first argument after the script becomes $0, so the script writes its own
    // process id ($$) into pidFile.
    runner.run({"sh", {"-c", c.script, pidFile.string()}}, 2000ms, [&](std::optional<std::string> out) {
      outcome.output = std::move(out);
      ++outcome.calls;
      outcome.at = std::chrono::steady_clock::now();
    });
    ASSERT_TRUE(runLoop(loop, 10s, [&] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.output, std::nullopt);
    // The limit is 2000 ms and the script sleeps 5 s: an end between the two can only come from
    // the limit.
    EXPECT_GE(outcome.at - start, 2000ms);
    EXPECT_LT(outcome.at - start, 5s) << "the command ran to its end";
    const auto pid = quindle::testing::pidFromFile(pidFile);
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(quindle::testing::liveMembersOfGroup(*pid).empty());
    // Turns the loop a little longer, so that a late second completion would still be counted.
    runLoop(loop, 50ms);
    EXPECT_EQ(outcome.calls, 1);
  }
}

TEST(CommandRunner, RunsAtOnceFinishIndependentlyOnTheLoopThread) {
  qa::VirtualScheduler loop;
  qa::CommandRunner runner(loop);
  std::map<std::string, Outcome> outcomes;
  auto record = [&](const std::string& name) {
    // The name is copied because the parameter is gone by the time the completion runs; outcomes
    // outlives the runs and is taken by reference.
    return [&, name](std::optional<std::string> out) {
      // The entry appears with the first completion, so outcomes.size() is the number of runs that
      // have finished.
      auto& o = outcomes[name];
      o.output = std::move(out);
      ++o.calls;
      o.thread = std::this_thread::get_id();
    };
  };
  runner.run({"sh", {"-c", "sleep 5"}}, 2000ms, record("slow"));
  runner.run({"printf", {"one"}}, 2000ms, record("one"));
  runner.run({"sh", {"-c", "sleep 0.2; echo two"}}, 2000ms, record("two"));
  runner.run({"sh", {"-c", "exit 1"}}, 2000ms, record("fails"));
  // The byte 0xFF occurs in no valid UTF-8, so this run exits normally and still gives no output.
  runner.run({"printf", {"\xff"}}, 2000ms, record("bad utf-8"));

  ASSERT_TRUE(runLoop(loop, 10s, [&] { return outcomes.size() >= 4; }));
  EXPECT_FALSE(outcomes.contains("slow")) << "a quick run waited for the slow one";
  ASSERT_TRUE(runLoop(loop, 10s, [&] { return outcomes.size() == 5; }));
  runLoop(loop, 50ms);

  const std::map<std::string, std::optional<std::string>> want = {
      {"slow", std::nullopt}, {"one", "one"}, {"two", "two"}, {"fails", std::nullopt}, {"bad utf-8", std::nullopt}};
  for (const auto& [name, output] : want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcomes[name].output, output);
    EXPECT_EQ(outcomes[name].calls, 1);
    EXPECT_EQ(outcomes[name].thread, std::this_thread::get_id());
  }
}

TEST(CommandRunner, DestroyingTheRunnerEndsItsCommandsWithoutCompletions) {
  quindle::testing::TempFolder folder;
  qa::VirtualScheduler loop;
  int calls = 0;
  const auto pidFile = folder / "pid";
  {
    qa::CommandRunner runner(loop);
    // The 30 s limit lies beyond the 20 s sleep, so neither explains a process that is gone right
    // after the block: the runner's destructor must have ended it.
    runner.run({"sh", {"-c", "echo $$ > \"$0\"; sleep 20", pidFile.string()}}, 30000ms, [&](auto) { ++calls; });
    runner.run({"printf", {"done"}}, 2000ms, [&](auto) { ++calls; });
    // Waits up to 200 x 10 ms for the process id without turning the loop, so the finished printf
    // cannot have its completion delivered before the runner goes.
    for (int i = 0; i < 200 && !quindle::testing::pidFromFile(pidFile); ++i) std::this_thread::sleep_for(10ms);
  }
  // A completion still queued for the destroyed runner would run here and raise calls.
  runLoop(loop, 100ms);
  EXPECT_EQ(calls, 0);
  const auto pid = quindle::testing::pidFromFile(pidFile);
  ASSERT_TRUE(pid.has_value());
  EXPECT_TRUE(quindle::testing::liveMembersOfGroup(*pid).empty());
}
