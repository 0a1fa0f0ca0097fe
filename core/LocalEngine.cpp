/*
 * Loads a speech model into an engine kit and passes transcription and language detection on to
 * it. load() only marks the warm-up as due; the first call of settle(), made directly or through a
 * request, runs it on the calling thread and then starts the weight-form upgrade. The pending flag
 * and the model folder carry that state from load() to settle().
 */
#include "core/LocalEngine.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "core/CoreLog.h"
#include "core/ModelPaths.h"
#include "core/TranscriberError.h"
#include "platform/foundation/system/SystemInfo.h"
#include "platform/ml/whisper/CheckpointImporter.h"

namespace quindle::core {

std::unique_ptr<LocalEngine> LocalEngine::load(std::string_view variant,
                                               const std::optional<engine::ModelComputeOptions>& compute, bool warm,
                                               const EngineKitFactory& factory) {
  // The base is kept apart from the model folder because the tokenizer is looked up from the base
  // itself.
  const auto base = ModelPaths::availableBase(variant);
  if (!base) throw TranscriberError::modelMissing();

  EngineKitConfig config;
  config.modelFolder = ModelPaths::modelFolder(*base, variant);
  config.tokenizerFolder = *base;
  config.computeOptions = compute;
  auto engine = std::make_unique<LocalEngine>(factory(config));

  // Without `warm` the flag stays false, so settle() returns at once and no weight-form upgrade is
  // started either.
  if (warm) {
    engine->warmPending_ = true;
    engine->folder_ = config.modelFolder;
  }
  return engine;
}

void LocalEngine::warmUp() {
  const auto started = std::chrono::steady_clock::now();
  std::vector<float> noise(32000);
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_real_distribution<float> faint(-0.01f, 0.01f);
  for (auto& s : noise) s = faint(random);
  engine::DecodingOptions options;
  options.language = "de";
  try {
    kit_->warmUp(noise, options);
  } catch (...) {
    // A failed warm-up leaves the engine as loaded; the real request will report its own error.
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char line[96];
  std::snprintf(line, sizeof line, "engine: model loaded and warmed up (warm-up %.1fs)", seconds);
  CoreLog::write(line);
}

void LocalEngine::settle() {
  if (!warmPending_) return;
  // Cleared before the work starts, so the warm-up is tried once even if it fails, and later
  // requests pay only for the flag test.
  warmPending_ = false;
  warmUp();
  try {
    // Only once the engine is warm: the new form's packing takes none of the time before it.
    upgrade_ = engine::WeightFormUpgrade::startIfNeeded(folder_, platform::ml::whisper::defaultWeightForm());
  } catch (const std::exception& error) {
    // The upgrade only serves later loads, so its failure is logged and the request that triggered
    // settle() still goes ahead.
    CoreLog::write(std::string("engine: the weight form stays as it is: ") + error.what());
  }
}

std::vector<engine::TranscriptionResult> LocalEngine::run(std::span<const float> samples,
                                                          const engine::DecodingOptions& options) {
  settle();
  return kit_->transcribe(samples, options);
}

std::map<std::string, float> LocalEngine::languageProbs(std::span<const float> samples) {
  settle();
  return kit_->detectLanguage(samples);
}

double LocalEngine::footprintMB() {
  const auto bytes = platform::system::footprintBytes();
  if (!bytes) return -1;
  // 1048576 is 1024 * 1024, so 268435456 bytes give 256.0.
  return static_cast<double>(*bytes) / 1048576.0;
}

}  // namespace quindle::core
