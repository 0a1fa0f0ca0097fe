/*
 * Builds errors that keep a domain, code, path and cause beside their message, and reduces any
 * exception to text for logs.
 */
#include "models/Download/PlatformError.h"

namespace quindle::models {

PlatformError::PlatformError(std::string domain, int code, std::string description, std::optional<std::string> filePath,
                             std::exception_ptr underlying)
    : std::runtime_error(std::move(description)),
      domain_(std::move(domain)),
      code_(code),
      filePath_(std::move(filePath)),
      underlying_(std::move(underlying)) {}

// Status 404 becomes code 404 in the HTTP domain.
PlatformError PlatformError::http(int status) {
  return PlatformError(kHttpErrorDomain, status,
                       "The server answered with HTTP status " + std::to_string(status) + ".");
}

std::string describe(std::exception_ptr error) {
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // Anything not derived from std::exception has no message to read.
    return "unknown error";
  }
}

}  // namespace quindle::models
