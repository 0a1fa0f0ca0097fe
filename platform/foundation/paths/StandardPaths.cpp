/*
 * Finds the user's folders through a chain of fallbacks, each tried when the one before gives an
 * empty path. The data and configuration folders look at their own variable first and then build
 * on home().
 */
#include "platform/foundation/paths/StandardPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace quindle::platform::paths {
namespace {

std::filesystem::path absoluteFromEnv(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable fails this test too, since its first character is the terminating null.
  if (value == nullptr || value[0] != '/') return {};
  return std::filesystem::path(value);
}

std::filesystem::path homeFromPasswd() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit; the fixed size then serves instead.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return {};
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::filesystem::path home() {
  if (auto fromEnv = absoluteFromEnv("HOME"); !fromEnv.empty()) return fromEnv;
  if (auto fromPasswd = homeFromPasswd(); !fromPasswd.empty()) return fromPasswd;
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : temp;
}

std::filesystem::path applicationSupport() {
  if (auto fromEnv = absoluteFromEnv("XDG_DATA_HOME"); !fromEnv.empty()) return fromEnv;
  return home() / ".local" / "share";
}

std::filesystem::path userConfig() {
  if (auto fromEnv = absoluteFromEnv("XDG_CONFIG_HOME"); !fromEnv.empty()) return fromEnv;
  return home() / ".config";
}

}  // namespace quindle::platform::paths
