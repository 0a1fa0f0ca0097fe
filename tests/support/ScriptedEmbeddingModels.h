// Stand-ins for the diarizer's FBank and embedding models that show what they were given: the FBank
// features of a window are [its first sample, its count of non-zero samples], and an embedding is
// [features[0], features[1], sum of the weights, first and last frame with weight above 0.5 (−1 when
// none), then the weights themselves], padded with zeros to 256 values.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ml/Model.h"

namespace quindle::testsupport {

// A model answering from a function, counting its single and batch predictions; `dropLastOfBatch`
// makes a batch return one result fewer than it was given.
class CountingModel final : public platform::ml::Model {
 public:
  using Answer = std::function<std::unique_ptr<platform::ml::FeatureProvider>(const platform::ml::FeatureProvider&)>;
  CountingModel(platform::ml::ModelDescription description, Answer answer);

  mutable std::atomic<int> predictionsRun{0};
  mutable std::atomic<int> batchesRun{0};
  std::atomic<bool> dropLastOfBatch{false};

 protected:
  std::unique_ptr<platform::ml::FeatureProvider> predictValidated(
      const platform::ml::FeatureProvider& input, const platform::ml::PredictionOptions& options) const override;
  std::vector<std::unique_ptr<platform::ml::FeatureProvider>> predictBatchValidated(
      std::span<const platform::ml::FeatureProvider* const> inputs,
      const platform::ml::PredictionOptions& options) const override;

 private:
  Answer answer_;
};

[[nodiscard]] platform::ml::FeatureDescription floatFeature(std::string name, std::vector<int> shape);

// The FBank stand-in over "audio" of the given shape. With `failOnSilence`, a window of zeros throws.
[[nodiscard]] std::shared_ptr<CountingModel> scriptedFbankModel(std::vector<int> audioShape,
                                                                bool failOnSilence = false);
// The embedding stand-in over "weights" of [1, frames].
[[nodiscard]] std::shared_ptr<CountingModel> scriptedEmbeddingModel(int frames);

// Index of the first weight value inside a scripted embedding.
inline constexpr int kEmbeddedWeightsAt = 5;

}  // namespace quindle::testsupport
