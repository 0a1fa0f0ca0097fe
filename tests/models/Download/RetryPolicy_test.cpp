/*
 * Exercises RetryPolicy through its static calls: withRetry runs an operation until it gives a
 * result or an error ends the run, while isRetryable and isCancellation sort exceptions by what
 * they carry. The fixture hands withRetry a sleeper that only notes the requested delay, so
 * backoff sequences are checked without waiting; the cancellation test leaves that sleeper out and
 * waits for real. Warnings go through the fixture's logger and are read back from a LogCapture.
 * The two table tests need no fixture and call the classifiers directly.
 */
#include "models/Download/RetryPolicy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "models/Download/DownloadError.h"
#include "models/Download/PlatformError.h"
#include "platform/foundation/http/UrlError.h"
#include "tests/support/hub/LogCapture.h"

namespace quindle::models {
namespace {

namespace http = platform::http;
using ::testing::ElementsAre;
using Level = AppLogger::Level;

// GoogleTest builds a new fixture for each TEST_F, so delays_ starts empty in each test. A test
// that loops over cases shares one fixture between them and has to clear it itself.
class RetryPolicyTest : public ::testing::Test {
 protected:
  // The sleeper holds this and appends to delays_, so it must not outlive the fixture. It returns
  // at once and ignores the stop token, so it cannot serve a test about stopping during a wait.
  RetryPolicy::Sleeper recorder() {
    return [this](double seconds, std::stop_token) { delays_.push_back(seconds); };
  }
  std::vector<std::string> warnings() const { return log_.messages(Level::warning, "DownloadUtils"); }
  // Seconds asked for, in the order of the waits; the wait after attempt 1 is the first entry.
  std::vector<double> delays_;
  testing::LogCapture log_;
  AppLogger logger_{"DownloadUtils"};
};

// Four attempts leave three waits, each twice the one before: 1.0, 2.0, 4.0. No wait follows
// attempt 4, because its error goes to the caller.
TEST_F(RetryPolicyTest, BacksOffDoublingAndThrowsTheLastError) {
  int calls = 0;
  // The attempt number goes into the path, f1 to f4, so the catch below can tell which attempt's
  // error came out.
  auto fail = [&](int attempt) -> int {
    ++calls;
    throw DownloadError::stalled("f" + std::to_string(attempt), 1);
  };
  ::testing::internal::CaptureStderr();
  try {
    RetryPolicy::withRetry("a/b.bin", 4, 1.0, logger_, fail, {}, recorder());
    FAIL();
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.path(), "f4");
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 4);
  EXPECT_THAT(delays_, ElementsAre(1.0, 2.0, 4.0));
  ASSERT_EQ(warnings().size(), 3u);
  // The error text ends with its own full stop and the warning adds another, which gives the two
  // dots after "retry".
  EXPECT_EQ(warnings()[0],
            "Download attempt 1 for a/b.bin failed: Download of f1 stalled (no meaningful progress for 1s); cancelled "
            "for retry.. Retrying in 1.0s.");
}

TEST_F(RetryPolicyTest, GivesTheFirstResult) {
  // Attempts count from 1: the first two throw and the third returns. That makes two waits, 0.5
  // and 1.0, and leaves the fourth allowed attempt unused.
  auto flaky = [](int attempt) -> std::string {
    if (attempt < 3) throw http::UrlError(http::kNetworkConnectionLost, "lost");
    return "done";
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RetryPolicy::withRetry("x", 4, 0.5, logger_, flaky, {}, recorder()), "done");
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(delays_, ElementsAre(0.5, 1.0));
}

// The wait is the larger of the backoff and the server's hint, with the hint cut to 30 s. With a
// base of 1.0 the backoff after attempt 4 is 1.0 * 2 * 2 * 2 = 8, so a hint of 10 wins there,
// while a hint of 8 only ties and the warning does not name the server.
TEST_F(RetryPolicyTest, ServerWaitsAreHonouredUpToThirtySeconds) {
  struct Case {
    const char* name;
    // The operation throws on attempts 1 up to this number, so maxAttempts has to be at least one
    // higher for the row to end in a result.
    int failingAttempts;
    int maxAttempts;
    double hint;
    double lastDelay;
    bool suffix;
  } cases[] = {
      {"45 s capped", 1, 2, 45, 30.0, true},
      {"10 s at attempt 1", 1, 2, 10, 10.0, true},
      {"10 s at attempt 4 of 5", 4, 5, 10, 10.0, true},
      {"8 s equal to the backoff", 4, 5, 8, 8.0, false},
      {"0 s like no hint", 1, 2, 0, 1.0, false},
      {"absurd hint capped", 1, 2, 1e12, 30.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share the fixture, so an old delay left here could satisfy the checks below in
    // place of this row's own.
    delays_.clear();
    testing::LogCapture log;
    auto op = [&](int attempt) -> int {
      if (attempt <= c.failingAttempts) {
        // The hint carries the real error inside it as an exception_ptr, so withRetry has to look
        // at the inner 429 to decide on a retry.
        throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(429, "m")), c.hint);
      }
      return attempt;
    };
    ::testing::internal::CaptureStderr();
    // The operation returns its attempt number, so the result shows which attempt ended the run.
    EXPECT_EQ(RetryPolicy::withRetry("p", c.maxAttempts, 1.0, logger_, op, {}, recorder()), c.failingAttempts + 1);
    ::testing::internal::GetCapturedStderr();
    // Calling back() on an empty vector is undefined, so the test ends here if no wait was
    // recorded.
    ASSERT_FALSE(delays_.empty());
    EXPECT_DOUBLE_EQ(delays_.back(), c.lastDelay);
    const std::string last = log.messages(Level::warning).back();
    EXPECT_EQ(last.ends_with("s (server Retry-After)."), c.suffix) << last;
  }
}

// Each row ends after one call for its own reason: no attempts are left, the error is final, or a
// hint arrives on the last attempt and has to be taken off before the error is thrown.
TEST_F(RetryPolicyTest, FinalErrorsPassAtOnceAndUnwrapped) {
  struct Case {
    const char* name;
    int maxAttempts;
    // Held as a pointer and rethrown, so the exception reaches withRetry with its real type, not
    // cut down to a base class.
    std::exception_ptr error;
  } cases[] = {
      {"one attempt only", 1, std::make_exception_ptr(DownloadError::stalled("p", 1))},
      {"404", 4,
       std::make_exception_ptr(DownloadError::downloadFailed("p", std::make_exception_ptr(PlatformError::http(404))))},
      {"hint on the last attempt", 1,
       std::make_exception_ptr(
           RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(429, "m")), 5))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    testing::LogCapture log;
    try {
      RetryPolicy::withRetry(
          "p", c.maxAttempts, 1.0, logger_,
          [&](int) -> int {
            ++calls;
            std::rethrow_exception(c.error);
          },
          {}, recorder());
      // The operation only throws, so this line is reached only if withRetry swallowed the error.
      FAIL();
    } catch (const RetryPolicy::RetryAfterHint&) {
      FAIL() << "a hint must never leave withRetry";
    } catch (const DownloadError&) {
    }
    EXPECT_EQ(calls, 1);
    // The warning announces a coming retry, so a run without one must leave the log empty.
    EXPECT_TRUE(log.entries().empty());
  }
}

// With no sleeper given, the default wait runs and has to react to the token. The first wait would
// last 20 s and the stop comes after 100 ms; the 10 s limit lies well between the two, so a slow
// machine does not upset the result.
TEST_F(RetryPolicyTest, AStopDuringTheWaitEndsWithCancellation) {
  std::stop_source stop;
  int calls = 0;
  // withRetry blocks the test's own thread, so the stop has to come from another one.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(RetryPolicy::withRetry(
                   "p", 4, 20.0, logger_,
                   [&](int) -> int {
                     ++calls;
                     // A stall may be retried, so withRetry goes into its wait instead of passing
                     // the error on.
                     throw DownloadError::stalled("p", 1);
                   },
                   stop.get_token()),
               CancellationError);
  ::testing::internal::GetCapturedStderr();
  // The thread uses stop by reference, and destroying a std::thread that is still joinable
  // terminates the process, so the join has to come before the test returns.
  canceller.join();
  EXPECT_EQ(calls, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Transport errors are judged by their code, and a failed download by the error beneath it: HTTP
// 500 and 503 may be retried, 404 and 600 may not. A null pointer counts as not retryable.
TEST(RetryPolicyTables, IsRetryable) {
  auto failed = [](std::exception_ptr u) { return std::make_exception_ptr(DownloadError::downloadFailed("p", u)); };
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool retryable;
  } cases[] = {
      {"timed out", std::make_exception_ptr(http::UrlError(-1001, "")), true},
      {"cannot find host", std::make_exception_ptr(http::UrlError(-1003, "")), true},
      {"cannot connect", std::make_exception_ptr(http::UrlError(-1004, "")), true},
      {"connection lost", std::make_exception_ptr(http::UrlError(-1005, "")), true},
      {"dns", std::make_exception_ptr(http::UrlError(-1006, "")), true},
      {"unavailable", std::make_exception_ptr(http::UrlError(-1008, "")), true},
      {"offline", std::make_exception_ptr(http::UrlError(-1009, "")), true},
      {"tls", std::make_exception_ptr(http::UrlError(-1200, "")), true},
      {"cancelled", std::make_exception_ptr(http::UrlError(-999, "")), false},
      {"bad url", std::make_exception_ptr(http::UrlError(-1000, "")), false},
      {"rate limited", std::make_exception_ptr(DownloadError::rateLimited(429, "")), true},
      {"stalled", std::make_exception_ptr(DownloadError::stalled("p", 1)), true},
      {"invalid artifact", std::make_exception_ptr(DownloadError::invalidArtifact("p", "r")), true},
      {"HTTP 503", failed(std::make_exception_ptr(PlatformError::http(503))), true},
      {"HTTP 500", failed(std::make_exception_ptr(PlatformError::http(500))), true},
      {"HTTP 404", failed(std::make_exception_ptr(PlatformError::http(404))), false},
      {"HTTP 600", failed(std::make_exception_ptr(PlatformError::http(600))), false},
      {"other underlying", failed(std::make_exception_ptr(std::runtime_error("x"))), false},
      {"not found", std::make_exception_ptr(DownloadError::modelNotFound("p")), false},
      {"html", std::make_exception_ptr(DownloadError::htmlErrorResponse("p", "")), false},
      {"network disabled", std::make_exception_ptr(DownloadError::networkDisabled("x")), false},
      {"model missing", std::make_exception_ptr(DownloadError::modelMissing("r", {})), false},
      {"invalid response", std::make_exception_ptr(DownloadError::invalidResponse()), false},
      {"task cancelled", std::make_exception_ptr(CancellationError()), false},
      {"file error", std::make_exception_ptr(PlatformError(kFileErrorDomain, 513, "x")), false},
      {"nothing", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RetryPolicy::isRetryable(c.error), c.retryable);
  }
}

TEST(RetryPolicyTables, IsCancellation) {
  // Adds one PlatformError around inner. Domain and code can be varied so that the links of a
  // longer chain differ from one another.
  auto wrap = [](std::exception_ptr inner, const char* domain = "Outer", int code = 1) {
    return std::make_exception_ptr(PlatformError(domain, code, "wrapper", std::nullopt, inner));
  };
  // Carries the transport domain and -999 in a PlatformError, not in a UrlError, so the match
  // cannot rest on the exception type alone.
  const auto urlCancelled = std::make_exception_ptr(PlatformError(http::kUrlErrorDomain, -999, "cancelled"));
  // The innermost of three errors with equal domain and code. The chain itself is finite, but its
  // links look alike, as they would in a loop, and the search has to end with false.
  const auto same = std::make_exception_ptr(PlatformError("Loop", 7, "same"));
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool cancellation;
  } cases[] = {
      {"task cancellation", std::make_exception_ptr(CancellationError()), true},
      {"transport cancelled", std::make_exception_ptr(http::UrlError(-999, "")), true},
      {"transport timed out", std::make_exception_ptr(http::UrlError(-1001, "")), false},
      {"-999 two levels deep", wrap(wrap(urlCancelled, "Middle", 2)), true},
      {"user cancelled", wrap(std::make_exception_ptr(PlatformError(kFileErrorDomain, 3072, "x"))), true},
      {"a chain that repeats itself",
       std::make_exception_ptr(
           PlatformError("Loop", 7, "same", std::nullopt,
                         std::make_exception_ptr(PlatformError("Loop", 7, "same", std::nullopt, same)))),
       false},
      {"no code anywhere", wrap(wrap(std::make_exception_ptr(std::runtime_error("x")))), false},
      {"a download error", std::make_exception_ptr(DownloadError::invalidResponse()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RetryPolicy::isCancellation(c.error), c.cancellation);
  }
}

}  // namespace
}  // namespace quindle::models
