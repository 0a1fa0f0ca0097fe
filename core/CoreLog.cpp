#include "core/CoreLog.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "core/Constants.h"
#include "platform/foundation/bundle/Bundle.h"
#include "platform/foundation/dispatch/SerialQueue.h"
#include "platform/foundation/logfile/LogFile.h"
#include "platform/foundation/paths/StandardPaths.h"

namespace quindle::core::CoreLog {
namespace {

namespace logfile = platform::logfile;

// Lives for the whole process (never destroyed) so that a line written during static destruction
// still finds its queue; pending lines are written by the exit handler.
platform::dispatch::SerialQueue& queue() {
  static auto* q = [] {
    auto* made = new platform::dispatch::SerialQueue("com.tarnwick.corelog");
    std::atexit([] { queue().drain(); });
    return made;
  }();
  return *q;
}

std::atomic<bool> failureReported{false};

void appendToFile(const std::string& line) {
  const auto& path = logFileURL();
  std::error_code ec;
  if (!std::filesystem::is_directory(path.parent_path(), ec)) return;
  int err = logfile::appendLine(path, line, logfile::Create::no);
  // A missing file is the normal state before the application log has written its first line.
  if (err == 0) {
    failureReported = false;  // the next failure is news again
    return;
  }
  if (err == ENOENT) return;
  if (!failureReported.exchange(true)) {
    logfile::writeStandardError("CoreLog: cannot append to " + path.string() + ": " + std::strerror(err) +
                                "; lines go to standard error only\n");
  }
}

}  // namespace

const std::filesystem::path& logFileURL() {
  static const std::filesystem::path url = platform::paths::applicationSupport() / "Tarnwick" / "tarnwick.log";
  return url;
}

void write(std::string_view message) {
  std::string line = logfile::timestamp(std::chrono::system_clock::now());
  line.append("  ").append(message).push_back('\n');
  logfile::writeStandardError(line);
  auto id = platform::bundle::identifier();
  if (!id || *id != Constants::bundleID) return;
  queue().async([line = std::move(line)] { appendToFile(line); });
}

void flush() { queue().drain(); }

}  // namespace quindle::core::CoreLog
