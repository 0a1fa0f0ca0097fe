#pragma once
// The diarizer's model set: the four compiled models and the PLDA "psi" vector, loaded through the model
// cache (downloaded when the cache cannot be used, recovered once from a broken cache) and immutable
// afterwards. Models are shared references, so a set may be handed between threads.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/Download/FileDownloader.h"
#include "models/Download/ProgressReporter.h"
#include "platform/ml/Model.h"

namespace quindle::diarization {

struct OfflineDiarizerModels {
  std::shared_ptr<const platform::ml::Model> segmentationModel;
  std::shared_ptr<const platform::ml::Model> fbankModel;
  std::shared_ptr<const platform::ml::Model> embeddingModel;
  std::shared_ptr<const platform::ml::Model> pldaRhoModel;
  std::vector<double> pldaPsi;
  double compilationDuration = 0;  // seconds the whole load took, downloads included

  /// The standard models directory: "Kelvarra/Models" in the data folder.
  [[nodiscard]] static std::filesystem::path defaultModelsDirectory();

  /// Loads the set from `directory` (the standard one when absent): segmentation, embedding and PLDA
  /// with the configuration's compute units (all when none is given), then the filter bank on the CPU
  /// alone, then psi. Throws what the recovering loader throws, OfflineDiarizationError::modelNotLoaded
  /// for a model missing from its result, and the psi file's errors.
  [[nodiscard]] static OfflineDiarizerModels load(
      const std::optional<std::filesystem::path>& directory = std::nullopt,
      const std::optional<platform::ml::ModelConfiguration>& configuration = std::nullopt,
      const models::ProgressHandler& progressHandler = {}, const models::FileDownloader::Control& control = {});

  /// The psi values of the first "plda-parameters.json" found in the models directory, in
  /// "speaker-diarization", "speaker-diarization-coreml" or "speaker-diarization-offline" below it.
  /// Throws OfflineDiarizationError::processingFailed when none is found, the value is missing or not
  /// Base64, or it holds fewer than 4 bytes; read and JSON errors pass unchanged.
  [[nodiscard]] static std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);
  /// The psi values a "plda-parameters.json" text holds; throws as loadPLDAPsi for its content.
  [[nodiscard]] static std::vector<double> parsePLDAPsi(const std::string& text);

  /// ".cpuOnly", ".cpuAndGPU", ".all" or ".cpuAndNeuralEngine".
  [[nodiscard]] static const char* computeUnitsName(platform::ml::ComputeUnits units);
};

}  // namespace quindle::diarization
