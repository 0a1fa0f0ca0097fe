#include "app/entry/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/Constants.h"

namespace quindle::app {

namespace {

// The id the holder wrote, or nullopt while the file holds no whole positive number.
std::optional<pid_t> readPid(int fd) {
  char buffer[32] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return std::nullopt;
  return InstanceLock::pidFromText(std::string_view(buffer, static_cast<std::size_t>(n)));
}

}  // namespace

std::optional<pid_t> InstanceLock::pidFromText(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  // Read into a pid_t itself: a longer number would otherwise be cut to another process's id.
  pid_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::filesystem::path InstanceLock::runtimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' ? std::filesystem::path(runtime)
                                                : std::filesystem::temp_directory_path();
}

std::filesystem::path InstanceLock::defaultFile() {
  return runtimeFolder() / (std::string(core::Constants::bundleID) + "-" + std::to_string(::getuid()) + ".lock");
}

InstanceLock::Attempt InstanceLock::acquire(const std::filesystem::path& file) {
  Attempt attempt;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    attempt.error = "cannot open the instance lock " + file.string() + ": " + std::strerror(errno);
    return attempt;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      // The lock is what counts; a file that cannot hold the id only leaves a second start without it.
    }
    attempt.lock.reset(new InstanceLock(file, fd));
    return attempt;
  }
  // The holder writes its id right after taking the lock: give it a moment when the file is still empty.
  for (int i = 0; i < 20 && !attempt.runningPid; ++i) {
    attempt.runningPid = readPid(fd);
    if (!attempt.runningPid) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  return attempt;
}

InstanceLock::~InstanceLock() { ::close(fd_); }

}  // namespace quindle::app
