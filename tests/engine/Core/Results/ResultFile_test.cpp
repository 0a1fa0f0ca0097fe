/*
 * Checks where a result file may be written, using real links, pipes, devices and folders.
 * resultFileTarget examines a path and explains a refusal in its problem text; writeResultFile
 * does the write, or throws for the same paths. Links must survive while the file at their end is
 * replaced, and a refused path must be left as it was.
 */
#include "engine/Core/Results/ResultFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/Core/Results/ResultWriters.h"
#include "platform/foundation/files/AtomicFile.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ReadOnlyFolder.h"

namespace quindle::engine {
namespace {

namespace fs = std::filesystem;
using platform::files::readFile;

class ResultFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together give each test its own folder, even when several test
    // processes run at once. Ids are reused, so a folder left by an interrupted run is cleared
    // first.
    dir_ = fs::temp_directory_path() / ("result-file-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ResultFileTest, ALinkIsFollowedAndKeptWhileTheFileItNamesIsReplaced) {
  fs::create_directories(dir_ / "kept");
  std::ofstream(dir_ / "kept" / "talk.srt") << "old";
  // A relative link is resolved from the folder that holds it, not from the working directory. The
  // second link names the first by absolute path, so the write has to follow two links of
  // different kinds.
  fs::create_symlink("kept/talk.srt", dir_ / "link.srt");
  fs::create_symlink(dir_ / "link.srt", dir_ / "link-to-link.srt");

  writeResultFile(dir_ / "link-to-link.srt", "new");
  // Renaming a new file over the link would make it a regular file and leave "old" in the kept
  // folder; these checks catch that.
  EXPECT_TRUE(fs::is_symlink(dir_ / "link-to-link.srt"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.srt"));
  EXPECT_EQ(readFile(dir_ / "kept" / "talk.srt"), "new");

  // A link to a file not there yet makes that file.
  fs::create_symlink("kept/later.srt", dir_ / "dangling.srt");
  writeResultFile(dir_ / "dangling.srt", "made");
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.srt"));
  EXPECT_EQ(readFile(dir_ / "kept" / "later.srt"), "made");
}

TEST_F(ResultFileTest, FoldersDevicesFifosAndMissingFoldersAreRefusedUntouched) {
  fs::create_directories(dir_ / "folder.srt");
  // Nothing reads from this FIFO, so opening it for writing could wait without end. It has to be
  // recognised by its type before it is opened.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.srt").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir_ / "null.srt");
  // Each link names the other, so following them does not lead to a file.
  fs::create_symlink("loop-b.srt", dir_ / "loop-a.srt");
  fs::create_symlink("loop-a.srt", dir_ / "loop-b.srt");
  std::ofstream(dir_ / "plain") << "x";
  struct Case {
    const char* name;
    fs::path path;
    const char* says;
  };
  const Case cases[] = {
      {"a folder", dir_ / "folder.srt", "is a folder"},
      {"a FIFO, which would block the write", dir_ / "fifo.srt", "is a FIFO"},
      {"a link to a device", dir_ / "null.srt", "is a device"},
      {"a loop of links", dir_ / "loop-a.srt", "loop of symbolic links"},
      {"a missing folder", dir_ / "absent" / "talk.srt", "does not exist"},
      {"a file where the folder should be", dir_ / "plain" / "talk.srt", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = resultFileTarget(c.path);
    EXPECT_FALSE(target.writable());
    EXPECT_NE(target.problem.find(c.says), std::string::npos) << target.problem;
    // Query and write must agree: a path reported as not writable has to make the write throw.
    EXPECT_THROW(writeResultFile(c.path, "x"), std::system_error);
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.srt"));
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo.srt"));
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
  EXPECT_EQ(readFile(dir_ / "plain"), "x");

  // The writers refuse the same way and say why.
  const WriteResult written = WriteSRT(dir_.string()).write(TranscriptionResult(), "fifo");
  // The writer appends ".srt", so the name "fifo" leads to the pipe made above. Here the refusal
  // arrives in the result and not as an exception.
  EXPECT_FALSE(written.succeeded());
  EXPECT_NE(written.error.find("is a FIFO"), std::string::npos) << written.error;
}

TEST_F(ResultFileTest, AReadOnlyFolderIsNamed) {
  const testing::ReadOnlyFolder ro(dir_ / "ro");
  // The fixture tests false when it could not provide such a folder, and why() gives the reason.
  // File permissions do not hold back root, for one.
  if (!ro) QUINDLE_FIXTURE_MISSING() << ro.why();
  const auto target = resultFileTarget(ro.path() / "talk.srt");
  EXPECT_FALSE(target.writable());
  EXPECT_NE(target.problem.find("is not writable"), std::string::npos) << target.problem;
}

}  // namespace
}  // namespace quindle::engine
