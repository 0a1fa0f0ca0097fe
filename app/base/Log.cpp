#include "app/base/Log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// The core log appends only to a file that is already there, on a queue of its own. The process's first
// line is written on the caller's thread, making the folder and the file, before the call returns: a core
// line logged after it then always lands, and lands after it. Later lines go through the queue, behind it.
std::once_flag firstLine;

bool writeFirstLine(const std::string& line) {
  bool wrote = false;
  std::call_once(firstLine, [&] {
    std::error_code ec;
    std::filesystem::create_directories(fileURL().parent_path(), ec);
    appendToFile(line);
    wrote = true;
  });
  return wrote;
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

  std::string line = logfile::timestamp(now);
  line.append("  ").append(message).push_back('\n');
  if (writeFirstLine(line)) return;
  queue().async([line = std::move(line)] { appendToFile(line); });
}

void flush() { queue().drain(); }

}  // namespace quindle::app::Log
