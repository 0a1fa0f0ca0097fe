/*
 * Checks the task and language of a decoder prefill request and answers with key and value caches
 * that hold no positions. Construction parses the parameters and checks the description's
 * features; prediction then reads those parameters without changing them, so calls share no
 * mutable state.
 */
#include "platform/ml/whisper/WhisperPrefill.h"

#include "platform/ml/ModelError.h"
#include "platform/ml/whisper/WhisperParameters.h"

namespace quindle::platform::ml::whisper {

namespace {

class WhisperPrefill final : public Model {
 public:
  WhisperPrefill(ModelDescription description, const ModelConfiguration& config)
      : Model(std::move(description), config) {
    // Reads the base class's description, because the constructor's own parameter has already been
    // moved from.
    p_ = WhisperParameters::parse(modelDescription().parametersJson, "whisper-prefill");
    checkFeatures(modelDescription(), prefillInputs(p_), prefillOutputs(p_));
  }

 protected:
  std::unique_ptr<FeatureProvider> predictValidated(const FeatureProvider& input,
                                                    const PredictionOptions& options) const override {
    const double task = input.featureValue("task")->value(0);
    const double language = input.featureValue("language")->value(0);
    if (task != 0 && task != 1)
      throw ModelError("input feature 'task' holds " + std::to_string(static_cast<long long>(task)) +
                       ", expected 0 (transcribe) or 1 (translate)");
    // Written as a negated range so that a NaN is refused too. With a vocabulary of 51865, tokens
    // 0 to 51864 pass.
    if (!(language >= 0 && language < p_.vocabulary))
      throw ModelError("input feature 'language' holds token " + std::to_string(static_cast<long long>(language)) +
                       ", outside the vocabulary of " + std::to_string(p_.vocabulary));
    auto out = std::make_unique<DictionaryFeatureProvider>();
    for (const auto& f : prefillOutputs(p_)) {
      // An array the caller supplied under the output's name is handed back in place of a new one.
      auto it = options.outputBackings.find(f.name);
      out->set(f.name, it != options.outputBackings.end() ? it->second : MultiArray(f.shape, f.type));
    }
    return out;
  }

 private:
  WhisperParameters p_;
};

}  // namespace

std::shared_ptr<Model> makeWhisperPrefill(ModelDescription description, const ModelConfiguration& config) {
  return std::make_shared<WhisperPrefill>(std::move(description), config);
}

}  // namespace quindle::platform::ml::whisper
