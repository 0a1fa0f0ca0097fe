#pragma once
// The Whisper text decoder ("whisper-decoder"), one token per prediction with an explicit key/value cache.
//
// Inputs: "input_ids" [1] (the token), "cache_length" [1] (its position t, which also picks the positional
// embedding), "key_cache"/"value_cache" [1, L·d, 1, S] (layer l's keys in channels l·d … l·d + d − 1,
// position p at element [0, c, 0, p]), "kv_cache_update_mask" [1, S] (non-zero at the position the new
// key and value take), "decoder_key_padding_mask" [1, S] (added to the attention scores: 0 attends,
// −10000 ignores) and "encoder_output_embeds" [1, d, 1, frames].
// Outputs: "logits" [1, 1, vocabulary], "key_cache_updates"/"value_cache_updates" [1, L·d, 1, 1] (the
// new position's keys and values, for the caller to write into its cache) and, when the description names
// alignment heads, "alignment_heads_weights" [1, frames]: those heads' cross-attention averaged.
//
// Self-attention sees the cache with the update position replaced by the new key and value, over the
// positions the padding mask opens. Cross-attention keys and values depend only on the encoder output:
// `prepare` computes them once for a window and the window's steps take them through their options (a
// step given another encoder array than the one prepared is refused). A step without them finds them
// again by the output's contents (a hash of it at every step), computing them when it sees an output
// first; either way a caller that reuses one array for successive windows is safe as long as it prepares
// each window. Like the self-attention cache they are kept in 16 bits, except that with 8-bit weights
// the keys are kept in 8 bits with a scale per channel and run of 64 frames.
// Re-entrant; each prediction takes its own scratch.
#include <memory>

#include "platform/ml/Model.h"

namespace quindle::platform::ml::whisper {

[[nodiscard]] std::shared_ptr<Model> makeWhisperDecoder(ModelDescription description, const ModelConfiguration& config);

}  // namespace quindle::platform::ml::whisper
