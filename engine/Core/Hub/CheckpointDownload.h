// A Whisper model for this system from the public hub: the standard checkpoint of "openai/whisper-<size>"
// is fetched and imported into the variant's model folder, so that the weights exist once on disk and the
// compiled-model descriptions beside them point at the checkpoint's tensors.
//
// The files go to a hidden staging folder beside the model folder first; only when every file is complete
// and imported is the staging folder renamed into place. An interrupted download therefore never leaves a
// folder that loads as a model, and the next call resumes the files already (partly) fetched.
// Runs on the calling thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/Core/Hub/ModelHubClient.h"

namespace quindle::engine::CheckpointDownload {

// "openai/whisper-<size>" for a variant "openai_whisper-<size>", with the size's underscores turned into
// hyphens ("openai_whisper-large-v3_turbo" is "openai/whisper-large-v3-turbo"); absent for other names.
[[nodiscard]] std::optional<std::string> checkpointRepo(const std::string& variant);

// The checkpoint files fetched; the first three must exist in the repository.
[[nodiscard]] const std::vector<std::string>& checkpointFiles();

// Whether `modelFolder` holds an imported checkpoint: the three required compiled models and the weights.
[[nodiscard]] bool isComplete(const std::filesystem::path& modelFolder);

// The hidden folder beside `modelFolder` that receives the files while they download.
[[nodiscard]] std::filesystem::path stagingFolder(const std::filesystem::path& modelFolder);

// Makes `modelFolder` an imported copy of the checkpoint of `repo`; returns at once when it already is
// one, unless `again` asks for a fresh copy of one whose files do not load (the old folder stays as it is
// until the new one is whole). Throws WhisperError (modelsUnavailable) naming a required file the
// repository lacks, and passes on the hub's and the importer's errors.
void download(const ModelHubClient& client, const std::string& repo, const std::filesystem::path& modelFolder,
              const DownloadProgressCallback& progress, bool again = false);

}  // namespace quindle::engine::CheckpointDownload
