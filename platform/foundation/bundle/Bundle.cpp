/*
 * Finds out which program is running from its executable's path, and derives the identifier and
 * the resources folder from that. The identifier is worked out at most once and kept behind a
 * mutex, while the folder is searched for again on each call.
 */
#include "platform/foundation/bundle/Bundle.h"
#include "platform/foundation/sync/Mutex.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#ifndef QUINDLE_BUNDLE_EXECUTABLE
#error "QUINDLE_BUNDLE_EXECUTABLE must name the application's executable"
#endif
#ifndef QUINDLE_BUNDLE_IDENTIFIER
#error "QUINDLE_BUNDLE_IDENTIFIER must give the application's identifier"
#endif
#ifndef QUINDLE_SOURCE_RESOURCES
#error "QUINDLE_SOURCE_RESOURCES must give the source tree's resources folder"
#endif

namespace quindle::platform::bundle {
namespace {

// `resolved` is separate from `value` because nullopt is a valid answer that must also be
// remembered.
struct IdentifierState {
  platform::sync::Mutex mutex;
  bool resolved GUARDED_BY(mutex) = false;
  std::optional<std::string> value GUARDED_BY(mutex);
};

IdentifierState& identifierState() {
  static IdentifierState state;
  return state;
}

// The error_code overload does not throw for a missing or unreadable path; such a path counts as
// no directory.
bool isDirectory(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::filesystem::path executablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::optional<std::string> identifier() {
  auto& state = identifierState();
  platform::sync::MutexLock lock(state.mutex);
  if (!state.resolved) {
    state.resolved = true;
    if (executablePath().filename() == QUINDLE_BUNDLE_EXECUTABLE) state.value = QUINDLE_BUNDLE_IDENTIFIER;
  }
  return state.value;
}

// Marking the state resolved keeps a later identifier() from replacing this value with the one
// derived from the executable.
void setIdentifier(std::optional<std::string> value) {
  auto& state = identifierState();
  platform::sync::MutexLock lock(state.mutex);
  state.resolved = true;
  state.value = std::move(value);
}

std::optional<std::filesystem::path> resourcesDir() {
  if (const char* fromEnv = std::getenv("QUINDLE_RESOURCES"); fromEnv != nullptr && fromEnv[0] != '\0') {
    std::filesystem::path path(fromEnv);
    // A variable naming no existing folder is passed over, and the search goes on with the
    // installed places.
    if (isDirectory(path)) return std::filesystem::absolute(path);
  }
  if (auto exe = executablePath(); !exe.empty()) {
    // For /usr/bin/x the prefixes are /usr and then /; for /usr/libexec/quindle/x they are
    // /usr/libexec and then /usr.
    for (const auto& prefix : {exe.parent_path().parent_path(), exe.parent_path().parent_path().parent_path()}) {
      auto installed = prefix / "share" / "quindle" / "resources";
      if (isDirectory(installed)) return installed;
    }
  }
  std::filesystem::path source(QUINDLE_SOURCE_RESOURCES);
  if (isDirectory(source)) return source;
  return std::nullopt;
}

}  // namespace quindle::platform::bundle
