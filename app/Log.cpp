#include "app/Log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/foundation/dispatch/SerialQueue.h"
#include "platform/foundation/logfile/LogFile.h"
#include "platform/foundation/paths/StandardPaths.h"

namespace quindle::app::Log {
namespace {

namespace logfile = platform::logfile;

platform::dispatch::SerialQueue& queue() {
  // Never destroyed: a line logged during static destruction still finds its queue. Pending lines are
  // written by the exit handler.
  static auto* q = [] {
    auto* made = new platform::dispatch::SerialQueue("com.tarnwick.log");
    std::atexit([] { queue().drain(); });
    return made;
  }();
  return *q;
}

std::atomic<bool> failureReported{false};
std::atomic<bool> fileMade{false};

// The core log appends only to a file that is already there. Made on the caller's thread by the first
// line, the file exists once that line's call returns, so a core line written after it is never lost
// to a queue that has not run yet.
void makeFile() {
  const auto& path = fileURL();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (logfile::appendLine(path, {}, logfile::Create::yes) == 0) fileMade = true;
}

void appendToFile(const std::string& line) {
  const auto& path = fileURL();
  int err = logfile::appendLine(path, line, logfile::Create::yes);
  if (err == ENOENT) {
    // The folder went away while the program runs: make it again rather than lose every later line.
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    err = logfile::appendLine(path, line, logfile::Create::yes);
  }
  if (err == 0) {
    failureReported = false;  // the next failure is news again
    return;
  }
  if (!failureReported.exchange(true)) {
    logfile::writeStandardError("Log: cannot append to " + path.string() + ": " + std::strerror(err) +
                                "; lines go to standard error only\n");
  }
}

}  // namespace

const std::filesystem::path& fileURL() {
  static const std::filesystem::path url = [] {
    auto folder = platform::paths::applicationSupport() / "Tarnwick";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // an existing folder or a failure shows at write
    return folder / "tarnwick.log";
  }();
  return url;
}

void app(std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  std::string systemLine = logfile::timestamp(now);
  systemLine.append(" quindle[").append(std::to_string(::getpid())).append("] [Tarnwick] ");
  systemLine.append(message).push_back('\n');
  logfile::writeStandardError(systemLine);
  if (!fileMade.load(std::memory_order_relaxed)) makeFile();

  std::string line = logfile::timestamp(now);
  line.append("  ").append(message).push_back('\n');
  queue().async([line = std::move(line)] { appendToFile(line); });
}

void flush() { queue().drain(); }

}  // namespace quindle::app::Log
