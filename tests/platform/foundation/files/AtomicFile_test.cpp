/*
 * Writes through the atomic file functions in a private folder and checks that a target holds
 * either the whole new content or the whole old one. Counting the folder's entries afterwards
 * shows whether a temporary file was left. The throwing call reports failure as FileError, the try
 * form as a returned value that tests true on error.
 */
#include "platform/foundation/files/AtomicFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/Fixtures.h"
#include "tests/support/ReadOnlyFolder.h"

namespace files = quindle::platform::files;
namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("atomic-file-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Owner rights come back first, because entries cannot be deleted from a folder that is still
    // read-only.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  [[nodiscard]] std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(AtomicFileTest, CreatesAndReplacesKeepingPermissions) {
  const fs::path file = dir_ / "history.json";
  files::writeFileAtomically(file, "first");
  EXPECT_EQ(files::readFile(file), "first");
  ::chmod(file.c_str(), 0600);
  // The length is given because the text holds a zero byte: 6 + 1 + 5 = 12. Without it the string
  // would end after "second".
  files::writeFileAtomically(file, std::string("second\0bytes", 12));
  EXPECT_EQ(files::readFile(file), std::string("second\0bytes", 12));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mode was narrowed between the two writes, so the replacement must take it over from the
  // old file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(), 1u);  // no temporary file left beside it
}

TEST_F(AtomicFileTest, FailureLeavesTheOldFileWholeAndNoTemporaryFile) {
  const fs::path file = dir_ / "kept.txt";
  files::writeFileAtomically(file, "good");
  {
    // The guard lives only in this block, since the next case has to create folders in dir_ again.
    const quindle::testing::ReadOnlyFolder ro(dir_);
    if (!ro) QUINDLE_FIXTURE_MISSING() << ro.why();
    EXPECT_THROW(files::writeFileAtomically(file, "bad"), files::FileError);
  }
  // A directory standing where the file should be cannot be replaced by a file.
  const fs::path blocked = dir_ / "blocked";
  fs::create_directories(blocked / "inner");
  // True means an error was returned here, not that the write succeeded.
  EXPECT_TRUE(files::tryWriteFileAtomically(blocked, "x"));
  EXPECT_EQ(files::readFile(file), "good");
  // The two entries are kept.txt and blocked.
  EXPECT_EQ(entries(), 2u);
}

TEST_F(AtomicFileTest, MissingFolderIsAnErrorNamingThePath) {
  const fs::path file = dir_ / "missing" / "out.srt";
  try {
    files::writeFileAtomically(file, "x");
    FAIL() << "wrote into a missing folder";
  } catch (const files::FileError& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
  }
  EXPECT_THROW((void)files::readFile(file), files::FileError);
}

TEST_F(AtomicFileTest, ReadingAFolderFailsInsteadOfGivingAnEmptyText) {
  // On Linux a folder can be opened for reading and only the read itself fails, so an unchecked
  // read would look like an empty file.
  try {
    (void)files::readFile(dir_);
    FAIL() << "read a folder as a file";
  } catch (const files::FileError& e) {
    EXPECT_EQ(e.code(), std::errc::is_a_directory);
  }
}

}  // namespace
