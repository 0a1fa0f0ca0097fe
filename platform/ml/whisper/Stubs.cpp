#include "platform/ml/ModelError.h"
#include "platform/ml/whisper/WhisperArchitectures.h"

namespace quindle::platform::ml::whisper {

std::shared_ptr<Model> makeEncoderModel(ModelDescription, const ModelConfiguration&) {
  throw ModelError("whisper-encoder is not available yet");
}
std::shared_ptr<Model> makeDecoderModel(ModelDescription, const ModelConfiguration&) {
  throw ModelError("whisper-decoder is not available yet");
}
std::shared_ptr<Model> makePrefillModel(ModelDescription, const ModelConfiguration&) {
  throw ModelError("whisper-prefill is not available yet");
}

}  // namespace quindle::platform::ml::whisper
