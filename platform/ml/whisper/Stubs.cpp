/*
 * Satisfies the whisper-mel factory's declaration by throwing ModelError on every call, without
 * reading either argument.
 */
#include "platform/ml/ModelError.h"
#include "platform/ml/whisper/WhisperArchitectures.h"

namespace quindle::platform::ml::whisper {

std::shared_ptr<Model> makeMelModel(ModelDescription, const ModelConfiguration&) {
  throw ModelError("whisper-mel is not available yet");
}

}  // namespace quindle::platform::ml::whisper
