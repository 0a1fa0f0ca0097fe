// What the engine facade needs when it is created: which model and where it lives or is downloaded
// to, the compute units of the four models, optional replacements for each pipeline stage, logging,
// and whether to download, prewarm and load the models right away.
//
// A plain record: it stores what it is given and holds no logic. The facade reads it once while it is
// constructed and keeps its own copies (the replacement components are shared with it), so changes
// made to a configuration afterwards do not reach an existing facade. The three small functions below
// are the rules by which the facade reads the switches.
//
//     SonarelConfig config;
//     config.modelFolder = "/path/to/openai_whisper-base";
//     config.load = true;
//     config.download = false;
#pragma once

#include "engine/Core/Common/Logging.h"
#include "engine/Core/Models/ModelComputeOptions.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quindle::engine {

// The pipeline stages' contracts, defined with their default implementations.
class AudioProcessing;
class FeatureExtracting;
class AudioEncoding;
class TextDecoding;
class LogitsFiltering;
class SegmentSeeking;
class VoiceActivityDetector;

struct SonarelConfig {
  // Name of the model variant to download or look up.
  std::optional<std::string> model{};
  // Folder under which downloaded models are stored.
  std::optional<std::filesystem::path> downloadBase{};
  // Model-hub repository to download from; absent means the engine's default repository.
  std::optional<std::string> modelRepo{};
  // Local folder holding the compiled models; when given, models are taken from it and never downloaded.
  std::optional<std::string> modelFolder{};
  // Local folder searched for the tokenizer files before the model hub.
  std::optional<std::filesystem::path> tokenizerFolder{};
  // Compute units of the four models; absent means ModelComputeOptions' defaults.
  std::optional<ModelComputeOptions> computeOptions{};

  // Replacement stages; an absent one means the engine's own implementation, except the voice-activity
  // detector, which stays absent.
  std::shared_ptr<AudioProcessing> audioProcessor{};
  std::shared_ptr<FeatureExtracting> featureExtractor{};
  std::shared_ptr<AudioEncoding> audioEncoder{};
  std::shared_ptr<TextDecoding> textDecoder{};
  std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters{};  // absent: no filters
  std::shared_ptr<SegmentSeeking> segmentSeeker{};
  std::shared_ptr<VoiceActivityDetector> voiceActivityDetector{};

  // The engine log's level is `logLevel` while `verbose` is true and `none` otherwise.
  bool verbose = false;
  Logging::LogLevel logLevel = Logging::LogLevel::info;
  // Only true prewarms the models during construction; false and absent both skip it.
  std::optional<bool> prewarm{};
  // true loads the models during construction, false does not, absent loads exactly when
  // `modelFolder` is given.
  std::optional<bool> load{};
  // Whether model set-up may download the model when no folder is given.
  bool download = true;
  // Download through a background transfer session.
  bool useBackgroundDownloadSession = false;
};

// The level the facade gives the engine-wide logger.
[[nodiscard]] Logging::LogLevel engineLogLevel(const SonarelConfig& config) noexcept;
// Whether the facade prewarms the models while it is constructed.
[[nodiscard]] bool prewarmsAtConstruction(const SonarelConfig& config) noexcept;
// Whether the facade loads the models while it is constructed.
[[nodiscard]] bool loadsAtConstruction(const SonarelConfig& config) noexcept;

}  // namespace quindle::engine
