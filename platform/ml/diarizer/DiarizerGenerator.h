#pragma once
// Writes the diarizer's model set with deterministic random weights: the four compiled-model folders
// ("Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", each a
// description with its weights beside it) and "plda-parameters.json" with positive psi values. The same
// preset and seed always give the same bytes. Weights are scaled so activations stay in a sane range,
// which makes a set fit for tests and benchmarks, not for telling speakers apart.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ml/diarizer/DiarizerParameters.h"

namespace quindle::platform::ml::diarizer {

struct DiarizerPreset {
  SegmentationParameters segmentation;
  FbankParameters fbank;
  EmbeddingParameters embedding;
  PldaParameters plda;
  /// Added to the segmentation classifier's biases, one value per powerset class (none when empty):
  /// random weights label nearly every frame with one class, and a benchmark that wants the load of a
  /// conversation (two speakers alone by turns) sets the classes' balance here.
  std::vector<float> classifierBiasShift;
};

/// "community" (the published sizes) or "tiny" (every input and output size kept, narrow layers).
/// Throws std::invalid_argument for another name.
[[nodiscard]] DiarizerPreset diarizerPreset(const std::string& name);
[[nodiscard]] const std::vector<std::string>& diarizerPresetNames();

/// Writes the set into `folder` (created when missing). Throws ModelError or a file error naming the file.
void generateDiarizerModels(const DiarizerPreset& preset, std::uint64_t seed, const std::filesystem::path& folder);

/// The text of "plda-parameters.json" for these psi values: {"tensors": {"psi": {"data_base64": …}}}.
[[nodiscard]] std::string pldaParametersJson(const std::vector<float>& psi);

/// Standard Base64 with padding.
[[nodiscard]] std::string base64(const std::vector<std::uint8_t>& bytes);

}  // namespace quindle::platform::ml::diarizer
