#pragma once
// The Whisper audio encoder ("whisper-encoder"): log-mel features [1, n_mels, 1, 3000] (16- or 32-bit
// floats) → "encoder_output_embeds" [1, d_model, 1, 1500] in 16-bit floats. Two GELU convolutions (the
// second halves the frame rate), the checkpoint's positional embedding, pre-norm transformer blocks and
// a final layer norm. Weights are read from "<prefix>encoder.*" of the description's safetensors file.
// Re-entrant: each prediction takes its own scratch from a pool.
#include <memory>

#include "platform/ml/Model.h"

namespace quindle::platform::ml::whisper {

[[nodiscard]] std::shared_ptr<Model> makeWhisperEncoder(ModelDescription description, const ModelConfiguration& config);

}  // namespace quindle::platform::ml::whisper
