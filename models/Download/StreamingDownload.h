#pragma once
// One attempt of a file download: streams the body into the partial file (appending on 206,
// truncating on any other 2xx), reports the bytes received, and cancels the transfer when fewer
// than minStallBytes arrive within a stall window. Writes are gathered into 1 MiB blocks; what is
// buffered reaches the file when the transfer ends, however it ends (a killed process loses at
// most that block, and a later attempt resumes from the file's length). A status outside 2xx is
// not a failure here: its body is discarded and the response is given back for the caller to judge.
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "models/Download/ProgressReporter.h"
#include "platform/foundation/http/Session.h"
#include "platform/foundation/sync/Mutex.h"

namespace quindle::models {

using ResponseCallback = std::function<void(const platform::http::Response&)>;

// The expected total of a response: the number after the last "/" of "Content-Range", else the
// start plus "Content-Length", else -1.
[[nodiscard]] int64_t expectedTotal(const platform::http::Response& response, int64_t startingCount);
[[nodiscard]] std::optional<int64_t> contentRangeTotal(std::string_view contentRange);

class StreamingDownloadDelegate : public platform::http::StreamDelegate {
 public:
  struct Options {
    std::string destination{};  // the partial file
    int64_t resumeOffset = 0;
    std::string path{};  // the repository path, for messages
    int64_t minStallBytes = 0;
    double stallWindow = 0;
    ByteCallback onProgress{};
    ResponseCallback onResponse{};
    // More body than this (when at least 1) ends the transfer with invalidArtifact, so that an
    // endless body cannot fill the disk.
    int64_t maxBytes = -1;
  };

  explicit StreamingDownloadDelegate(Options options);
  ~StreamingDownloadDelegate() override;

  // Runs the transfer on the calling thread. Throws DownloadError::stalled, the partial file's
  // error, the transport's UrlError, or CancellationError when stop was requested before the
  // request went out (then nothing is sent).
  platform::http::Response run(const platform::http::Session& session, const platform::http::Request& request,
                               std::stop_token stop = {});

  // One watchdog tick; public so that the window arithmetic can be driven without a clock.
  void checkStall();
  // Marks the transfer as running, as run() does before the first tick can come.
  void attachForTesting();

  bool didReceiveResponse(const platform::http::Response& response) override;
  bool didReceiveData(const char* data, std::size_t size) override;

  [[nodiscard]] int64_t bytesWritten() const;
  [[nodiscard]] int64_t expectedTotalBytes() const;
  [[nodiscard]] bool stalled() const;

 private:
  void closeFile();
  bool writeOutLocked(const char* data, std::size_t size) REQUIRES(mutex_);  // false (and writeError_ set) on failure

  static constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;

  Options options_;
  std::stop_source transferStop_;
  mutable platform::sync::Mutex mutex_;
  int fd_ GUARDED_BY(mutex_) = -1;
  std::vector<char> pending_ GUARDED_BY(mutex_);  // received, not yet written
  int64_t bytesWritten_ GUARDED_BY(mutex_) = 0;
  int64_t expectedTotal_ GUARDED_BY(mutex_) = -1;
  std::exception_ptr writeError_ GUARDED_BY(mutex_);
  bool attached_ GUARDED_BY(mutex_) = false;
  bool finished_ GUARDED_BY(mutex_) = false;
  int64_t bytesAtWindowStart_ GUARDED_BY(mutex_) = 0;
  bool stalled_ GUARDED_BY(mutex_) = false;
};

// The streaming transfer of one attempt with its own delegate.
platform::http::Response streamDownload(const platform::http::Request& request, const std::string& destination,
                                        int64_t resumeOffset, const std::string& path, int64_t minStallBytes,
                                        double stallWindow, const platform::http::Session& session,
                                        ByteCallback onProgress, ResponseCallback onResponse, std::stop_token stop = {},
                                        int64_t maxBytes = -1);

}  // namespace quindle::models
