#pragma once
// Writes a Whisper checkpoint in the hub layout ("config.json", "generation_config.json",
// "model.safetensors" in fp16, transformers tensor names) with deterministic random weights: the same
// configuration and seed always give the same bytes. Weights are scaled so activations keep a sane
// range through any depth (fan-in scaled projections, near-unit norms, sinusoidal encoder positions),
// which makes such a checkpoint fit for benchmarks and for comparing two implementations, not for
// recognising speech.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quindle::platform::ml::whisper {

struct CheckpointConfig {
  int dModel = 384;
  int encoderLayers = 4;
  int encoderHeads = 6;
  int encoderFfn = 1536;
  int decoderLayers = 4;
  int decoderHeads = 6;
  int decoderFfn = 1536;
  int melBins = 80;
  int sourcePositions = 1500;
  int targetPositions = 448;
  int vocabulary = 51865;
  bool separateOutputProjection = false;  // write "proj_out.weight" instead of tying it to the token embedding
  std::vector<std::pair<int, int>> alignmentHeads;  // (decoder layer, head)
  /// Points the decoder's final layer-norm bias along the end-of-text token's output row, so that this
  /// token wins every step: the checkpoint ends its text at once on any input, as a trained model does on
  /// noise or silence. Random weights alone never end a text, and a measure of what a user waits for would
  /// time a full window of decoding and every temperature fallback instead. Every other tensor is as
  /// without it.
  bool endsTextAtOnce = false;
};

/// The end-of-text token of the generated checkpoints ("eos_token_id").
constexpr int kGeneratedEndOfText = 50257;

/// The standard sizes: "tiny", "base", "small", "medium", "large-v3", "large-v3-turbo".
/// Throws std::invalid_argument for another name.
[[nodiscard]] CheckpointConfig presetCheckpoint(const std::string& name);
[[nodiscard]] const std::vector<std::string>& presetNames();

/// Writes the checkpoint into `folder` (created when missing). Throws ModelError naming the file.
void generateCheckpoint(const CheckpointConfig& config, std::uint64_t seed, const std::filesystem::path& folder);

}  // namespace quindle::platform::ml::whisper
