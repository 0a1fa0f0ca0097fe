// The speech engine of one process: owns the engine facade, loaded from the variant's model folder.
// Serves the engine helper and, when the engine runs in the application, the application itself.
// No lock of its own: callers serialise access.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string_view>

#include "core/EngineKit.h"
#include "core/SpeechEngine.h"
#include "engine/Core/Hub/WeightFormUpgrade.h"

namespace quindle::core {

class LocalEngine final : public SpeechEngine {
 public:
  explicit LocalEngine(std::unique_ptr<EngineKit> kit) : kit_(std::move(kit)) {}

  // Finds the variant's model (ModelPaths::availableBase) and builds the engine from its folder with
  // `factory`: the model is then ready, and this returns. When `warm`, the engine then transcribes 2 s of
  // faint noise once, beside the caller, so that the first real request does not pay for the engine's
  // first-use costs: every use of the engine (run, languageProbs, kit) waits for that warm-up first, so a
  // request that comes during it waits for its rest, as it waited for all of it when the warm-up came before
  // the model was ready, and no longer. A warmed engine whose folder keeps its checkpoint in another weight
  // form than this processor's default then imports it again in that form in the background
  // (engine::WeightFormUpgrade), for the next load. Throws TranscriberError::modelMissing when no model is
  // present, and the factory's error when the engine cannot be built; a failed warm-up is ignored.
  [[nodiscard]] static std::unique_ptr<LocalEngine> load(std::string_view variant,
                                                         const std::optional<engine::ModelComputeOptions>& compute,
                                                         bool warm, const EngineKitFactory& factory);

  [[nodiscard]] std::vector<engine::TranscriptionResult> run(std::span<const float> samples,
                                                             const engine::DecodingOptions& options) override;
  [[nodiscard]] std::map<std::string, float> languageProbs(std::span<const float> samples) override;

  [[nodiscard]] EngineKit& kit() {
    settle();
    return *kit_;
  }

  // This process's physical memory footprint in MiB, -1 when it cannot be read.
  [[nodiscard]] static double footprintMB();

 private:
  // Waits for the warm-up, once.
  void settle();
  void warmUp();

  std::unique_ptr<EngineKit> kit_;
  std::unique_ptr<engine::WeightFormUpgrade> upgrade_;  // waited for before the engine goes
  std::future<void> warming_;                           // the warm-up, waited for first of all
};

}  // namespace quindle::core
