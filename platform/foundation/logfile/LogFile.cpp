#include "platform/foundation/logfile/LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace quindle::platform::logfile {
namespace {

// Writes all of bytes; a short write (full disk, signal) continues where it stopped rather than
// losing the rest of the line.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

std::string timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto sinceEpoch = when.time_since_epoch();
  auto secs = duration_cast<seconds>(sinceEpoch);
  auto millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
  if (millis < 0) {  // times before 1970 round towards the earlier second
    millis += 1000;
    secs -= seconds(1);
  }
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
  return buffer;
}

std::string fixed(double value, int decimals) {
  char buffer[400];  // the longest double in fixed form has 309 integer digits
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "?";
  return std::string(buffer, end);
}

int appendLine(const std::filesystem::path& path, std::string_view line, Create create) {
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
  if (create == Create::yes) flags |= O_CREAT;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int err = writeAll(fd, line);
  ::close(fd);  // an error from closing is of no use to a log
  return err;
}

void writeStandardError(std::string_view text) { (void)writeAll(STDERR_FILENO, text); }

}  // namespace quindle::platform::logfile
