// Stand-ins for the diarizer's FBank and embedding models that show what they were given: the FBank
// features of a window are [its first sample, its count of non-zero samples], and an embedding is
// [features[0], features[1], sum of the weights, first and last frame with weight above 0.5 (−1 when
// none), then the weights themselves], padded with zeros to 256 values.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"

namespace quindle::testsupport {

// A model answering from a function, counting its single and batch predictions; `dropLastOfBatch`
// makes a batch return one result fewer than it was given. Header-only, so the shared test library
// stays as it is.
class CountingModel final : public platform::ml::Model {
 public:
  using Answer = std::function<std::unique_ptr<platform::ml::FeatureProvider>(const platform::ml::FeatureProvider&)>;
  CountingModel(platform::ml::ModelDescription description, Answer answer)
      : Model(std::move(description), {}), answer_(std::move(answer)) {}

  mutable std::atomic<int> predictionsRun{0};
  mutable std::atomic<int> batchesRun{0};
  std::atomic<bool> dropLastOfBatch{false};

 protected:
  std::unique_ptr<platform::ml::FeatureProvider> predictValidated(
      const platform::ml::FeatureProvider& input, const platform::ml::PredictionOptions&) const override {
    ++predictionsRun;
    return answer_(input);
  }
  std::vector<std::unique_ptr<platform::ml::FeatureProvider>> predictBatchValidated(
      std::span<const platform::ml::FeatureProvider* const> inputs,
      const platform::ml::PredictionOptions& options) const override {
    ++batchesRun;
    auto results = Model::predictBatchValidated(inputs, options);
    if (dropLastOfBatch && !results.empty()) results.pop_back();
    return results;
  }

 private:
  Answer answer_;
};

// Index of the first weight value inside a scripted embedding.
inline constexpr int kEmbeddedWeightsAt = 5;

inline platform::ml::FeatureDescription floatFeature(std::string name, std::vector<int> shape) {
  platform::ml::FeatureDescription f;
  f.name = std::move(name);
  f.type = platform::ml::DataType::float32;
  f.shape = std::move(shape);
  f.accepts = {platform::ml::DataType::float32};
  return f;
}

// The FBank stand-in over "audio" of the given shape. With `failOnSilence`, a window of zeros throws.
inline std::shared_ptr<CountingModel> scriptedFbankModel(std::vector<int> audioShape, bool failOnSilence = false) {
  platform::ml::ModelDescription d;
  d.architecture = "scripted";
  d.inputs.push_back(floatFeature("audio", std::move(audioShape)));
  d.outputs.push_back(floatFeature("fbank_features", {1, 2}));
  return std::make_shared<CountingModel>(d, [failOnSilence](const platform::ml::FeatureProvider& in) {
    const platform::ml::MultiArray& audio = *in.featureArray("audio");
    const float* x = audio.data<float>();
    float nonZero = 0;
    for (std::int64_t i = 0; i < audio.count(); ++i) nonZero += x[i] != 0 ? 1.0f : 0.0f;
    if (failOnSilence && nonZero == 0) throw platform::ml::ModelError("silent window");
    platform::ml::MultiArray features({1, 2}, platform::ml::DataType::float32);
    features.setValue(0, x[0]);
    features.setValue(1, nonZero);
    auto out = std::make_unique<platform::ml::DictionaryFeatureProvider>();
    out->set("fbank_features", features);
    return out;
  });
}

// The embedding stand-in over "weights" of [1, frames].
inline std::shared_ptr<CountingModel> scriptedEmbeddingModel(int frames) {
  platform::ml::ModelDescription d;
  d.architecture = "scripted";
  d.inputs.push_back(floatFeature("fbank_features", {1, 2}));
  d.inputs.push_back(floatFeature("weights", {1, frames}));
  d.outputs.push_back(floatFeature("embedding", {1, 256}));
  return std::make_shared<CountingModel>(d, [](const platform::ml::FeatureProvider& in) {
    const platform::ml::MultiArray& features = *in.featureArray("fbank_features");
    const platform::ml::MultiArray& weights = *in.featureArray("weights");
    platform::ml::MultiArray e({1, 256}, platform::ml::DataType::float32);
    e.setValue(0, features.value(0));
    e.setValue(1, features.value(1));
    double sum = 0;
    double first = -1, last = -1;
    for (std::int64_t i = 0; i < weights.count(); ++i) {
      const double w = weights.value(i);
      sum += w;
      if (w > 0.5) {
        if (first < 0) first = static_cast<double>(i);
        last = static_cast<double>(i);
      }
      if (kEmbeddedWeightsAt + i < 256) e.setValue(kEmbeddedWeightsAt + i, w);
    }
    e.setValue(2, sum);
    e.setValue(3, first);
    e.setValue(4, last);
    auto out = std::make_unique<platform::ml::DictionaryFeatureProvider>();
    out->set("embedding", e);
    return out;
  });
}

}  // namespace quindle::testsupport
