/*
 * Runs the encoder model on one window of mel features and hands back its embeddings. Both public
 * encoding calls end in encode and differ only in the prediction options they pass, while the size
 * queries read the model's description and run no prediction. A model must be loaded before
 * encoding; the size queries answer absent without one.
 */
#include "engine/Core/Models/AudioEncoder.h"

#include <algorithm>

#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/TaskCancellation.h"
#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Models/FeatureExtractor.h"
#include "engine/Core/Models/ModelFeatures.h"

namespace quindle::engine {

std::optional<int> AudioEncoder::embedSize() const { return outputDimension(model.get(), "encoder_output_embeds", 1); }

std::optional<int> AudioEncoder::sequenceLength() const {
  return outputDimension(model.get(), "encoder_output_embeds", 3);
}

std::optional<platform::ml::MultiArray> AudioEncoder::encodeFeatures(const platform::ml::MultiArray& features) {
  return encode(features, {});
}

std::optional<platform::ml::MultiArray> AudioEncoder::warmUpFeatures(const platform::ml::MultiArray& features,
                                                                     int frames) {
  platform::ml::PredictionOptions options;
  // Asks for at least one frame, so a count of 0 or -3 becomes 1.
  options.warmUpFrames = std::max(frames, 1);
  return encode(features, options);
}

std::optional<platform::ml::MultiArray> AudioEncoder::encode(const platform::ml::MultiArray& features,
                                                             const platform::ml::PredictionOptions& options) {
  // This second reference keeps the model alive until the prediction returns, even if the member
  // is reset meanwhile.
  const auto loaded = model;
  if (!loaded) throw WhisperError::modelsUnavailable("Models are unavailable");
  checkCancellation();

  auto& signposter = Logging::AudioEncoding::signposter();
  auto interval = Logging::beginSignpost("EncodeAudio", signposter);
  try {
    AudioEncoderOutput output(loaded->prediction(AudioEncoderInput(features), options));
    // Throws when the output is missing, so the handler below must close the interval for this
    // step too.
    auto embeds = output.encoder_output_embeds();
    Logging::endSignpost("EncodeAudio", interval, signposter);
    return embeds;
  } catch (...) {
    Logging::endSignpost("EncodeAudio", interval, signposter);
    throw;
  }
}

}  // namespace quindle::engine
