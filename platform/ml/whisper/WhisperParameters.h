#pragma once
// The hyper-parameters a Whisper model description carries, and the feature list each architecture
// has for them. The importer writes descriptions from these lists and the networks check a description
// against them at load, so the two can never disagree on a feature's name, element type or shape.
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/ModelDescription.h"

namespace quindle::platform::ml::whisper {

struct WhisperParameters {
  int dModel = 0;
  int encoderLayers = 0;
  int encoderHeads = 0;
  int encoderFfn = 0;
  int decoderLayers = 0;
  int decoderHeads = 0;
  int decoderFfn = 0;
  int melBins = 0;
  int sourcePositions = 1500;  // encoder frames; the mel input has twice as many
  int targetPositions = 448;   // decoder positional embeddings
  int vocabulary = 0;
  int cacheLength = 224;                            // decoder key/value cache positions
  std::vector<std::pair<int, int>> alignmentHeads;  // (decoder layer, head)
  std::string outputProjection;  // tensor name of the output projection; empty: tied to the token embedding
  /// How the matrices are held in memory: "float16" (the checkpoint's 16 bits) or "int8" (8 bits with one
  /// scale per output channel or per block of `weightBlock` columns, quantized at load). Encoder and
  /// decoder descriptions only.
  std::string weightForm = "float16";
  /// In the 8-bit form, columns per scale (a multiple of 16); 0: one scale per output channel.
  int weightBlock = 0;

  /// The parameters a description of `architecture` needs, read from its JSON text.
  /// Throws ModelError naming the missing or bad parameter.
  [[nodiscard]] static WhisperParameters parse(const std::string& json, const std::string& architecture);
  /// The parameters object for a description of `architecture`.
  [[nodiscard]] std::string toJson(const std::string& architecture) const;
};

/// The inputs and outputs of each architecture for these parameters.
[[nodiscard]] std::vector<FeatureDescription> encoderInputs(const WhisperParameters& p);
[[nodiscard]] std::vector<FeatureDescription> encoderOutputs(const WhisperParameters& p);
[[nodiscard]] std::vector<FeatureDescription> decoderInputs(const WhisperParameters& p);
[[nodiscard]] std::vector<FeatureDescription> decoderOutputs(const WhisperParameters& p);
[[nodiscard]] std::vector<FeatureDescription> prefillInputs(const WhisperParameters& p);
[[nodiscard]] std::vector<FeatureDescription> prefillOutputs(const WhisperParameters& p);

/// Throws ModelError unless `description` lists exactly the expected features (names, types, shapes).
void checkFeatures(const ModelDescription& description, const std::vector<FeatureDescription>& inputs,
                   const std::vector<FeatureDescription>& outputs);

}  // namespace quindle::platform::ml::whisper
