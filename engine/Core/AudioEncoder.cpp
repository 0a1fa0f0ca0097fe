/*
 * Runs the loaded encoder model on extracted features and reads the sizes of its output from the
 * model; each prediction is timed as a signpost interval.
 */
#include "engine/Core/AudioEncoder.h"

#include "engine/Core/FeatureExtractor.h"
#include "engine/Core/Logging.h"
#include "engine/Core/ModelFeatures.h"
#include "engine/Core/TaskCancellation.h"
#include "engine/Core/WhisperError.h"

namespace quindle::engine {

std::optional<int> AudioEncoder::embedSize() const { return outputDimension(model.get(), "encoder_output_embeds", 1); }

std::optional<int> AudioEncoder::sequenceLength() const {
  return outputDimension(model.get(), "encoder_output_embeds", 3);
}

std::optional<platform::ml::MultiArray> AudioEncoder::encodeFeatures(const platform::ml::MultiArray& features) {
  // The local copy keeps the model alive through the prediction even if the member is reset
  // meanwhile.
  const auto loaded = model;
  if (!loaded) throw WhisperError::modelsUnavailable("Models are unavailable");
  // Checked before the prediction, so a cancelled task does not start one.
  checkCancellation();

  auto& signposter = Logging::AudioEncoding::signposter();
  auto interval = Logging::beginSignpost("EncodeAudio", signposter);
  try {
    AudioEncoderOutput output(loaded->prediction(AudioEncoderInput(features)));
    auto embeds = output.encoder_output_embeds();
    Logging::endSignpost("EncodeAudio", interval, signposter);
    return embeds;
  } catch (...) {
    // A failed prediction must close its interval too, before the error goes on to the caller.
    Logging::endSignpost("EncodeAudio", interval, signposter);
    throw;
  }
}

}  // namespace quindle::engine
