/*
 * Makes a folder unwritable by permissions for ordinary users or by a read-only bind mount for
 * root, and undoes it at the end.
 */
#include "tests/support/ReadOnlyFolder.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/PrivateMounts.h"

namespace quindle::testing {
namespace fs = std::filesystem;

namespace {

// Reads errno, so call it straight after the failed call.
std::string failed(const char* what, const fs::path& folder) {
  return std::string(what) + " for " + folder.string() + " failed: " + std::strerror(errno);
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
  fs::create_directories(folder_);
  if (::geteuid() != 0) {
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    return;
  }
  why_ = ensurePrivateMounts();
  if (!why_.empty()) return;
  // Read-only belongs to a mount, so the folder first becomes one; the flag takes effect only in
  // the remount below.
  if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    why_ = failed("a bind mount", folder_);
    return;
  }
  // Set before the remount, so the bind is undone even if that fails.
  mounted_ = true;
  if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    why_ = failed("remounting read-only", folder_);
  }
}

// Has to run on the constructing thread, whose namespace holds the mount.
ReadOnlyFolder::~ReadOnlyFolder() {
  if (mounted_) {
    ::umount2(folder_.c_str(), MNT_DETACH);
  } else if (::geteuid() != 0) {
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

}  // namespace quindle::testing
