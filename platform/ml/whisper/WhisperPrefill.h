#pragma once
// The decoder-cache prefill ("whisper-prefill"): "task" [1] (0 transcribe, 1 translate) and "language"
// [1] (the language token) → "key_cache_prefill"/"value_cache_prefill" [1, L·d, 1, 0].
//
// It fills no positions, on purpose. A prompt position's keys and values in every decoder layer after
// the first depend on the audio through cross-attention, and the prefill sees no audio; keys computed
// without it would be wrong for every window. With no prefilled positions the decoder feeds the whole
// prompt through the cache itself, which costs a few steps per window and gives the exact result.
// The inputs are still checked, so a caller's bad task or language is reported here as anywhere.
#include <memory>

#include "platform/ml/Model.h"

namespace quindle::platform::ml::whisper {

[[nodiscard]] std::shared_ptr<Model> makeWhisperPrefill(ModelDescription description, const ModelConfiguration& config);

}  // namespace quindle::platform::ml::whisper
