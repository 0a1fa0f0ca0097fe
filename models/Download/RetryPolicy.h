#pragma once
// Which download failures are worth another try, how long to wait before it, and which failures
// mean that the caller gave up. Stateless; safe from any thread.
#include <exception>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "models/AppLogger.h"

namespace quindle::models::RetryPolicy {

// An attempt's error together with the server's wish for a pause; never leaves withRetry.
class RetryAfterHint : public std::runtime_error {
 public:
  RetryAfterHint(std::exception_ptr underlying, double retryAfter);
  [[nodiscard]] std::exception_ptr underlying() const { return underlying_; }
  [[nodiscard]] double retryAfter() const { return retryAfter_; }

 private:
  std::exception_ptr underlying_;
  double retryAfter_;
};

// Waits the given seconds; throws CancellationError when the stop token is requested meanwhile.
using Sleeper = std::function<void(double seconds, std::stop_token stop)>;
void sleep(double seconds, std::stop_token stop);

inline constexpr double kMaxServerWait = 30.0;

[[nodiscard]] bool isRetryable(std::exception_ptr error);
[[nodiscard]] bool isCancellation(std::exception_ptr error);

namespace detail {
// Called with an attempt's failure: rethrows it (unwrapped) when it is final, else logs and waits.
void afterFailure(std::exception_ptr error, int attempt, int maxAttempts, double minBackoff, const std::string& label,
                  const AppLogger& logger, std::stop_token stop, const Sleeper& sleeper);
}  // namespace detail

// Runs operation(attempt) for attempt = 1, 2, … until it gives a result, the error is not
// retryable, or maxAttempts is reached; waits minBackoff·2^(attempt−1) seconds between attempts, or
// the server's Retry-After (at most 30 s) when that is longer.
template <class Operation>
auto withRetry(const std::string& label, int maxAttempts, double minBackoff, const AppLogger& logger,
               Operation&& operation, std::stop_token stop = {}, const Sleeper& sleeper = {})
    -> decltype(operation(1)) {
  for (int attempt = 1;; ++attempt) {
    try {
      return operation(attempt);
    } catch (...) {
      detail::afterFailure(std::current_exception(), attempt, maxAttempts, minBackoff, label, logger, stop, sleeper);
    }
  }
}

}  // namespace quindle::models::RetryPolicy
