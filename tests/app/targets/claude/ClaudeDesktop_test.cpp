/*
 * Checks how ClaudeDesktop finds the session the app shows, with three session files in a
 * temporary folder and lambdas in place of the real window. A title from the readWindow port is
 * matched against the files; without one, the focus times in the files decide. Answers come
 * through callbacks, so the tests turn loop_ until a result is set, and log_ collects the lines
 * that tell the two paths apart.
 */
#include "app/targets/claude/ClaudeDesktop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "tests/app/RealTimeLoop.h"
#include "tests/support/TempFolder.h"

namespace qa = quindle::app;
using namespace std::chrono_literals;

namespace {

class ClaudeDesktopTest : public ::testing::Test {
 protected:
  ClaudeDesktopTest() {
    std::filesystem::create_directories(folder_.path());
    // For the shared title "Projekt X", "b" wins through its activity at 9, although "a" was
    // focused later (3 against 2). "c" has the latest focus, 5, so the fallback to the files gives
    // a session which that title cannot give.
    write("local_a.json", R"({"sessionId":"a","title":"Projekt X","lastFocusedAt":3,"lastActivityAt":1})");
    write("local_b.json", R"({"sessionId":"b","title":"Projekt X","lastFocusedAt":2,"lastActivityAt":9})");
    write("local_c.json", R"({"sessionId":"c","title":"Docs","lastFocusedAt":5})");
  }
  void write(const std::string& name, const std::string& json) { std::ofstream(folder_ / name) << json; }

  // The lambdas hold this, so a ClaudeDesktop must not outlive the fixture; read is captured by
  // value because it is used after ports() has returned. windowTitle gives nothing, which leaves
  // the answer to readWindow.
  qa::ClaudeDesktop::Ports ports(std::optional<std::string> read) {
    qa::ClaudeDesktop::Ports p;
    p.runningPid = [this] { return running_; };
    p.frontPid = [this] { return front_; };
    p.windowTitle = [](int) { return std::nullopt; };
    p.readWindow = [read](int, const qa::ClaudeDesktop::Titles&) { return qa::ClaudeWindowWalk::Result{read, "note"}; };
    p.log = [this](std::string_view line) { log_.emplace_back(line); };
    return p;
  }

  std::optional<qa::ClaudeSessions::Session> inFront(qa::ClaudeDesktop& claude) {
    // The outer optional tells whether the callback came, the inner one whether it brought a
    // session. If the callback stays away for five seconds, the check below fails, so a test that
    // expects nullopt cannot pass by a missing answer.
    std::optional<std::optional<qa::ClaudeSessions::Session>> got;
    claude.sessionInFront(42, [&](auto session) { got = std::move(session); });
    EXPECT_TRUE(quindle::testsupport::runLoop(loop_, 5s, [&] { return got.has_value(); }));
    return got.value_or(std::nullopt);
  }

  // Declaration order matters: runner_ is built on loop_ and sessions_ on the path of folder_, so
  // each must follow what it uses.
  quindle::testing::TempFolder folder_;
  qa::VirtualScheduler loop_;
  qa::CommandRunner runner_{loop_};
  qa::ClaudeSessions sessions_{folder_.path()};
  std::optional<int> running_;
  std::optional<int> front_;
  std::vector<std::string> log_;
};

}  // namespace

TEST_F(ClaudeDesktopTest, TheTitleReadFromTheWindowPicksTheMostRecentSessionOfThatTitle) {
  qa::ClaudeDesktop claude(loop_, runner_, sessions_, ports("Projekt X"));
  EXPECT_EQ(inFront(claude)->id, "b");
  EXPECT_EQ(log_, std::vector<std::string>{"claude session in front (window): Projekt X \xC2\xB7 note"});

  qa::ClaudeDesktop unknown(loop_, runner_, sessions_, ports("Nobody"));
  EXPECT_EQ(inFront(unknown), std::nullopt) << "no fallback to the files for a title no session has";
}

TEST_F(ClaudeDesktopTest, AnUndecidedWindowFallsBackToTheFilesAndSaysSo) {
  qa::ClaudeDesktop claude(loop_, runner_, sessions_, ports(std::nullopt));
  EXPECT_EQ(inFront(claude)->id, "c");
  EXPECT_EQ(log_, std::vector<std::string>{
                      "claude session in front NOT readable from window (note) \xE2\x86\x92 files say Docs"});

  std::filesystem::remove_all(folder_.path());
  // The comparison below covers the whole vector, so the line logged by the first call has to go.
  log_.clear();
  EXPECT_EQ(inFront(claude), std::nullopt);
  EXPECT_EQ(log_, std::vector<std::string>{
                      "claude session in front NOT readable from window (note) \xE2\x86\x92 files say -"});
}

TEST_F(ClaudeDesktopTest, WaitingForASessionThatNeverComesEndsFalseAtItsDeadline) {
  qa::ClaudeDesktop claude(loop_, runner_, sessions_, ports("Docs"));
  const qa::ClaudeSessions::Session awaited{"a", "Projekt X", 3, 1};
  for (const std::optional<int> front : {std::optional<int>(), std::optional<int>(42)}) {
    SCOPED_TRACE(front ? "the app shows another session" : "the app is not in front");
    front_ = front;
    std::optional<bool> result;
    const auto start = loop_.now();
    claude.waitUntilInFront(awaited, qa::seconds(8.0), [&](bool shown) { result = shown; });
    // The limit of 10 s lies beyond the 8 s deadline: a wait that never reports ends the loop and
    // fails the assertion instead of hanging.
    while (!result && loop_.now() - start < 10s) {
      loop_.advance(50ms);
      // The walk runs on a thread of its own; give it time to hand its answer back.
      if (front) quindle::testsupport::runLoop(loop_, 20ms);
    }
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    // Rules out a false given too early, such as at the first look at a wrong title.
    EXPECT_GE(loop_.now() - start, 8s);
  }
  // The window still says "Docs", now the title of the awaited session, so the same object must
  // answer true.
  front_ = 42;
  std::optional<bool> result;
  claude.waitUntilInFront({"c", "Docs", 5, 0}, qa::seconds(8.0), [&](bool shown) { result = shown; });
  ASSERT_TRUE(quindle::testsupport::runLoop(loop_, 5s, [&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
}

TEST_F(ClaudeDesktopTest, TheDeepLinkCarriesTheSessionIdEncoded) {
  EXPECT_EQ(qa::ClaudeDesktop::deepLink("local_3f2a-9"), "claude://code/continue?session=local_3f2a-9");
  // Unencoded, the & would start another query parameter. The é is encoded as its two UTF-8 bytes,
  // C3 and A9.
  EXPECT_EQ(qa::ClaudeDesktop::deepLink("a b&c=d/é"), "claude://code/continue?session=a%20b%26c%3Dd%2F%C3%A9");
  EXPECT_TRUE(qa::ClaudeDesktop::isClaudeWindowClass("claude", ""));
  EXPECT_TRUE(qa::ClaudeDesktop::isClaudeWindowClass("x", "Claude"));
  // A name that merely starts with "claude" is no match; above, a match in either argument was
  // enough.
  EXPECT_FALSE(qa::ClaudeDesktop::isClaudeWindowClass("claude-code", "XTerm"));
}
