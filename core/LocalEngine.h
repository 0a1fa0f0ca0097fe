// The speech engine of one process: owns the engine facade, loaded from the variant's model folder.
// Serves the engine helper and, when the engine runs in the application, the application itself.
// No lock of its own: callers serialise access.
#pragma once

#include <filesystem>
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
  // `factory`: the model is then ready, and this returns. When `warm`, the engine transcribes 2 s of faint
  // noise once before its first use, so that the first real request does not pay for the engine's first-use
  // costs: in settle(), which the first use (run, languageProbs, kit) calls too. The engine helper replies
  // that the model is ready and then settles, on the thread that serves every request: much of what the
  // warm-up prepares is that thread's own (the rows' scratch, the library's primitives), and a warm-up on
  // another thread left the first request to prepare them again (up to 1.4 times as long on two
  // processors). A warmed engine whose folder keeps its checkpoint in another weight form than this
  // processor's default then imports it again in that form in the background (engine::WeightFormUpgrade),
  // for the next load. Throws TranscriberError::modelMissing when no model is present, and the factory's
  // error when the engine cannot be built; a failed warm-up is ignored.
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

  // Runs the warm-up on this thread when one is still to run; once.
  void settle();

 private:
  void warmUp();

  std::unique_ptr<EngineKit> kit_;
  std::unique_ptr<engine::WeightFormUpgrade> upgrade_;  // waited for before the engine goes
  bool warmPending_ = false;
  std::filesystem::path folder_;  // the model's, for the weight form's upgrade after the warm-up
};

}  // namespace quindle::core
