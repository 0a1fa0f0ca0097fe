#pragma once
// The repositories whose models are imported on this machine from a public checkpoint (the diarizer's:
// the community-1 pipeline, whose published models cannot run here): the checkpoint's files are fetched
// from the hub at the pinned revision into a folder of their own beside the models (each resumable, so an
// interrupted download goes on where it stopped), imported once into the repository's model folder with
// the revision marker that makes the cache trusted, and then removed. A repository that refuses its files
// (401 or 403: gated, conditions not accepted or no token) gives DownloadError::gatedRepository, which
// names the page to accept them on.
#include <filesystem>
#include <string>
#include <vector>

#include "models/Download/DownloadConfig.h"
#include "models/Download/FileDownloader.h"
#include "models/Download/ProgressReporter.h"
#include "models/Repo.h"

namespace quindle::models::ModelHub {

[[nodiscard]] bool isImportedFromCheckpoint(const Repo& repo);

/// The checkpoint files the import reads, as paths in the repository.
[[nodiscard]] const std::vector<std::string>& checkpointFiles(const Repo& repo);

/// The repository's page on the hub, where its conditions are accepted.
[[nodiscard]] std::string repositoryPage(const Repo& repo);

/// Downloads and imports as above. Throws DownloadError (gatedRepository among them), transport and file
/// errors, ModelError for a checkpoint that cannot be imported, CancellationError.
void downloadAndImport(const Repo& repo, const std::filesystem::path& modelsDirectory, const DownloadConfig& config,
                       const ProgressHandler& progressHandler, const FileDownloader::Control& control = {});

/// Imports a checkpoint folder fetched elsewhere into modelsDirectory/<folder name>, trusted for the
/// repository's pinned revision. Throws ModelError naming the file and the item at fault.
void importCheckpointFolder(const Repo& repo, const std::filesystem::path& checkpointFolder,
                            const std::filesystem::path& modelsDirectory);

}  // namespace quindle::models::ModelHub
