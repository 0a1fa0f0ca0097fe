// A folder nobody may write into for the life of the object, the superuser included. For an ordinary user
// its permissions are taken away; root ignores permissions, so for root the folder is bound read-only onto
// itself in a mount namespace of the calling thread's own (the rest of the machine never sees the mount).
// Where neither works (root without the right to mount), why() says so and the test reports a missing
// fixture.
//
//     ReadOnlyFolder ro(dir / "ro");
//     if (!ro) QUINDLE_FIXTURE_MISSING() << ro.why();
#pragma once

#include <filesystem>
#include <string>

namespace quindle::testing {

class ReadOnlyFolder {
 public:
  // Makes the folder (and its parents) when missing.
  explicit ReadOnlyFolder(std::filesystem::path folder);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  [[nodiscard]] explicit operator bool() const { return why_.empty(); }
  [[nodiscard]] const std::string& why() const { return why_; }
  [[nodiscard]] const std::filesystem::path& path() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace quindle::testing
