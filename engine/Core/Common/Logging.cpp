/*
 * Routes log messages and timed signpost intervals either to handlers installed by the host or to
 * stderr. A stage's signposter opens and closes intervals, and each resulting event goes to the
 * signpost handler or, without one, becomes a debug message on the ordinary log path. Handlers are
 * stored behind shared pointers: the lock is held only to copy the pointer, and the call happens
 * outside it.
 */
#include "engine/Core/Common/Logging.h"

#include <cstdio>

namespace quindle::engine {
namespace {

const char* typeText(Logging::LogType type) {
  switch (type) {
    case Logging::LogType::debug:
      return "debug";
    case Logging::LogType::info:
      return "info";
    case Logging::LogType::error:
      return "error";
  }
  // Reached only by a value outside the enumerators.
  return "info";
}

// Starts at 1 and is shared by all signposters, so ids are unique across stages; relaxed order is
// enough because only uniqueness matters.
std::atomic<std::uint64_t> nextSignpostId{1};

}  // namespace

std::optional<Logging::LogLevel> Logging::logLevelFromRawValue(int raw) {
  // Rejects 0 and 5, for example, before the cast could produce a level that has no enumerator.
  if (raw < 1 || raw > 4) return std::nullopt;
  return static_cast<LogLevel>(raw);
}

Logging& Logging::shared() {
  static Logging instance;
  return instance;
}

Logging::Callback Logging::loggingCallback() const {
  platform::sync::MutexLock lock(mutex_);
  return callback_ ? *callback_ : Callback();
}

void Logging::setLoggingCallback(Callback callback) {
  // An empty callback is stored as null, which brings back the output to stderr.
  auto next = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
  platform::sync::MutexLock lock(mutex_);
  callback_ = std::move(next);
}

void Logging::setSignpostHandler(SignpostHandler handler) {
  auto next = handler ? std::make_shared<const SignpostHandler>(std::move(handler)) : nullptr;
  platform::sync::MutexLock lock(mutex_);
  signpostHandler_ = std::move(next);
}

bool Logging::signpostsEnabled() const {
  {
    platform::sync::MutexLock lock(mutex_);
    // An installed handler receives signposts at any log level; without one, only debug level
    // enables them.
    if (signpostHandler_) return true;
  }
  return logLevel() == LogLevel::debug;
}

// The callback gets the bare message, without type or category. As it runs unlocked, it may
// replace itself, and a callback that was just replaced may still finish a call on another thread.
void Logging::emit(LogType type, const std::string& message, std::string_view category) {
  std::shared_ptr<const Callback> callback;
  {
    platform::sync::MutexLock lock(mutex_);
    callback = callback_;
  }
  if (callback) {
    (*callback)(message);
    return;
  }
  // The line is built whole and written under its own lock, so messages from several threads do
  // not mix.
  const std::string line =
      std::string(subsystem) + " [" + std::string(category) + "] " + typeText(type) + ": " + message + "\n";
  platform::sync::MutexLock lock(outputMutex_);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Logging::emitSignpost(const SignpostEvent& event) {
  std::shared_ptr<const SignpostHandler> handler;
  {
    platform::sync::MutexLock lock(mutex_);
    handler = signpostHandler_;
  }
  if (handler) {
    (*handler)(event);
    return;
  }
  // Without a handler, signposts are enabled only at debug level: they become timed debug lines.
  std::string line = event.name + (event.phase == SignpostEvent::Phase::begin ? " begin" : " end");
  line += " #" + std::to_string(event.id);
  if (event.phase == SignpostEvent::Phase::end) {
    char ms[32];
    // An interval of 0.0125 s with id 7 ends as "EncodeAudio end #7 12.500 ms".
    std::snprintf(ms, sizeof ms, " %.3f ms", event.elapsedSeconds * 1000.0);
    line += ms;
  }
  if (!event.message.empty()) line += " " + event.message;
  emit(LogType::debug, line, event.category);
}

SignpostInterval Logging::beginSignpost(std::string_view name, Signposter& signposter) {
  return signposter.beginInterval(name);
}

void Logging::endSignpost(std::string_view name, SignpostInterval& interval, Signposter& signposter) {
  signposter.endInterval(name, interval);
}

Signposter::Signposter(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool Signposter::isEnabled() const { return Logging::shared().signpostsEnabled(); }

SignpostInterval Signposter::beginInterval(std::string_view name) {
  SignpostInterval interval;
  // The id and start time are set even while signposts are off, so an interval that is open when
  // they are switched on still ends with its true duration.
  interval.id_ = nextSignpostId.fetch_add(1, std::memory_order_relaxed);
  interval.state_ = std::make_shared<SignpostInterval::State>();
  interval.state_->begin = std::chrono::steady_clock::now();
  if (isEnabled()) {
    Logging::shared().emitSignpost(
        {SignpostEvent::Phase::begin, subsystem_, category_, std::string(name), interval.id_, "", 0.0});
  }
  return interval;
}

void Signposter::endInterval(std::string_view name, SignpostInterval& interval) {
  if (!isEnabled()) return;
  std::string message;
  double elapsed = 0.0;
  // The exchange lets only the first end through as normal; a second end, or an interval without
  // state, is still reported but carries the error text. Copies of an interval share this flag.
  if (!interval.state_ || interval.state_->ended.exchange(true)) {
    message = "[Error] Interval already ended";
  }
  if (interval.state_) {
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - interval.state_->begin).count();
  }
  Logging::shared().emitSignpost(
      {SignpostEvent::Phase::end, subsystem_, category_, std::string(name), interval.id_, message, elapsed});
}

// The stage name serves both as the nested type and, turned into text, as the logger's and
// signposter's category.
#define QUINDLE_STAGE_LOGGER(Stage)                                      \
  const Logging::StageLogger& Logging::Stage::logger() {                 \
    static const StageLogger instance{#Stage};                           \
    return instance;                                                     \
  }                                                                      \
  Signposter& Logging::Stage::signposter() {                             \
    static Signposter instance{std::string(Logging::subsystem), #Stage}; \
    return instance;                                                     \
  }

// Each stage named here must be a type nested in Logging that declares both functions.
QUINDLE_STAGE_LOGGER(AudioEncoding)
QUINDLE_STAGE_LOGGER(FeatureExtractor)
QUINDLE_STAGE_LOGGER(TranscribeTask)

#undef QUINDLE_STAGE_LOGGER

}  // namespace quindle::engine
