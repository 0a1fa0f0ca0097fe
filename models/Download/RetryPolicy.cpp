/*
 * Decides what happens after a failed download attempt. The retry loop hands each exception to
 * afterFailure, which removes a Retry-After wrapper, asks isRetryable about the real error, and
 * either rethrows it or waits before the loop goes on. Errors are classified by rethrowing the
 * exception pointer and catching it by type. A stop during the wait surfaces as CancellationError
 * and leaves the loop.
 */
#include "models/Download/RetryPolicy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <tuple>
#include <vector>

#include "models/Download/DownloadError.h"
#include "models/Download/PlatformError.h"
#include "platform/foundation/http/UrlError.h"

namespace quindle::models::RetryPolicy {
namespace {

namespace http = platform::http;

bool retryableUrlCode(int code) {
  switch (code) {
    case http::kTimedOut:
    case http::kCannotFindHost:
    case http::kCannotConnectToHost:
    case http::kNetworkConnectionLost:
    case http::kDNSLookupFailed:
    case http::kResourceUnavailable:
    case http::kNotConnectedToInternet:
    case http::kSecureConnectionFailed:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The base class is initialised before the members, so describe reads the pointer before it is
// moved away.
RetryAfterHint::RetryAfterHint(std::exception_ptr underlying, double retryAfter)
    : std::runtime_error(describe(underlying)), underlying_(std::move(underlying)), retryAfter_(retryAfter) {}

void sleep(double seconds, std::stop_token stop) {
  if (stop.stop_requested()) throw CancellationError();
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // Negative waits become 0. The limit of one year, about 3.2e16 nanoseconds, keeps the conversion
  // within 64 bits.
  const auto duration = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::clamp(seconds, 0.0, 86400.0 * 365)));
  // Nothing notifies this local variable and the predicate stays false, so a spurious wakeup goes
  // back to waiting; only the elapsed time or the stop token ends it.
  cv.wait_for(lock, stop, duration, [] { return false; });
  // The wait returns false for a timeout and for a stop alike, so the token has to be asked again.
  if (stop.stop_requested()) throw CancellationError();
}

bool isRetryable(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const http::UrlError& e) {
    return retryableUrlCode(e.code());
  } catch (const DownloadError& e) {
    switch (e.kind()) {
      case DownloadError::Case::rateLimited:
      case DownloadError::Case::stalled:
      case DownloadError::Case::invalidArtifact:
        return true;
      case DownloadError::Case::downloadFailed:
        try {
          if (e.underlying()) std::rethrow_exception(e.underlying());
        } catch (const PlatformError& p) {
          // Among failed downloads only server errors are tried again: 503 is retryable, 404 is
          // not. A missing cause or one of another type falls through to false.
          return p.domain() == kHttpErrorDomain && p.code() >= 500 && p.code() <= 599;
        } catch (...) {
        }
        return false;
      default:
        return false;
    }
  } catch (const PlatformError& e) {
    return e.domain() == http::kUrlErrorDomain && retryableUrlCode(e.code());
  } catch (...) {
    return false;
  }
}

// Follows the chain of causes through PlatformError links and stops at the first error of another
// type, which alone then decides.
bool isCancellation(std::exception_ptr error) {
  using Key = std::tuple<std::string, int, std::string, std::string>;
  std::vector<Key> visited;
  // Bounded as well as guarded: a chain can only be as long as the errors it holds.
  for (int depth = 0; error && depth < 256; ++depth) {
    try {
      std::rethrow_exception(error);
    } catch (const CancellationError&) {
      return true;
    } catch (const http::UrlError& e) {
      return e.code() == http::kCancelled;
    } catch (const PlatformError& e) {
      if (e.domain() == http::kUrlErrorDomain && e.code() == http::kCancelled) return true;
      if (e.domain() == kFileErrorDomain && e.code() == kUserCancelledError) return true;
      visited.emplace_back(e.domain(), e.code(), e.what(), e.filePath().value_or(""));
      error = e.underlying();
      if (!error) return false;
      try {
        std::rethrow_exception(error);
      } catch (const PlatformError& next) {
        // Errors are compared by content, as rethrowing gives no stable identity. In a chain A, B,
        // A the second A equals a visited key and the search ends with false.
        const Key key{next.domain(), next.code(), next.what(), next.filePath().value_or("")};
        if (std::find(visited.begin(), visited.end(), key) != visited.end()) return false;
      } catch (...) {
      }
    } catch (...) {
      return false;
    }
  }
  return false;
}

namespace detail {

void afterFailure(std::exception_ptr error, int attempt, int maxAttempts, double minBackoff, const std::string& label,
                  const AppLogger& logger, std::stop_token stop, const Sleeper& sleeper) {
  std::exception_ptr underlying = error;
  double wish = 0;
  try {
    std::rethrow_exception(error);
  } catch (const RetryAfterHint& hint) {
    underlying = hint.underlying();
    wish = hint.retryAfter();
  } catch (...) {
  }
  // Attempts count from 1, so with maxAttempts 4 the fourth failure is final and at most three
  // waits take place.
  if (attempt >= maxAttempts || !isRetryable(underlying)) std::rethrow_exception(underlying);

  const double backoff = minBackoff * std::pow(2.0, attempt - 1);
  // A wish that is not a number counts as none, since it would spoil the comparison below.
  const double server = std::min(std::isnan(wish) ? 0.0 : wish, kMaxServerWait);
  // The longer wait wins. With minBackoff 1 the third failure gives a backoff of 4 s: a wish of 10
  // s makes it 10, and one of 120 s is cut to 30. After the sixth, 32 s of backoff exceeds even
  // that limit.
  const double delay = backoff <= server ? server : backoff;
  char formatted[64];
  std::snprintf(formatted, sizeof formatted, "%.1f", delay);
  logger.warning("Download attempt " + std::to_string(attempt) + " for " + label + " failed: " + describe(underlying) +
                 ". Retrying in " + formatted + "s" + (backoff < server ? " (server Retry-After)" : "") + ".");
  if (sleeper) {
    sleeper(delay, stop);
  } else {
    sleep(delay, stop);
  }
}

}  // namespace detail
}  // namespace quindle::models::RetryPolicy
