/*
 * Forwards the encoder, decoder and prefill factories to their builders, moving the description
 * along; no check is added here, so an exception from a builder reaches the caller unchanged.
 */
#include "platform/ml/whisper/WhisperArchitectures.h"

#include "platform/ml/whisper/WhisperDecoder.h"
#include "platform/ml/whisper/WhisperEncoder.h"
#include "platform/ml/whisper/WhisperPrefill.h"

namespace quindle::platform::ml::whisper {

std::shared_ptr<Model> makeEncoderModel(ModelDescription description, const ModelConfiguration& config) {
  return makeWhisperEncoder(std::move(description), config);
}
std::shared_ptr<Model> makeDecoderModel(ModelDescription description, const ModelConfiguration& config) {
  return makeWhisperDecoder(std::move(description), config);
}
std::shared_ptr<Model> makePrefillModel(ModelDescription description, const ModelConfiguration& config) {
  return makeWhisperPrefill(std::move(description), config);
}

}  // namespace quindle::platform::ml::whisper
