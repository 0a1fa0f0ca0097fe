// What this program needs of the speech engine facade: build it from a model folder, transcribe
// samples, detect their language. The facade itself lives in the engine library; an EngineKitFactory
// adapts it, and tests put a scripted engine in its place.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/ModelDownloadProgress.h"
#include "engine/Core/Decoding/DecodingOptions.h"
#include "engine/Core/Models/ModelComputeOptions.h"
#include "engine/Core/Results/TranscriptionResult.h"

namespace quindle::core {

class EngineKit {
 public:
  virtual ~EngineKit() = default;

  // Absent options: the engine's defaults. Throws the engine's error.
  [[nodiscard]] virtual std::vector<engine::TranscriptionResult> transcribe(
      std::span<const float> samples, const std::optional<engine::DecodingOptions>& options) = 0;
  // The log-probability of each language among the tokens of one detection step. Throws.
  [[nodiscard]] virtual std::map<std::string, float> detectLanguage(std::span<const float> samples) = 0;
  // The load's warm-up: transcribes `samples` so that the first real request finds everything set up; the
  // transcript is thrown away, so an engine may spare work whose only product is text. Throws the engine's
  // error. The default transcribes.
  virtual void warmUp(std::span<const float> samples, const engine::DecodingOptions& options) {
    (void)transcribe(samples, options);
  }
};

// How the engine is built: models taken from `modelFolder` (nothing is downloaded), the tokenizer looked
// for under `tokenizerFolder`, the models loaded at once, no prewarming, the engine's own logging off.
struct EngineKitConfig {
  std::filesystem::path modelFolder;
  std::filesystem::path tokenizerFolder;
  std::optional<engine::ModelComputeOptions> computeOptions;  // absent: the engine's defaults
};

// Builds a loaded engine; throws with a description when it cannot.
using EngineKitFactory = std::function<std::unique_ptr<EngineKit>(const EngineKitConfig&)>;

// The factory of the speech engine built into this program.
[[nodiscard]] EngineKitFactory defaultEngineKitFactory();

// What the engine's model download is asked for: the variant's folder of the model repository `repo`
// ("owner/name") is fetched under `downloadBase`, laid out as models/<owner>/<name>/<variant>, where
// ModelPaths looks for it. `progress` gets how far it is from any thread.
struct ModelDownloadRequest {
  std::string variant;
  std::filesystem::path downloadBase;
  std::string repo;
  std::function<void(const ModelDownloadProgress&)> progress;
  // Ends the transfer with CancellationError; what arrived stays for the next download to resume.
  std::stop_token stop;
  // Fetch it again even where a complete model is there (its files do not load); the old files stay until
  // the new ones are whole.
  bool again = false;
};

// Fetches a model and returns its local folder; throws with a description when not exactly one
// folder of the repository matches the variant or the download fails. Nothing is retried.
using ModelDownload = std::function<std::filesystem::path(const ModelDownloadRequest&)>;

// The model download of the speech engine built into this program.
[[nodiscard]] ModelDownload defaultModelDownload();

}  // namespace quindle::core
