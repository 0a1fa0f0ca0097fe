#pragma once
// Loading a repository's compiled models through the model cache: the cache is trusted by its revision
// marker, downloaded when it is stale or incomplete (refused in offline mode), and the requested models
// are loaded in order with progress from 0.5 to 1 (the download covers 0 to 0.5). A failed load is
// recovered once: unless it was a cancellation, a transient network failure or offline mode, the
// repository folder is deleted and everything is loaded again; a second failure is diagnosed against
// the sizes the hub publishes. Runs on the calling thread.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/Download/DownloadConfig.h"
#include "models/Download/FileDownloader.h"
#include "models/Download/ProgressReporter.h"
#include "models/Repo.h"
#include "platform/ml/Model.h"

namespace quindle::models::ModelHub {

using LoadedModels = std::map<std::string, std::shared_ptr<platform::ml::Model>>;

// The recovering load: one attempt, and after a failure that a fresh download may cure, one more after
// the repository folder is purged. Throws what the last attempt threw (DownloadError, file errors,
// ModelError, PlatformError, CancellationError).
LoadedModels loadModels(const Repo& repo, const std::vector<std::string>& modelNames,
                        const std::filesystem::path& directory, platform::ml::ComputeUnits computeUnits,
                        const std::optional<std::string>& variant, const DownloadConfig& config,
                        const ProgressHandler& progressHandler, const FileDownloader::Control& control = {});

// One attempt without recovery.
LoadedModels loadModelsOnce(const Repo& repo, const std::vector<std::string>& modelNames,
                            const std::filesystem::path& directory, platform::ml::ComputeUnits computeUnits,
                            const std::optional<std::string>& variant, const DownloadConfig& config,
                            const ProgressHandler& progressHandler, const FileDownloader::Control& control = {});

// After a failed load: lists the repository on the hub and logs one line saying which cached files
// are shorter than published, or that all match, or why the diagnosis is unavailable. Never throws.
void logLoadFailureSizeDiagnosis(const Repo& repo, const std::filesystem::path& directory,
                                 const std::set<std::string>& requiredFiles) noexcept;

// Whether a repository folder may be used for the effective revision: its marker, trimmed, names it
// exactly; without a readable marker only "main" is trusted.
[[nodiscard]] bool isCacheTrusted(const std::filesystem::path& repoFolder, const std::string& revision);

}  // namespace quindle::models::ModelHub
