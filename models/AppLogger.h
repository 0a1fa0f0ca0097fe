#pragma once
// The model package's logger: one value per component, named by a category. Entries at or above
// the process-wide minimum level go to the system log (syslog) or to a sink installed in its
// place; warnings, errors and faults are also mirrored to standard error as one line
// "[HH:mm:ss.SSS] [WARN] [Kelvarra.<category>] <message>". Safe to use from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quindle::models {

class AppLogger {
 public:
  enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

  struct Configuration {
    Level minimumLevel = Level::debug;
    bool mirrorsToConsole = true;
    bool operator==(const Configuration&) const = default;
  };

  // One entry of the system log, as a sink sees it.
  struct Entry {
    std::string subsystem;
    std::string category;
    Level level;
    std::string message;
  };
  using Sink = std::function<void(const Entry&)>;

  explicit AppLogger(std::string category);
  AppLogger(std::string subsystem, std::string category);

  [[nodiscard]] const std::string& subsystem() const { return subsystem_; }
  [[nodiscard]] const std::string& category() const { return category_; }

  void debug(const std::string& message) const { log(Level::debug, message); }
  void info(const std::string& message) const { log(Level::info, message); }
  void notice(const std::string& message) const { log(Level::notice, message); }
  void warning(const std::string& message) const { log(Level::warning, message); }
  void error(const std::string& message) const { log(Level::error, message); }
  void fault(const std::string& message) const { log(Level::fault, message); }

  static Level minimumLevel();
  static void setMinimumLevel(Level level);
  static bool mirrorsToConsole();
  static void setMirrorsToConsole(bool on);
  static std::string defaultSubsystem();
  static void setDefaultSubsystem(std::string subsystem);

  // Replaces the system log as the receiver of entries (tests, or the application's log file);
  // an empty sink restores the system log. Gives the sink it replaced.
  static Sink setSystemLogSink(Sink sink);

  static std::optional<Level> levelFromRaw(int raw);
  static const char* consoleName(Level level);
  // The mirrored line for a level, category and message at the current local time, with its "\n".
  static std::string consoleLine(Level level, const std::string& category, const std::string& message);

 private:
  void log(Level level, const std::string& message) const;

  std::string subsystem_;
  std::string category_;
};

}  // namespace quindle::models
