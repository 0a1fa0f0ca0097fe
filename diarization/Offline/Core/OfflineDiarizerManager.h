#pragma once
// The front of the offline speaker diarizer. Holds one configuration and, once loaded, the model set;
// a failed load clears the cached repository folder and loads once more, and every load is followed by
// a throw-away prediction of each network. A run prepares (segmentation and embedding extraction on two
// threads, overlapping) and then clusters into timed speaker turns.
//
// One caller at a time: the manager has no lock. The models are shared, immutable values, so a run may
// read them while nobody replaces them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

#include "diarization/Core/DiarizationResult.h"
#include "diarization/Offline/Core/OfflineDiarizerConfig.h"
#include "diarization/Offline/Core/OfflineDiarizerModels.h"
#include "diarization/Offline/Core/PreparedDiarization.h"
#include "models/AppLogger.h"
#include "models/AudioSampleSource.h"
#include "platform/ml/Model.h"

namespace quindle::diarization {

class OfflineDiarizerManager {
 public:
  /// (windows handed on so far, estimated total); called from the segmentation thread.
  using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;
  /// Loads a complete model set from a models directory; OfflineDiarizerModels::load by default.
  using ModelLoader = std::function<OfflineDiarizerModels(const std::filesystem::path& directory,
                                                          const std::optional<platform::ml::ModelConfiguration>&)>;

  explicit OfflineDiarizerManager(OfflineDiarizerConfig config, ModelLoader loader = {});

  /// Installs the set in place of any earlier one.
  void initialize(OfflineDiarizerModels models);

  /// Loads the set from `directory` (the standard models directory when absent) unless one is installed
  /// and no reload is forced. A forced reload first removes the cached repository folder. A failed load
  /// is followed by removal of that folder and exactly one more load, whose error is thrown when it
  /// fails too; the set installed before then stays.
  void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                     const std::optional<platform::ml::ModelConfiguration>& configuration = std::nullopt,
                     bool forceRedownload = false);

  /// Segmentation and embedding extraction of a whole recording. Validates the configuration first and
  /// loads the models when none are installed. The samples are read in place: they must outlive the
  /// prepared record. Throws the first worker's error unchanged; a stop request cancels both workers.
  [[nodiscard]] PreparedDiarization prepare(std::span<const float> audio, const ProgressCallback& progress = {},
                                            std::stop_token stop = {});
  [[nodiscard]] PreparedDiarization prepare(std::shared_ptr<const models::AudioSampleSource> audioSource,
                                            double audioLoadingSeconds, const ProgressCallback& progress = {},
                                            std::stop_token stop = {});

  /// Timed speaker turns of a prepared run (see ClusteringStep::run).
  [[nodiscard]] DiarizationResult cluster(const PreparedDiarization& prepared) const;

  /// prepare, then cluster.
  [[nodiscard]] DiarizationResult process(std::span<const float> audio, const ProgressCallback& progress = {},
                                          std::stop_token stop = {});
  [[nodiscard]] DiarizationResult process(std::shared_ptr<const models::AudioSampleSource> audioSource,
                                          double audioLoadingSeconds, const ProgressCallback& progress = {},
                                          std::stop_token stop = {});
  /// Converts the file into a temporary sample file, diarizes it, and removes the temporary file
  /// whether the run succeeds or fails.
  [[nodiscard]] DiarizationResult process(const std::filesystem::path& file, const ProgressCallback& progress = {},
                                          std::stop_token stop = {});

  [[nodiscard]] const OfflineDiarizerConfig& config() const { return config_; }
  [[nodiscard]] const std::optional<OfflineDiarizerModels>& models() const { return models_; }
  [[nodiscard]] const models::AppLogger& logger() const { return logger_; }

 private:
  void install(OfflineDiarizerModels models);
  void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
  void prewarmSegmentationModel(const platform::ml::Model& model) const;
  void prewarmEmbeddingStack(const OfflineDiarizerModels& models) const;
  // Removes directory/"speaker-diarization"; a missing folder is no error, a failed removal throws.
  static void purgeDiarizerRepo(const std::filesystem::path& directory);

  models::AppLogger logger_{"OfflineDiarizer"};
  OfflineDiarizerConfig config_;
  std::optional<OfflineDiarizerModels> models_;
  ModelLoader loader_;
};

}  // namespace quindle::diarization
