#pragma once
// The encoder step of the pipeline: the contract `AudioEncoding` and its default implementation
// `AudioEncoder`, which runs the loaded encoder model on one window's mel features. Not locked: the model
// must not be replaced while a prediction runs.
#include <optional>

#include "engine/Core/Models/WhisperMLModel.h"
#include "platform/ml/MultiArray.h"

namespace quindle::engine {

class AudioEncoding {
 public:
  virtual ~AudioEncoding() = default;
  /// The embedding width, when known.
  [[nodiscard]] virtual std::optional<int> embedSize() const = 0;
  /// Mel features → the encoder's embeddings; absent when there are none.
  [[nodiscard]] virtual std::optional<platform::ml::MultiArray> encodeFeatures(
      const platform::ml::MultiArray& features) = 0;
  /// A warm-up's encoding of features whose audio fills only the first `frames` encoder frames: the
  /// encoder may compute just those (zeros for the rest) as long as it sets up everything a whole window
  /// uses. The result serves nothing but to be thrown away. The default encodes every frame.
  [[nodiscard]] virtual std::optional<platform::ml::MultiArray> warmUpFeatures(const platform::ml::MultiArray& features,
                                                                               int frames) {
    (void)frames;
    return encodeFeatures(features);
  }
};

class AudioEncoder final : public AudioEncoding, public WhisperMLModel {
 public:
  AudioEncoder() = default;

  /// Element 1 of the shape of "encoder_output_embeds"; absent without a model or such a shape.
  [[nodiscard]] std::optional<int> embedSize() const override;
  /// Element 3 of the same shape: the number of encoder frames.
  [[nodiscard]] std::optional<int> sequenceLength() const;

  /// Throws WhisperError.modelsUnavailable without a model, CancellationError when the current task is
  /// cancelled (before predicting), and passes the model's errors on.
  [[nodiscard]] std::optional<platform::ml::MultiArray> encodeFeatures(
      const platform::ml::MultiArray& features) override;
  /// The same, with the model told to compute only `frames` frames (PredictionOptions::warmUpFrames).
  [[nodiscard]] std::optional<platform::ml::MultiArray> warmUpFeatures(const platform::ml::MultiArray& features,
                                                                       int frames) override;

 private:
  [[nodiscard]] std::optional<platform::ml::MultiArray> encode(const platform::ml::MultiArray& features,
                                                               const platform::ml::PredictionOptions& options);
};

}  // namespace quindle::engine
