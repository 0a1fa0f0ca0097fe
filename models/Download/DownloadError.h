#pragma once
// The one failure type of model listing, download and cache checks; what() is the case's message.
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace quindle::models {

class DownloadError : public std::runtime_error {
 public:
  enum class Case {
    rateLimited,
    downloadFailed,
    modelNotFound,
    htmlErrorResponse,
    invalidArtifact,
    stalled,
    networkDisabled,
    modelMissing,
    invalidResponse,
    gatedRepository,
    invalidToken,
  };

  static DownloadError rateLimited(int statusCode, std::string message);
  static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
  static DownloadError modelNotFound(std::string path);
  static DownloadError htmlErrorResponse(std::string path, std::string snippet);
  static DownloadError invalidArtifact(std::string path, std::string reason);
  static DownloadError stalled(std::string path, double window);
  static DownloadError networkDisabled(std::string operation);
  static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
  static DownloadError invalidResponse();
  // The hub refused a file of a gated repository (401 or 403): says where to accept its conditions and
  // how to give the access token.
  static DownloadError gatedRepository(std::string repo, int statusCode, std::string pageURL);
  // An access token that cannot go into a header (a line break or another control character); `source`
  // names the variable or file it came from.
  static DownloadError invalidToken(std::string source);

  [[nodiscard]] Case kind() const { return case_; }
  [[nodiscard]] int statusCode() const { return statusCode_; }
  [[nodiscard]] const std::string& path() const { return path_; }      // path, operation or repo
  [[nodiscard]] const std::string& detail() const { return detail_; }  // message, snippet or reason
  [[nodiscard]] double window() const { return window_; }
  [[nodiscard]] const std::vector<std::string>& missing() const { return missing_; }
  [[nodiscard]] std::exception_ptr underlying() const { return underlying_; }

 private:
  DownloadError(Case c, std::string message);

  Case case_;
  int statusCode_ = 0;
  std::string path_;
  std::string detail_;
  double window_ = 0;
  std::vector<std::string> missing_;
  std::exception_ptr underlying_;
};

}  // namespace quindle::models
