#pragma once
// Factories of the four Whisper architectures the runtime runs: the log-mel spectrogram, the audio
// encoder, the text decoder with an explicit key/value cache, and the decoder-cache prefill.
#include <memory>

#include "platform/ml/Model.h"

namespace quindle::platform::ml::whisper {

[[nodiscard]] std::shared_ptr<Model> makeMelModel(ModelDescription description, const ModelConfiguration& config);
[[nodiscard]] std::shared_ptr<Model> makeEncoderModel(ModelDescription description, const ModelConfiguration& config);
[[nodiscard]] std::shared_ptr<Model> makeDecoderModel(ModelDescription description, const ModelConfiguration& config);
[[nodiscard]] std::shared_ptr<Model> makePrefillModel(ModelDescription description, const ModelConfiguration& config);

}  // namespace quindle::platform::ml::whisper
