// A folder on a file system of its own (a small tmpfs) for the life of the object, as a USB stick or a
// second disk is: renames from elsewhere into it fail with EXDEV. The mount is made in a mount namespace
// of the calling thread's own (tests/support/PrivateMounts.h), so the rest of the machine never sees it.
// Where it cannot be made (no right to mount), why() says so and the test reports a missing fixture.
//
//     TmpfsFolder stick(dir / "stick");
//     if (!stick) QUINDLE_FIXTURE_MISSING() << stick.why();
#pragma once

#include <filesystem>
#include <string>

namespace quindle::testing {

class TmpfsFolder {
 public:
  // Makes the folder (and its parents) when missing.
  explicit TmpfsFolder(std::filesystem::path folder);
  ~TmpfsFolder();
  TmpfsFolder(const TmpfsFolder&) = delete;
  TmpfsFolder& operator=(const TmpfsFolder&) = delete;

  [[nodiscard]] explicit operator bool() const { return why_.empty(); }
  [[nodiscard]] const std::string& why() const { return why_; }
  [[nodiscard]] const std::filesystem::path& path() const { return folder_; }
  // From now on nothing in it can be written, moved or removed; empty, or why it failed.
  [[nodiscard]] std::string makeReadOnly();

 private:
  std::filesystem::path folder_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace quindle::testing
