// The speech engine of one process: owns the engine facade, loaded from the variant's model folder.
// Serves the engine helper and, when the engine runs in the application, the application itself.
// No lock of its own: callers serialise access.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/EngineKit.h"
#include "core/SpeechEngine.h"

namespace quindle::core {

class LocalEngine final : public SpeechEngine {
 public:
  explicit LocalEngine(std::unique_ptr<EngineKit> kit) : kit_(std::move(kit)) {}

  // Finds the variant's model (ModelPaths::availableBase), builds the engine from its folder with
  // `factory` and, when `warm`, transcribes 2 s of faint noise once so that the first real request
  // does not pay for the engine's first-use costs. Throws TranscriberError::modelMissing when no
  // model is present, and the factory's error when the engine cannot be built; a failed warm-up is
  // ignored.
  [[nodiscard]] static std::unique_ptr<LocalEngine> load(std::string_view variant,
                                                         const std::optional<engine::ModelComputeOptions>& compute,
                                                         bool warm, const EngineKitFactory& factory);

  [[nodiscard]] std::vector<engine::TranscriptionResult> run(std::span<const float> samples,
                                                             const engine::DecodingOptions& options) override;
  [[nodiscard]] std::map<std::string, float> languageProbs(std::span<const float> samples) override;

  [[nodiscard]] EngineKit& kit() { return *kit_; }

  // This process's physical memory footprint in MiB, -1 when it cannot be read.
  [[nodiscard]] static double footprintMB();

 private:
  std::unique_ptr<EngineKit> kit_;
};

}  // namespace quindle::core
