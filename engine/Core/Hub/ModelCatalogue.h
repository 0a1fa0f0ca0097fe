// Which Whisper models this device should use and where to get them: the support table published in the
// model repository (with the built-in table as fallback), the model folders a repository offers, and the
// download of one model folder into <downloadBase>/models/<owner>/<repository>/<folder>.
//
// On this system a variant named "openai_whisper-<size>" is fetched as the standard checkpoint of the hub
// repository "openai/whisper-<size>" and imported into that folder (CheckpointDownload.h); other variants
// are looked up as compiled-model folders of the repository.
//
// No state of its own; every operation runs on the calling thread and logs through the engine logger.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Core/Hub/ModelHubClient.h"
#include "engine/Core/Hub/ModelSupport.h"

namespace quindle::engine::ModelCatalogue {

inline constexpr std::string_view defaultModelRepo = "dovetaneinc/sonarel-coreml";

// The device identifier model support is looked up by.
[[nodiscard]] std::string deviceName();

// The built-in table's models for this device; never touches the network.
[[nodiscard]] ModelSupport recommendedModels();
// The repository's published table for this device, or the built-in one when it cannot be read.
[[nodiscard]] ModelSupport recommendedRemoteModels(const std::string& repo);

// The repository's "config.json" as a support table, or the built-in table (with an error line in the
// log) when it cannot be fetched, read or decoded. Never throws.
[[nodiscard]] ModelSupportConfig fetchModelSupportConfig(const std::string& repo);
[[nodiscard]] ModelSupportConfig fetchModelSupportConfig(const std::string& repo, const ModelHubClient& client);

// The device's supported model names that match one of the patterns (fnmatch), as formatModelFiles
// orders them.
[[nodiscard]] std::vector<std::string> fetchAvailableModels(const std::string& repo,
                                                            const std::vector<std::string>& patterns);

// The distinct model folder names among names or file paths, sorted by model size (tiny, base, small,
// medium, large, then names of no size), each group in text order. A folder whose size name is followed
// by anything but the end of the folder name is dropped, except the large ones.
[[nodiscard]] std::vector<std::string> formatModelFiles(const std::vector<std::string>& names);

// Downloads the model folder of `variant` from `repo` and returns it. Throws WhisperError
// (modelsUnavailable "Multiple models found matching \"<pattern>\"") when not exactly one folder matches,
// and passes on the hub's and the importer's errors. `again`: a checkpoint is fetched anew even where a
// complete one is there (CheckpointDownload::download).
[[nodiscard]] std::filesystem::path download(const std::string& variant,
                                             const std::optional<std::filesystem::path>& downloadBase,
                                             bool useBackgroundSession, const std::string& repo,
                                             const DownloadProgressCallback& progressCallback, bool again = false);
// The same through a given hub client.
[[nodiscard]] std::filesystem::path download(const ModelHubClient& client, const std::string& variant,
                                             const std::string& repo, const DownloadProgressCallback& progressCallback,
                                             bool again = false);

}  // namespace quindle::engine::ModelCatalogue
