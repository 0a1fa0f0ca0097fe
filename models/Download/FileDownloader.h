#pragma once
// Fetches one file of a hub repository into the model cache: the body streams into "<D>.partial",
// an interrupted transfer resumes with "Range" and "If-Range" (the validator in
// "<D>.partial.etag"), what arrived is checked before anything is cached, transient failures are
// retried, and a stalled transfer is cancelled. D itself only ever receives a complete, validated
// file by a rename. The attempts of one call run on the calling thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "models/Download/DownloadConfig.h"
#include "models/Download/ProgressReporter.h"
#include "models/Download/RemoteFile.h"
#include "models/Download/RetryPolicy.h"
#include "platform/foundation/http/Session.h"

namespace quindle::models::FileDownloader {

enum class Outcome { alreadyPresent, createdEmpty, downloaded };

// Test hooks of a call: the stop token reaches the transfer and the waits between attempts; the
// sleeper replaces the real wait.
struct Control {
  std::stop_token stop{};
  RetryPolicy::Sleeper sleeper{};
};

// The resolve request of a file: base + "/" + mapped repository + "/resolve/" + revision + "/" +
// the path percent-encoded ("/" kept), GET with the timeout and the bearer token when there is
// one. Throws ModelRegistry::Error when the address does not parse.
[[nodiscard]] platform::http::Request resolveRequest(const std::string& repoRemotePath, const std::string& revision,
                                                     const std::string& path, double timeout);

// Fetches into partialFile (a fresh temporary file when none is given) with up to maxAttempts
// attempts; gives the complete, validated partial file. expectedSize < 1 means unknown. Throws
// DownloadError, transport UrlError, file errors, CancellationError.
std::filesystem::path download(const platform::http::Request& request, const std::string& path, int64_t expectedSize,
                               const std::optional<std::filesystem::path>& partialFile, const ByteCallback& onProgress,
                               int maxAttempts, double minBackoff, const DownloadConfig& config,
                               const std::optional<platform::http::SessionConfiguration>& configuration,
                               const Control& control = {});

// The whole per-file step: nothing to do when the destination exists, an empty file for a listed
// size of 0, otherwise download (4 attempts, 1.0 s) and move into place.
Outcome ensure(const RemoteFile& file, const std::string& repoRemotePath, const std::filesystem::path& destination,
               const std::string& revision, bool recoveringBlockedPaths, const DownloadConfig& config,
               const std::optional<platform::http::SessionConfiguration>& configuration, const ByteCallback& onBytes,
               const Control& control = {});

// A small file into memory, with retries; rejects HTML and empty bodies.
std::string fetchData(const std::string& url, const std::string& description, int maxAttempts, double minBackoff,
                      const std::optional<platform::http::SessionConfiguration>& configuration,
                      const Control& control = {});

// Throws DownloadError::invalidArtifact for an HTML content type, an empty file, a body that
// begins with markup, or (expectedSize >= 1) a size that differs.
void validateDownloadedArtifact(const std::filesystem::path& file, const platform::http::Response* response,
                                const std::string& path, int64_t expectedSize);

// Creates (or empties) a file; throws the file system's error.
void createEmptyFile(const std::filesystem::path& file);

// The validator file of a partial file: the partial file's name with ".etag" appended.
[[nodiscard]] std::filesystem::path validatorFile(const std::filesystem::path& partialFile);
// The If-Range value a validator file's text gives: the text without its surrounding blanks. Nothing when
// the text cannot be one (not UTF-8, blank, or holding a control character other than a tab: a line
// break would end the request's header line and start another); the download then starts over.
[[nodiscard]] std::optional<std::string> validatorValue(std::string_view text);
// The partial file of a destination: its name with ".partial" appended.
[[nodiscard]] std::filesystem::path partialFile(const std::filesystem::path& destination);

}  // namespace quindle::models::FileDownloader
