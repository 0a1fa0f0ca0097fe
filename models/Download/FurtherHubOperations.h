#pragma once
// The model hub operations beside the repository download and the model loading: a concurrent download
// of one folder of a repository, two fetches of a single address into memory, and two cache removals.
// Each runs on the calling thread (the folder download adds workers of its own).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "models/Download/DownloadConfig.h"
#include "models/Download/FileDownloader.h"
#include "models/Download/ProgressReporter.h"
#include "models/Repo.h"
#include "platform/foundation/http/Session.h"

namespace quindle::models::ModelHub {

// Whether a listed path (file or folder) is left out.
using SkipPredicate = std::function<bool(const std::string& path)>;

// Lists `subdirectory` of the repository and fetches its files into destination/<their repository
// paths>, up to maxConcurrentFiles at a time in list order (at least one); the first failure stops the
// others and is thrown. The folder destination/subdirectory is prepared for the effective revision.
// Throws DownloadError (networkDisabled in offline mode), transport and file errors, CancellationError.
void download(const Repo& repo, const std::string& subdirectory, const std::filesystem::path& destination,
              const DownloadConfig& config, const ProgressHandler& progressHandler,
              const SkipPredicate& shouldSkip = {},
              const std::optional<platform::http::SessionConfiguration>& configuration = std::nullopt,
              const FileDownloader::Control& control = {});

// The body of a GET of the address (bearer token when there is one), retried as file fetches are.
std::string fetchFile(const std::string& url, const std::string& description, int maxAttempts, double minBackoff,
                      const FileDownloader::Control& control = {});

// One GET of the address (bearer token when there is one): the body and the response as they arrive,
// whatever the status; no retries.
platform::http::DataResponse fetchWithAuth(const std::string& url, std::stop_token stop = {});

// Removes directory/<folderName> with everything in it; failures (a missing folder too) are ignored.
void clearCache(const Repo& repo, const std::filesystem::path& directory) noexcept;

// Removes the models root (under the data folder) and ".cache/kelvarra" in the home folder; failures
// are ignored. Logs "All model caches cleared".
void clearAllCaches() noexcept;

}  // namespace quindle::models::ModelHub
