/*
 * Answers predictions by calling the supplied function, or by building zero arrays from the
 * model's own description when there is none. The description therefore drives the default output,
 * and the counter shows how often the model ran.
 */
#include "tests/support/ScriptedModel.h"

namespace quindle::testsupport {

using namespace platform::ml;

ScriptedModel::ScriptedModel(ModelDescription description, Answer answer)
    : Model(std::move(description), ModelConfiguration{}), answer_(std::move(answer)) {}

ModelDescription ScriptedModel::oneInOneOut(const std::string& input, std::vector<int> inputShape,
                                            const std::string& output, std::vector<int> outputShape) {
  ModelDescription d;
  d.architecture = "scripted";
  // The input also accepts float16 arrays, although its declared type is float32.
  d.inputs.push_back({input, DataType::float32, std::move(inputShape), {DataType::float32, DataType::float16}, false});
  d.outputs.push_back({output, DataType::float16, std::move(outputShape), {DataType::float16}, false});
  return d;
}

std::unique_ptr<FeatureProvider> ScriptedModel::predictValidated(const FeatureProvider& input,
                                                                 const PredictionOptions& /*options*/) const {
  // Incremented ahead of the answer, so a prediction that throws is counted too.
  ++predictions_;
  if (answer_) return answer_(input);
  auto out = std::make_unique<DictionaryFeatureProvider>();
  for (const auto& o : modelDescription().outputs) out->set(o.name, MultiArray(o.shape, o.type));
  return out;
}

}  // namespace quindle::testsupport
