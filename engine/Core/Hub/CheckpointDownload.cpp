/*
 * Fetches a Whisper checkpoint from the hub and turns it into a model folder the engine can load.
 * The download step returns early if the folder is already complete, then checks the repository
 * listing before it creates anything on disk. After that the files pass through the staging
 * folder: fetch, clear old compiled models, import, and finally swap with the target. That order
 * matters, because the completeness test looks only at the final folder and must never find a
 * half-made one there.
 */
#include "engine/Core/Hub/CheckpointDownload.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/WhisperError.h"
#include "platform/ml/whisper/CheckpointImporter.h"

namespace quindle::engine::CheckpointDownload {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVariantPrefix = "openai_whisper-";
// Refers to the leading entries of checkpointFiles(), so reordering that list changes which files
// are mandatory.
constexpr std::size_t kRequiredFiles = 3;
constexpr std::array<const char*, 3> kRequiredModels = {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc",
                                                        "TextDecoder.mlmodelc"};

// Compiled-model folders an interrupted import may have left half written.
void removeCompiledModels(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".mlmodelc") fs::remove_all(entry.path(), ec);
  }
}

}  // namespace

std::optional<std::string> checkpointRepo(const std::string& variant) {
  // A bare prefix with no size after it is rejected as well.
  if (!variant.starts_with(kVariantPrefix) || variant.size() == kVariantPrefix.size()) return std::nullopt;
  std::string size = variant.substr(kVariantPrefix.size());
  // A slash would add another level to the repository name.
  if (size.find('/') != std::string::npos) return std::nullopt;
  std::replace(size.begin(), size.end(), '_', '-');
  return "openai/whisper-" + size;
}

const std::vector<std::string>& checkpointFiles() {
  static const std::vector<std::string> files{"config.json", "model.safetensors", "tokenizer.json",
                                              "generation_config.json", "tokenizer_config.json"};
  return files;
}

bool isComplete(const fs::path& modelFolder) {
  std::error_code ec;
  for (const char* model : kRequiredModels) {
    // A compiled model counts only if this file is inside it; an empty folder of the right name
    // does not.
    if (!fs::is_regular_file(modelFolder / model / "coremldata.bin", ec)) return false;
  }
  return fs::is_regular_file(modelFolder / "model.safetensors", ec);
}

fs::path stagingFolder(const fs::path& modelFolder) {
  // Sharing the parent folder lets the final rename work as a plain move. For
  // "openai_whisper-tiny" the name is ".openai_whisper-tiny.download".
  return modelFolder.parent_path() / ("." + modelFolder.filename().string() + ".download");
}

void download(const ModelHubClient& client, const std::string& repo, const fs::path& modelFolder,
              const DownloadProgressCallback& progress, bool again) {
  if (!again && isComplete(modelFolder)) {
    Logging::debug("Model folder", modelFolder.string(), "already holds", repo);
    return;
  }
  const auto& wanted = checkpointFiles();
  const std::set<std::string> names(wanted.begin(), wanted.end());
  std::vector<models::RemoteFile> files;
  for (const auto& file : client.listFiles(repo, wanted)) {
    // Keeps exact names only, so a file of the same name in a subfolder is not fetched.
    if (names.contains(file.path)) files.push_back(file);
  }
  for (std::size_t i = 0; i < kRequiredFiles; ++i) {
    // The last two files are optional; if absent they are simply not fetched.
    const bool listed = std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.path == wanted[i]; });
    if (!listed) {
      throw WhisperError::modelsUnavailable("The repository " + repo + " has no " + wanted[i] +
                                            ", so it holds no Whisper checkpoint");
    }
  }

  const fs::path staging = stagingFolder(modelFolder);
  fs::create_directories(staging);
  client.fetchFiles(repo, files, staging, progress);

  // Only complete files reach here; the import writes its descriptions inside the staging folder, so a
  // crash during it still leaves nothing at the model folder's place.
  removeCompiledModels(staging);
  platform::ml::whisper::importCheckpoint(staging, staging, platform::ml::whisper::defaultWeightForm());
  std::error_code ec;
  fs::remove_all(modelFolder, ec);  // a leftover that is no complete model
  fs::rename(staging, modelFolder);
}

}  // namespace quindle::engine::CheckpointDownload
