/*
 * Holds the process-wide settings in one mutex-guarded object and sends entries out according to
 * them. A log call copies the settings, drops those below the minimum level, passes the entry to
 * the sink or syslog, and then possibly writes it to standard error. The subsystem belongs to each
 * logger and is fixed at construction, so a later change of the default affects only loggers made
 * afterwards.
 */
#include "models/AppLogger.h"
#include "platform/foundation/sync/Mutex.h"

#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace quindle::models {
namespace {

struct Shared {
  platform::sync::Mutex mutex;
  AppLogger::Configuration configuration GUARDED_BY(mutex);
  std::string defaultSubsystem GUARDED_BY(mutex) = "com.pemberlyn";
  AppLogger::Sink sink GUARDED_BY(mutex);
};

// Built on first use, and thread-safely, so a logger that is itself a static object can read the
// default subsystem in its constructor whatever the initialization order.
Shared& shared() {
  static Shared instance;
  return instance;
}

int syslogPriority(AppLogger::Level level) {
  switch (level) {
    case AppLogger::Level::debug:
      return LOG_DEBUG;
    case AppLogger::Level::info:
      return LOG_INFO;
    case AppLogger::Level::notice:
      return LOG_NOTICE;
    // Both levels share one priority, and the syslog text does not carry the level, so only a sink
    // or the mirrored line tells them apart.
    case AppLogger::Level::warning:
    case AppLogger::Level::error:
      return LOG_ERR;
    case AppLogger::Level::fault:
      return LOG_CRIT;
  }
  return LOG_INFO;
}

void writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    // A write may accept only part of the text, so the pointer and remainder advance by what was
    // taken. An interrupted call is repeated; any other error abandons the rest.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::printf("Failed to write to stderr: %s\n", std::strerror(errno));
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

AppLogger::AppLogger(std::string category) : subsystem_(defaultSubsystem()), category_(std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

AppLogger::Level AppLogger::minimumLevel() {
  platform::sync::MutexLock lock(shared().mutex);
  return shared().configuration.minimumLevel;
}
void AppLogger::setMinimumLevel(Level level) {
  platform::sync::MutexLock lock(shared().mutex);
  shared().configuration.minimumLevel = level;
}
bool AppLogger::mirrorsToConsole() {
  platform::sync::MutexLock lock(shared().mutex);
  return shared().configuration.mirrorsToConsole;
}
void AppLogger::setMirrorsToConsole(bool on) {
  platform::sync::MutexLock lock(shared().mutex);
  shared().configuration.mirrorsToConsole = on;
}
std::string AppLogger::defaultSubsystem() {
  platform::sync::MutexLock lock(shared().mutex);
  return shared().defaultSubsystem;
}
void AppLogger::setDefaultSubsystem(std::string subsystem) {
  platform::sync::MutexLock lock(shared().mutex);
  shared().defaultSubsystem = std::move(subsystem);
}
AppLogger::Sink AppLogger::setSystemLogSink(Sink sink) {
  platform::sync::MutexLock lock(shared().mutex);
  // After the swap the parameter holds the previous sink. A log call that copied it earlier may
  // still invoke it after this returns.
  std::swap(shared().sink, sink);
  return sink;
}

std::optional<AppLogger::Level> AppLogger::levelFromRaw(int raw) {
  // The bounds mirror the enum's values 0 to 5 and have to move with it if a level is added.
  if (raw < 0 || raw > 5) return std::nullopt;
  return static_cast<Level>(raw);
}

const char* AppLogger::consoleName(Level level) {
  switch (level) {
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::notice:
      return "NOTICE";
    case Level::warning:
      return "WARN";
    case Level::error:
      return "ERROR";
    case Level::fault:
      return "FAULT";
  }
  return "INFO";
}

std::string AppLogger::consoleLine(Level level, const std::string& category, const std::string& message) {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char time[32];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_usec / 1000));
  return std::string("[") + time + "] [" + consoleName(level) + "] [Kelvarra." + category + "] " + message + "\n";
}

void AppLogger::log(Level level, const std::string& message) const {
  Configuration configuration;
  Sink sink;
  {
    // Copied so that the lock is free before the sink runs: a slow sink does not hold up other
    // threads, and one that changes these settings does not meet a lock its own thread holds.
    platform::sync::MutexLock lock(shared().mutex);
    configuration = shared().configuration;
    sink = shared().sink;
  }
  if (level < configuration.minimumLevel) return;
  if (sink) {
    sink(Entry{subsystem_, category_, level, message});
  } else {
    // The message is an argument, not the format, so a percent sign in it is printed as it stands.
    syslog(syslogPriority(level), "[%s] [%s] %s", subsystem_.c_str(), category_.c_str(), message.c_str());
  }
  if (configuration.mirrorsToConsole && level > Level::notice) {
    writeAll(STDERR_FILENO, consoleLine(level, category_, message));
  }
}

}  // namespace quindle::models
