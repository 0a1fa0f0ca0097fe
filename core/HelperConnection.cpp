#include "core/HelperConnection.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/CoreLog.h"
#include "core/EngineHelper.h"
#include "core/EngineHelperError.h"
#include "core/L10n.h"
#include "core/Wire.h"
#include "platform/foundation/json/Json.h"
#include "platform/foundation/process/ChildProcess.h"

namespace quindle::core {

namespace json = platform::json;
using platform::process::ChildProcess;

HelperConnection::HelperConnection(std::filesystem::path executable) : executable_(std::move(executable)) {}

HelperConnection::~HelperConnection() { stop(); }

double HelperConnection::parseRestartLimit(const char* value) {
  constexpr double kDefault = 2000;
  if (value == nullptr || *value == '\0' || *value == ' ' || *value == '\t' || *value == '\n') return kDefault;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(value, &end);
  // The whole text must be the number; NaN would make every comparison false and so disable the
  // restart silently, which no one asks for by writing "nan".
  if (end == value || *end != '\0' || std::isnan(parsed)) return kDefault;
  return parsed;
}

double HelperConnection::restartAboveMB() {
  static const double limit = parseRestartLimit(std::getenv("TARNWICK_HELPER_MAX_MB"));
  return limit;
}

void HelperConnection::startLocked() {
  auto child =
      std::make_shared<ChildProcess>(ChildProcess::spawn(executable_.string(), {std::string(EngineHelper::argument)}));
  process_ = std::move(child);
  CoreLog::write("engine: helper process started (pid " + std::to_string(process_->pid()) + ")");
}

void HelperConnection::stopLocked() {
  if (!process_) return;
  if (process_->isRunning()) process_->signal(SIGTERM);
  // The pipes close with the last holder of the process: at once, or when an exchange in flight
  // notices the end of the helper's output.
  process_.reset();
}

void HelperConnection::stop() {
  platform::sync::MutexLock guard(mutex_);
  stopLocked();
}

void HelperConnection::close() {
  platform::sync::MutexLock guard(mutex_);
  closed_ = true;
  stopLocked();
}

double HelperConnection::footprintMB() const {
  platform::sync::MutexLock guard(mutex_);
  return footprintMB_;
}

void HelperConnection::setFootprintMB(double value) {
  platform::sync::MutexLock guard(mutex_);
  footprintMB_ = value;
}

std::optional<pid_t> HelperConnection::pid() const {
  platform::sync::MutexLock guard(mutex_);
  if (!process_) return std::nullopt;
  return process_->pid();
}

EngineReply HelperConnection::requestLocked(const EngineRequest& request, std::span<const float> audio) {
  std::shared_ptr<ChildProcess> child;
  {
    platform::sync::MutexLock guard(mutex_);
    // A quitting application's later calls (the rest of a conversion the quit cut short) start no helper:
    // one started then would hold the quit for a whole conversion.
    if (closed_) throw EngineHelperError::closed();
    if (!process_ || !process_->isRunning()) {
      stopLocked();
      startLocked();
    }
    child = process_;
  }
  if (!child || child->stdinFd() < 0 || child->stdoutFd() < 0) throw EngineHelperError::closed();

  const std::string text = json::encode(request);
  const auto ended = [&] {
    CoreLog::write("engine: helper process ended unexpectedly");
    platform::sync::MutexLock guard(mutex_);
    // Only the helper this exchange talked to; a newer one belongs to someone else.
    if (process_ == child) stopLocked();
    return EngineHelperError::closed();
  };
  EngineReply reply;
  try {
    Wire::write(child->stdinFd(), text, audio);
    const Wire::Frame frame = Wire::readFrame(child->stdoutFd());
    reply = json::decode<EngineReply>(frame.json);
  } catch (const EngineHelperError& e) {
    if (e.kind() != EngineHelperError::Kind::closed) throw;
    throw ended();
  } catch (const std::system_error& e) {
    // A helper that ended before it read the request closes its input: the write meets a broken pipe. That is
    // the helper's end as much as a reply cut short, not a failure of the call.
    if (e.code() != std::errc::broken_pipe) throw;
    throw ended();
  }

  setFootprintMB(reply.footprintMB);
  if (reply.ok) return reply;
  throw EngineHelperError::failed(reply.error ? *reply.error : T(LS("Fehler im Hilfsprozess")));
}

EngineReply HelperEngine::exchange(const EngineRequest& request, std::span<const float> samples) {
  const AsyncGate::Guard held = connection_.lock().enter();
  return connection_.requestLocked(request, samples);
}

std::vector<engine::TranscriptionResult> HelperEngine::run(std::span<const float> samples,
                                                           const engine::DecodingOptions& options) {
  EngineReply reply = exchange(EngineRequest{"run", fallback_, options}, samples);
  return reply.results ? std::move(*reply.results) : std::vector<engine::TranscriptionResult>{};
}

std::map<std::string, float> HelperEngine::languageProbs(std::span<const float> samples) {
  EngineReply reply = exchange(EngineRequest{"lang", fallback_, std::nullopt}, samples);
  return reply.probs ? std::move(*reply.probs) : std::map<std::string, float>{};
}

}  // namespace quindle::core
