/*
 * Builds the encoder behind the general Model interface, moving the description into it, so
 * callers depend on makeWhisperEncoder alone.
 */
#include "platform/ml/whisper/WhisperEncoder.h"

#include "platform/ml/whisper/encoder/Encoder.h"

namespace quindle::platform::ml::whisper {

std::shared_ptr<Model> makeWhisperEncoder(ModelDescription description, const ModelConfiguration& config) {
  return std::make_shared<Encoder>(std::move(description), config);
}

}  // namespace quindle::platform::ml::whisper
