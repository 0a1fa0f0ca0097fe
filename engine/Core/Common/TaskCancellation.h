#pragma once
// Cancellation of the transcription running on this thread. The caller keeps a std::stop_source and
// hands its token to the work; a CancellationScope makes that token the current one of its thread, and
// every model prediction first calls `checkCancellation()`, which throws CancellationError once a stop
// was requested. Without a scope nothing is ever cancelled. Scopes nest; each thread has its own.
#include <exception>
#include <stop_token>

namespace quindle::engine {

class CancellationError : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override { return "The transcription was cancelled"; }
};

class CancellationScope {
 public:
  explicit CancellationScope(std::stop_token token);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  std::stop_token previous_;
};

/// The token of the innermost scope on this thread; an empty token (never stopped) without a scope.
[[nodiscard]] std::stop_token currentCancellationToken();
[[nodiscard]] bool isTaskCancelled();
/// Throws CancellationError when the current token asks to stop.
void checkCancellation();

}  // namespace quindle::engine
