#include "engine/Core/Models/FeatureExtractor.h"

#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/TaskCancellation.h"
#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Models/ModelFeatures.h"

namespace quindle::engine {

std::optional<int> outputDimension(const platform::ml::Model* model, std::string_view name, std::size_t index) {
  if (model == nullptr) return std::nullopt;
  const auto* output = model->modelDescription().output(name);
  // A description with a shorter shape than the engine's models have is someone else's model: report
  // the size as unknown rather than read past the shape.
  if (output == nullptr || output->shape.size() <= index) return std::nullopt;
  return output->shape[index];
}

std::optional<int> FeatureExtractor::melCount() const {
  return outputDimension(model.get(), "melspectrogram_features", 1);
}

std::optional<platform::ml::MultiArray> FeatureExtractor::logMelSpectrogram(const platform::ml::MultiArray& fromAudio) {
  // Keep our own reference so that an unload from elsewhere cannot free the model mid-prediction.
  const auto loaded = model;
  if (!loaded) throw WhisperError::modelsUnavailable("Models are unavailable");
  checkCancellation();

  auto& signposter = Logging::FeatureExtractor::signposter();
  auto interval = Logging::beginSignpost("ExtractAudioFeatures", signposter);
  try {
    MelSpectrogramOutput output(loaded->prediction(MelSpectrogramInput(fromAudio)));
    auto features = output.melspectrogramFeatures();
    Logging::endSignpost("ExtractAudioFeatures", interval, signposter);
    return features;
  } catch (...) {
    Logging::endSignpost("ExtractAudioFeatures", interval, signposter);
    throw;
  }
}

}  // namespace quindle::engine
