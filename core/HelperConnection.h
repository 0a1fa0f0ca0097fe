// The application's side of the engine helper process: starts the helper on the first request (and
// again after it has ended), sends one request frame and reads its reply, and remembers the footprint
// the helper last reported. One exchange at a time: callers hold `lock()` around requestLocked().
//
// Thread rules: every member may be called from any thread. The fields are guarded by an internal
// mutex that is never held during pipe I/O, so stop() and footprintMB() answer while an exchange waits
// for the helper; a stop() during an exchange ends the helper and that exchange fails with `closed`.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/AsyncGate.h"
#include "core/EngineReply.h"
#include "core/EngineRequest.h"
#include "core/SpeechEngine.h"
#include "platform/foundation/sync/Mutex.h"

namespace quindle::platform::process {
class ChildProcess;
}

namespace quindle::core {

class HelperConnection {
 public:
  // `executable` is started with the single argument "--engine-helper"; nothing is started here.
  explicit HelperConnection(std::filesystem::path executable);
  ~HelperConnection();
  HelperConnection(const HelperConnection&) = delete;
  HelperConnection& operator=(const HelperConnection&) = delete;

  // The footprint (MiB) above which the helper is restarted: "TARNWICK_HELPER_MAX_MB" as a number, or
  // 2000 when absent or not a number. Read once per process.
  [[nodiscard]] static double restartAboveMB();
  // The rule of restartAboveMB() applied to a variable's value (nullptr: absent).
  [[nodiscard]] static double parseRestartLimit(const char* value);

  // Held by whoever exchanges a request and reply on the pipes.
  [[nodiscard]] AsyncGate& lock() { return lock_; }

  // One exchange; the caller holds lock(). Starts a helper when there is none or it has ended (unless
  // closed). Throws
  // EngineHelperError::failed (reply with ok false), EngineHelperError::closed (the helper's output
  // ended; the helper is stopped and the next request starts a new one), the launch error, the JSON
  // encoding or decoding error, or the pipe's write or read error (std::system_error).
  [[nodiscard]] EngineReply requestLocked(const EngineRequest& request, std::span<const float> audio);

  // Ends the current helper, if any, and forgets it. Never throws.
  void stop();
  // stop() for good, at the quit: no helper is started again, and every later request fails with
  // EngineHelperError::closed. Never throws.
  void close();

  // footprintMB of the last reply received (ok or not); 0 before the first.
  [[nodiscard]] double footprintMB() const;
  void setFootprintMB(double value);

  // The running helper's process id, if a helper has been started and not stopped.
  [[nodiscard]] std::optional<pid_t> pid() const;

 private:
  void startLocked() REQUIRES(mutex_);
  void stopLocked() REQUIRES(mutex_);

  const std::filesystem::path executable_;
  AsyncGate lock_;
  mutable platform::sync::Mutex mutex_;
  std::shared_ptr<platform::process::ChildProcess> process_ GUARDED_BY(mutex_);
  double footprintMB_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
};

// The SpeechEngine that sends each call to the helper: run -> "run", languageProbs -> "lang", with its
// own `fallback` flag, each as one locked exchange on the connection.
class HelperEngine final : public SpeechEngine {
 public:
  HelperEngine(HelperConnection& connection, bool fallback) : connection_(connection), fallback_(fallback) {}

  // The reply's results; an empty list when it has none.
  [[nodiscard]] std::vector<engine::TranscriptionResult> run(std::span<const float> samples,
                                                             const engine::DecodingOptions& options) override;
  // The reply's probabilities; an empty map when it has none.
  [[nodiscard]] std::map<std::string, float> languageProbs(std::span<const float> samples) override;

  [[nodiscard]] bool fallback() const { return fallback_; }
  [[nodiscard]] HelperConnection& connection() { return connection_; }

 private:
  EngineReply exchange(const EngineRequest& request, std::span<const float> samples);

  HelperConnection& connection_;
  const bool fallback_;
};

}  // namespace quindle::core
