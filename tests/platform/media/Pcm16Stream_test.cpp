// The recording's file on a disk that is full: the file cannot be started, and the error says the disk is
// full (the application then tells the user to free space, not that the folder cannot be written).
#include "platform/media/write/Pcm16Stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TmpfsFolder.h"

namespace quindle::platform::media {
namespace {

namespace fs = std::filesystem;

// Writes one file until the file system refuses more.
void fill(const fs::path& folder) {
  std::ofstream out(folder / "filler", std::ios::binary);
  const std::vector<char> block(64 * 1024, 'x');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
}

TEST(Pcm16Stream, OnAFullDiskTheFileIsNotStartedAndTheErrorSaysNoSpace) {
  testing::TempFolder dir{"pcm16_full"};
  testing::TmpfsFolder disk(dir / "disk");
  if (!disk) QUINDLE_FIXTURE_MISSING() << disk.why();
  fill(disk.path());

  std::string error;
  std::error_code code;
  const fs::path file = disk.path() / "recording.caf";
  EXPECT_EQ(Pcm16Stream::create(file, 16000, 1, &error, &code), nullptr);
  EXPECT_EQ(code, std::error_code(ENOSPC, std::generic_category())) << error;
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(file)) << "a file that holds no header is left behind";

  // Once there is space again, the same file starts.
  fs::remove(disk.path() / "filler");
  EXPECT_NE(Pcm16Stream::create(file, 16000, 1, &error, &code), nullptr) << error;
}

}  // namespace
}  // namespace quindle::platform::media
