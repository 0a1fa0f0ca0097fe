/*
 * Builds fake models whose answers a lambda computes from the input, so a test can read back from
 * the output what reached the model. The two factories fit together: the [1, 2] features one model
 * puts out are what the other takes, next to one weight per frame. Both return a CountingModel,
 * which hands each validated prediction to its lambda and keeps its counts in mutable atomics,
 * since the prediction methods are const.
 */
#include "tests/support/ScriptedEmbeddingModels.h"

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/ModelError.h"

namespace quindle::testsupport {

using platform::ml::DataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureProvider;
using platform::ml::MultiArray;

CountingModel::CountingModel(platform::ml::ModelDescription description, Answer answer)
    : Model(std::move(description), {}), answer_(std::move(answer)) {}

std::unique_ptr<FeatureProvider> CountingModel::predictValidated(const FeatureProvider& input,
                                                                 const platform::ml::PredictionOptions&) const {
  // Counted before the answer runs, so a prediction whose answer throws still shows up in the
  // count.
  ++predictionsRun;
  return answer_(input);
}

std::vector<std::unique_ptr<FeatureProvider>> CountingModel::predictBatchValidated(
    std::span<const FeatureProvider* const> inputs, const platform::ml::PredictionOptions& options) const {
  ++batchesRun;
  auto results = Model::predictBatchValidated(inputs, options);
  // Only the returned list is shortened, after the base class has answered the whole batch: three
  // inputs give two results, and an empty batch stays empty.
  if (dropLastOfBatch && !results.empty()) results.pop_back();
  return results;
}

platform::ml::FeatureDescription floatFeature(std::string name, std::vector<int> shape) {
  platform::ml::FeatureDescription f;
  f.name = std::move(name);
  f.type = DataType::float32;
  f.shape = std::move(shape);
  f.accepts = {DataType::float32};
  return f;
}

std::shared_ptr<CountingModel> scriptedFbankModel(std::vector<int> audioShape, bool failOnSilence) {
  platform::ml::ModelDescription d;
  d.architecture = "scripted";
  d.inputs.push_back(floatFeature("audio", std::move(audioShape)));
  d.outputs.push_back(floatFeature("fbank_features", {1, 2}));
  return std::make_shared<CountingModel>(d, [failOnSilence](const FeatureProvider& in) {
    const MultiArray& audio = *in.featureArray("audio");
    const float* x = audio.data<float>();
    float nonZero = 0;
    for (std::int64_t i = 0; i < audio.count(); ++i) nonZero += x[i] != 0 ? 1.0f : 0.0f;
    if (failOnSilence && nonZero == 0) throw platform::ml::ModelError("silent window");
    MultiArray features({1, 2}, DataType::float32);
    // Requires an audio shape with at least one element, as the first sample is read directly.
    features.setValue(0, x[0]);
    features.setValue(1, nonZero);
    auto out = std::make_unique<DictionaryFeatureProvider>();
    out->set("fbank_features", features);
    return out;
  });
}

std::shared_ptr<CountingModel> scriptedEmbeddingModel(int frames) {
  platform::ml::ModelDescription d;
  d.architecture = "scripted";
  d.inputs.push_back(floatFeature("fbank_features", {1, 2}));
  d.inputs.push_back(floatFeature("weights", {1, frames}));
  d.outputs.push_back(floatFeature("embedding", {1, 256}));
  return std::make_shared<CountingModel>(d, [](const FeatureProvider& in) {
    const MultiArray& features = *in.featureArray("fbank_features");
    const MultiArray& weights = *in.featureArray("weights");
    MultiArray e({1, 256}, DataType::float32);
    e.setValue(0, features.value(0));
    e.setValue(1, features.value(1));
    double sum = 0;
    // −1 stays in place when no weight exceeds 0.5. Weights {0, 1, 1, 0.5} give sum 2.5, first 1
    // and last 2, because exactly 0.5 does not count.
    double first = -1, last = -1;
    for (std::int64_t i = 0; i < weights.count(); ++i) {
      const double w = weights.value(i);
      sum += w;
      if (w > 0.5) {
        if (first < 0) first = static_cast<double>(i);
        last = static_cast<double>(i);
      }
      // With the weights starting at 5, index 250 fills the last slot, 255. Later weights are not
      // copied but still count in the sum and in first and last.
      if (kEmbeddedWeightsAt + i < 256) e.setValue(kEmbeddedWeightsAt + i, w);
    }
    e.setValue(2, sum);
    e.setValue(3, first);
    e.setValue(4, last);
    auto out = std::make_unique<DictionaryFeatureProvider>();
    out->set("embedding", e);
    return out;
  });
}

}  // namespace quindle::testsupport
