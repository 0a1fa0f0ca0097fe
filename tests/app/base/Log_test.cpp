#include "app/base/Log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/CoreLog.h"
#include "platform/foundation/logfile/LogFile.h"
#include "tests/support/LogLines.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace Log = quindle::app::Log;

class DataHome : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/applog_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    setenv("XDG_DATA_HOME", tmpl, 1);
    // The history's own root does not move the log.
    setenv("TARNWICK_HISTORY_ROOT", (root / "history").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root); }
  static inline fs::path root;
};
[[maybe_unused]] auto* const kDataHome = ::testing::AddGlobalTestEnvironment(new DataHome);

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using quindle::testing::linesOf;
using quindle::testing::messageAfterTimestamp;

// True when the file holds exactly one line: a time stamp, two spaces, message, a line feed.
bool holdsOnly(const fs::path& file, const std::string& message) {
  const std::string text = readFile(file);
  const auto lines = linesOf(text);
  return !text.empty() && text.back() == '\n' && lines.size() == 1 && messageAfterTimestamp(lines[0]) == message;
}

std::string logCapturingStderr(const std::string& message) {
  ::testing::internal::CaptureStderr();
  Log::app(message);
  Log::flush();
  return ::testing::internal::GetCapturedStderr();
}

class AppLogTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(DataHome::root / "Tarnwick"); }
};

TEST_F(AppLogTest, FirstLineCreatesFolderAndFileHoldingExactlyThatLine) {
  EXPECT_EQ(Log::fileURL(), DataHome::root / "Tarnwick" / "tarnwick.log");
  fs::remove_all(DataHome::root / "Tarnwick");
  const std::string before = quindle::platform::logfile::timestamp(std::chrono::system_clock::now());
  logCapturingStderr("launch v1.0");
  const std::string after = quindle::platform::logfile::timestamp(std::chrono::system_clock::now());
  EXPECT_TRUE(holdsOnly(Log::fileURL(), "launch v1.0")) << readFile(Log::fileURL());
  // The stamp is the local time of the call: the fixed-width form orders like the times it shows.
  const std::string stamp = readFile(Log::fileURL()).substr(0, before.size());
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
  EXPECT_FALSE(fs::exists(DataHome::root / "history"));
}

TEST_F(AppLogTest, LinesKeepCallOrderAndPlaceholdersArriveLiterally) {
  std::string err = logCapturingStderr("history: 100%1 saved %d");
  err += logCapturingStderr("second");
  auto lines = linesOf(readFile(Log::fileURL()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(messageAfterTimestamp(lines[0]), "history: 100%1 saved %d");
  EXPECT_EQ(messageAfterTimestamp(lines[1]), "second");
  EXPECT_NE(err.find("[Tarnwick] history: 100%1 saved %d\n"), std::string::npos) << err;
}

TEST_F(AppLogTest, ADeletedFileIsStartedAnew) {
  logCapturingStderr("old");
  fs::remove(Log::fileURL());
  logCapturingStderr("new");
  EXPECT_TRUE(holdsOnly(Log::fileURL(), "new")) << readFile(Log::fileURL());
}

TEST_F(AppLogTest, TheCoreLogAppendsToTheFileTheApplicationLogMade) {
  // Without an application identifier the core log keeps off the file; this program is a test.
  logCapturingStderr("from the application");
  ::testing::internal::CaptureStderr();
  quindle::core::CoreLog::write("from the core");
  quindle::core::CoreLog::flush();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(quindle::core::CoreLog::logFileURL(), Log::fileURL());
  EXPECT_EQ(linesOf(readFile(Log::fileURL())).size(), 1u);
}

TEST_F(AppLogTest, AnUnwritableOrFullLogDropsLinesWithOneNoticePerFailure) {
  struct Case {
    const char* name;
    void (*breakIt)(const fs::path& file);
  };
  const Case cases[] = {
      {"log file is a folder", [](const fs::path& file) { fs::create_directories(file); }},
      {"disk full", [](const fs::path& file) { fs::create_symlink("/dev/full", file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(DataHome::root / "Tarnwick");
    fs::create_directories(DataHome::root / "Tarnwick");
    c.breakIt(Log::fileURL());
    std::string err = logCapturingStderr("one");
    err += logCapturingStderr("two");
    EXPECT_NE(err.find("[Tarnwick] two\n"), std::string::npos);
    std::size_t notices = 0;
    for (auto at = err.find("cannot append"); at != std::string::npos; at = err.find("cannot append", at + 1))
      ++notices;
    EXPECT_EQ(notices, 1u) << err;

    fs::remove_all(DataHome::root / "Tarnwick");
    logCapturingStderr("recovered");  // a good write arms the notice again for the next case
    EXPECT_TRUE(holdsOnly(Log::fileURL(), "recovered")) << readFile(Log::fileURL());
  }
}

pid_t spawnWriter(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The core log writes only into a file that is already there. A core line written right after the
// application's first line, in a new log folder, must land too, and after it: the first line is in the
// file before its call returns, not later on its queue.
TEST_F(AppLogTest, ACoreLineRightAfterTheFirstApplicationLineLandsAfterIt) {
  for (int run = 0; run < 5; ++run) {
    fs::remove_all(DataHome::root / "Tarnwick");
    const pid_t pid = spawnWriter({QUINDLE_TEST_LOG_WRITER, "launch", "L", "1", "1"});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed, status " << status;
    std::vector<std::string> messages;
    for (const auto& line : linesOf(readFile(Log::fileURL())))
      messages.push_back(messageAfterTimestamp(line).value_or(line));
    EXPECT_EQ(messages, (std::vector<std::string>{"L application", "L core"})) << "run " << run;
  }
}

TEST_F(AppLogTest, ProcessesWritingTenThousandLinesEachLoseAndTearNone) {
  fs::create_directories(DataHome::root / "Tarnwick");
  std::ofstream(Log::fileURL()).flush();  // the core log writes only into an existing file
  constexpr int kLines = 10000;
  constexpr int kThreads = 4;
  // One process through the application log, one through the core log and one through both in turn,
  // each from four threads, all at once.
  const std::map<std::string, std::string> writers = {{"A", "app"}, {"B", "core"}, {"C", "both"}};
  std::vector<pid_t> pids;
  for (const auto& [tag, mode] : writers) {
    pids.push_back(spawnWriter({QUINDLE_TEST_LOG_WRITER, mode, tag, std::to_string(kLines), std::to_string(kThreads)}));
    ASSERT_GT(pids.back(), 0) << mode;
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed, status " << status;
  }

  const std::string tail(120, 'q');
  std::map<std::string, std::set<int>> seen;
  std::size_t bad = 0;
  for (const auto& line : linesOf(readFile(Log::fileURL()))) {
    // "<tag> <thread> <index> qqq…": anything else is a torn or merged line.
    auto message = messageAfterTimestamp(line);
    std::istringstream fields(message.value_or(""));
    std::string tag, rest;
    int thread = -1, index = -1;
    fields >> tag >> thread >> index >> rest;
    if (!message || writers.count(tag) == 0 || thread < 0 || thread >= kThreads || index < 0 || rest != tail ||
        !fields.eof() || message->back() != 'q') {
      if (++bad <= 3) ADD_FAILURE() << "torn or merged line: " << line;
      continue;
    }
    EXPECT_EQ(index % kThreads, thread) << line;
    EXPECT_TRUE(seen[tag].insert(index).second) << "duplicated: " << line;
  }
  EXPECT_EQ(bad, 0u);
  for (const auto& [tag, mode] : writers) {
    EXPECT_EQ(seen[tag].size(), static_cast<std::size_t>(kLines)) << mode;
  }
}

}  // namespace
