#pragma once
// Failure of a transfer, with the URL loading system's negative codes so that callers can judge
// retries and cancellation by number. Thrown by Session; what() is a short English description.
#include <stdexcept>
#include <string>

namespace quindle::platform::http {

inline constexpr const char* kUrlErrorDomain = "NSURLErrorDomain";

enum UrlErrorCode : int {
  kUnknown = -1,
  kCancelled = -999,
  kBadURL = -1000,
  kTimedOut = -1001,
  kUnsupportedURL = -1002,
  kCannotFindHost = -1003,
  kCannotConnectToHost = -1004,
  kNetworkConnectionLost = -1005,
  kDNSLookupFailed = -1006,
  kResourceUnavailable = -1008,
  kNotConnectedToInternet = -1009,
  kBadServerResponse = -1011,
  kDataLengthExceedsMaximum = -1103,
  kSecureConnectionFailed = -1200,
};

class UrlError : public std::runtime_error {
 public:
  UrlError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  [[nodiscard]] int code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace quindle::platform::http
