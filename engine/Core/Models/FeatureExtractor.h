#pragma once
// The log-mel step of the pipeline: the contract `FeatureExtracting` and its default implementation
// `FeatureExtractor`, which runs the loaded mel model on one padded 30 s window. Not locked: the model
// must not be replaced while a prediction runs.
#include <optional>

#include "engine/Core/Models/WhisperMLModel.h"
#include "platform/ml/MultiArray.h"

namespace quindle::engine {

class FeatureExtracting {
 public:
  virtual ~FeatureExtracting() = default;
  /// The number of mel bands, when known.
  [[nodiscard]] virtual std::optional<int> melCount() const = 0;
  /// One padded window of samples → the mel features; absent when there are none.
  [[nodiscard]] virtual std::optional<platform::ml::MultiArray> logMelSpectrogram(
      const platform::ml::MultiArray& fromAudio) = 0;
};

class FeatureExtractor final : public FeatureExtracting, public WhisperMLModel {
 public:
  FeatureExtractor() = default;

  /// Element 1 of the shape of "melspectrogram_features"; absent without a model or such a shape.
  [[nodiscard]] std::optional<int> melCount() const override;

  /// Throws WhisperError.modelsUnavailable without a model, CancellationError when the current task is
  /// cancelled (before predicting), and passes the model's errors on (platform::ml::ModelError naming a
  /// malformed input or a missing output).
  [[nodiscard]] std::optional<platform::ml::MultiArray> logMelSpectrogram(
      const platform::ml::MultiArray& fromAudio) override;
};

/// Element `index` of the shape of the model's output `name`; absent when there is no model, no such
/// output or its shape is too short. Shared by the model wrappers.
[[nodiscard]] std::optional<int> outputDimension(const platform::ml::Model* model, std::string_view name,
                                                 std::size_t index);

}  // namespace quindle::engine
