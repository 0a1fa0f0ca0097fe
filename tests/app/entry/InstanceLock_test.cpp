/*
 * Checks the lock file that keeps a second instance from running: taking it, being refused it,
 * failing to open it, and reading the id it holds. An attempt ends in one of three ways, told
 * apart by its fields: a lock, the running holder's id with an empty error, or an error without an
 * id.
 */
#include "app/entry/InstanceLock.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(InstanceLock, OneHolderAtATimeWhoseIdTheOthersRead) {
  testing::TempFolder folder{"instance_lock"};
  const auto file = folder / "app.lock";
  {
    std::ofstream stale(file);
    // Longer than an id and its line break, so the exact comparison below fails if old text is
    // left behind the new id.
    stale << "garbage that is no id";
  }
  auto first = InstanceLock::acquire(file);
  ASSERT_NE(first.lock, nullptr) << first.error;
  EXPECT_EQ(contents(file), std::to_string(::getpid()) + "\n");

  // Asked by the same process, so the lock must exclude a second attempt, not just a second
  // process.
  const auto second = InstanceLock::acquire(file);
  EXPECT_EQ(second.lock, nullptr);
  EXPECT_TRUE(second.error.empty());
  EXPECT_EQ(second.runningPid, ::getpid());

  first.lock.reset();
  const auto third = InstanceLock::acquire(file);
  EXPECT_NE(third.lock, nullptr);
}

TEST(InstanceLock, AFileThatCannotBeOpenedIsNamedNotTaken) {
  testing::TempFolder folder{"instance_lock"};
  // The link's target does not exist: an open that followed the link could create it, which the
  // last check would notice.
  std::filesystem::create_symlink(folder / "elsewhere", folder / "link.lock");
  const std::vector<std::filesystem::path> files = {folder / "missing" / "app.lock", folder / "link.lock"};
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const auto attempt = InstanceLock::acquire(file);
    EXPECT_EQ(attempt.lock, nullptr);
    EXPECT_FALSE(attempt.runningPid.has_value());
    EXPECT_NE(attempt.error.find(file.string()), std::string::npos) << attempt.error;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
}

TEST(InstanceLock, TheIdInTheFileIsAWholeProcessId) {
  // White space may follow the id but not precede it; the last number exceeds even 64 bits.
  struct Case {
    const char* text;
    std::optional<pid_t> want;
  } cases[] = {
      {"4242\n", 4242},
      {"4242 \n\n", 4242},
      {"", std::nullopt},
      {"0\n", std::nullopt},
      {"-7\n", std::nullopt},
      {"42x\n", std::nullopt},
      {" 42\n", std::nullopt},
      // Cut to the width of a process id, the number would name process 1.
      {"4294967297\n", std::nullopt},
      {"99999999999999999999\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(InstanceLock::pidFromText(c.text), c.want);
  }
}

}  // namespace
}  // namespace quindle::app
