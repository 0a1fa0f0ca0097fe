#include "tests/support/TmpfsFolder.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "tests/support/PrivateMounts.h"

namespace quindle::testing {

TmpfsFolder::TmpfsFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  why_ = ensurePrivateMounts();
  if (!why_.empty()) return;
  if (::mount("quindle-test", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0755") != 0) {
    why_ = "mounting a tmpfs on " + folder_.string() + " failed: " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

std::string TmpfsFolder::makeReadOnly() {
  if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
    return "remounting " + folder_.string() + " read-only failed: " + std::strerror(errno);
  return {};
}

TmpfsFolder::~TmpfsFolder() {
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace quindle::testing
