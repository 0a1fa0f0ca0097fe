#pragma once
// The repository download: lists a hub repository once with an include rule built from the names
// it needs, prepares its cache folder for the revision, fetches the files that are not there yet
// one after the other (each resumable, with retries), and checks that every needed name is
// present. Runs on the calling thread; the progress handler may be called from any thread.
// Nothing already on disk is removed on failure, so the next call resumes.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/Download/DownloadConfig.h"
#include "models/Download/FileDownloader.h"
#include "models/Download/HFTreeLister.h"
#include "models/Download/ProgressReporter.h"
#include "models/Repo.h"
#include "platform/foundation/http/Session.h"

namespace quindle::models::ModelHub {

// What a download needs of a repository row.
struct RepoLocation {
  std::string remotePath;
  std::optional<std::string> subPath;
  std::string folderName;
  std::string revision;

  static RepoLocation of(const Repo& repo);
};

// Fetches the repository's required names for the variant and the additional names into
// modelsDirectory/folderName. With a session configuration a session of its own serves the call.
// Throws DownloadError, ModelRegistry::Error, transport and file errors, CancellationError.
void download(const Repo& repo, const std::filesystem::path& modelsDirectory, const std::optional<std::string>& variant,
              const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
              const ProgressHandler& progressHandler,
              const std::optional<platform::http::SessionConfiguration>& configuration = std::nullopt,
              const FileDownloader::Control& control = {});

// The same for a repository given by its location and the names to fetch.
void download(const RepoLocation& repo, const std::filesystem::path& modelsDirectory,
              const std::set<std::string>& namesToFetch, const DownloadConfig& config,
              const ProgressHandler& progressHandler,
              const std::optional<platform::http::SessionConfiguration>& configuration = std::nullopt,
              const FileDownloader::Control& control = {});

// The listing's rule for a repository: which folders to enter and which files to keep, from its
// sub-path and the patterns (each a name to fetch, under the sub-path, ending in "/").
[[nodiscard]] HFTreeLister::Include repoIncludeRule(const std::optional<std::string>& subPath,
                                                    const std::vector<std::string>& patterns);

const platform::http::Session& session();
bool offlineMode();
void setOfflineMode(bool on);

}  // namespace quindle::models::ModelHub
