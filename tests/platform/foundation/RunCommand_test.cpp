/*
 * Runs commands through runCommand and checks that it returns their trimmed output, or nothing
 * when the run fails in some way. Failures include a bad exit status, invalid UTF-8, too much
 * output, a missing program, the time limit and cancelling. The time limit test also looks at the
 * process group, to see that no member stays alive.
 */
#include "platform/foundation/process/RunCommand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/ProcessGroups.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace qp = quindle::platform::process;
using namespace std::chrono_literals;

namespace {

// Runs a script with sh, found on PATH, under a limit of two seconds unless the caller sets
// another.
std::optional<std::string> sh(const std::string& script, std::chrono::milliseconds limit = 2000ms) {
  qp::RunLimits limits;
  limits.time = limit;
  return qp::runCommand({"sh", {"-c", script}}, limits);
}

}  // namespace

TEST(RunCommand, OutputIsTrimmedStrictUtf8OfASuccessfulRun) {
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::string> want;
  };
  // The scripts write bytes in octal. \377 is 0xFF, which occurs nowhere in UTF-8, and \303 opens
  // a two-byte sequence that is cut off here. Output printed before a failure is dropped, as
  // "partial" shows.
  const Case cases[] = {
      {"trimmed at both ends", "printf ' \\n\\t a b \\n\\n'", "a b"},
      {"empty output is a result", "true", ""},
      {"inner line breaks stay", "printf 'one\\ntwo\\n'", "one\ntwo"},
      {"utf-8 kept", "printf 'Gr\\303\\274\\303\\237e \\342\\200\\224 \\360\\237\\230\\200'", "Grüße — 😀"},
      {"exit status 1", "echo partial; exit 1", std::nullopt},
      {"ended by a signal", "echo partial; kill -9 $$", std::nullopt},
      {"invalid utf-8", "printf 'ab\\377cd'", std::nullopt},
      {"truncated utf-8 sequence", "printf 'ab\\303'", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sh(c.script), c.want);
  }
}

TEST(RunCommand, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // A shell would expand, split or run parts of this text; it comes back unchanged only if it is
  // passed on as a single argument.
  const std::string tricky = "it's \"quoted\" $HOME `id` ; rm -rf / | cat\t*";
  EXPECT_EQ(qp::runCommand({"printf", {"%s", tricky}}), tricky);
  EXPECT_EQ(qp::runCommand({"printf", {"[%s][%s]", "a b", ""}}), "[a b][]");
}

TEST(RunCommand, MissingProgramsAndOversizedOutputGiveNothing) {
  EXPECT_EQ(qp::runCommand({"quindle-no-such-program", {}}), std::nullopt);
  EXPECT_EQ(qp::runCommand({"/nonexistent/folder/program", {}}), std::nullopt);
  EXPECT_EQ(qp::runCommand({"", {}}), std::nullopt);

  qp::RunLimits small;
  // The cap is inclusive: 1001 bytes give nothing, while the number padded to exactly 1000 digits
  // is returned.
  small.outputBytes = 1000;
  EXPECT_EQ(qp::runCommand({"head", {"-c", "1001", "/dev/zero"}}, small), std::nullopt);
  EXPECT_EQ(qp::runCommand({"printf", {"%01000d", "7"}}, small)->size(), 1000u);
  // A command that writes forever is stopped at the cap, long before its time limit.
  small.time = 60s;
  EXPECT_EQ(qp::runCommand({"yes", {}}, small), std::nullopt);
}

TEST(RunCommand, ProgramsAreFoundOnPath) {
  quindle::testing::TempFolder folder;
  quindle::testing::ScopedEnvironment env({{"PATH", "/nonexistent:/usr/bin:/bin"}});
  EXPECT_TRUE(qp::findExecutable("sh").has_value());
  EXPECT_EQ(qp::findExecutable("quindle-no-such-program"), std::nullopt);
  EXPECT_EQ(qp::findExecutable(""), std::nullopt);
  EXPECT_EQ(qp::findExecutable((folder / "absent").string()), std::nullopt);
}

TEST(RunCommand, AtTheLimitTheWholeProcessGroupEndsAlsoWhenItIgnoresTerm) {
  quindle::testing::TempFolder folder;
  struct Case {
    const char* name;
    const char* script;
  };
  // The argument after the script becomes $0, so each script writes its shell's pid to the pid
  // file. In the third case the shell ends at once, but the background sleep keeps the output
  // open, so the run still lasts until the limit.
  const Case cases[] = {
      {"plain sleep", "echo $$ > \"$0\"; sleep 5; echo late"},
      {"ignores SIGTERM, with a child that inherits it", "trap '' TERM; echo $$ > \"$0\"; sleep 5 & sleep 5; wait"},
      {"ended shell, output held by a background child", "echo $$ > \"$0\"; sleep 5 &"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pidFile = folder / "pid";
    // Removes the previous case's pid, which could otherwise be taken for this one's.
    std::filesystem::remove(pidFile);
    qp::RunLimits limits;
    limits.time = 300ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qp::runCommand({"sh", {"-c", c.script, pidFile.string()}}, limits), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    // The sleeps last five seconds, so a run that merely waited for them would take longer than
    // four.
    EXPECT_LT(took, 4s) << "the run waited for the command instead of ending it";
    // The shell's pid is used as the group's id below, which holds because the command leads its
    // own process group.
    const auto pid = quindle::testing::pidFromFile(pidFile);
    ASSERT_TRUE(pid.has_value());
    // A killed process is gone once the kernel has run its exit, a moment later on a loaded machine. Two
    // seconds at most: the group's sleeps would end by themselves only after five.
    const auto gone = std::chrono::steady_clock::now() + 2s;
    while (!quindle::testing::liveMembersOfGroup(*pid).empty() && std::chrono::steady_clock::now() < gone) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(quindle::testing::liveMembersOfGroup(*pid).empty());
  }
}

TEST(RunCommand, ACancelledRunEndsItsCommand) {
  // Already set when the run starts. The command would take 20 seconds and the limit is 30, so
  // ending in under 10 can only come from the cancel flag.
  std::atomic<bool> cancel{true};
  qp::RunLimits limits;
  limits.time = 30s;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qp::runCommand({"sleep", {"20"}}, limits, &cancel), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}
