#pragma once
// Errors that carry a domain, a code and an optional underlying error, so that a chain of causes
// can be walked (cancellation inside a wrapped failure, an HTTP status inside a download failure).
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace quindle::models {

inline constexpr const char* kFileErrorDomain = "file";
inline constexpr const char* kHttpErrorDomain = "HTTP";

// Codes of the file domain: nothing there, unreadable or not what was expected, cancelled by the user.
inline constexpr int kFileNoSuchFileError = 4;
inline constexpr int kFileReadCorruptFileError = 259;
inline constexpr int kUserCancelledError = 3072;

class PlatformError : public std::runtime_error {
 public:
  PlatformError(std::string domain, int code, std::string description, std::optional<std::string> filePath = {},
                std::exception_ptr underlying = nullptr);

  [[nodiscard]] const std::string& domain() const { return domain_; }
  [[nodiscard]] int code() const { return code_; }
  [[nodiscard]] const std::optional<std::string>& filePath() const { return filePath_; }
  [[nodiscard]] std::exception_ptr underlying() const { return underlying_; }

  // The platform error for an HTTP status answer: domain "HTTP", the status as code.
  static PlatformError http(int status);

 private:
  std::string domain_;
  int code_;
  std::optional<std::string> filePath_;
  std::exception_ptr underlying_;
};

// The error of a task (a call given a stop token) that was asked to stop.
class CancellationError : public std::runtime_error {
 public:
  CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

// The description of any exception, for messages that embed another error's text.
[[nodiscard]] std::string describe(std::exception_ptr error);

}  // namespace quindle::models
