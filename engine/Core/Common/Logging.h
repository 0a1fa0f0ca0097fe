// The engine-wide logger: leveled messages (debug, info, error) that go to a host-installed callback or,
// when there is none, to standard error; and signpost intervals around the expensive pipeline stages.
//
// One process-wide instance (`Logging::shared()`) decides for all engine code; its level is `none` until
// the facade sets it. Messages below the level are dropped before their items are turned into text.
// Thread rules: any thread may log; the level is atomic and the callback is swapped under a lock, and it
// is called synchronously on the logging thread, possibly from several threads at once.
//
//     Logging::info("Loading models from", folder);      // items joined by single blanks
//     auto interval = Logging::beginSignpost("Decode", Logging::TranscribeTask::signposter());
//     ...
//     Logging::endSignpost("Decode", interval, Logging::TranscribeTask::signposter());
#pragma once

#include "platform/foundation/text/NumberText.h"

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include "platform/foundation/sync/Mutex.h"

namespace quindle::engine {

// One signpost emission, handed to a signpost handler.
struct SignpostEvent {
  enum class Phase { begin, end };
  Phase phase;
  std::string subsystem;
  std::string category;
  std::string name;
  std::uint64_t id;
  std::string message;          // empty, or "[Error] Interval already ended"
  double elapsedSeconds = 0.0;  // at the end: time since the interval began
};

// The state of one open signpost interval. Copies share the state, so ending any copy ends them all.
class SignpostInterval {
 public:
  SignpostInterval() = default;
  [[nodiscard]] std::uint64_t id() const noexcept { return id_; }

 private:
  friend class Signposter;
  struct State {
    std::chrono::steady_clock::time_point begin;
    std::atomic<bool> ended{false};
  };
  std::uint64_t id_ = 0;
  std::shared_ptr<State> state_;
};

// Emits signpost intervals under one subsystem and category.
class Signposter {
 public:
  Signposter(std::string subsystem, std::string category);

  [[nodiscard]] bool isEnabled() const;
  [[nodiscard]] SignpostInterval beginInterval(std::string_view name);
  void endInterval(std::string_view name, SignpostInterval& interval);

  [[nodiscard]] const std::string& subsystem() const noexcept { return subsystem_; }
  [[nodiscard]] const std::string& category() const noexcept { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
};

class Logging {
 public:
  enum class LogLevel : int { debug = 1, info = 2, error = 3, none = 4 };
  // The level of a raw value: exactly 1 to 4, absent otherwise.
  [[nodiscard]] static std::optional<LogLevel> logLevelFromRawValue(int raw);

  // The kind of line written to the log; it names the level a message was emitted at.
  enum class LogType { debug, info, error };

  using Callback = std::function<void(const std::string&)>;
  using SignpostHandler = std::function<void(const SignpostEvent&)>;

  [[nodiscard]] static Logging& shared();

  Logging(const Logging&) = delete;
  Logging& operator=(const Logging&) = delete;

  [[nodiscard]] LogLevel logLevel() const noexcept { return level_.load(std::memory_order_relaxed); }
  void setLogLevel(LogLevel level) noexcept { level_.store(level, std::memory_order_relaxed); }

  // Absent (empty) means messages go to standard error.
  [[nodiscard]] Callback loggingCallback() const;
  void setLoggingCallback(Callback callback);

  // Signposts are enabled while a handler is installed, or while the level is `debug` (they are then
  // written as debug lines with their durations).
  void setSignpostHandler(SignpostHandler handler);
  [[nodiscard]] bool signpostsEnabled() const;

  // Leveled messages: each item in its text form, joined by single blanks, no terminator.
  template <class... Items>
  static void debug(const Items&... items) {
    shared().emitIf(LogLevel::debug, LogType::debug, items...);
  }
  template <class... Items>
  static void info(const Items&... items) {
    shared().emitIf(LogLevel::info, LogType::info, items...);
  }
  template <class... Items>
  static void error(const Items&... items) {
    shared().emitIf(LogLevel::error, LogType::error, items...);
  }

  // Builds the message from the items with the separator and emits it with the given type, without
  // any level test.
  template <class... Items>
  void log(LogType type, std::string_view separator, const Items&... items) {
    emit(type, join(separator, items...));
  }

  // Emits a finished message without any level test: to the callback when there is one, else to
  // standard error. `category` is only shown on standard error.
  void emit(LogType type, const std::string& message, std::string_view category = "Sonarel");

  static SignpostInterval beginSignpost(std::string_view name, Signposter& signposter);
  static void endSignpost(std::string_view name, SignpostInterval& interval, Signposter& signposter);

  // Joins the items' text forms with the separator.
  template <class... Items>
  [[nodiscard]] static std::string join(std::string_view separator, const Items&... items) {
    std::string out;
    bool first = true;
    ((appendSeparated(out, separator, first, items)), ...);
    return out;
  }

  // The text form of one item: text unchanged, numbers in their shortest decimal form, booleans as
  // "true"/"false", anything else through its stream output.
  template <class T>
  static void appendText(std::string& out, const T& item) {
    using U = std::decay_t<T>;
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      out += std::string_view(item);
    } else if constexpr (std::same_as<U, bool>) {
      out += item ? "true" : "false";
    } else if constexpr (std::same_as<U, char>) {
      out += item;
    } else if constexpr (std::integral<U>) {
      out += std::to_string(item);
    } else if constexpr (std::same_as<U, float> || std::same_as<U, double>) {
      out += platform::text::describeNumber(item);
    } else {
      std::ostringstream stream;
      stream << item;
      out += stream.str();
    }
  }

  // Stage loggers: a fixed subsystem and a category per pipeline stage, each with its signposter.
  struct StageLogger {
    std::string category;
    template <class... Items>
    void debug(const Items&... items) const {
      shared().emitStage(LogLevel::debug, LogType::debug, category, items...);
    }
    template <class... Items>
    void info(const Items&... items) const {
      shared().emitStage(LogLevel::info, LogType::info, category, items...);
    }
    template <class... Items>
    void error(const Items&... items) const {
      shared().emitStage(LogLevel::error, LogType::error, category, items...);
    }
  };
  struct AudioEncoding {
    static const StageLogger& logger();
    static Signposter& signposter();
  };
  struct FeatureExtractor {
    static const StageLogger& logger();
    static Signposter& signposter();
  };
  struct TranscribeTask {
    static const StageLogger& logger();
    static Signposter& signposter();
  };

  // The subsystem of the main log; the process has no bundle identifier, so it is the engine's own.
  static constexpr std::string_view subsystem = "com.dovetane.sonarel";

 private:
  Logging() = default;

  template <class T>
  static void appendSeparated(std::string& out, std::string_view separator, bool& first, const T& item) {
    if (!first) out += separator;
    first = false;
    appendText(out, item);
  }

  [[nodiscard]] bool passes(LogLevel messageLevel) const noexcept {
    const LogLevel current = logLevel();
    return current != LogLevel::none && static_cast<int>(current) <= static_cast<int>(messageLevel);
  }

  template <class... Items>
  void emitIf(LogLevel level, LogType type, const Items&... items) {
    if (!passes(level)) return;
    emit(type, join(" ", items...));
  }
  template <class... Items>
  void emitStage(LogLevel level, LogType type, const std::string& category, const Items&... items) {
    if (!passes(level)) return;
    emit(type, join(" ", items...), category);
  }

  void emitSignpost(const SignpostEvent& event);
  friend class Signposter;

  std::atomic<LogLevel> level_{LogLevel::none};
  mutable platform::sync::Mutex mutex_;
  std::shared_ptr<const Callback> callback_ GUARDED_BY(mutex_);
  std::shared_ptr<const SignpostHandler> signpostHandler_ GUARDED_BY(mutex_);
  // Keeps lines written to standard error whole.
  platform::sync::Mutex outputMutex_;
};

}  // namespace quindle::engine
