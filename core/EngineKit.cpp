/*
 * Adapts the engine library to the two function types the program works with, one that builds a
 * loaded engine and one that downloads a model. Both translate the program's own structs into the
 * library's and let the library's exceptions pass to the caller. The engine itself stays hidden
 * behind the EngineKit interface, so callers never see its type.
 */
#include "core/EngineKit.h"

#include "engine/Core/Facade/Sonarel.h"
#include "engine/Core/Hub/ModelCatalogue.h"
#include "engine/Core/Hub/ModelHubClient.h"

namespace quindle::core {

namespace {

// The engine facade behind the program's engine interface.
class SonarelKit final : public EngineKit {
 public:
  explicit SonarelKit(engine::SonarelConfig config) : engine_(std::move(config)) {}

  std::vector<engine::TranscriptionResult> transcribe(std::span<const float> samples,
                                                      const std::optional<engine::DecodingOptions>& options) override {
    return engine_.transcribe(samples, options, {});
  }

  std::map<std::string, float> detectLanguage(std::span<const float> samples) override {
    // Only the probabilities are passed on; the rest of the detection result is dropped here.
    return engine_.detectLangauge(samples).langProbs;
  }

  void warmUp(std::span<const float> samples, const engine::DecodingOptions& options) override {
    (void)engine_.warmUp(samples, options);
  }

 private:
  engine::Sonarel engine_;
};

}  // namespace

EngineKitFactory defaultEngineKitFactory() {
  return [](const EngineKitConfig& config) -> std::unique_ptr<EngineKit> {
    engine::SonarelConfig sonarel;
    sonarel.modelFolder = config.modelFolder.string();
    sonarel.tokenizerFolder = config.tokenizerFolder;
    sonarel.computeOptions = config.computeOptions;
    sonarel.verbose = false;
    sonarel.logLevel = engine::Logging::LogLevel::info;
    sonarel.prewarm = false;
    sonarel.load = true;
    sonarel.download = false;
    sonarel.useBackgroundDownloadSession = false;
    return std::make_unique<SonarelKit>(std::move(sonarel));
  };
}

ModelDownload defaultModelDownload() {
  return [](const ModelDownloadRequest& request) -> std::filesystem::path {
    // Stays empty when the caller wants no progress, because a wrapper around an empty handler
    // would throw std::bad_function_call at the first report.
    engine::DownloadProgressCallback progress;
    if (request.progress) {
      // The handler is copied into the lambda, so it does not depend on the request staying alive.
      progress = [report = request.progress](const engine::DownloadProgressReport& p) {
        // Without listed sizes the units are files, which say nothing of the model's size.
        report(ModelDownloadProgress{.fraction = p.fractionCompleted(),
                                     .totalBytes = p.countsFiles ? 0 : p.totalUnitCount,
                                     .presentBytes = p.countsFiles ? 0 : p.presentUnitCount});
      };
    }
    engine::ModelHubClient client(request.downloadBase, false);
    // The client carries the stop token, so it has to be set before the download starts: the call
    // below takes none.
    client.control.stop = request.stop;
    return engine::ModelCatalogue::download(client, request.variant, request.repo, progress, request.again);
  };
}

}  // namespace quindle::core
