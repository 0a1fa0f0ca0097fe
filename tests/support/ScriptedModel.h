// A model for tests that answers from a function instead of weights: any description, a count of the
// predictions it ran, and an answer that may leave outputs out or throw.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/ml/Model.h"

namespace quindle::testsupport {

class ScriptedModel final : public platform::ml::Model {
 public:
  using Answer = std::function<std::unique_ptr<platform::ml::FeatureProvider>(const platform::ml::FeatureProvider&)>;

  // Without an answer, every described output comes back as a zero array of its shape and type.
  explicit ScriptedModel(platform::ml::ModelDescription description, Answer answer = {});

  [[nodiscard]] int predictions() const { return predictions_.load(); }

  // A description with one float32 input and one float16 output of the given names and shapes.
  [[nodiscard]] static platform::ml::ModelDescription oneInOneOut(const std::string& input, std::vector<int> inputShape,
                                                                  const std::string& output,
                                                                  std::vector<int> outputShape);

 protected:
  std::unique_ptr<platform::ml::FeatureProvider> predictValidated(
      const platform::ml::FeatureProvider& input, const platform::ml::PredictionOptions& options) const override;

 private:
  Answer answer_;
  mutable std::atomic<int> predictions_{0};
};

}  // namespace quindle::testsupport
