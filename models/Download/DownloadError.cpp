/*
 * Builds the download errors, each with a finished message for people and separate fields for code
 * that reacts to them. Every factory composes the message first and moves its arguments into the
 * fields afterwards, because the text still needs them. Fields that a case does not set keep their
 * defaults: 0, empty or null. The path and detail fields are shared between cases, so their
 * meaning depends on kind().
 */
#include "models/Download/DownloadError.h"

#include <cmath>
#include <cstdint>

#include "models/Download/PlatformError.h"

namespace quindle::models {

DownloadError::DownloadError(Case c, std::string message) : std::runtime_error(std::move(message)), case_(c) {}

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
  DownloadError e(Case::rateLimited, "Hugging Face rate limit encountered: " + message);
  e.statusCode_ = statusCode;
  e.detail_ = std::move(message);
  return e;
}

// The message includes the text of the underlying error, while the exception itself is kept so
// that a caller can look inside, for instance for an HTTP status.
DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
  DownloadError e(Case::downloadFailed, "Failed to download " + path + ": " + describe(underlying));
  e.path_ = std::move(path);
  e.underlying_ = std::move(underlying);
  return e;
}

DownloadError DownloadError::modelNotFound(std::string path) {
  DownloadError e(Case::modelNotFound, "Model file not found: " + path);
  e.path_ = std::move(path);
  return e;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
  DownloadError e(Case::htmlErrorResponse, "HuggingFace returned HTML instead of JSON for " + path +
                                               " (rate limit or server issue): " + snippet);
  e.path_ = std::move(path);
  e.detail_ = std::move(snippet);
  return e;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
  DownloadError e(Case::invalidArtifact,
                  "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.");
  e.path_ = std::move(path);
  e.detail_ = std::move(reason);
  return e;
}

DownloadError DownloadError::stalled(std::string path, double window) {
  // The window shows whole seconds with the fraction cut off; out-of-range values are clamped
  // rather than converted with undefined behaviour.
  double whole = std::isfinite(window) ? std::trunc(window) : 0.0;
  // Converting a double outside the int64_t range is undefined, and 9.2e18 lies just below its
  // maximum of about 9.223e18. A window of 120.9 shows as "120s", an infinite or NaN one as "0s".
  whole = std::fmax(std::fmin(whole, 9.2e18), -9.2e18);
  DownloadError e(Case::stalled, "Download of " + path + " stalled (no meaningful progress for " +
                                     std::to_string(static_cast<int64_t>(whole)) + "s); cancelled for retry.");
  e.path_ = std::move(path);
  // Keeps the window as given, not the clamped whole seconds of the message.
  e.window_ = window;
  return e;
}

// Here path() gives the repository and detail() the page to visit.
DownloadError DownloadError::gatedRepository(std::string repo, int statusCode, std::string pageURL) {
  DownloadError e(Case::gatedRepository,
                  "The model hub refused " + repo + " (HTTP " + std::to_string(statusCode) +
                      "): its models are gated. Accept the model's conditions on " + pageURL +
                      " with your hub account, then log in once with the hub's command-line tool (hf auth login) "
                      "or set HF_TOKEN to an access token of that account, and start again.");
  e.statusCode_ = statusCode;
  e.path_ = std::move(repo);
  e.detail_ = std::move(pageURL);
  return e;
}

// Takes only where the token came from, not its text, so the message cannot show the token.
DownloadError DownloadError::invalidToken(std::string source) {
  DownloadError e(Case::invalidToken, "The model hub access token from " + source +
                                          " holds a line break or another control character, so it was not sent. "
                                          "Set it again as the single line of text the hub gave you.");
  e.path_ = std::move(source);
  return e;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
  DownloadError e(Case::networkDisabled, "Kelvarra offline mode: " + operation + " blocked");
  e.path_ = std::move(operation);
  return e;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
  // Joins the names with a comma between them: "a" and "b" give "a, b", and an empty list gives an
  // empty string.
  std::string joined;
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += missing[i];
  }
  DownloadError e(Case::modelMissing, "Kelvarra offline mode: required models missing for " + repo + ": " + joined);
  e.path_ = std::move(repo);
  e.missing_ = std::move(missing);
  return e;
}

DownloadError DownloadError::invalidResponse() {
  return DownloadError(Case::invalidResponse, "Received an invalid response from Hugging Face.");
}

}  // namespace quindle::models
