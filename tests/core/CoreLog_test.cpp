/*
 * Checks where log messages go: to standard error, and also to the log file if the program carries
 * the application's identifier and the file already exists. One temporary data folder serves the
 * whole run, while the fixture clears the log's folder and sets the identifier before each test.
 * Tests then prepare the file, or leave it out, write through a helper that captures standard
 * error, and read the file back. The last test breaks the file in two ways and follows the log
 * through failure and recovery.
 */
#include "core/CoreLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/Constants.h"
#include "platform/foundation/bundle/Bundle.h"
#include "tests/support/LogLines.h"

namespace {

namespace fs = std::filesystem;
using quindle::core::CoreLog::flush;
using quindle::core::CoreLog::logFileURL;
using quindle::core::CoreLog::write;
namespace bundle = quindle::platform::bundle;

// The log file's address is fixed at first use, so the whole program runs with one data folder.
class DataHome : public ::testing::Environment {
 public:
  void SetUp() override {
    // An array rather than a pointer to a literal, because mkdtemp writes the generated name into
    // it.
    char tmpl[] = "/tmp/corelog_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    // Has to happen before anything asks for the log file's address, which is why it sits in the
    // global environment and not in the fixture.
    setenv("XDG_DATA_HOME", tmpl, 1);
  }
  void TearDown() override { fs::remove_all(root); }
  static inline fs::path root;
};
// The initialiser registers the environment before the tests run; GoogleTest takes ownership of
// the object and deletes it.
[[maybe_unused]] auto* const kDataHome = ::testing::AddGlobalTestEnvironment(new DataHome);

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CoreLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(DataHome::root / "Tarnwick");
    bundle::setIdentifier(std::string(quindle::core::Constants::bundleID));
  }
  // The identifier is state of the whole process, so it is taken back after each test.
  void TearDown() override { bundle::setIdentifier(std::nullopt); }

  // Leaves an empty file in place. Tests that expect lines in the file need this first, since the
  // log does not create it.
  static void makeLogFile() {
    fs::create_directories(logFileURL().parent_path());
    std::ofstream(logFileURL()).flush();
  }

  // Writes one message and returns what reached standard error.
  static std::string writeCapturingStderr(const std::string& message) {
    ::testing::internal::CaptureStderr();
    write(message);
    // Comes before the capture ends, so the message is complete both in the captured text and in
    // the file when the test reads them.
    flush();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(CoreLogTest, LogFileIsInTheApplicationDataFolder) {
  EXPECT_EQ(logFileURL(), DataHome::root / "Tarnwick" / "tarnwick.log");
}

TEST_F(CoreLogTest, TheApplicationAppendsTimestampedLinesToAnExistingFile) {
  makeLogFile();
  // The "%1" shows that the message is not treated as a format pattern.
  std::string err = writeCapturingStderr("engine: piece 0 has 1.2 s of speech, %1 stays");
  writeCapturingStderr("second");
  const std::string text = readFile(logFileURL());
  ASSERT_EQ(text.back(), '\n');
  const auto lines = quindle::testing::linesOf(text);
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_EQ(quindle::testing::messageAfterTimestamp(lines[0]), "engine: piece 0 has 1.2 s of speech, %1 stays");
  EXPECT_EQ(quindle::testing::messageAfterTimestamp(lines[1]), "second");
  EXPECT_NE(err.find("  engine: piece 0 has 1.2 s of speech, %1 stays\n"), std::string::npos) << err;
}

TEST_F(CoreLogTest, AnEmbeddedLineFeedContinuesOnTheNextLineWithoutTimestamp) {
  makeLogFile();
  writeCapturingStderr("first half\nsecond half");
  const std::string text = readFile(logFileURL());
  ASSERT_EQ(text.back(), '\n');
  const auto lines = quindle::testing::linesOf(text);
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_EQ(quindle::testing::messageAfterTimestamp(lines[0]), "first half");
  EXPECT_EQ(lines[1], "second half");
}

TEST_F(CoreLogTest, AnotherProgramWritesStandardErrorOnlyEvenWhenTheFileExists) {
  makeLogFile();
  // Covers a program with no identifier and one with a foreign identifier.
  for (const auto& id : {std::optional<std::string>(), std::optional<std::string>("com.example.other")}) {
    bundle::setIdentifier(id);
    std::string err = writeCapturingStderr("not for the file");
    EXPECT_NE(err.find("  not for the file\n"), std::string::npos);
  }
  EXPECT_EQ(readFile(logFileURL()), "");
}

TEST_F(CoreLogTest, TheApplicationCreatesNeitherFolderNorFile) {
  std::string err = writeCapturingStderr("before the application log");
  EXPECT_NE(err.find("before the application log"), std::string::npos);
  EXPECT_FALSE(fs::exists(logFileURL().parent_path()));

  // Second stage: the folder alone must not lead to a file either.
  fs::create_directories(logFileURL().parent_path());
  writeCapturingStderr("folder but no file");
  EXPECT_FALSE(fs::exists(logFileURL()));
}

TEST_F(CoreLogTest, AnUnwritableOrFullLogDropsLinesWithOneNoticeAndCarriesOn) {
  struct Case {
    const char* name;
    void (*breakIt)(const fs::path& file);
  };
  // The two cases fail at different points: a folder cannot be opened for writing, while /dev/full
  // opens and then refuses the data as a full disk would.
  const Case cases[] = {
      {"log file is a folder", [](const fs::path& file) { fs::create_directories(file); }},
      {"disk full", [](const fs::path& file) { fs::create_symlink("/dev/full", file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(logFileURL().parent_path());
    fs::create_directories(logFileURL().parent_path());
    c.breakIt(logFileURL());
    std::string err = writeCapturingStderr("one");
    err += writeCapturingStderr("two");
    EXPECT_NE(err.find("  one\n"), std::string::npos);
    EXPECT_NE(err.find("  two\n"), std::string::npos);
    std::size_t notices = 0;
    // Counts the notices by searching on from one past each hit; two failed messages must give one
    // notice in total.
    for (auto at = err.find("cannot append"); at != std::string::npos; at = err.find("cannot append", at + 1))
      ++notices;
    EXPECT_EQ(notices, 1u) << err;

    // Once the file can be written again, lines arrive and the next failure is reported anew.
    fs::remove_all(logFileURL());
    // A regular file takes the place of the broken one. The successful write that follows also
    // resets the notice, so the second case can expect exactly one of its own.
    makeLogFile();
    writeCapturingStderr("recovered");
    const auto lines = quindle::testing::linesOf(readFile(logFileURL()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(quindle::testing::messageAfterTimestamp(lines[0]), "recovered");
  }
}

}  // namespace
