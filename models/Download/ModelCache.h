#pragma once
// The model cache: one folder per repository under the models root. Checks whether a folder can
// be trusted and what is missing or incomplete in it, makes it ready for a revision, creates
// folders even when a stray file blocks the path, checks a compiled model's layout, deletes a
// corrupted folder and lists files shorter than the hub says. Stateless; any thread.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/Download/RemoteFile.h"
#include "models/Repo.h"
#include "platform/ml/Model.h"

namespace quindle::models {

namespace ModelCache {

// The file in a repository folder that names the revision it holds (absent for "main").
inline constexpr const char* kRevisionMarker = ".kelvarra-revision";

// The revision a marker file's text names: the text without surrounding blanks and line breaks; nothing
// when it is not UTF-8.
[[nodiscard]] std::optional<std::string> markedRevision(std::string_view markerText);

// Names (relative to the folder) that are missing, or compiled models (".mlmodelc") without
// "coremldata.bin" or with a leftover ".partial" file anywhere below them; sorted.
[[nodiscard]] std::vector<std::string> incompleteFiles(const std::filesystem::path& folder,
                                                       const std::set<std::string>& requiredFiles);
[[nodiscard]] bool isCacheComplete(const std::filesystem::path& folder, const std::set<std::string>& requiredFiles);

// Names for which nothing exists in the folder; sorted.
[[nodiscard]] std::vector<std::string> missingModels(const std::filesystem::path& folder,
                                                     const std::set<std::string>& models);
[[nodiscard]] bool allModelsExist(const std::filesystem::path& folder, const std::set<std::string>& models);
// Throws DownloadError::modelNotFound with the first missing name in sorted order.
void verifyModelsPresent(const std::filesystem::path& folder, const std::set<std::string>& models);

// Makes the folder ready for a download of the revision: a folder holding another revision (or,
// for a pinned revision, none named) is wiped and recreated with the marker. Throws file errors.
void prepareForDownload(const std::filesystem::path& folder, const std::string& revision);

// Creates the folder with its parents; a plain file in the way is removed (with a warning) and
// replaced by a folder. Throws file errors.
void createDirectoryRobustly(const std::filesystem::path& folder);

// Throws PlatformError (file domain: 4 when nothing is there, 259 when it is no folder or lacks
// "coremldata.bin") with the file path and a description naming the model.
void validateCompiledModelLayout(const std::filesystem::path& modelFolder, const std::string& name);

// Deletes the folder; a folder that is already gone is fine, other failures are only logged.
void purgeCorruptedCache(const std::filesystem::path& folder) noexcept;

// "<name> (<local>/<listed> bytes)" for each listed file (size > 0) that is shorter on disk; the
// sub-path and its "/" are dropped from names under it; sorted.
[[nodiscard]] std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote,
                                                       const std::filesystem::path& folder,
                                                       const std::optional<std::string>& subPath);

}  // namespace ModelCache

namespace MLModelConfigurationUtils {
// The models root ($XDG_DATA_HOME, else ~/.local/share, then "Kelvarra/Models"), or the
// repository's folder below it.
[[nodiscard]] std::filesystem::path defaultModelsDirectory(const std::optional<Repo>& repo = std::nullopt);
// A fresh model configuration running on `computeUnits`. Low-precision accumulation is what our CPU
// kernels do anyway, so there is nothing further to allow.
[[nodiscard]] platform::ml::ModelConfiguration defaultConfiguration(platform::ml::ComputeUnits computeUnits);
}  // namespace MLModelConfigurationUtils

}  // namespace quindle::models
